#pragma once

#include <cstddef>
#include <functional>
#include <list>
#include <unordered_map>
#include <utility>

namespace gfx {

// A map bounded by a total cost: inserting past the capacity drops the least
// recently used entries (looking one up counts as a use). Not thread-safe.
template <class Key, class Value, class Hash = std::hash<Key>>
class LruCache {
public:
    explicit LruCache(std::size_t capacity) : capacity_(capacity) {}

    // The entry, now the most recently used; nullptr when absent.
    Value* find(const Key& key) {
        auto it = index_.find(key);
        if (it == index_.end()) return nullptr;
        order_.splice(order_.begin(), order_, it->second);
        return &it->second->value;
    }
    // Adds or replaces; an entry costing more than the whole capacity is not kept.
    Value* insert(const Key& key, Value value, std::size_t cost = 1) {
        erase(key);
        if (cost > capacity_) return nullptr;
        order_.push_front(Entry{key, std::move(value), cost});
        index_.emplace(key, order_.begin());
        total_ += cost;
        while (total_ > capacity_) {
            auto& last = order_.back();
            total_ -= last.cost;
            index_.erase(last.key);
            order_.pop_back();
        }
        return &order_.front().value;
    }
    void erase(const Key& key) {
        auto it = index_.find(key);
        if (it == index_.end()) return;
        total_ -= it->second->cost;
        order_.erase(it->second);
        index_.erase(it);
    }
    // Drops every entry `drop(key, value)` holds true for.
    template <class Drop>
    void eraseIf(Drop&& drop) {
        for (auto it = order_.begin(); it != order_.end();) {
            if (drop(it->key, it->value)) {
                total_ -= it->cost;
                index_.erase(it->key);
                it = order_.erase(it);
            } else {
                ++it;
            }
        }
    }
    void clear() {
        index_.clear();
        order_.clear();
        total_ = 0;
    }
    std::size_t size() const { return index_.size(); }
    std::size_t cost() const { return total_; }
    std::size_t capacity() const { return capacity_; }

private:
    struct Entry {
        Key key;
        Value value;
        std::size_t cost;
    };
    std::size_t capacity_;
    std::size_t total_ = 0;
    std::list<Entry> order_;
    std::unordered_map<Key, typename std::list<Entry>::iterator, Hash> index_;
};

}  // namespace gfx
