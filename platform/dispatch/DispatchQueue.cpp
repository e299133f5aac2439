#include "dispatch/DispatchQueue.hpp"
#include "dispatch/MainWait.hpp"
#include "dispatch/PoolWork.hpp"
#include "dispatch/Shutdown.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <pthread.h>
#include <thread>
#include <vector>

namespace dispatch {

namespace {

// Threads shared by every non-main queue. It grows while all its threads are
// busy (a task may block waiting for another), up to a cap, and keeps the
// threads it made until stop(). Never destroyed: a task still running after
// stop() gave up on it goes on using the pool.
class Pool {
public:
    static Pool& shared() {
        static Pool* pool = [] {
            auto* made = new Pool();
            ::pthread_atfork(nullptr, nullptr, [] { shared().restartInChild(); });
            return made;
        }();
        return *pool;
    }

    void submit(Task task) {
        bool spawn = false, handedOver = false;
        {
            std::lock_guard lock(mutex_);
            if (stopping_)
                return; // `task` is dropped outside the lock
            tasks_.push_back(std::move(task));
            if (tasks_.size() > idle_ + starting_ && threads_.size() + starting_ < maxThreads) {
                // Starting a thread holds its caller a fraction of a millisecond, far more
                // beside busy processes: the main thread leaves it to the starter.
                if (hasStarter_ && RunLoop::main().isMainThread()) {
                    ++starting_;
                    handedOver = true;
                } else {
                    threads_.emplace_back([this] { work(); });
                    spawn = true;
                    startedOnMain_ += RunLoop::main().isMainThread();
                }
            }
        }
        if (handedOver)
            startWanted_.notify_one();
        else if (!spawn)
            ready_.notify_one();
    }

    std::size_t startedOnMain() const {
        std::lock_guard lock(mutex_);
        return startedOnMain_;
    }

    std::size_t workInFlight() const {
        std::lock_guard lock(mutex_);
        return tasks_.size() + busy_;
    }

    bool isStopping() const {
        std::lock_guard lock(mutex_);
        return stopping_;
    }

    // Drops the queued tasks, lets the running ones finish within `grace` and
    // joins the threads; false when some task was still running by then.
    bool stop(std::chrono::milliseconds grace) {
        std::deque<Task> dropped;
        std::vector<std::thread> threads;
        bool finished;
        {
            std::unique_lock lock(mutex_);
            stopping_ = true;
            dropped.swap(tasks_);
            ready_.notify_all();
            startWanted_.notify_all();
            finished = idleChanged_.wait_for(lock, grace, [&] { return busy_ == 0 || onlyCallerBusy(); });
            threads.swap(threads_);
        }
        for (auto& thread : threads) {
            if (finished && thread.get_id() != std::this_thread::get_id())
                thread.join();
            else
                thread.detach();
        }
        return finished;
    }

private:
    static constexpr std::size_t maxThreads = 64;

    // A forked child has none of the parent's threads, and a lock or a wait one of
    // them held is held for ever: the child starts an empty pool, keeping the tasks
    // still queued. Only async-signal-safe work happens here; the old threads'
    // records are abandoned rather than destroyed (destroying one would terminate).
    void restartInChild() {
        new (&mutex_) std::mutex();
        new (&ready_) std::condition_variable();
        new (&idleChanged_) std::condition_variable();
        new (&startWanted_) std::condition_variable();
        new (&threads_) std::vector<std::thread>();
        idle_ = 0;
        busy_ = 0;
        starting_ = 0;
        hasStarter_ = false;
    }

    // The starter: starts the threads the main thread's work needs. Started by the pool's
    // first thread, so that only that one starts on the main thread.
    void startThreads() {
        std::unique_lock lock(mutex_);
        for (;;) {
            startWanted_.wait(lock, [&] { return stopping_ || starting_ > 0; });
            if (stopping_)
                return;
            --starting_;
            threads_.emplace_back([this] { work(); });
        }
    }

    // stop() called from a task of the pool waits for the others only.
    bool onlyCallerBusy() const { return busy_ == 1 && inPoolTask; }

