#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "QuorUtils/UI/UIKitExtensions.hpp"
#include "core/URL.hpp"
#include "gfx/Color.hpp"
#include "gfx/Image.hpp"
#include "ui/Layer.hpp"
#include "ui/NavigationController.hpp"
#include "ui/Storyboard.hpp"
#include "ui/TableView.hpp"
#include "ui/View.hpp"
#include "ui/ViewController.hpp"
#include "ui/controls/ActivityIndicatorView.hpp"

namespace QuorUtils {

// Margins of the pinning helpers; an unset edge gets no constraint.
struct LayoutEdgeInsets {
    std::optional<double> top, left, bottom, right;
    // All four set to 0.
    static const LayoutEdgeInsets& zero();
    bool operator==(const LayoutEdgeInsets&) const = default;
};

// A requested size; an unset side gets no constraint.
struct LayoutSize {
    std::optional<double> width, height;
    LayoutSize() = default;
    LayoutSize(std::optional<double> w, std::optional<double> h) : width(w), height(h) {}
    LayoutSize(double w, double h) : width(w), height(h) {}
    static const LayoutSize& zero();
    bool operator==(const LayoutSize&) const = default;
};

// ---------------------------------------------------------------- screens

// The class's own name, used as storyboard name and scene identifier.
template <class T> std::string storyboardIdentifier() {
    return className<T>();
}

// The scene `identifier` of the storyboard, as a T; a storyboard name that
// begins with "+" gives that storyboard's initial controller instead. A
// missing storyboard or scene, or one of another class, stops the program.
template <class T>
std::shared_ptr<T> instantiate(std::string_view storyboardName, std::string_view identifier) {
    std::shared_ptr<ui::ViewController> made;
    std::string board(storyboardName);
    const bool initial = !board.empty() && board.front() == '+';
    if (initial)
        board.erase(0, 1);
    if (!ui::Storyboard::contains(board))
        fatalProgrammingError("no storyboard named \"" + board + "\"");
    made =
        initial ? ui::Storyboard::instantiateInitial(board) : ui::Storyboard::instantiate(board, identifier);
    if (!made)
        fatalProgrammingError(initial ? "storyboard \"" + board + "\" has no initial view controller"
                                      : "storyboard \"" + board + "\" has no scene \"" +
                                            std::string(identifier) + "\"");
    auto typed = std::dynamic_pointer_cast<T>(made);
    if (!typed)
        fatalProgrammingError("scene of storyboard \"" + board + "\" is a " + made->className() + ", not a " +
                              className<T>());
    return typed;
}
template <class T> std::shared_ptr<T> instantiate() {
    return instantiate<T>(storyboardIdentifier<T>(), storyboardIdentifier<T>());
}

// The bundle name of this module's views (as in ui::Nib).
inline constexpr const char* moduleBundleName = "QuorUtils";

// The first top-level view of the nib, as a T; a missing nib, or a view of
// another class, stops the program.
template <class T> std::shared_ptr<T> loadNib(std::string_view name, std::string_view bundle = {}) {
    auto view = ui::Nib::instantiate(name, bundle);
    if (!view)
        fatalProgrammingError("no nib named \"" + std::string(name) + "\"" +
                              (bundle.empty() ? "" : " in " + std::string(bundle)));
    auto typed = std::dynamic_pointer_cast<T>(view);
    if (!typed)
        fatalProgrammingError("nib \"" + std::string(name) + "\" holds a " + view->className() + ", not a " +
                              className<T>());
    return typed;
}
// The nib named after the class, from the main bundle or from this module's.
template <class T> std::shared_ptr<T> fromNib() {
    return loadNib<T>(className<T>());
}
template <class T> std::shared_ptr<T> fromModuleNib() {
    return loadNib<T>(className<T>(), moduleBundleName);
}

// The controller visible above `from`: followed through presented
// controllers (not one on its way out), a navigation controller's visible one
// and a tab bar controller's selected one.
std::shared_ptr<ui::ViewController> topViewController(const std::shared_ptr<ui::ViewController>& from);
// From the root of the first window, which must exist.
std::shared_ptr<ui::ViewController> topViewController();

// The navigation controller at the bottom of the presentation chain that
// `of` belongs to; nothing when there is none.
std::shared_ptr<ui::NavigationController> rootNavigationController(const std::shared_ptr<ui::ViewController>& of);

// The first controller of the stack, from the bottom up, that is a T.
template <class T> std::shared_ptr<T> viewController(const ui::NavigationController& navigationController) {
    for (const auto& c : navigationController.viewControllers())
        if (auto typed = std::dynamic_pointer_cast<T>(c))
            return typed;
    return nullptr;
}

// Pushes without the slide: the navigation controller's view cross-fades
// to the new screen in a quarter of a second.
void pushWithFade(ui::NavigationController& navigationController,
                  const std::shared_ptr<ui::ViewController>& controller);

// Table cells by type: the nib named after the class (main bundle) under the
// class name as reuse identifier.
template <class Cell> void registerCellType(ui::TableView& tableView) {
    static_assert(std::is_base_of_v<ui::TableViewCell, Cell>);
    tableView.registerCell(className<Cell>(), detail::nibFactory<ui::CollectionViewCell>(nib<Cell>()));
}
// An unregistered type, or a registration of another class, stops the program.
template <class Cell> std::shared_ptr<Cell> dequeueCell(ui::TableView& tableView, const ui::IndexPath& indexPath) {
    static_assert(std::is_base_of_v<ui::TableViewCell, Cell>);
    return dequeueCell<Cell>(static_cast<ui::CollectionView&>(tableView), indexPath);
}

void presentFullScreen(const std::shared_ptr<ui::ViewController>& presenter,
                       const std::shared_ptr<ui::ViewController>& controller, bool animated,
                       std::function<void()> completion = nullptr);
void presentOverCurrentContext(const std::shared_ptr<ui::ViewController>& presenter,
                               const std::shared_ptr<ui::ViewController>& controller, bool animated,
                               std::function<void()> completion = nullptr);

// ---------------------------------------------------------------- layout

// Adds `subview` on top of `view`'s subviews and pins it at required priority.
void addSubview(ui::View& view, const std::shared_ptr<ui::View>& subview, const LayoutEdgeInsets& insets);
void insertSubview(ui::View& view, const std::shared_ptr<ui::View>& subview, std::size_t index,
                   const LayoutEdgeInsets& insets);
// Pins `view` inside `other` by the set insets (left, right, top, bottom), activated.
void pinEdges(ui::View& view, ui::View& other, const LayoutEdgeInsets& insets,
              float priority = ui::LayoutPriority::required);
void addSubviewCentered(ui::View& view, const std::shared_ptr<ui::View>& subview);
// Centred, `aspectRatio` = width / height, as large as fits.
void addSubviewAspectFit(ui::View& view, const std::shared_ptr<ui::View>& subview, double aspectRatio);
ui::ConstraintPtr setAspectRatio(ui::View& view, double ratio);
std::pair<ui::ConstraintPtr, ui::ConstraintPtr> setSize(ui::View& view, const LayoutSize& size,
                                                        float priority = ui::LayoutPriority::required);

// ---------------------------------------------------------------- appearance

// Without a radius, half the current height; corners (layer corner bits) only when given.
void setCornerRadius(ui::View& view, std::optional<double> radius = std::nullopt,
                     std::optional<unsigned> corners = std::nullopt);
void setBorder(ui::View& view, gfx::Color color, double width, double cornerRadius);
void setShadow(ui::View& view, gfx::Color color, float opacity, double radius, gfx::Size offset);
std::shared_ptr<ui::GradientLayer> addGradient(ui::View& view, const std::vector<gfx::Color>& colors,
                                               gfx::Point startPoint, gfx::Point endPoint);
std::shared_ptr<ui::GradientLayer> addGradientBorder(ui::View& view, gfx::Color startColor,
                                                     gfx::Color endColor, double cornerRadius,
                                                     double lineWidth, gfx::Point startPoint,
                                                     gfx::Point endPoint);
std::shared_ptr<ui::GradientLayer> addMaskedGradient(ui::View& view, gfx::Color startColor,
                                                     gfx::Color endColor,
                                                     const std::shared_ptr<ui::View>& mask,
                                                     double cornerRadius, gfx::Point startPoint,
                                                     gfx::Point endPoint);
std::shared_ptr<ui::View> addBottomLine(ui::View& view, double x);
bool isRightToLeft(const ui::View& view);
void removeAllSubviews(ui::View& view);

// ---------------------------------------------------------------- behaviour

// Runs `action` on a tap; a later call replaces the action (one recogniser).
void addTapAction(const std::shared_ptr<ui::View>& view, std::function<void()> action);
// The view's spinner, made (centred, hiding when stopped) on first use.
std::shared_ptr<ui::ActivityIndicatorView> activityIndicator(const std::shared_ptr<ui::View>& view);
void startActivityIndicator(const std::shared_ptr<ui::View>& view);
void stopActivityIndicator(const std::shared_ptr<ui::View>& view);
// Ignores touches for `seconds` on the dispatch clock.
void disableInteraction(const std::shared_ptr<ui::View>& view, double seconds);
void fadeIn(const std::shared_ptr<ui::View>& view, double duration = 0.3,
            std::function<void(bool)> completion = nullptr);
void fadeOut(const std::shared_ptr<ui::View>& view, double duration = 0.3, double delay = 0,
             std::function<void(bool)> completion = nullptr);
// One turn a second, without end.
void startRotating(ui::View& view);
// The view as a screenshot would show it once pending layout is done
// (capture-hidden content left out): at the screen's scale, or at scale 1.
gfx::Image snapshot(ui::View& view);
gfx::Image snapshotAtUnitScale(ui::View& view);
// Wraps the view in a capture-hidden container that fills its old superview.
void protectFromScreenCapture(const std::shared_ptr<ui::View>& view);

// ---------------------------------------------------------------- URL

// The value of the first query item named exactly `name`.
std::optional<std::string> queryValue(const core::URL& url, std::string_view name);

} // namespace QuorUtils
