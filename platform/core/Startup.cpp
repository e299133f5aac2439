/*
 * Makes helper threads wait on one process-wide condition variable until the deferral flag is
 * cleared or their time limit runs out. The gate's mutex guards both the flag and the count of
 * waiters. When nothing has been deferred, waiting and opening both return at once.
 */
#include "core/Startup.hpp"

#include "dispatch/RunLoop.hpp"

#include <condition_variable>
#include <mutex>

namespace core::startup {

namespace {

struct Gate {
    std::mutex mutex;
    std::condition_variable opened;
    bool deferred = false;
    std::size_t held = 0;
};

Gate& gate() {
    static Gate* g = new Gate; // helper threads may still ask during exit
    return *g;
}

} // namespace

void deferLoadingUntilFirstFrame() {
    std::lock_guard lock(gate().mutex);
    gate().deferred = true;
}

void firstFrameShown() {
    Gate& g = gate();
    {
        std::lock_guard lock(g.mutex);
        if (!g.deferred)
            return;
        g.deferred = false;
    }
    g.opened.notify_all();
}

bool loadingDeferred() {
    std::lock_guard lock(gate().mutex);
    return gate().deferred;
}

void awaitLoading(std::chrono::milliseconds limit) {
    if (dispatch::isMainThread())
        return;
    Gate& g = gate();
    std::unique_lock lock(g.mutex);
    if (!g.deferred)
        return;
    ++g.held;
    // The predicate keeps a spurious wakeup from ending the wait early.
    g.opened.wait_for(lock, limit, [&] { return !g.deferred; });
    --g.held;
}

std::size_t loadsHeld() {
    std::lock_guard lock(gate().mutex);
    return gate().held;
}

} // namespace core::startup
