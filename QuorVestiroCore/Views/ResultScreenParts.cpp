#include "QuorVestiroCore/Views/ResultScreenParts.hpp"

#include "QuorVestiroCore/UI/CoreUIExtensions.hpp"
#include "QuorVestiroCore/UI/NamedViews.hpp"

#include "photos/PhotoLibrary.hpp"
#include "ui/Resources.hpp"
#include "ui/controls/Button.hpp"
#include "ui/controls/Label.hpp"

namespace QuorVestiroCore {

ResultNavBar makeResultNavBar(std::function<void()> onBack, std::function<void()> onHome) {
    ResultNavBar bar;
    bar.back = makeNamedButton("btnBack");
    bar.back->addTarget(ui::ControlEvent::touchUpInside, std::move(onBack));
    bar.title = makeNamedLabel("lblTitle", 17, gfx::FontWeight::semibold);
    bar.title->setTextAlignment(gfx::TextAlignment::center);
    bar.home = makeNamedButton("btnHome");
    bar.home->addTarget(ui::ControlEvent::touchUpInside, std::move(onHome));
    return bar;
}

void layoutResultNavBar(const std::weak_ptr<ui::Button>& back, const std::weak_ptr<ui::Label>& title,
                        const std::weak_ptr<ui::Button>& home, double width, double top) {
    if (auto button = back.lock())
        button->setFrame({8, top + 6, 44, 44});
    if (auto button = home.lock())
        button->setFrame({width - 52, top + 6, 44, 44});
    if (auto label = title.lock())
        label->setFrame({64, top + 6, width - 128, 44});
}

void styleResultNavBar(const std::weak_ptr<ui::Button>& back, const std::weak_ptr<ui::Button>& home) {
    auto art = [](const char* name) -> std::optional<ui::Image> {
        if (auto image = imageNamed(name))
            return ui::Image(*image);
        return std::nullopt;
    };
    if (auto button = back.lock())
        button->setImage(art("vestiro_left_arrow"));
    if (auto button = home.lock())
        button->setImage(art("vestiro_homeIcon"));
}

std::expected<void, std::string> saveSharedItemToPhotos(const ui::ActivityItem& item) {
    std::function<void(photos::ChangeRequests&)> change;
    if (auto* image = std::get_if<gfx::Image>(&item))
        change = [image = *image](photos::ChangeRequests& requests) { requests.creationRequestForAsset(image); };
    else if (auto* path = std::get_if<std::filesystem::path>(&item))
        change = [path = *path](photos::ChangeRequests& requests) { requests.creationRequestForAssetFromVideo(path); };
    else
        return {};
    auto& library = photos::PhotoLibrary::shared();
    const auto status = library.authorizationStatus(photos::AccessLevel::addOnly);
    if (status != photos::AuthorizationStatus::authorized && status != photos::AuthorizationStatus::limited)
        return std::unexpected("no permission to add photos");
    auto done = library.performChangesAndWait(change);
    if (!done)
        return std::unexpected(done.error().message);
    return {};
}

std::string shareOutcomeName(std::optional<ui::ActivityType> activity, bool completed, std::string_view otherApps) {
    if (completed && activity == ui::ActivityType::saveToCameraRoll)
        return "Save";
    return std::string(otherApps);
}

} // namespace QuorVestiroCore
