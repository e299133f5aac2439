/*
 * Tracks the size and age of keyed entries in a list, oldest first, with an index of list
 * iterators to find a key directly.
 */
#include "devserver/Retention.hpp"

namespace devserver {

std::vector<std::string> Retention::add(const std::string& key, std::size_t bytes,
                                        const std::function<bool(const std::string&)>& mayGo, Clock::time_point now) {
    // A key noted again leaves first, so its old size is not counted twice and it moves to the
    // newest end.
    remove(key);
    order_.push_back({key, bytes, now});
    index_[key] = std::prev(order_.end());
    bytes_ += bytes;
    std::vector<std::string> gone;
    // Oldest first, never the entry just noted; one still in use stays.
    for (auto it = order_.begin(); it != std::prev(order_.end());) {
        // With a limit of 100 and entries of 60 then 50, the total of 110 lets the 60 go.
        if (bytes_ <= limits_.maxBytes && now - it->touched <= limits_.maxAge) break;
        if (mayGo && !mayGo(it->key)) {
            ++it;
            continue;
        }
        gone.push_back(it->key);
        bytes_ -= it->bytes;
        index_.erase(it->key);
        it = order_.erase(it);
    }
    return gone;
}

void Retention::remove(const std::string& key) {
    auto it = index_.find(key);
    if (it == index_.end()) return;
    bytes_ -= it->second->bytes;
    order_.erase(it->second);
    index_.erase(it);
}

}  // namespace devserver
