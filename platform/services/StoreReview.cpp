/*
 * Counts review requests and reports each one to the "storeReview" log and to standard error,
 * through one shared instance that setShared() can replace.
 */
#include "services/StoreReview.hpp"

#include "services/ServiceLog.hpp"

#include <atomic>
#include <cstdio>

namespace services {

namespace {

class LocalStoreReview final : public StoreReview {
public:
    void requestReview(const std::string& scene) override {
        // The incremented value is kept in a local so that the log and the message show the same
        // number, even when another thread makes a request in between.
        auto number = ++count_;
        ServiceLog::append("storeReview", {{"call", "requestReview"}, {"scene", scene}, {"request", number}});
        std::fprintf(stderr, "[StoreReview] review requested in scene \"%s\" (request %zu)\n", scene.c_str(), number);
    }
    std::size_t requestCount() const override { return count_; }

private:
    std::atomic<std::size_t> count_{0};
};

detail::SharedSlot<StoreReview>& slot() {
    static detail::SharedSlot<StoreReview> s(makeLocalStoreReview);
    return s;
}

} // namespace

std::shared_ptr<StoreReview> makeLocalStoreReview() {
    return std::make_shared<LocalStoreReview>();
}

std::shared_ptr<StoreReview> StoreReview::shared() {
    return slot().get();
}

void StoreReview::setShared(std::shared_ptr<StoreReview> service) {
    slot().set(std::move(service));
}

} // namespace services
