/*
 * Keeps values for objects in one process-wide registry, keyed by object address and then by key
 * address. The access functions share a pattern: take the lock, sweep out the entries of dead
 * objects, then work on what remains. Whatever is removed is moved into locals declared before the
 * lock, so it is destroyed after unlocking.
 */
#include "QuorUtils/Extensions/AssociatedValues.hpp"

#include <map>
#include <mutex>
#include <vector>

namespace QuorUtils {

namespace {

struct Entry {
    // A weak reference, so that attaching values does not keep the object alive.
    std::weak_ptr<const void> object;
    std::map<const void*, std::any> values;
};

struct Registry {
    std::mutex mutex;
    // An address can be reused after its object dies. The sweep before each lookup keeps a new
    // object from inheriting the old one's values.
    std::map<const void*, Entry> entries;

    // Values of objects that have gone are released here, on the next use of
    // the registry, outside any object's destructor.
    void sweep(std::vector<Entry>& released) {
        for (auto it = entries.begin(); it != entries.end();) {
            if (it->second.object.expired()) {
                // Handed to the caller instead of destroyed here, where the mutex is still held.
                released.push_back(std::move(it->second));
                it = entries.erase(it);
            } else {
                ++it;
            }
        }
    }
};

Registry& registry() {
    static Registry r;
    return r;
}

} // namespace

namespace detail {

std::optional<std::any> associated(const std::shared_ptr<const void>& object, const void* key) {
    if (!object)
        return std::nullopt;
    auto& r = registry();
    // Has to be declared before the lock: locals die in reverse order, and a value's destructor
    // that calls back into the registry would otherwise block on the mutex.
    std::vector<Entry> released;
    std::lock_guard lock(r.mutex);
    r.sweep(released);
    auto it = r.entries.find(object.get());
    if (it == r.entries.end())
        return std::nullopt;
    auto value = it->second.values.find(key);
    if (value == it->second.values.end())
        return std::nullopt;
    // The copy is made under the lock, so the copy constructor of a stored type must not use the
    // registry.
    return value->second;
}

void associate(const std::shared_ptr<const void>& object, const void* key, std::optional<std::any> value) {
    if (!object)
        return;
    auto& r = registry();
    std::vector<Entry> released;
    std::any replaced;
    std::lock_guard lock(r.mutex);
    r.sweep(released);
    auto it = r.entries.find(object.get());
    if (!value) {
        if (it == r.entries.end())
            return;
        auto v = it->second.values.find(key);
        if (v != it->second.values.end()) {
            replaced = std::move(v->second);
            it->second.values.erase(v);
        }
        // An object without values loses its entry, which keeps associatedObjectCount() true to
        // its name.
        if (it->second.values.empty())
            r.entries.erase(it);
        return;
    }
    if (it == r.entries.end())
        it = r.entries.emplace(object.get(), Entry{object, {}}).first;
    // A new key starts with an empty std::any, so replaced then holds nothing.
    auto& slot = it->second.values[key];
    replaced = std::move(slot);
    slot = std::move(*value);
}

} // namespace detail

std::size_t associatedObjectCount() {
    auto& r = registry();
    std::vector<Entry> released;
    std::lock_guard lock(r.mutex);
    r.sweep(released);
    return r.entries.size();
}

} // namespace QuorUtils
