#pragma once

#include "ui/ViewController.hpp"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ui {

class Application;
class Button;

// One access the application's settings page lets the person change: its
// choices, the one in force (nothing while it was never asked for) and what
// choosing one does.
struct ApplicationSetting {
    std::string identifier;
    std::string title;
    std::vector<std::string> choices;
    std::function<std::optional<std::size_t>()> current;
    std::function<void(std::size_t choice)> choose;
};

// The page's settings in order: the camera and notifications from the start;
// other areas add theirs (one with the identifier of another replaces it).
void addApplicationSetting(ApplicationSetting setting);
std::vector<ApplicationSetting> applicationSettings();

// The phone's settings page of the application, in the window: each setting
// a group of rows, the one in force ticked. A tap changes the access at
// once; Done (or Escape) closes the page and the application comes back to
// the foreground, as it does when the person returns from the phone's settings.
class ApplicationSettingsViewController : public ViewController {
public:
    std::string className() const override { return "ApplicationSettingsViewController"; }

    void loadView() override;
    void viewDidLayoutSubviews() override;

    void choose(const std::string& identifier, std::size_t choice);
    void done();
    // The row of a setting's choice; nothing before the view is loaded.
    std::shared_ptr<Button> rowFor(const std::string& identifier, std::size_t choice) const;
    // Whether the row shows its tick.
    bool isTicked(const std::string& identifier, std::size_t choice) const;
    std::shared_ptr<Button> doneButton() const { return done_; }

private:
    void refresh();
    struct Row {
        std::string identifier;
        std::size_t choice;
        std::shared_ptr<Button> button;
        std::shared_ptr<View> tick;
    };
    std::vector<ApplicationSetting> settings_;
    std::vector<Row> rows_;
    std::vector<std::shared_ptr<View>> headers_;
    std::shared_ptr<Button> done_;
    std::shared_ptr<View> title_;
};

// Presents the page over the screen on top; the application leaves the
// foreground meanwhile. False when there is no screen to present it over.
bool presentApplicationSettings();

// "app-settings:" opens the page.
void registerApplicationSettingsPage(Application& application);

}  // namespace ui
