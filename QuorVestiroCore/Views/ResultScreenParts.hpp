#pragma once
// What the AI result screens share: the bar over them (back, a centred title,
// home), the box offering the share tag, the row of save and share buttons,
// the share sheet's saving into the photo library and the name its outcome is
// logged under.

#include "QuorVestiroCore/Records/AllPathsConfig.hpp"
#include "QuorVestiroCore/Records/VestiroConfig.hpp"
#include "QuorVestiroCore/Views/ProgressOverlay.hpp"
#include "QuorVestiroCore/Warning/QuorWarning.hpp"
#include "dispatch/DispatchQueue.hpp"
#include "gfx/Geometry.hpp"
#include "ui/AlertController.hpp"

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// On the main queue's next turn, if the screen is still there: its progress
// overlay down and the warning up, answered by the screen.
template <class Screen>
void showWarningOnMain(std::weak_ptr<Screen> screen, QuorWarning warning) {
    dispatch::DispatchQueue::main().async([screen = std::move(screen), warning] {
        auto self = screen.lock();
        if (!self)
            return;
        ProgressOverlay::hide(self->view());
        self->showWarning(warning, self);
    });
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
// The back arrow and the home icon, in the title's colour.
void styleResultNavBar(const std::weak_ptr<ui::Button>& back, const std::weak_ptr<ui::Button>& home);

// The box that offers the tag to share the result with, and copies it.
struct ShareTagBox {
    std::shared_ptr<ui::View> view;      // "viewClipboard"
    std::shared_ptr<ui::Label> title;    // "lblTagTitle", "Share with tag"
    std::shared_ptr<ui::Label> tag;      // "lblTag"
    std::shared_ptr<ui::Button> copy;    // "btnClipboardCopy", "Copy"
};
ShareTagBox makeShareTagBox(std::function<void()> onCopy);
// Across a screen `width` wide, 72 points high from `top`.
void layoutShareTagBox(const std::weak_ptr<ui::View>& box, const std::weak_ptr<ui::Label>& title,
                       const std::weak_ptr<ui::Label>& tag, const std::weak_ptr<ui::Button>& copy, double width,
                       double top);
// The box's colours; the title takes the screen's text colour with its other labels.
void styleShareTagBox(const std::weak_ptr<ui::View>& box, const std::weak_ptr<ui::Label>& tag,
                      const std::weak_ptr<ui::Button>& copy);
// The tag onto the pasteboard, "Copied to Clipboard" on the banner, and the copy logged.
void copyShareTag(const std::weak_ptr<ui::Label>& tag, const std::weak_ptr<ui::View>& banner,
                  const std::weak_ptr<ui::Label>& info);
// The collection as the paths' configuration lists it under the path ("ai_avatar"
// is listed as "aiAvatar"); nothing when it is not listed.
std::optional<ConfigPathCollection> listedPathCollection(const std::optional<std::string>& pathName,
                                                        std::optional<std::string> collection);
// The configuration's share tags, if it has them.
std::optional<VestiroShareTag> configuredShareTags();

// One of the row's actions: a round button over its caption, in a box of its
// own (named when `boxIdentifier` is not empty).
struct ResultAction {
    std::shared_ptr<ui::View> box;
    std::shared_ptr<ui::Button> button;
    std::shared_ptr<ui::Label> caption;  // 12 pt medium, centred
};
ResultAction makeResultAction(const std::string& boxIdentifier, const std::string& buttonIdentifier,
                              const std::string& captionIdentifier, const std::string& text, std::function<void()> onTap);
// The buttons' boxes side by side in equal columns across a screen `width`
// wide, `height` high from `top`; each 56-point button `buttonTop` down its
// box, its caption under it.
void layoutResultActions(const std::vector<std::weak_ptr<ui::Button>>& buttons,
                         const std::vector<std::weak_ptr<ui::Label>>& captions, double width, double top, double height,
                         double buttonTop);
// The save icon on the save buttons, the share icon on the share button.
void styleResultActions(const std::vector<std::weak_ptr<ui::Button>>& saves, const std::weak_ptr<ui::Button>& share);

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

// Over a video box whose clip did not come: why, and a Try Again button.
struct VideoFailedBox {
    std::shared_ptr<ui::View> view;     // "viewVideoFailed", hidden until shown
    std::shared_ptr<ui::Label> text;    // "lblVideoFailed"
    std::shared_ptr<ui::Button> retry;  // "btnVideoRetry", "Try Again"
};
VideoFailedBox makeVideoFailedBox(const std::string& text, std::function<void()> onRetry);
// Over the whole of a box `size` large.
void layoutVideoFailedBox(const std::weak_ptr<ui::View>& box, const std::weak_ptr<ui::Label>& text,
                          const std::weak_ptr<ui::Button>& retry, gfx::Size size);
void styleVideoFailedBox(const std::weak_ptr<ui::Label>& text, const std::weak_ptr<ui::Button>& retry);

// The outlets every result screen keeps: its bar, the tag box and the
// banner's view and text (the banner's icon is named by each screen).
struct ResultScreenOutlets {
    std::weak_ptr<ui::Button> btnBack;
    std::weak_ptr<ui::Label> lblTitle;
    std::weak_ptr<ui::Button> btnHome;
    std::weak_ptr<ui::View> viewClipboard;
    std::weak_ptr<ui::Label> lblTagTitle;
    std::weak_ptr<ui::Label> lblTag;
    std::weak_ptr<ui::Button> btnClipboardCopy;
    std::weak_ptr<ui::View> viewSaved;
    std::weak_ptr<ui::Label> lblInfo;

    void takeResultOutlets(const ResultNavBar& bar, const ShareTagBox& tagBox, const SavedBanner& banner);
    // The text on the banner for two seconds.
    void showBanner(const std::string& text) const { showSavedBanner(viewSaved, lblInfo, text); }
    void copyTag() const { copyShareTag(lblTag, viewSaved, lblInfo); }
};

// A pinch's change zooms `view` about `middle` by the pinch's scale, which it
// takes up into `zoom`; zoomed out past its own size, the view snaps back.
void pinchZoom(ui::View& view, ui::PinchGestureRecognizer& pinch, gfx::Point middle, double& zoom);
// The zoom undone.
void resetPinchZoom(ui::View& view, double& zoom);

// Whether a save into the photo library may go ahead: access not asked yet,
// or given in full or in part.
bool mayAddToPhotoLibrary();

// The sheet's "Save": a picture or a video file into the photo library; other
// items are nothing to save.
std::expected<void, std::string> saveSharedItemToPhotos(const ui::ActivityItem& item);

// The share event's "platform": "Save" when the sheet saved into the photo
// library, `otherApps` for anything else.
std::string shareOutcomeName(std::optional<ui::ActivityType> activity, bool completed, std::string_view otherApps);

} // namespace QuorVestiroCore
