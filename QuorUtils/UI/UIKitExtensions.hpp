#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "gfx/Color.hpp"
#include "gfx/Image.hpp"
#include "ui/Application.hpp"
#include "ui/CollectionView.hpp"
#include "ui/Layer.hpp"
#include "ui/LayoutConstraint.hpp"
#include "ui/Permissions.hpp"
#include "ui/Storyboard.hpp"
#include "ui/ViewController.hpp"
#include "ui/Window.hpp"

namespace QuorUtils {

// ---------------------------------------------------------------- constraints

// A copy with another multiplier: same items, attributes, relation and
// constant; priority, archiving flag and identifier copied; not active.
ui::ConstraintPtr withMultiplier(const ui::LayoutConstraint& constraint, double multiplier);

// item.attribute (relation) toItem.toAttribute × multiplier + constant; not active.
ui::ConstraintPtr makeConstraint(const std::shared_ptr<ui::LayoutItem>& item, ui::LayoutAttribute attribute,
                                 ui::LayoutRelation relatedBy, const std::shared_ptr<ui::LayoutItem>& toItem,
                                 ui::LayoutAttribute toAttribute, double multiplier, double constant);

// anchor = other + constant at the priority, activated.
template <class Kind>
ui::ConstraintPtr equal(const ui::LayoutAnchor<Kind>& anchor, const ui::LayoutAnchor<Kind>& to,
                        double constant = 0, float priority = ui::LayoutPriority::required) {
    auto c = anchor.constraintEqualTo(to, constant);
    c->setPriority(priority);
    c->setActive(true);
    return c;
}
template <class Kind>
ui::ConstraintPtr greaterOrEqual(const ui::LayoutAnchor<Kind>& anchor, const ui::LayoutAnchor<Kind>& to,
                                 double constant = 0, float priority = ui::LayoutPriority::required) {
    auto c = anchor.constraintGreaterThanOrEqualTo(to, constant);
    c->setPriority(priority);
    c->setActive(true);
    return c;
}
// dimension = constant at the priority, activated.
ui::ConstraintPtr equal(const ui::LayoutDimension& dimension, double toConstant,
                        float priority = ui::LayoutPriority::required);
ui::ConstraintPtr greaterOrEqual(const ui::LayoutDimension& dimension, double toConstant,
                                 float priority = ui::LayoutPriority::required);

// ---------------------------------------------------------------- class names

namespace detail {
std::string demangle(const char* name);
// "Module::Outer::Inner" -> "Outer.Inner": the outermost namespace (the
// module, or a file's anonymous namespace) dropped, nesting written with dots.
std::string typeDescription(const std::type_info& type);
} // namespace detail

// The name of the class itself, nested classes with their outer class and a dot.
template <class T> std::string className() {
    return detail::typeDescription(typeid(T));
}
// The name of the object's dynamic class, without outer classes.
template <class T> std::string className(const T& object) {
    std::string name = detail::typeDescription(typeid(object));
    auto dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(dot + 1);
}

// Stops the program with a message: a programming error, not a runtime failure.
[[noreturn]] void fatalProgrammingError(const std::string& message);

// ---------------------------------------------------------------- nibs and reusable views

// The nib named after the class, in the main bundle.
template <class T> ui::Nib nib() {
    return ui::Nib(className<T>());
}

namespace detail {
// `view` as a V, or the program stops naming what `what` registered instead.
template <class V, class From>
std::shared_ptr<V> requireType(const std::shared_ptr<From>& view, const std::string& what) {
    auto typed = std::dynamic_pointer_cast<V>(view);
    if (!typed)
        fatalProgrammingError(what + " is " + (view ? "a " + view->className() : std::string("missing")) +
                              ", not a " + className<V>());
    return typed;
}
// A factory of the nib's first view as a Base (a cell or a reusable view).
template <class Base> std::function<std::shared_ptr<Base>()> nibFactory(ui::Nib nib) {
    return [nib = std::move(nib)] {
        auto view = nib.instantiate();
        if (!view)
            fatalProgrammingError("no nib named \"" + nib.name() + "\"");
        return requireType<Base>(view, "the view of nib \"" + nib.name() + "\"");
    };
}
// Runs a dequeue, stopping the program when nothing is registered for it.
template <class F> auto dequeueOrStop(F&& dequeue) {
    try {
        return dequeue();
    } catch (const std::logic_error& e) {
        fatalProgrammingError(e.what());
    }
}
} // namespace detail

// Cells and supplementary views registered and dequeued by type: the reuse
// identifier is the class name, and a nib the one named after the class.
template <class Cell> void registerNib(ui::CollectionView& collectionView) {
    collectionView.registerCell(className<Cell>(), detail::nibFactory<ui::CollectionViewCell>(nib<Cell>()));
}
template <class Cell> void registerClass(ui::CollectionView& collectionView) {
    static_assert(std::is_base_of_v<ui::CollectionViewCell, Cell>);
    collectionView.registerCell(className<Cell>(), [] { return ui::View::make<Cell>(); });
}
template <class View> void registerNib(ui::CollectionView& collectionView, const std::string& kind) {
    collectionView.registerSupplementaryView(kind, className<View>(),
                                             detail::nibFactory<ui::CollectionReusableView>(nib<View>()));
}
template <class View> void registerClass(ui::CollectionView& collectionView, const std::string& kind) {
    static_assert(std::is_base_of_v<ui::CollectionReusableView, View>);
    collectionView.registerSupplementaryView(kind, className<View>(), [] { return ui::View::make<View>(); });
}
// An unregistered type, or a registration of another class, stops the program.
template <class Cell>
std::shared_ptr<Cell> dequeueCell(ui::CollectionView& collectionView, const ui::IndexPath& indexPath) {
    const std::string identifier = className<Cell>();
    auto cell = detail::dequeueOrStop([&] { return collectionView.dequeueReusableCell(identifier, indexPath); });
    return detail::requireType<Cell>(cell, "the cell registered as \"" + identifier + "\"");
}
template <class View>
std::shared_ptr<View> dequeueSupplementaryView(ui::CollectionView& collectionView, const std::string& kind,
                                               const ui::IndexPath& indexPath) {
    const std::string identifier = className<View>();
    auto view = detail::dequeueOrStop(
        [&] { return collectionView.dequeueReusableSupplementaryView(kind, identifier, indexPath); });
    return detail::requireType<View>(view, "the " + kind + " view registered as \"" + identifier + "\"");
}

// ---------------------------------------------------------------- colours

// Integer channels 0...255.
gfx::Color makeColor(int red, int green, int blue, double alpha = 1);
// "#RRGGBB" or "RRGGBB" (an optional "0x" and leading spaces too): the low
// 24 bits of the hexadecimal number read; black when there is none.
gfx::Color makeColor(std::string_view hex, double alpha = 1);

// ---------------------------------------------------------------- application

std::shared_ptr<ui::Window> firstWindow();
std::shared_ptr<ui::ViewController> rootViewController();
std::shared_ptr<ui::WindowScene> windowScene(const ui::Application& application = ui::Application::shared());
std::shared_ptr<ui::SceneDelegate>
sceneDelegate(const ui::Application& application = ui::Application::shared());

// ---------------------------------------------------------------- layers and images

// Order-in/out, sublayers, contents, position and bounds changes are not animated implicitly.
void disableImplicitAnimations(ui::Layer& layer);
std::shared_ptr<ui::GradientLayer> makeGradientLayer(const std::vector<gfx::Color>& colors,
                                                     gfx::Point startPoint, gfx::Point endPoint);
// A drawable copy of the image's pixels (premultiplied BGRA); nothing for an empty image.
std::optional<gfx::Bitmap> makeBitmapContext(const gfx::Image& image);

// ---------------------------------------------------------------- permissions

enum class CaptureMediaType { video, audio };

// True when capture is allowed; asks (once) when undecided. Called on the
// main thread; the completion runs there (at once when already decided,
// from the main queue after the prompt).
void requestCaptureAccess(CaptureMediaType media, std::function<void(bool)> completion);
// True when tracking is allowed: at once on the calling thread when already
// decided, else on the main queue after the prompt.
void requestTrackingAuthorization(std::function<void(bool)> completion);
ui::AuthorizationStatus currentTrackingStatus();

} // namespace QuorUtils
