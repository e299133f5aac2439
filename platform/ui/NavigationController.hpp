/*
 * Declares two container controllers, one stacking screens under a bar and one switching between
 * tabs, with the items that fill the bar. Each screen's bar content lives in a NavigationItem
 * whose setters store a value and then call onChange, which is how a bar displaying that item
 * hears of the change. Both containers opt out of automatic appearance forwarding and override the
 * four appearance callbacks. Accessors that hand out the bar, the tab bar or the pop gesture load
 * the view first, so even reading them can build the view.
 */
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gfx/Text.hpp"
#include "ui/GestureRecognizer.hpp"
#include "ui/Resources.hpp"
#include "ui/ViewController.hpp"

namespace ui {

// Forward declarations are enough because this header only holds shared pointers to these types;
// code that calls into them needs their full definitions.
class Label;
class Button;

enum class BarButtonItemStyle { plain, done };

// A button of a navigation bar: a title or image with an action, or a custom view.
class BarButtonItem {
public:
    // Leaves title, image, action and custom view empty, so an image item is built by filling the
    // public fields afterwards.
    BarButtonItem() = default;
    BarButtonItem(std::string title, BarButtonItemStyle style, std::function<void()> action)
        : title(std::move(title)), style(style), action(std::move(action)) {}
    explicit BarButtonItem(std::shared_ptr<View> customView) : customView(std::move(customView)) {}
    // Gives a plain item; a done style has to go through the three-argument constructor. With no
    // action passed, the stored function is empty.
    static std::shared_ptr<BarButtonItem> make(std::string title, std::function<void()> action = nullptr) {
        return std::make_shared<BarButtonItem>(std::move(title), BarButtonItemStyle::plain, std::move(action));
    }
    static std::shared_ptr<BarButtonItem> make(std::shared_ptr<View> customView) { return std::make_shared<BarButtonItem>(std::move(customView)); }

    std::optional<std::string> title;
    std::optional<Image> image;
    BarButtonItemStyle style = BarButtonItemStyle::plain;
    // May be empty, as for items made from a custom view, so test it before calling: an empty
    // std::function throws.
    std::function<void()> action;
    std::shared_ptr<View> customView;
    // Like the other public fields here, this is a bare value: changing it tells no bar, unlike
    // the setters of NavigationItem.
    bool isEnabled = true;
    std::optional<gfx::DynamicColor> tintColor;
    // The view showing the item while it is in a bar.
    std::shared_ptr<View> view() const { return view_.lock(); }

private:
    friend class NavigationBar;
    // Weak, so an item kept by its controller doesn't keep a bar's view alive. Once that view is
    // destroyed, view() returns null.
    std::weak_ptr<View> view_;
};

// What a controller shows in a navigation bar while it is on top.
class NavigationItem {
public:
    // Refers to the stored string, which the next setTitle() overwrites; copy it to keep the old
    // title.
    const std::string& title() const { return title_; }
    // Stores before notifying, so a callback that reads the item back sees the new title. The
    // other setters keep this order.
    void setTitle(std::string title) { title_ = std::move(title); changed(); }
    std::shared_ptr<View> titleView() const { return titleView_; }
    void setTitleView(std::shared_ptr<View> view) { titleView_ = std::move(view); changed(); }
    const std::vector<std::shared_ptr<BarButtonItem>>& leftBarButtonItems() const { return left_; }
    void setLeftBarButtonItems(std::vector<std::shared_ptr<BarButtonItem>> items) { left_ = std::move(items); changed(); }
    // Null becomes an empty list rather than a list holding one null, so code walking the items
    // meets no null entry from here. Going through the list setter also means a single
    // notification.
    void setLeftBarButtonItem(std::shared_ptr<BarButtonItem> item) { setLeftBarButtonItems(item ? std::vector{item} : std::vector<std::shared_ptr<BarButtonItem>>{}); }
    // The first of the list only: with items [a, b] this gives a, and passing a back to
    // setLeftBarButtonItem() would drop b.
    std::shared_ptr<BarButtonItem> leftBarButtonItem() const { return left_.empty() ? nullptr : left_.front(); }
    const std::vector<std::shared_ptr<BarButtonItem>>& rightBarButtonItems() const { return right_; }
    void setRightBarButtonItems(std::vector<std::shared_ptr<BarButtonItem>> items) { right_ = std::move(items); changed(); }
    void setRightBarButtonItem(std::shared_ptr<BarButtonItem> item) { setRightBarButtonItems(item ? std::vector{item} : std::vector<std::shared_ptr<BarButtonItem>>{}); }
    std::shared_ptr<BarButtonItem> rightBarButtonItem() const { return right_.empty() ? nullptr : right_.front(); }
    // What the next controller's back button says for this one.
    std::optional<std::string> backButtonTitle;
    // A plain field, as is backButtonTitle: assigning either one doesn't run onChange.
    std::shared_ptr<BarButtonItem> backBarButtonItem;
    bool hidesBackButton() const { return hidesBack_; }
    // Doesn't compare with the old value, so setting the same one again still notifies.
    void setHidesBackButton(bool hides) { hidesBack_ = hides; changed(); }

