#pragma once

#include "dispatch/DispatchQueue.hpp"
#include "rx/Future.hpp"
#include "rx/Publisher.hpp"

#include <memory>
#include <type_traits>

namespace QuorUtils {

// Runs `transform` on the global queue for every value, as many at once as
// arrive, and publishes each result on the thread that computed it, in the
// order the transforms finish.
template <class T, class F, class U = std::decay_t<std::invoke_result_t<F&, const T&>>>
rx::Publisher<U> asyncMap(const rx::Publisher<T>& upstream, F transform) {
    auto fn = std::make_shared<F>(std::move(transform));
    return upstream.flatMap([fn](const T& value) -> rx::Publisher<U> {
        return rx::Future<U>([&](typename rx::Future<U>::Promise promise) {
            dispatch::DispatchQueue::global().async([fn, value, promise] { promise((*fn)(value)); });
        });
    });
}

// Stores every value into `member` of `object`, held weakly: values that
// arrive once the object is gone are dropped.
template <class T, class Obj, class M>
rx::AnyCancellable assign(const rx::Publisher<T>& upstream, M Obj::*member, std::weak_ptr<Obj> object) {
    return upstream.assign(member, std::move(object));
}

} // namespace QuorUtils
