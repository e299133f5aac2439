#pragma once

#include "dispatch/Clock.hpp"
#include "dispatch/RunLoop.hpp"

#include <chrono>
#include <compare>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

namespace dispatch {

// A point on the process clock (uptime seconds).
struct DispatchTime {
    Seconds uptime = 0;
    static DispatchTime now() { return {dispatch::uptime()}; }
    friend DispatchTime operator+(DispatchTime t, Seconds s) { return {t.uptime + s}; }
    friend DispatchTime operator-(DispatchTime t, Seconds s) { return {t.uptime - s}; }
    friend auto operator<=>(const DispatchTime&, const DispatchTime&) = default;
};

// A queue of work. Copies are handles to the same queue; work already given to
// a queue runs even when every handle is gone.
//  - main(): the main run loop's FIFO, run on the main thread.
//  - DispatchQueue("label"): a serial queue, one task at a time in FIFO order,
//    on threads of the shared pool.
//  - global() or DispatchQueue("label", Kind::concurrent): tasks run in
//    parallel on the pool.
class DispatchQueue {
public:
    enum class Kind { serial, concurrent };

    explicit DispatchQueue(std::string label, Kind kind = Kind::serial);

    static DispatchQueue& main();
    static DispatchQueue& global();

    const std::string& label() const;
    bool isMain() const;

    void async(Task task) const;

    // Runs `task` on this queue and waits for it. A serial queue runs it on
    // the calling thread once the work before it is done; the main queue runs
    // it on the main thread. Calling sync for a queue the caller is already on
    // (main from the main thread, a serial queue from its own task) runs the
    // task at once instead of deadlocking.
    void sync(const Task& task) const;
    template <class F>
    requires(!std::is_void_v<std::invoke_result_t<F&>>) auto sync(F&& f) const -> std::invoke_result_t<F&> {
        std::optional<std::invoke_result_t<F&>> result;
        sync(Task([&] { result.emplace(f()); }));
        return std::move(*result);
    }

    // Runs `task` on this queue once the process clock reaches `deadline`.
    void asyncAfter(DispatchTime deadline, Task task) const;
    void asyncAfter(Seconds delay, Task task) const {
        asyncAfter(DispatchTime::now() + delay, std::move(task));
    }

    // True when the calling code runs on this queue: for the main queue, on
    // the main thread; for others, inside one of the queue's tasks.
    bool isCurrent() const;
    // The label of the queue the calling code runs on ("" when none).
    static std::string currentLabel();

    friend bool operator==(const DispatchQueue& a, const DispatchQueue& b) { return a.impl_ == b.impl_; }

    struct Impl;

private:
    explicit DispatchQueue(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
    std::shared_ptr<Impl> impl_;
};

// Main-queue shortcuts.
inline void asyncAfter(DispatchTime deadline, Task task) {
    DispatchQueue::main().asyncAfter(deadline, std::move(task));
}
inline void asyncAfter(Seconds delay, Task task) {
    DispatchQueue::main().asyncAfter(delay, std::move(task));
}

// Tracks a set of pieces of work and runs something when all have finished.
class DispatchGroup {
public:
    DispatchGroup();
    void enter() const;
    void leave() const;
    // Runs `task` on `queue` once the group is empty (at once if it is now).
    void notify(const DispatchQueue& queue, Task task) const;
    // Waits in real time for the group to empty; false on timeout.
    bool wait(std::chrono::milliseconds timeout = std::chrono::hours(24)) const;
    // async on `queue` inside the group.
    void async(const DispatchQueue& queue, Task task) const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace dispatch
