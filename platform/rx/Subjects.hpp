#pragma once

#include "rx/Publisher.hpp"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace rx {

enum class Completion { finished };

namespace detail {

// The subscriber list shared by the subjects. Subscribing and cancelling are
// safe from any thread; values go to the subscribers present when the send
// began, on the sending thread, outside the lock, so a subscriber may cancel,
// subscribe or send from inside its callback.
template <class T> class SubjectCore : public std::enable_shared_from_this<SubjectCore<T>> {
public:
    struct Slot {
        explicit Slot(Observer<T> o) : observer(std::move(o)) {}
        Observer<T> observer;
        std::atomic<bool> active{true};
    };

    explicit SubjectCore(std::optional<T> current = std::nullopt) : current_(std::move(current)) {}

    // A new subscriber gets the current value first, when there is one.
    AnyCancellable subscribe(Observer<T> observer) {
        auto slot = std::make_shared<Slot>(std::move(observer));
        std::optional<T> initial;
        {
            std::unique_lock lock(mutex_);
            if (finished_) {
                lock.unlock();
                slot->observer.finished();
                return {};
            }
            slots_.push_back(slot);
            initial = current_;
        }
        AnyCancellable cancellable([weakCore = this->weak_from_this(), weakSlot = std::weak_ptr<Slot>(slot)] {
            auto slot = weakSlot.lock();
            if (!slot)
                return;
            slot->active = false;
            if (auto core = weakCore.lock())
                core->remove(slot);
        });
        if (initial && slot->active)
            slot->observer.value(*initial);
        return cancellable;
    }

    enum class Store { before, after, never };

    void send(const T& value, Store store) {
        std::vector<std::shared_ptr<Slot>> targets;
        {
            std::lock_guard lock(mutex_);
            if (finished_)
                return;
            if (store == Store::before)
                current_ = value;
            targets = slots_;
        }
        for (const auto& slot : targets)
            if (slot->active)
                slot->observer.value(value);
        if (store == Store::after) {
            std::lock_guard lock(mutex_);
            current_ = value;
        }
    }

    void finish() {
        std::vector<std::shared_ptr<Slot>> targets;
        {
            std::lock_guard lock(mutex_);
            if (finished_)
                return;
            finished_ = true;
            targets.swap(slots_);
        }
        for (const auto& slot : targets)
            if (slot->active.exchange(false))
                slot->observer.finished();
    }

    // The subject is gone: its subscribers are let go without completion.
    void detach() {
        std::vector<std::shared_ptr<Slot>> dropped;
        std::lock_guard lock(mutex_);
        for (auto& slot : slots_)
            slot->active = false;
        dropped.swap(slots_);
        finished_ = true;
    }

    T current() const {
        std::lock_guard lock(mutex_);
        return *current_;
    }

    bool isFinished() const {
        std::lock_guard lock(mutex_);
        return finished_;
    }

private:
    void remove(const std::shared_ptr<Slot>& slot) {
        std::shared_ptr<Slot> dropped;
        std::lock_guard lock(mutex_);
        for (auto it = slots_.begin(); it != slots_.end(); ++it)
            if (*it == slot) {
                dropped = std::move(*it);
                slots_.erase(it);
                break;
            }
    }

    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<Slot>> slots_;
    std::optional<T> current_;
    bool finished_ = false;
};

template <class T> Publisher<T> publisherOf(const std::shared_ptr<SubjectCore<T>>& core) {
    return Publisher<T>([core](Observer<T> o) { return core->subscribe(std::move(o)); });
}

} // namespace detail

// Sends each value to the subscribers present at that moment.
template <class T> class PassthroughSubject : public Publisher<T> {
public:
    PassthroughSubject() : PassthroughSubject(std::make_shared<detail::SubjectCore<T>>()) {}
    ~PassthroughSubject() { core_->detach(); }
    PassthroughSubject(const PassthroughSubject&) = delete;
    PassthroughSubject& operator=(const PassthroughSubject&) = delete;

    void send(const T& value) { core_->send(value, detail::SubjectCore<T>::Store::never); }
    void send() requires std::same_as<T, Void> { send(Void{}); }
    void send(Completion) { core_->finish(); }

    Publisher<T> publisher() const { return *this; }

private:
    explicit PassthroughSubject(std::shared_ptr<detail::SubjectCore<T>> core)
        : Publisher<T>(detail::publisherOf(core)), core_(std::move(core)) {}
    std::shared_ptr<detail::SubjectCore<T>> core_;
};

// Holds a value; a subscriber gets it at once, then every value sent. The
// value changes before the subscribers hear of it.
template <class T> class CurrentValueSubject : public Publisher<T> {
public:
    explicit CurrentValueSubject(T initial)
        : CurrentValueSubject(std::make_shared<detail::SubjectCore<T>>(std::move(initial))) {}
    ~CurrentValueSubject() { core_->detach(); }
    CurrentValueSubject(const CurrentValueSubject&) = delete;
    CurrentValueSubject& operator=(const CurrentValueSubject&) = delete;

    T value() const { return core_->current(); }
    void send(const T& value) { core_->send(value, detail::SubjectCore<T>::Store::before); }
    void send(Completion) { core_->finish(); }

    Publisher<T> publisher() const { return *this; }

private:
    explicit CurrentValueSubject(std::shared_ptr<detail::SubjectCore<T>> core)
        : Publisher<T>(detail::publisherOf(core)), core_(std::move(core)) {}
    std::shared_ptr<detail::SubjectCore<T>> core_;
};

// A published property: a subscriber gets the current value at once, then
// every assignment, delivered on the assigning thread before the stored value
// changes (a subscriber reading the property sees the old value).
template <class T> class Published : public Publisher<T> {
public:
    Published() requires std::default_initializable<T> : Published(T{}) {}
    explicit Published(T initial) : Published(std::make_shared<detail::SubjectCore<T>>(std::move(initial))) {}
    ~Published() { core_->detach(); }
    Published(const Published&) = delete;
    Published& operator=(const Published&) = delete;

    Published& operator=(const T& value) {
        set(value);
        return *this;
    }
    void set(const T& value) { core_->send(value, detail::SubjectCore<T>::Store::after); }

    T value() const { return core_->current(); }
    operator T() const { return value(); }

    // The projected publisher.
    Publisher<T> publisher() const { return *this; }

private:
    explicit Published(std::shared_ptr<detail::SubjectCore<T>> core)
        : Publisher<T>(detail::publisherOf(core)), core_(std::move(core)) {}
    std::shared_ptr<detail::SubjectCore<T>> core_;
};

} // namespace rx
