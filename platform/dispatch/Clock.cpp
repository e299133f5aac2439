#include "dispatch/Clock.hpp"
#include "dispatch/RunLoop.hpp"

#include <atomic>
#include <chrono>
#include <mutex>

namespace dispatch {

Seconds SystemClock::uptime() const {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

Seconds SystemClock::wallTime() const {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

ManualClock::ManualClock(Seconds wallStart) : wallStart_(wallStart) {}

Seconds ManualClock::uptime() const {
    return std::atomic_ref<const Seconds>(uptime_).load();
}

Seconds ManualClock::wallTime() const {
    return wallStart_ + uptime();
}

void ManualClock::setUptime(Seconds uptime) {
    std::atomic_ref<Seconds>(uptime_).store(uptime);
}

namespace {
// Never destroyed: the timer thread reads the clock until the process is gone,
// static destruction included.
struct ClockSlot {
    std::mutex mutex;
    std::shared_ptr<Clock> current;
    // The previous clock is kept alive until the next swap so that readers that
    // raced with a swap never see a dangling pointer.
    std::shared_ptr<Clock> previous;
    std::atomic<Clock*> raw{nullptr};
    SystemClock system;
};

ClockSlot& slot() {
    static ClockSlot* s = new ClockSlot();
    return *s;
}
} // namespace

Clock& clock() {
    auto& s = slot();
    Clock* c = s.raw.load(std::memory_order_acquire);
    return c ? *c : s.system;
}

void setClock(std::shared_ptr<Clock> clock) {
    auto& s = slot();
    {
        std::lock_guard lock(s.mutex);
        s.previous = std::move(s.current);
        s.current = std::move(clock);
        s.raw.store(s.current.get(), std::memory_order_release);
    }
    RunLoop::main().clockChanged();
}

} // namespace dispatch
