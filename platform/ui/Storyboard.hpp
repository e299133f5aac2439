#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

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
};

// Views built in code, found by nib name within a bundle (empty: the main
// bundle) as interface files would be.
class Nib {
public:
    using Factory = std::function<std::shared_ptr<View>()>;
    static void registerNib(const std::string& name, Factory factory, const std::string& bundle = {});
    static void unregister(const std::string& name, const std::string& bundle = {});
    // A fresh view (the nib's first top-level object); nothing when unknown.
    static std::shared_ptr<View> instantiate(std::string_view name, std::string_view bundle = {});
};

} // namespace ui