    // Called by the bar showing it.
    std::function<void()> onChange;

private:
    // Without a listener a change is just stored. There is one onChange slot, so assigning a
    // second callback replaces the first.
    void changed() { if (onChange) onChange(); }
    std::string title_;
    std::shared_ptr<View> titleView_;
    std::vector<std::shared_ptr<BarButtonItem>> left_, right_;
    bool hidesBack_ = false;
};

struct NavigationBarAppearance {
    std::optional<gfx::DynamicColor> backgroundColor;
    std::optional<gfx::Font> titleFont;
    std::optional<gfx::DynamicColor> titleColor;
    // Line under the bar; clear or nothing hides it.
    std::optional<gfx::DynamicColor> shadowColor;
    static NavigationBarAppearance defaultBackground();
    static NavigationBarAppearance transparentBackground();
};

// The bar of a navigation controller: back button, left items, title, right items.
class NavigationBar : public View {
public:
    NavigationBar();
    std::string className() const override { return "UINavigationBar"; }
    static constexpr double height = 44;

    // Writing this field directly leaves the bar as it was until refresh() runs; setAppearance()
    // does both.
    NavigationBarAppearance standardAppearance = NavigationBarAppearance::defaultBackground();
    std::optional<NavigationBarAppearance> scrollEdgeAppearance;
    void setAppearance(NavigationBarAppearance appearance) { standardAppearance = std::move(appearance); refresh(); }
    std::optional<gfx::DynamicColor> barTintColor;
    bool isTranslucent = true;

    // Shows `item` with a back button titled `backTitle` when set.
    void show(const std::shared_ptr<NavigationItem>& item, std::optional<std::string> backTitle);
    // A reference to the bar's own pointer; copy it if the label must outlive the bar.
    const std::shared_ptr<Label>& titleLabel() const { return titleLabel_; }
    const std::shared_ptr<Button>& backButton() const { return back_; }
    std::function<void()> onBack;

    void refresh();
    void layoutSubviews() override;
    void draw(gfx::Canvas& canvas, const gfx::Rect& rect) override;

private:
    std::shared_ptr<View> viewFor(const std::shared_ptr<BarButtonItem>& item);
    // Shared ownership: the item stays alive while the bar holds it, even if its controller lets
    // go.
    std::shared_ptr<NavigationItem> item_;
    // Unset means no back button, which differs from a set but empty title.
    std::optional<std::string> backTitle_;
    std::shared_ptr<Label> titleLabel_;
    std::shared_ptr<Button> back_;
    std::vector<std::shared_ptr<View>> leftViews_, rightViews_;
};

// A stack of screens: the top one shows under the bar; pushing slides in from
// the trailing edge, popping back. Appearance callbacks follow the platform's
// order (the leaving controller's will-disappear, the arriving one's will-appear,
// then the did-disappear and did-appear once the transition ends).
class NavigationController : public ViewController {
public:
    NavigationController();
    explicit NavigationController(std::shared_ptr<ViewController> root);
    std::string className() const override { return "UINavigationController"; }
    static constexpr double transitionDuration = 0.35;

