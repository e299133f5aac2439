#include "dispatch/RunLoop.hpp"
#include "dispatch/MainWait.hpp"
#include "dispatch/Shutdown.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

namespace dispatch {

using Schedule = std::map<std::pair<Seconds, std::uint64_t>, Task>;

struct RunLoop::State {
    std::mutex mutex;
    std::condition_variable fifoChanged;
    std::condition_variable scheduleChanged;
    std::deque<Task> fifo;
    Schedule timed;
    // Timed work whose release only posts to the main FIFO: left to the main
    // thread while it waits on its own (a wake handler is set).
    Schedule mainTimed;
    std::uint64_t nextId = 1;
    bool stopRequested = false;
    bool timerThreadStarted = false;
    bool timerThreadStopped = false;
    std::thread timerThread;
    // Main thread only: whether the loop is inside a task, and what runs when it returns.
    int taskDepth = 0;
    std::vector<Task> endOfTurn;
    std::atomic<std::thread::id> mainThread{std::this_thread::get_id()};
    std::shared_ptr<const std::function<void()>> wake;
};

namespace {
// Deadlines within this of the target count as reached, so that advancing by
// 0.1 ten times reaches a deadline at 1.0 despite rounding.
constexpr Seconds tolerance = 1e-9;
// The timer thread never waits longer than this at once: a far deadline (or an
// infinite one) would overflow the clock's integer ticks and end the wait at once.
constexpr Seconds longestWait = 60;

// The schedule whose first entry is due first, of those `withMain` says to
// look at; null when both are empty. Under the state's lock.
Schedule* earliest(RunLoop::State& s, bool withMain);

// The main loop's state, the only loop there is.
RunLoop::State* mainState = nullptr;

// Taken during static initialisation, which runs on the process's main thread.
RunLoop& mainLoopAtStartup = RunLoop::main();
} // namespace

namespace {
Schedule* earliest(RunLoop::State& s, bool withMain) {
    Schedule* any = s.timed.empty() ? nullptr : &s.timed;
    if (!withMain || s.mainTimed.empty())
        return any;
    return !any || s.mainTimed.begin()->first < any->begin()->first ? &s.mainTimed : any;
}
} // namespace

RunLoop::RunLoop() : state_(new State) {
    mainState = state_;
}

RunLoop& RunLoop::main() {
    // Never destroyed: detached threads may still post while the process exits.
    static RunLoop* loop = new RunLoop();
    return *loop;
}

bool RunLoop::isMainThread() const {
    return std::this_thread::get_id() == state_->mainThread.load();
}

bool isMainThread() {
    return RunLoop::main().isMainThread();
}

void RunLoop::post(Task task) {
    std::shared_ptr<const std::function<void()>> wake;
    {
        std::lock_guard lock(state_->mutex);
        state_->fifo.push_back(std::move(task));
        wake = state_->wake;
    }
    state_->fifoChanged.notify_all();
    if (wake) (*wake)();
}

void RunLoop::setWakeHandler(std::function<void()> handler) {
    auto wake = handler ? std::make_shared<const std::function<void()>>(std::move(handler)) : nullptr;
    {
        std::lock_guard lock(state_->mutex);
        state_->wake = std::move(wake);
    }
    // The timer thread takes the main loop's timed work back, or leaves it.
    state_->scheduleChanged.notify_all();
}

bool mainWorkPending() {
    RunLoop::main();
    std::lock_guard lock(mainState->mutex);
    return !mainState->fifo.empty();
}

Seconds nextMainDeadline() {
    RunLoop::main();
    std::lock_guard lock(mainState->mutex);
    return mainState->mainTimed.empty() ? std::numeric_limits<Seconds>::infinity()
                                        : mainState->mainTimed.begin()->first.first;
}

void RunLoop::atEndOfTurn(Task task) {
    if (state_->taskDepth == 0) {
        post(std::move(task));
        return;
    }
    state_->endOfTurn.push_back(std::move(task));
}

void RunLoop::runTask(Task& task) {
    ++state_->taskDepth;
    struct Leave {
        State* state;
        ~Leave() {
            if (--state->taskDepth > 0)
                return;
            // Observers may register further ones; those belong to this turn as well.
            while (!state->endOfTurn.empty()) {
                std::vector<Task> due;
                due.swap(state->endOfTurn);
                ++state->taskDepth;
                for (Task& t : due)
                    t();
                --state->taskDepth;
            }
        }
    } leave{state_};
    task();
}

void RunLoop::drain(std::size_t& count) {
    for (;;) {
        Task task;
        {
            std::lock_guard lock(state_->mutex);
            if (state_->fifo.empty())
                return;
            task = std::move(state_->fifo.front());
            state_->fifo.pop_front();
        }
        runTask(task);
        ++count;
    }
}

void RunLoop::run() {
    for (;;) {
        Task task;
        {
            std::unique_lock lock(state_->mutex);
            state_->fifoChanged.wait(lock, [&] { return state_->stopRequested || !state_->fifo.empty(); });
            if (state_->stopRequested) {
                state_->stopRequested = false;
                return;
            }
            task = std::move(state_->fifo.front());
            state_->fifo.pop_front();
        }
        runTask(task);
    }
}

void RunLoop::stop() {
    {
        std::lock_guard lock(state_->mutex);
        state_->stopRequested = true;
    }
    state_->fifoChanged.notify_all();
}

bool RunLoop::releaseNext(Seconds upTo) {
    Task release;
    Seconds deadline;
    {
        std::lock_guard lock(state_->mutex);
        Schedule* from = earliest(*state_, true);
        if (!from)
            return false;
        auto first = from->begin();
        deadline = first->first.first;
        if (deadline > upTo + tolerance)
            return false;
        release = std::move(first->second);
        from->erase(first);
    }
    auto& c = clock();
    if (c.isManual() && deadline > c.uptime())
        static_cast<ManualClock&>(c).setUptime(deadline);
    release();
    return true;
}

std::size_t RunLoop::runUntilIdle() {
    std::size_t count = 0;
    drain(count);
    while (releaseNext(clock().uptime()))
        drain(count);
    return count;
}

void RunLoop::advance(Seconds seconds) {
    auto& c = clock();
    if (!c.isManual())
        throw std::logic_error("dispatch::RunLoop::advance needs a ManualClock");
    auto& manual = static_cast<ManualClock&>(c);
    const Seconds target = manual.uptime() + (seconds > 0 ? seconds : 0);
    std::size_t count = 0;
    drain(count);
    while (releaseNext(target))
        drain(count);
    if (manual.uptime() < target)
        manual.setUptime(target);
    drain(count);
}

bool RunLoop::runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto giveUp = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        runUntilIdle();
        if (done())
            return true;
        // The condition may also change on another thread without posting
        // anything, so it is looked at again every few milliseconds.
        const auto now = std::chrono::steady_clock::now();
        if (now >= giveUp) {
            runUntilIdle();
            return done();
        }
        std::unique_lock lock(state_->mutex);
        state_->fifoChanged.wait_until(lock, std::min(giveUp, now + std::chrono::milliseconds(5)),
                                       [&] { return !state_->fifo.empty(); });
    }
}

