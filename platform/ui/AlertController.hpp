#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "gfx/Image.hpp"
#include "ui/Presentation.hpp"
#include "ui/ViewController.hpp"

namespace ui {

class Button;
class Label;

enum class AlertActionStyle { defaultStyle, cancel, destructive };

class AlertAction {
public:
    AlertAction(std::string title, AlertActionStyle style, std::function<void(AlertAction&)> handler = nullptr)
        : title(std::move(title)), style(style), handler(std::move(handler)) {}
    static std::shared_ptr<AlertAction> make(std::string title, AlertActionStyle style = AlertActionStyle::defaultStyle,
                                             std::function<void(AlertAction&)> handler = nullptr) {
        return std::make_shared<AlertAction>(std::move(title), style, std::move(handler));
    }
    std::string title;
    AlertActionStyle style;
    std::function<void(AlertAction&)> handler;
    bool isEnabled = true;
};

enum class AlertControllerStyle { alert, actionSheet };

// A title, a message and buttons. Tapping a button dismisses the alert and
// then runs the action's handler. Action sheets list the cancel action last;
// they anchor to their popover's source when one is set.
class AlertController : public ViewController {
public:
    AlertController(std::optional<std::string> title, std::optional<std::string> message,
                    AlertControllerStyle style = AlertControllerStyle::alert);
    static std::shared_ptr<AlertController> make(std::optional<std::string> title, std::optional<std::string> message,
                                                 AlertControllerStyle style = AlertControllerStyle::alert) {
        return std::make_shared<AlertController>(std::move(title), std::move(message), style);
    }
    std::string className() const override { return "UIAlertController"; }

    std::optional<std::string> alertTitle, message;
    AlertControllerStyle preferredStyle() const { return style_; }
    void addAction(std::shared_ptr<AlertAction> action);
    const std::vector<std::shared_ptr<AlertAction>>& actions() const { return actions_; }
    // Escape and Return answer as the cancel and the preferred action.
    bool keyPressed(KeyCode key) override;
    std::shared_ptr<AlertAction> preferredAction;

    // The button of an action, once the view is loaded (tests tap it).
    std::shared_ptr<Button> buttonFor(const std::string& title);
    // Buttons in the order shown.
    std::vector<std::shared_ptr<AlertAction>> orderedActions() const;

    void loadView() override;
    void viewDidLayoutSubviews() override;

private:
    void tapped(const std::shared_ptr<AlertAction>& action);
    AlertControllerStyle style_;
    std::vector<std::shared_ptr<AlertAction>> actions_;
    std::shared_ptr<View> panel_;
    std::shared_ptr<Label> titleLabel_, messageLabel_;
    std::vector<std::pair<std::shared_ptr<AlertAction>, std::shared_ptr<Button>>> buttons_;
    bool handled_ = false;
};

// Presents the alert over the key window's front screen (topmostController()), once a screen
// on its way out has gone; another alert there holds it back until that one is answered.
// With no screen to show it over it tries again half a second later, `attempts` times in all.
void presentOverFrontScreen(std::shared_ptr<AlertController> alert, int attempts = 4);

// What the share sheet can do with its items on this desktop.
enum class ActivityType { saveToFiles, openWithDesktop, copyToPasteboard, saveToCameraRoll };
std::string toString(ActivityType type);

using ActivityItem = std::variant<gfx::Image, std::filesystem::path, std::string>;

// The share sheet: items go to the activity the person picks. On Linux it
// saves them into a folder or opens them with the desktop's handler
// (xdg-open, run directly, never through a shell). The completion tells the
// chosen activity (nothing when cancelled) and whether it completed.
class ActivityViewController : public ViewController {
public:
    explicit ActivityViewController(std::vector<ActivityItem> items);
    std::string className() const override { return "UIActivityViewController"; }

    const std::vector<ActivityItem>& activityItems() const { return items_; }
    std::vector<ActivityType> excludedActivityTypes;
    // Activities offered (what is not excluded and can handle the items).
    std::vector<ActivityType> availableActivities() const;
    using Completion = std::function<void(std::optional<ActivityType> activity, bool completed, std::optional<std::string> error)>;
    Completion completionWithItemsHandler;

    // Where "save to files" writes (the user's pictures folder by default).
    std::filesystem::path saveDirectory;
    // Opens a file with the desktop (xdg-open, after asking the desktop whether
    // a program takes its type); replaceable (tests record instead of launching).
    using Opener = std::function<bool(const std::filesystem::path&)>;
    static void setDesktopOpener(Opener opener);
    // Adds one image or image file to the photo library ("save image"); the
    // application installs it, and the activity is offered only then.
    using PhotoLibrarySaver = std::function<std::expected<void, std::string>(const ActivityItem& item)>;
    static void setPhotoLibrarySaver(PhotoLibrarySaver saver);
    // This sheet's own saver, in place of the application's (a sharer whose
    // items the application's saver cannot take, such as videos).
    PhotoLibrarySaver photoLibrarySaver;
    // Text copied by the last "copy" activity.
    static const std::string& pasteboard();

    // Runs an activity as if picked, then dismisses; false when it is not offered.
    bool perform(ActivityType activity);
    void cancel();
    std::shared_ptr<Button> buttonFor(ActivityType activity);

    void loadView() override;
    void viewDidLayoutSubviews() override;

private:
    std::expected<void, std::string> run(ActivityType activity);
    void finish(std::optional<ActivityType> activity, bool completed, std::optional<std::string> error);
    std::vector<ActivityItem> items_;
    std::shared_ptr<View> panel_;
    std::vector<std::pair<ActivityType, std::shared_ptr<Button>>> buttons_;
    std::shared_ptr<Button> cancel_;
    bool done_ = false;
};

}  // namespace ui
