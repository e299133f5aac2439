/*
 * Ends subscriptions by running a stored closure at most once. Handles move through assignment,
 * store and the bag, and each move leaves the source empty, so one handle is responsible for the
 * closure.
 */
#include "rx/Cancellable.hpp"

namespace rx {

AnyCancellable& AnyCancellable::operator=(AnyCancellable&& other) noexcept {
    if (this != &other) {
        // The old subscription ends before the new one is taken over; the self check keeps a
        // self-move from cancelling it.
        cancel();
        cancel_ = std::exchange(other.cancel_, {});
    }
    return *this;
}

void AnyCancellable::cancel() {
    // Emptied before the call, so a nested or repeated cancel finds nothing to run.
    if (auto cancel = std::exchange(cancel_, {}))
        cancel();
}

void AnyCancellable::store(DisposeBag& bag) && {
    bag.insert(std::move(*this));
}
void AnyCancellable::store(DisposeBag& bag) & {
    bag.insert(std::move(*this));
}
void AnyCancellable::store(std::vector<AnyCancellable>& set) && {
    set.push_back(std::move(*this));
}

void DisposeBag::insert(AnyCancellable cancellable) {
    std::lock_guard lock(mutex_);
    items_.push_back(std::move(cancellable));
}

void DisposeBag::cancelAll() {
    std::vector<AnyCancellable> items;
    {
        std::lock_guard lock(mutex_);
        items.swap(items_);
    }
    // Cancelled outside the lock: a cancelled subscription may release objects
    // whose destructors touch this bag.
    for (auto& item : items)
        item.cancel();
}

std::size_t DisposeBag::size() const {
    std::lock_guard lock(mutex_);
    return items_.size();
}

} // namespace rx