    // Ordered from root to top: for [a, b, c] the top is c. This refers to the live stack, so copy
    // it before a loop that pushes or pops.
    const std::vector<std::shared_ptr<ViewController>>& viewControllers() const { return stack_; }
    void setViewControllers(std::vector<std::shared_ptr<ViewController>> controllers, bool animated);
    // Null while the stack is empty, as it is for a controller built without a root until one is
    // set.
    std::shared_ptr<ViewController> topViewController() const { return stack_.empty() ? nullptr : stack_.back(); }
    // The top controller, or what it presents.
    std::shared_ptr<ViewController> visibleViewController() const;

    void pushViewController(const std::shared_ptr<ViewController>& controller, bool animated);
    std::shared_ptr<ViewController> popViewController(bool animated);
    std::vector<std::shared_ptr<ViewController>> popToRootViewController(bool animated);
    std::vector<std::shared_ptr<ViewController>> popToViewController(const std::shared_ptr<ViewController>& controller, bool animated);

    // Not const, since it may load the view. isNavigationBarHidden() reads a flag and can be asked
    // without that effect.
    const std::shared_ptr<NavigationBar>& navigationBar() { loadViewIfNeeded(); return bar_; }
    bool isNavigationBarHidden() const { return barHidden_; }
    void setNavigationBarHidden(bool hidden, bool animated);
    // The edge pan that pops; off with setEnabled(false).
    const std::shared_ptr<PanGestureRecognizer>& interactivePopGestureRecognizer() { loadViewIfNeeded(); return popGesture_; }
    bool isTransitioning() const { return transitioning_; }

    // Delegate hooks.
    std::function<void(NavigationController&, ViewController&, bool animated)> willShow, didShow;

    void loadView() override;
    void viewDidLayoutSubviews() override;
    // With automatic forwarding off, children hear of appearance changes only when this class
    // passes them on, which also lets a transition order the callbacks itself. An override below
    // that skips this leaves the children uninformed.
    bool shouldAutomaticallyForwardAppearanceMethods() const override { return false; }
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewDidDisappear(bool animated) override;

private:
    gfx::Rect contentFrame() const;
    // The controllers come by value, so these pointers keep them alive during the call even after
    // they have left the stack.
    void transition(std::shared_ptr<ViewController> from, std::shared_ptr<ViewController> to, bool push, bool animated,
                    std::vector<std::shared_ptr<ViewController>> removed);
    void updateBar();
    void handlePopGesture(PanGestureRecognizer& g);
    bool onScreen() const;
    std::vector<std::shared_ptr<ViewController>> stack_;
    std::shared_ptr<NavigationBar> bar_;
    std::shared_ptr<PanGestureRecognizer> popGesture_;
    bool barHidden_ = false;
    bool transitioning_ = false;
};

// Screens side by side behind a bar of tabs; one is selected and shows.
class TabBarController : public ViewController {
public:
    std::string className() const override { return "UITabBarController"; }
    static constexpr double tabBarHeight = 49;

    const std::vector<std::shared_ptr<ViewController>>& viewControllers() const { return tabs_; }
    void setViewControllers(std::vector<std::shared_ptr<ViewController>> controllers, bool animated = false);
    // Is -1 until a tab is selected, so check it before indexing viewControllers().
    int selectedIndex() const { return selected_; }
    void setSelectedIndex(int index);
    std::shared_ptr<ViewController> selectedViewController() const;
    void setSelectedViewController(const std::shared_ptr<ViewController>& controller);
    const std::shared_ptr<View>& tabBar() { loadViewIfNeeded(); return bar_; }
    // Both hooks start empty and must be tested before they are called.
    std::function<bool(TabBarController&, ViewController&)> shouldSelect;
    std::function<void(TabBarController&, ViewController&)> didSelect;

    void loadView() override;
    void viewDidLayoutSubviews() override;
    // As in NavigationController, the overrides below have to tell the tabs themselves.
    bool shouldAutomaticallyForwardAppearanceMethods() const override { return false; }
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewDidDisappear(bool animated) override;

private:
    void rebuildBar();
    void userSelect(int index);
    std::vector<std::shared_ptr<ViewController>> tabs_;
    std::shared_ptr<View> bar_;
    // Starts outside the valid indices, so the first selection of tab 0 still differs from the
    // current value.
    int selected_ = -1;
};

}  // namespace ui