    void work() {
        std::unique_lock lock(mutex_);
        if (!hasStarter_ && !stopping_) {
            hasStarter_ = true;
            threads_.emplace_back([this] { startThreads(); });
        }
        for (;;) {
            ++idle_;
            ready_.wait(lock, [&] { return stopping_ || !tasks_.empty(); });
            --idle_;
            if (stopping_)
                return;
            Task task = std::move(tasks_.front());
            tasks_.pop_front();
            ++busy_;
            lock.unlock();
            inPoolTask = true;
            task();
            task = nullptr;
            inPoolTask = false;
            lock.lock();
            --busy_;
            idleChanged_.notify_all();
        }
    }

    static thread_local bool inPoolTask;

    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::condition_variable idleChanged_;
    std::condition_variable startWanted_;
    std::deque<Task> tasks_;
    std::vector<std::thread> threads_;   // the starter among them
    std::size_t idle_ = 0;
    std::size_t busy_ = 0;
    std::size_t starting_ = 0;   // asked of the starter, not yet started
    std::size_t startedOnMain_ = 0;
    bool hasStarter_ = false;
    bool stopping_ = false;
};

thread_local bool Pool::inPoolTask = false;

} // namespace

struct DispatchQueue::Impl : std::enable_shared_from_this<DispatchQueue::Impl> {
    enum class Type { main, serial, concurrent };
    Impl(std::string l, Type t) : label(std::move(l)), type(t) {}

    const std::string label;
    const Type type;
    std::mutex mutex;
    std::deque<Task> pending;
    bool draining = false;

