/*
 * Turns a single asynchronous result into a publisher by keeping it in a State shared by the
 * future, its promise and its subscribers. The promise calls fulfil, which records the value and
 * wakes the waiters; subscribe either replays a recorded value or queues a waiter. Observers are
 * called with the mutex released, so they may subscribe or cancel from inside a callback.
 */
#pragma once

#include "rx/Publisher.hpp"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace rx {

// A one-shot publisher: `body` runs at once with a promise; the first value
// given to the promise goes to every subscriber, present or later, followed
// by completion. Later calls of the promise are ignored. A failing operation
// uses std::expected<Value, Error> as T.
template <class T> class Future : public Publisher<T> {
public:
    using Promise = std::function<void(T)>;

    // The state is in place before `body` runs, so the promise may be called synchronously. It
    // holds the state itself and stays usable after the Future is gone.
    explicit Future(const std::function<void(Promise)>& body) : Future(std::make_shared<State>()) {
        body([state = state_](T value) { state->fulfil(std::move(value)); });
    }

    std::optional<T> result() const {
        std::lock_guard lock(state_->mutex);
        return state_->result;
    }

private:
    struct Waiter {
        Observer<T> observer;
        bool active = true;
    };
    struct State {
        std::mutex mutex;
        std::optional<T> result;
        std::vector<std::shared_ptr<Waiter>> waiters;

        void fulfil(T value) {
            std::vector<std::shared_ptr<Waiter>> ready;
            {
                std::lock_guard lock(mutex);
                if (result)
                    return;
                result = std::move(value);
                ready.swap(waiters);
            }
            for (const auto& w : ready) {
                Observer<T> o;
                {
                    // A cancel that gets the lock first clears `active` and this waiter is
                    // skipped, even though it has already left the `waiters` list.
                    std::lock_guard lock(mutex);
                    if (!w->active)
                        continue;
                    w->active = false;
                    o = w->observer;
                }
                // Read without the lock: once set, `result` is not written again.
                o.value(*result);
                o.finished();
            }
        }

        AnyCancellable subscribe(const std::shared_ptr<State>& self, Observer<T> o) {
            std::unique_lock lock(mutex);
            // A late subscriber is served inside this call, before it has a handle; the empty
            // handle returned has nothing to cancel.
            if (result) {
                T value = *result;
                lock.unlock();
                o.value(value);
                o.finished();
                return {};
            }
            auto waiter = std::make_shared<Waiter>(Waiter{std::move(o)});
            waiters.push_back(waiter);
            // The weak pointer keeps a stored handle from extending the life of the state. The
            // closure also owns the waiter, so erasing it from the list does not destroy the
            // observer under the lock.
            return AnyCancellable([weak = std::weak_ptr<State>(self), waiter] {
                if (auto state = weak.lock()) {
                    std::lock_guard lock(state->mutex);
                    waiter->active = false;
                    std::erase(state->waiters, waiter);
                }
            });
        }
    };

    explicit Future(std::shared_ptr<State> state)
        : Publisher<T>([state](Observer<T> o) { return state->subscribe(state, std::move(o)); }),
          state_(std::move(state)) {}

    std::shared_ptr<State> state_;
};

} // namespace rx
