/*
 * Models streams of values as a shared subscribe function, with operators that wrap one publisher
 * in another. Building a chain runs nothing: a subscribe call at the end travels up through each
 * wrapper to the source, and values come back down through the observers the wrappers made. The
 * returned handle cancels the chain, so the caller has to keep it for as long as it wants values.
 * Operators that hold state per subscription create it inside the subscribe function, while the
 * callables passed to them are shared by all subscriptions.
 */
#pragma once

#include "dispatch/DispatchQueue.hpp"
#include "rx/Cancellable.hpp"

#include <atomic>
#include <concepts>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>

namespace rx {

// The value of publishers that only signal that something happened.
struct Void {
    // All values are equal, so removeDuplicates() on such a publisher lets just the first signal
    // of a subscription through.
    friend bool operator==(Void, Void) { return true; }
};

// Where a subscription's events go. Either part may be empty.
template <class T> struct Observer {
    std::function<void(const T&)> onValue;
    std::function<void()> onFinished;

    void value(const T& v) const {
        if (onValue)
            onValue(v);
    }
    void finished() const {
        if (onFinished)
            onFinished();
    }
};

// Declared ahead so that the trait below can be specialised on it.
template <class T> class Publisher;

namespace detail {
// Matches Publisher<U> itself and not classes derived from it. A function for flatMap that makes a
// Future must therefore return it as a Publisher, for instance through eraseToAnyPublisher().
template <class P> struct IsPublisher : std::false_type {};
template <class U> struct IsPublisher<Publisher<U>> : std::true_type {};
} // namespace detail

// A type-erased publisher of values of T that never fails. Copies share the
// source. Values are delivered on the thread that produces them unless
// receiveOn() moves them to a queue.
template <class T> class Publisher {
public:
    using Output = T;
    using SubscribeFunction = std::function<AnyCancellable(Observer<T>)>;

    // A publisher that never emits.
    Publisher() = default;
    // The function is shared and const, so copying a publisher is cheap and copies subscribe to
    // the same source.
    explicit Publisher(SubscribeFunction subscribe)
        : subscribe_(std::make_shared<const SubscribeFunction>(std::move(subscribe))) {}

    // A default-constructed publisher gives back an empty handle and sends neither values nor
    // completion.
    AnyCancellable subscribe(Observer<T> observer) const {
        if (!subscribe_)
            return {};
        return (*subscribe_)(std::move(observer));
    }

    // Discarding the handle cancels at once, because its destructor does.
    AnyCancellable sink(std::function<void(const T&)> receiveValue) const {
        return subscribe({std::move(receiveValue), {}});
    }
    // Completion comes first in this signature, the reverse of the order in Observer.
    AnyCancellable sink(std::function<void()> receiveFinished,
                        std::function<void(const T&)> receiveValue) const {
        return subscribe({std::move(receiveValue), std::move(receiveFinished)});
    }
    // Holds `receiver` weakly: values that arrive once it is gone are dropped.
    template <class Obj, class F>
    requires std::invocable<F&, Obj&, const T&> AnyCancellable sink(std::weak_ptr<Obj> receiver,
                                                                    F receiveValue)
    const {
        // Observers are copied on their way through a chain. The shared pointer makes those copies
        // use one callable, so its state is not split, and lets F be move-only.
        auto fn = std::make_shared<F>(std::move(receiveValue));
        return sink([receiver = std::move(receiver), fn](const T& v) {
            if (auto strong = receiver.lock())
                (*fn)(*strong, v);
        });
    }
    // Stores every value into `member` of `object`, held weakly.
    template <class Obj, class M> AnyCancellable assign(M Obj::*member, std::weak_ptr<Obj> object) const {
        return sink([member, object = std::move(object)](const T& v) {
            if (auto strong = object.lock())
                ((*strong).*member) = v;
        });
    }

    // For a derived publisher such as Future this slices down to the base, which is enough because
    // the subscribe function holds the source's state.
    Publisher<T> eraseToAnyPublisher() const { return *this; }

    template <class F, class U = std::decay_t<std::invoke_result_t<F&, const T&>>>
    Publisher<U> map(F f) const {
        // One `f` serves each subscription made from the result, so anything it captures by value
        // and changes is shared between them.
        auto fn = std::make_shared<F>(std::move(f));
        return Publisher<U>([up = *this, fn](Observer<U> o) {
            // Only values are rewritten; completion goes straight to the downstream observer, and
            // the upstream handle is returned as it is.
            return up.subscribe({[o, fn](const T& v) { o.value((*fn)(v)); }, o.onFinished});
        });
    }

    template <class F>
    requires std::predicate<F&, const T&> Publisher<T> filter(F f)
    const {
        // Rejected values vanish without a trace downstream, and completion still arrives if none
        // passed.
        auto fn = std::make_shared<F>(std::move(f));
        return Publisher<T>([up = *this, fn](Observer<T> o) {
            return up.subscribe({[o, fn](const T& v) {
                                     if ((*fn)(v))
                                         o.value(v);
                                 },
                                 o.onFinished});
        });
    }

    // `f` returns an optional; empty results are dropped.
    template <class F, class R = std::decay_t<std::invoke_result_t<F&, const T&>>,
              class U = typename R::value_type>
    Publisher<U> compactMap(F f) const {
        // The result type is the optional's value type: an `f` returning std::optional<int> gives
        // a Publisher<int>.
        auto fn = std::make_shared<F>(std::move(f));
        return Publisher<U>([up = *this, fn](Observer<U> o) {
            return up.subscribe({[o, fn](const T& v) {
                                     if (auto r = (*fn)(v))
                                         o.value(*r);
                                 },
                                 o.onFinished});
        });
    }

    // Drops a value equal to the one delivered before it (per subscription).
    Publisher<T> removeDuplicates(std::function<bool(const T&, const T&)> same) const {
        // Compares with the last value let through, not with all earlier ones: 1, 1, 2, 1 comes
        // out as 1, 2, 1. The first value passes because nothing is remembered yet.
        return Publisher<T>([up = *this, same](Observer<T> o) {
            struct Last {
                std::mutex mutex;
                std::optional<T> value;
            };
            auto last = std::make_shared<Last>();
            return up.subscribe({[o, same, last](const T& v) {
                                     {
                                         // Guards the comparison and the update together, as
                                         // values may come from several threads. `same` runs under
                                         // this lock; the observer below runs after it is
                                         // released, so it may trigger another value.
                                         std::lock_guard lock(last->mutex);
                                         if (last->value && same(*last->value, v))
                                             return;
                                         last->value = v;
                                     }
                                     o.value(v);
                                 },
                                 o.onFinished});
        });
    }
    Publisher<T> removeDuplicates() const requires std::equality_comparable<T> {
        return removeDuplicates([](const T& a, const T& b) { return a == b; });
    }

    // Delivers values and completion asynchronously on `queue`, also when the
    // source publishes on it; nothing is delivered after cancellation.
    Publisher<T> receiveOn(dispatch::DispatchQueue queue) const {
        return Publisher<T>([up = *this, queue](Observer<T> o) {
            // Shared by the queued blocks and the handle. Blocks already on the queue cannot be
            // withdrawn, so each one checks the flag when it runs.
            auto alive = std::make_shared<std::atomic<bool>>(true);
            auto upstream = std::make_shared<AnyCancellable>(up.subscribe({[o, queue, alive](const T& v) {
                                                                               // The block copies `v`, since the reference is good
                                                                               // only during the upstream call.
                                                                               queue.async([o, alive, v] {
                                                                                   if (*alive)
                                                                                       o.value(v);
                                                                               });
                                                                           },
                                                                           [o, queue, alive] {
                                                                               // Completion goes through the same queue as the
                                                                               // values, so on a serial queue it cannot overtake
                                                                               // them.
                                                                               queue.async([o, alive] {
                                                                                   if (*alive)
                                                                                       o.finished();
                                                                               });
                                                                           }}));
            // The flag is cleared first, so blocks still waiting are silenced before the upstream
            // is cancelled. The handle sits in a shared pointer because std::function needs a
            // copyable closure and AnyCancellable can only be moved.
            return AnyCancellable([alive, upstream] {
                *alive = false;
                upstream->cancel();
            });
        });
    }

    // For every value, subscribes to the publisher `f` returns and forwards
    // what all of them publish, as it comes; finishes when the source and
    // every inner publisher have finished.
    template <class F, class P = std::decay_t<std::invoke_result_t<F&, const T&>>>
    requires detail::IsPublisher<P>::value Publisher<typename P::Output> flatMap(F f)
    const {
        using U = typename P::Output;
        auto fn = std::make_shared<F>(std::move(f));
        return Publisher<U>([up = *this, fn](Observer<U> o) {
            // One per subscription. The mutex guards the maps, the counter and the flags;
            // `cancelled` is atomic as well because the value path reads it without locking.
            // `active` counts inner publishers that have started and not yet finished.
            struct State {
                std::mutex mutex;
                std::atomic<bool> cancelled{false};
                bool finished = false;
                bool upstreamDone = false;
                std::uint64_t next = 0;
                std::map<std::uint64_t, AnyCancellable> inners;
                std::map<std::uint64_t, bool> done; // inners that finished before subscribe returned
                std::size_t active = 0;
            };
            auto st = std::make_shared<State>();
            auto finishIfDone = [o, st] {
                {
                    std::lock_guard lock(st->mutex);
                    // Called after each completion, from the source or an inner one. If the source
                    // ends with two inners running, `active` goes 2, 1, 0 and only the last call
                    // gets past this test; `finished` then keeps completion from being sent twice.
                    if (st->finished || st->cancelled || !st->upstreamDone || st->active > 0)
                        return;
                    st->finished = true;
                }
                o.finished();
            };
            auto outer = std::make_shared<AnyCancellable>(up.subscribe(
                {[o, fn, st, finishIfDone](const T& v) {
                     // `f` runs without the lock, so it may take its time or publish into this
                     // same chain.
                     P inner = (*fn)(v);
                     std::uint64_t id;
                     {
                         std::lock_guard lock(st->mutex);
                         if (st->cancelled)
                             return;
                         id = st->next++;
                         // Counted before subscribing. An inner publisher that completes inside
                         // subscribe would otherwise bring the count down before it had gone up.
                         ++st->active;
                     }
                     AnyCancellable c = inner.subscribe({[o, st](const U& u) {
                                                             if (!st->cancelled)
                                                                 o.value(u);
                                                         },
                                                         [st, id, finishIfDone] {
                                                             // Declared outside the locked block so that the
                                                             // handle is destroyed after the mutex is released;
                                                             // its cancel closure is foreign code and could need
                                                             // this lock.
                                                             AnyCancellable finishedInner;
                                                             {
                                                                 std::lock_guard lock(st->mutex);
                                                                 --st->active;
                                                                 auto it = st->inners.find(id);
                                                                 if (it != st->inners.end()) {
                                                                     finishedInner = std::move(it->second);
                                                                     st->inners.erase(it);
                                                                 } else {
                                                                     // The inner publisher finished while its subscribe
                                                                     // call was still running, so no handle is stored
                                                                     // yet. This mark tells the code after subscribe to
                                                                     // drop the handle. An already fulfilled Future takes
                                                                     // this path: its id is put in `done` here and erased
                                                                     // again below.
                                                                     st->done[id] = true;
                                                                 }
                                                             }
                                                             finishIfDone();
                                                         }});
                     std::lock_guard lock(st->mutex);
                     // The handle is kept only for an inner publisher that is still running. If
                     // cancellation came during subscribe, the map has already been emptied and a
                     // handle added now would be missed, so it is dropped, which cancels it.
                     if (st->done.erase(id) == 0 && !st->cancelled)
                         st->inners.emplace(id, std::move(c));
                     // otherwise `c` is dropped (after the lock, declared first)
                 },
                 [st, finishIfDone] {
                     {
                         std::lock_guard lock(st->mutex);
                         // Set even while inner publishers run; the last of them then sends the
                         // completion.
                         st->upstreamDone = true;
                     }
                     finishIfDone();
                 }}));
            return AnyCancellable([st, outer] {
                std::map<std::uint64_t, AnyCancellable> inners;
                {
                    std::lock_guard lock(st->mutex);
                    // Set under the lock together with the swap: an inner publisher that is being
                    // started either has its handle in the swapped map or sees the flag.
                    st->cancelled = true;
                    inners.swap(st->inners);
                }
                // Cancels the inner subscriptions with the lock released, since their closures may
                // come back into this state.
                inners.clear();
                outer->cancel();
            });
        });
    }

private:
    std::shared_ptr<const SubscribeFunction> subscribe_;
};

} // namespace rx