    void drain();
    void dropPending();
};

namespace {

// The queues the calling thread is working for, innermost last.
thread_local std::vector<const DispatchQueue::Impl*> currentQueues;

struct CurrentScope {
    explicit CurrentScope(const DispatchQueue::Impl* impl) { currentQueues.push_back(impl); }
    ~CurrentScope() { currentQueues.pop_back(); }
    CurrentScope(const CurrentScope&) = delete;
    CurrentScope& operator=(const CurrentScope&) = delete;
};

bool onQueue(const DispatchQueue::Impl* impl) {
    return std::find(currentQueues.begin(), currentQueues.end(), impl) != currentQueues.end();
}

} // namespace

void DispatchQueue::Impl::drain() {
    for (;;) {
        Task task;
        {
            std::lock_guard lock(mutex);
            if (Pool::shared().isStopping())
                break;
            if (pending.empty()) {
                draining = false;
                return;
            }
            task = std::move(pending.front());
            pending.pop_front();
        }
        CurrentScope scope(this);
        task();
    }
    dropPending();
}

// At the exit the waiting work is dropped, not kept: a task often holds the
// owner of its queue, and the two would keep each other alive for ever. The
// tasks go outside the lock, as what they hold may use the queue as it goes.
void DispatchQueue::Impl::dropPending() {
    std::deque<Task> dropped;
    std::lock_guard lock(mutex);
    dropped.swap(pending);
    draining = false;
}

namespace {

// A serial queue's turn on the pool. When the pool drops it unrun (at the exit),
// the queue's waiting work goes with it.
struct DrainTurn {
    std::shared_ptr<DispatchQueue::Impl> impl;
    bool ran = false;
    ~DrainTurn() {
        if (!ran)
            impl->dropPending();
    }
};

} // namespace

DispatchQueue::DispatchQueue(std::string label, Kind kind)
    : impl_(std::make_shared<Impl>(std::move(label),
                                   kind == Kind::serial ? Impl::Type::serial : Impl::Type::concurrent)) {}

DispatchQueue& DispatchQueue::main() {
    static DispatchQueue* queue = new DispatchQueue(std::make_shared<Impl>("main", Impl::Type::main));
    return *queue;
}

DispatchQueue& DispatchQueue::global() {
    static DispatchQueue* queue = new DispatchQueue("global", Kind::concurrent);
    return *queue;
}

const std::string& DispatchQueue::label() const {
    return impl_->label;
}

bool DispatchQueue::isMain() const {
    return impl_->type == Impl::Type::main;
}

void DispatchQueue::async(Task task) const {
    switch (impl_->type) {
    case Impl::Type::main:
        RunLoop::main().post(std::move(task));
        return;
    case Impl::Type::concurrent:
        Pool::shared().submit([impl = impl_, task = std::move(task)] {
            CurrentScope scope(impl.get());
            task();
        });
        return;
    case Impl::Type::serial: {
        bool start = false;
        {
            std::lock_guard lock(impl_->mutex);
            impl_->pending.push_back(std::move(task));
            if (!impl_->draining)
                start = impl_->draining = true;
        }
        if (start)
            Pool::shared().submit([turn = std::make_shared<DrainTurn>(impl_)] {
                turn->ran = true;
                turn->impl->drain();
            });
        return;
    }
    }
}

void DispatchQueue::sync(const Task& task) const {
    if (isCurrent() || impl_->type == Impl::Type::concurrent) {
        CurrentScope scope(impl_.get());
        task();
        return;
    }
    struct Handshake {
        std::mutex mutex;
        std::condition_variable changed;
        bool reached = false;
        bool done = false;
    };
    auto hs = std::make_shared<Handshake>();
    if (impl_->type == Impl::Type::main) {
        // UI work must run on the main thread itself.
        RunLoop::main().post([hs, &task] {
            task();
            std::lock_guard lock(hs->mutex);
            hs->done = true;
            hs->changed.notify_all();
        });
        std::unique_lock lock(hs->mutex);
        hs->changed.wait(lock, [&] { return hs->done; });
        return;
    }
    // Serial: hold the queue at this point in its FIFO and run the task on
    // the calling thread, so that nested sync calls cannot deadlock.
    async([hs] {
        std::unique_lock lock(hs->mutex);
        hs->reached = true;
        hs->changed.notify_all();
        hs->changed.wait(lock, [&] { return hs->done; });
    });
    {
        std::unique_lock lock(hs->mutex);
        hs->changed.wait(lock, [&] { return hs->reached; });
    }
    {
        CurrentScope scope(impl_.get());
        struct Release {
            Handshake& hs;
            ~Release() {
                std::lock_guard lock(hs.mutex);
                hs.done = true;
                hs.changed.notify_all();
            }
        } release{*hs};
        task();
    }
}

void DispatchQueue::asyncAfter(DispatchTime deadline, Task task) const {
    auto release = [queue = *this, task = std::move(task)]() mutable { queue.async(std::move(task)); };
    if (isMain())
        scheduleMainAt(deadline.uptime, std::move(release));
    else
        RunLoop::main().scheduleAt(deadline.uptime, std::move(release));
}

bool shutdown(std::chrono::milliseconds grace) {
    detail::stopTimerThread();
    return Pool::shared().stop(grace);
}

bool DispatchQueue::isCurrent() const {
    if (impl_->type == Impl::Type::main)
        return RunLoop::main().isMainThread();
    return onQueue(impl_.get());
}

std::string DispatchQueue::currentLabel() {
    if (!currentQueues.empty())
        return currentQueues.back()->label;
    if (RunLoop::main().isMainThread())
        return main().label();
    return {};
}

struct DispatchGroup::State {
    std::mutex mutex;
    std::condition_variable empty;
    long count = 0;
    std::vector<std::pair<DispatchQueue, Task>> waiting;
};

DispatchGroup::DispatchGroup() : state_(std::make_shared<State>()) {}

void DispatchGroup::enter() const {
    std::lock_guard lock(state_->mutex);
    ++state_->count;
}

void DispatchGroup::leave() const {
    std::vector<std::pair<DispatchQueue, Task>> ready;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->count == 0)
            return; // unbalanced leave: ignored rather than crashing
        if (--state_->count == 0)
            ready.swap(state_->waiting);
    }
    state_->empty.notify_all();
    for (auto& [queue, task] : ready)
        queue.async(std::move(task));
}

void DispatchGroup::notify(const DispatchQueue& queue, Task task) const {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->count > 0) {
            state_->waiting.emplace_back(queue, std::move(task));
            return;
        }
    }
    queue.async(std::move(task));
}

bool DispatchGroup::wait(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(state_->mutex);
    return state_->empty.wait_for(lock, timeout, [&] { return state_->count == 0; });
}

void DispatchGroup::async(const DispatchQueue& queue, Task task) const {
    enter();
    queue.async([group = *this, task = std::move(task)] {
        task();
        group.leave();
    });
}

namespace testing {

std::size_t poolWorkInFlight() {
    return Pool::shared().workInFlight();
}

std::size_t poolThreadsStartedOnMainThread() {
    return Pool::shared().startedOnMain();
}

} // namespace testing

} // namespace dispatch
