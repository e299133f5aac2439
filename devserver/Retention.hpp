#pragma once
// What a store of the server keeps is bounded, so a long local run holds a
// bounded amount however many jobs and uploads it sees.

#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <string>
#include <unordered_map>
#include <vector>

namespace devserver {

struct RetentionLimits {
    // Bytes kept at most; the oldest entries go first.
    std::size_t maxBytes = 128u << 20;
    // Entries not touched for this long go.
    std::chrono::seconds maxAge{std::chrono::hours(24)};
};

// The entries of one store by key, oldest first. Not locked: the store calls
// it under its own lock and drops what add() hands back.
class Retention {
public:
    using Clock = std::chrono::steady_clock;

    explicit Retention(RetentionLimits limits = {}) : limits_(limits) {}

    // Notes `key` at `bytes`, made or changed now (it becomes the newest);
    // the keys to let go, oldest first, never `key` itself nor one `mayGo`
    // refuses (still in use: weighed again on the next add).
    std::vector<std::string> add(const std::string& key, std::size_t bytes,
                                 const std::function<bool(const std::string&)>& mayGo = {},
                                 Clock::time_point now = Clock::now());
    void remove(const std::string& key);
    std::size_t bytes() const { return bytes_; }
    const RetentionLimits& limits() const { return limits_; }

private:
    struct Entry {
        std::string key;
        std::size_t bytes;
        Clock::time_point touched;
    };
    RetentionLimits limits_;
    std::list<Entry> order_;  // oldest first
    std::unordered_map<std::string, std::list<Entry>::iterator> index_;
    std::size_t bytes_ = 0;
};

}  // namespace devserver
