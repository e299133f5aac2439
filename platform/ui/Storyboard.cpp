/*
 * Maps names to factories that build screens and views, in two process-wide registries behind one
 * mutex. Registering moves a factory into its map, replacing one of the same name; instantiating
 * copies it out under the lock and calls it once the lock is released. An unknown name or an empty
 * factory gives a null pointer. Unregistering affects later lookups only.
 */
#include "ui/Storyboard.hpp"

#include <map>
#include <mutex>

namespace ui {

namespace {
struct Board {
    std::map<std::string, Storyboard::Factory, std::less<>> scenes;
    Storyboard::Factory initial;
};
std::mutex mutex;
std::map<std::string, Board, std::less<>>& boards() {
    // Built on the first call, so registrations that run during static initialization find the map
    // ready.
    static std::map<std::string, Board, std::less<>> all;
    return all;
}
} // namespace

void Storyboard::registerScene(const std::string& storyboard, const std::string& identifier,
                               Factory factory) {
    std::lock_guard lock(mutex);
    boards()[storyboard].scenes[identifier] = std::move(factory);
}

void Storyboard::registerInitial(const std::string& storyboard, Factory factory) {
    std::lock_guard lock(mutex);
    boards()[storyboard].initial = std::move(factory);
}

bool Storyboard::contains(std::string_view storyboard) {
    std::lock_guard lock(mutex);
    // True once either kind of registration has created the board, even if it has no initial
    // scene.
    return boards().find(storyboard) != boards().end();
}

void Storyboard::unregister(const std::string& storyboard) {
    std::lock_guard lock(mutex);
    boards().erase(storyboard);
}

std::shared_ptr<ViewController> Storyboard::instantiate(std::string_view storyboard,
                                                        std::string_view identifier) {
    Factory factory;
    {
        // The mutex is not recursive: a factory that itself instantiates or registers a scene
        // would deadlock if it were called inside this block.
        std::lock_guard lock(mutex);
        auto b = boards().find(storyboard);
        if (b == boards().end())
            return nullptr;
        auto s = b->second.scenes.find(identifier);
        if (s == b->second.scenes.end())
            return nullptr;
        factory = s->second;
    }
    return factory ? factory() : nullptr;
}

std::shared_ptr<ViewController> Storyboard::instantiateInitial(std::string_view storyboard) {
    Factory factory;
    {
        std::lock_guard lock(mutex);
        auto b = boards().find(storyboard);
        if (b == boards().end())
            return nullptr;
        // Empty when only registerScene() made this board; the test below then gives null where a
        // call would throw std::bad_function_call.
        factory = b->second.initial;
    }
    return factory ? factory() : nullptr;
}

namespace {
std::map<std::pair<std::string, std::string>, Nib::Factory>& nibs() {
    static std::map<std::pair<std::string, std::string>, Nib::Factory> all;
    return all;
}
} // namespace

void Nib::registerNib(const std::string& name, Factory factory, const std::string& bundle) {
    std::lock_guard lock(mutex);
    nibs()[{bundle, name}] = std::move(factory);
}

void Nib::unregister(const std::string& name, const std::string& bundle) {
    std::lock_guard lock(mutex);
    nibs().erase({bundle, name});
}

std::shared_ptr<View> Nib::instantiate(std::string_view name, std::string_view bundle) {
    Factory factory;
    {
        std::lock_guard lock(mutex);
        // Bundle comes first in the key, so equal nib names in two bundles stay apart.
        auto it = nibs().find({std::string(bundle), std::string(name)});
        if (it == nibs().end())
            return nullptr;
        factory = it->second;
    }
    return factory ? factory() : nullptr;
}

} // namespace ui
