#pragma once
// What the AI result screens share: the bar over them (back, a centred title,
// home), the share sheet's saving into the photo library and the name its
// outcome is logged under.

#include "gfx/Geometry.hpp"
#include "ui/AlertController.hpp"

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace ui {
class Button;
class ImageView;
class Label;
class PinchGestureRecognizer;
class View;
} // namespace ui

namespace QuorVestiroCore {

// A screen's action that does nothing once the screen has gone.
template <class Screen>
std::function<void()> weakAction(std::weak_ptr<Screen> screen, void (Screen::*action)()) {
    return [screen = std::move(screen), action] {
        if (auto self = screen.lock())
            (self.get()->*action)();
    };
}

struct ResultNavBar {
    std::shared_ptr<ui::Button> back;   // "btnBack"
    std::shared_ptr<ui::Label> title;   // "lblTitle", 17 pt semibold, centred
    std::shared_ptr<ui::Button> home;   // "btnHome"
};
ResultNavBar makeResultNavBar(std::function<void()> onBack, std::function<void()> onHome);
// The bar's places in a screen `width` wide whose safe area starts at `top`.
void layoutResultNavBar(const std::weak_ptr<ui::Button>& back, const std::weak_ptr<ui::Label>& title,
                        const std::weak_ptr<ui::Button>& home, double width, double top);
// The back arrow and the home icon.
void styleResultNavBar(const std::weak_ptr<ui::Button>& back, const std::weak_ptr<ui::Button>& home);

// The banner that says a result was saved or copied: hidden until shown, and
// blind to touches so the controls under it keep working.
struct SavedBanner {
    std::shared_ptr<ui::View> view;       // "viewSaved"
    std::shared_ptr<ui::ImageView> icon;  // named by the screen
    std::shared_ptr<ui::Label> info;      // "lblInfo"
};
SavedBanner makeSavedBanner(const std::string& iconIdentifier);
// Across a screen `width` wide, its foot 8 points above `bottom`.
void layoutSavedBanner(const std::weak_ptr<ui::View>& banner, const std::weak_ptr<ui::ImageView>& icon,
                       const std::weak_ptr<ui::Label>& info, double width, double bottom);
void styleSavedBanner(const std::weak_ptr<ui::View>& banner, const std::weak_ptr<ui::ImageView>& icon,
                      const std::weak_ptr<ui::Label>& info);
// The text on the banner for two seconds.
void showSavedBanner(const std::weak_ptr<ui::View>& banner, const std::weak_ptr<ui::Label>& info, const std::string& text);

// A pinch's change zooms `view` about `middle` by the pinch's scale, which it
// takes up into `zoom`; zoomed out past its own size, the view snaps back.
void pinchZoom(ui::View& view, ui::PinchGestureRecognizer& pinch, gfx::Point middle, double& zoom);
// The zoom undone.
void resetPinchZoom(ui::View& view, double& zoom);

// The sheet's "Save": a picture or a video file into the photo library; other
// items are nothing to save.
std::expected<void, std::string> saveSharedItemToPhotos(const ui::ActivityItem& item);

// The share event's "platform": "Save" when the sheet saved into the photo
// library, `otherApps` for anything else.
std::string shareOutcomeName(std::optional<ui::ActivityType> activity, bool completed, std::string_view otherApps);

} // namespace QuorVestiroCore
