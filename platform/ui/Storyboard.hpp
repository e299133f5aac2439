#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "ui/View.hpp"
#include "ui/ViewController.hpp"

namespace ui {

// Screens built in code, found by storyboard name and scene identifier as
// storyboards would be. Modules register their screens at start.
class Storyboard {
public:
    using Factory = std::function<std::shared_ptr<ViewController>()>;

    static void registerScene(const std::string& storyboard, const std::string& identifier, Factory factory);
    // The scene made when the storyboard's initial view controller is asked for.
    static void registerInitial(const std::string& storyboard, Factory factory);
    static bool contains(std::string_view storyboard);
    static void unregister(const std::string& storyboard);

    // A fresh controller of the scene; nothing when the storyboard or scene is unknown.
    static std::shared_ptr<ViewController> instantiate(std::string_view storyboard,
                                                       std::string_view identifier);
    static std::shared_ptr<ViewController> instantiateInitial(std::string_view storyboard);
    // The same, where a missing scene is a programming error: throws std::logic_error naming it.
    static std::shared_ptr<ViewController> require(std::string_view storyboard, std::string_view identifier);
    static std::shared_ptr<ViewController> requireInitial(std::string_view storyboard);
};

// Views built in code, found by nib name within a bundle (empty: the main
// bundle) as interface files would be.
class Nib {
public:
    using Factory = std::function<std::shared_ptr<View>()>;

    // A nib by name, looked up each time it is instantiated.
    explicit Nib(std::string name, std::string bundle = {}) : name_(std::move(name)), bundle_(std::move(bundle)) {}
    const std::string& name() const { return name_; }
    const std::string& bundle() const { return bundle_; }
    // A fresh view; nothing when no such nib is registered (now).
    std::shared_ptr<View> instantiate() const { return instantiate(name_, bundle_); }
    bool operator==(const Nib&) const = default;

    static void registerNib(const std::string& name, Factory factory, const std::string& bundle = {});
    static void unregister(const std::string& name, const std::string& bundle = {});
    // A fresh view (the nib's first top-level object); nothing when unknown.
    static std::shared_ptr<View> instantiate(std::string_view name, std::string_view bundle = {});
    // A missing nib is a programming error: throws std::logic_error naming it.
    static std::shared_ptr<View> require(std::string_view name, std::string_view bundle = {});

private:
    std::string name_, bundle_;
};

} // namespace ui
