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
std::mutex clockMutex;
std::shared_ptr<Clock> currentClock;
std::atomic<Clock*> currentRaw{nullptr};
SystemClock systemClock;
} // namespace

Clock& clock() {
    Clock* c = currentRaw.load(std::memory_order_acquire);
    return c ? *c : systemClock;
}

void setClock(std::shared_ptr<Clock> clock) {
    std::lock_guard lock(clockMutex);
    // The previous clock is kept alive until the next swap so that readers that
    // raced with this call never see a dangling pointer.
    static std::shared_ptr<Clock> previous;
    previous = currentClock;
    currentClock = std::move(clock);
    currentRaw.store(currentClock.get(), std::memory_order_release);
    RunLoop::main().clockChanged();
}

} // namespace dispatch
