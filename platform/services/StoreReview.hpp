#pragma once

#include "services/Types.hpp"

#include <cstddef>
#include <string>

namespace services {

// The store's review prompt. The local stand-in records each request in the
// "storeReview" log and says so on standard error; there is no store to ask.
class StoreReview {
public:
    virtual ~StoreReview() = default;

    static std::shared_ptr<StoreReview> shared();
    static void setShared(std::shared_ptr<StoreReview> service);

    // Asks for a review in the named window scene.
    virtual void requestReview(const std::string& scene) = 0;
    // Requests made so far by this instance.
    virtual std::size_t requestCount() const = 0;
};

std::shared_ptr<StoreReview> makeLocalStoreReview();

} // namespace services
