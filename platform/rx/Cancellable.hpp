#pragma once

#include <functional>
#include <mutex>
#include <utility>
#include <vector>

namespace rx {

class DisposeBag;

// A subscription handle: cancelling it (or destroying it) stops delivery.
class AnyCancellable {
public:
    AnyCancellable() = default;
    explicit AnyCancellable(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
    AnyCancellable(AnyCancellable&& other) noexcept : cancel_(std::exchange(other.cancel_, {})) {}
    AnyCancellable& operator=(AnyCancellable&& other) noexcept;
    AnyCancellable(const AnyCancellable&) = delete;
    AnyCancellable& operator=(const AnyCancellable&) = delete;
    ~AnyCancellable() { cancel(); }

    void cancel();

    // Hands the subscription to `bag`, which keeps it until the bag goes.
    void store(DisposeBag& bag) &&;
    void store(DisposeBag& bag) &;
    void store(std::vector<AnyCancellable>& set) &&;

private:
    std::function<void()> cancel_;
};

// Keeps subscriptions alive and cancels them all when cleared or destroyed.
// Safe from several threads.
class DisposeBag {
public:
    DisposeBag() = default;
    DisposeBag(const DisposeBag&) = delete;
    DisposeBag& operator=(const DisposeBag&) = delete;
    ~DisposeBag() { cancelAll(); }

    void insert(AnyCancellable cancellable);
    void cancelAll();
    std::size_t size() const;
    bool empty() const { return size() == 0; }

private:
    mutable std::mutex mutex_;
    std::vector<AnyCancellable> items_;
};

} // namespace rx
