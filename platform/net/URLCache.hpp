#pragma once

#include "core/Data.hpp"
#include "net/URLRequest.hpp"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace net {

struct CachedURLResponse {
    HTTPURLResponse response;
    core::Data data;
};

// An in-memory store of GET responses keyed by URL. A response is kept only
// when its Cache-Control grants a max-age and forbids nothing; it is served
// until that age passes on the process clock.
class URLCache {
public:
    explicit URLCache(std::size_t memoryCapacity = 8u * 1024u * 1024u);

    // The store of the default configuration.
    static std::shared_ptr<URLCache> shared();

    std::optional<CachedURLResponse> cachedResponse(const URLRequest& request) const;
    void storeCachedResponse(const CachedURLResponse& cached, const URLRequest& request);
    void removeCachedResponse(const URLRequest& request);
    void removeAllCachedResponses();
    std::size_t currentMemoryUsage() const;

private:
    struct Entry {
        CachedURLResponse cached;
        double expires = 0; // process uptime
    };
    mutable std::mutex mutex_;
    std::unordered_map<std::string, Entry> entries_;
    std::size_t capacity_;
    std::size_t usage_ = 0;
};

} // namespace net