void RunLoop::reset() {
    std::deque<Task> fifo;
    Schedule timed, mainTimed;
    std::vector<Task> endOfTurn;
    {
        std::lock_guard lock(state_->mutex);
        fifo.swap(state_->fifo);
        endOfTurn.swap(state_->endOfTurn);
        timed.swap(state_->timed);
        mainTimed.swap(state_->mainTimed);
        state_->stopRequested = false;
        state_->mainThread = std::this_thread::get_id();
        state_->taskDepth = 0;
    }
    state_->scheduleChanged.notify_all();
    // The dropped work is destroyed here, outside the lock: captured objects
    // may call back into the loop from their destructors.
}

// Releases timed work as it falls due, until stopTimerThread().
static void timerLoop(RunLoop::State* s) {
    std::unique_lock lock(s->mutex);
    for (;;) {
        if (s->timerThreadStopped)
            return;
        auto& c = clock();
        Schedule* from = earliest(*s, !s->wake);
        if (!from || c.isManual()) {
            s->scheduleChanged.wait(lock);
            continue;
        }
        auto first = from->begin();
        const Seconds now = c.uptime();
        if (first->first.first <= now) {
            Task release = std::move(first->second);
            from->erase(first);
            lock.unlock();
            release();
            // What it captured may post from its destructor: dropped before the lock is taken again.
            release = nullptr;
            lock.lock();
            continue;
        }
        const Seconds wait = std::min(first->first.first - now, longestWait);
        s->scheduleChanged.wait_for(lock, std::chrono::duration<double>(wait));
    }
}

static std::uint64_t schedule(RunLoop::State* s, Seconds deadline, Task release, bool toMain) {
    // A NaN would break the schedule's ordering; it counts as "now".
    if (std::isnan(deadline))
        deadline = clock().uptime();
    std::uint64_t id;
    std::shared_ptr<const std::function<void()>> wake;
    {
        std::lock_guard lock(s->mutex);
        id = s->nextId++;
        if (s->timerThreadStopped)
            return id; // `release` is dropped outside the lock
        Schedule& into = toMain ? s->mainTimed : s->timed;
        const auto at = into.emplace(std::pair{deadline, id}, std::move(release)).first;
        const bool first = at == into.begin();
        if (!s->timerThreadStarted) {
            s->timerThreadStarted = true;
            s->timerThread = std::thread([s] { timerLoop(s); });
        }
        // A main thread waiting on its own is told only of a deadline earlier than
        // the one it waits for; its own scheduling it reads when it next waits.
        if (toMain && s->wake) {
            if (first && s->mainThread.load() != std::this_thread::get_id())
                wake = s->wake;
            else
                return id;
        }
    }
    if (wake)
        (*wake)();
    else
        s->scheduleChanged.notify_all();
    return id;
}

std::uint64_t RunLoop::scheduleAt(Seconds deadline, Task release) {
    return schedule(state_, deadline, std::move(release), false);
}

std::uint64_t scheduleMainAt(Seconds deadline, Task release) {
    RunLoop::main();
    return schedule(mainState, deadline, std::move(release), true);
}

void detail::stopTimerThread() {
    RunLoop::main();
    RunLoop::State* state = mainState;
    Schedule dropped, droppedMain;
    std::thread thread;
    {
        std::lock_guard lock(state->mutex);
        state->timerThreadStopped = true;
        dropped.swap(state->timed);
        droppedMain.swap(state->mainTimed);
        thread.swap(state->timerThread);
    }
    state->scheduleChanged.notify_all();
    if (thread.joinable()) {
        if (thread.get_id() == std::this_thread::get_id())
            thread.detach();
        else
            thread.join();
    }
}

bool RunLoop::cancelScheduled(Seconds deadline, std::uint64_t id) {
    // `dropped` is destroyed after the lock is released (declared first).
    Task dropped;
    std::lock_guard lock(state_->mutex);
    for (Schedule* from : {&state_->timed, &state_->mainTimed}) {
        auto it = from->find({deadline, id});
        if (it == from->end())
            continue;
        dropped = std::move(it->second);
        from->erase(it);
        return true;
    }
    return false;
}

void RunLoop::clockChanged() {
    { std::lock_guard lock(state_->mutex); }
    state_->scheduleChanged.notify_all();
}

} // namespace dispatch
