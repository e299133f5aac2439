#pragma once
// What the AI result screens share: the bar over them (back, a centred title,
// home), the share sheet's saving into the photo library and the name its
// outcome is logged under.

#include "ui/AlertController.hpp"

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace ui {
class Button;
class Label;
}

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

// The sheet's "Save": a picture or a video file into the photo library; other
// items are nothing to save.
std::expected<void, std::string> saveSharedItemToPhotos(const ui::ActivityItem& item);

// The share event's "platform": "Save" when the sheet saved into the photo
// library, `otherApps` for anything else.
std::string shareOutcomeName(std::optional<ui::ActivityType> activity, bool completed, std::string_view otherApps);

} // namespace QuorVestiroCore
