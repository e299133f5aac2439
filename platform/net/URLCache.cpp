/*
 * Keeps successful GET responses in memory under their absolute URL until their max-age has
 * passed. storeCachedResponse asks freshness whether and how long a response may stay, makes room
 * and records the expiry; cachedResponse compares that expiry with the process uptime. The mutex
 * guards both the entries and usage_, which must equal the sum of the stored body sizes.
 */
#include "net/URLCache.hpp"

#include "dispatch/Clock.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace net {

namespace {

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Seconds the response may be served from the store, or nothing when it may
// not be stored at all.
std::optional<double> freshness(const HTTPURLResponse& response) {
    auto control = response.value("Cache-Control");
    if (!control)
        return std::nullopt;
    std::string text = lower(*control);
    if (text.find("no-store") != std::string::npos || text.find("no-cache") != std::string::npos)
        return std::nullopt;
    auto at = text.find("max-age=");
    if (at == std::string::npos)
        return std::nullopt;
    // Skips the eight characters of "max-age=". "public, Max-Age=60" is lower-cased first and
    // gives 60; zero, a missing number or one that overflows means the response is not stored.
    const char* begin = text.data() + at + 8;
    long long seconds = 0;
    if (std::from_chars(begin, text.data() + text.size(), seconds).ec != std::errc() || seconds <= 0)
        return std::nullopt;
    return static_cast<double>(seconds);
}

} // namespace

URLCache::URLCache(std::size_t memoryCapacity) : capacity_(memoryCapacity) {}

std::shared_ptr<URLCache> URLCache::shared() {
    static auto cache = std::make_shared<URLCache>();
    return cache;
}

std::optional<CachedURLResponse> URLCache::cachedResponse(const URLRequest& request) const {
    if (!request.url || request.httpMethod != "GET")
        return std::nullopt;
    std::lock_guard lock(mutex_);
    auto it = entries_.find(request.url->absoluteString());
    // An expired entry is passed over, not erased: it still counts in usage_ until it is replaced,
    // removed or evicted.
    if (it == entries_.end() || it->second.expires <= dispatch::uptime())
        return std::nullopt;
    return it->second.cached;
}

void URLCache::storeCachedResponse(const CachedURLResponse& cached, const URLRequest& request) {
    if (!request.url || request.httpMethod != "GET" || cached.response.statusCode != 200)
        return;
    auto age = freshness(cached.response);
    // One body may take at most a quarter of the store: with 8 MiB that is 2 MiB.
    if (!age || cached.data.size() > capacity_ / 4)
        return;
    std::lock_guard lock(mutex_);
    auto key = request.url->absoluteString();
    if (auto it = entries_.find(key); it != entries_.end()) {
        // The old body is taken off first, or replacing an entry would count the same URL twice
        // and evict others needlessly.
        usage_ -= it->second.cached.data.size();
        entries_.erase(it);
    }
    // Oldest-expiring entries make room first.
    while (usage_ + cached.data.size() > capacity_ && !entries_.empty()) {
        auto oldest = std::min_element(entries_.begin(), entries_.end(), [](const auto& a, const auto& b) {
            return a.second.expires < b.second.expires;
        });
        // With a capacity of 100, 90 in use and a new body of 25, entries go until at most 75
        // remain in use.
        usage_ -= oldest->second.cached.data.size();
        entries_.erase(oldest);
    }
    // The age counts from the moment of storing: max-age 60 stored at uptime 100 expires at 160.
    entries_[key] = Entry{cached, dispatch::uptime() + *age};
    usage_ += cached.data.size();
}

void URLCache::removeCachedResponse(const URLRequest& request) {
    if (!request.url)
        return;
    std::lock_guard lock(mutex_);
    if (auto it = entries_.find(request.url->absoluteString()); it != entries_.end()) {
        // The size must be read before erase destroys the entry.
        usage_ -= it->second.cached.data.size();
        entries_.erase(it);
    }
}

void URLCache::removeAllCachedResponses() {
    std::lock_guard lock(mutex_);
    entries_.clear();
    usage_ = 0;
}

std::size_t URLCache::currentMemoryUsage() const {
    std::lock_guard lock(mutex_);
    return usage_;
}

} // namespace net
