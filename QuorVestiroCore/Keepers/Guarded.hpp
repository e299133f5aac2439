#pragma once

#include <functional>
#include <mutex>
#include <utility>

namespace QuorVestiroCore {

// A keeper field shared by the screens on the main thread, the remote-
// configuration handler and the events keeper's builder: reads hand out a copy.
// An optional hook runs under the lock after every write, so stores reach the
// user defaults in the order the values were set.
template <class T> class Guarded {
public:
    using Hook = std::function<void(const T&)>;

    explicit Guarded(T initial = T{}, Hook onSet = {}) : value_(std::move(initial)), onSet_(std::move(onSet)) {}
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

    T get() const {
        std::lock_guard lock(mutex_);
        return value_;
    }
    void set(T value) {
        std::lock_guard lock(mutex_);
        value_ = std::move(value);
        if (onSet_)
            onSet_(value_);
    }
    // Changes the value in place, as one step.
    template <class F> void modify(F&& change) {
        std::lock_guard lock(mutex_);
        std::forward<F>(change)(value_);
        if (onSet_)
            onSet_(value_);
    }

private:
    mutable std::mutex mutex_;
    T value_;
    Hook onSet_;
};

} // namespace QuorVestiroCore
