#include "QuorVestiroCore/Views/ResultScreenParts.hpp"

#include "QuorVestiroCore/UI/CoreUIExtensions.hpp"
#include "QuorVestiroCore/UI/NamedViews.hpp"

#include "dispatch/DispatchQueue.hpp"
#include "photos/PhotoLibrary.hpp"
#include "ui/GestureRecognizer.hpp"
#include "ui/Resources.hpp"
#include "ui/controls/Button.hpp"
#include "ui/controls/ImageView.hpp"
#include "ui/controls/Label.hpp"

namespace QuorVestiroCore {

namespace {

constexpr double kBannerSeconds = 2.0;

std::optional<ui::Image> art(const char* name) {
    if (auto image = imageNamed(name))
        return ui::Image(*image);
    return std::nullopt;
}

} // namespace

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
    if (auto button = back.lock())
        button->setImage(art("vestiro_left_arrow"));
    if (auto button = home.lock())
        button->setImage(art("vestiro_homeIcon"));
}

SavedBanner makeSavedBanner(const std::string& iconIdentifier) {
    SavedBanner banner;
    banner.view = ui::View::make();
    banner.view->setAccessibilityIdentifier("viewSaved");
    banner.view->setHidden(true);
    banner.view->setUserInteractionEnabled(false);
    banner.view->layer()->setCornerRadius(12);
    banner.icon = ui::View::make<ui::ImageView>();
    banner.icon->setContentMode(ui::ContentMode::scaleAspectFit);
    banner.icon->setAccessibilityIdentifier(iconIdentifier);
    banner.info = makeNamedLabel("lblInfo", 14, gfx::FontWeight::semibold);
    banner.view->addSubview(banner.icon);
    banner.view->addSubview(banner.info);
    return banner;
}

void layoutSavedBanner(const std::weak_ptr<ui::View>& banner, const std::weak_ptr<ui::ImageView>& icon,
                       const std::weak_ptr<ui::Label>& info, double width, double bottom) {
    auto view = banner.lock();
    if (!view)
        return;
    view->setFrame({16, bottom - 56, width - 32, 48});
    if (auto image = icon.lock())
        image->setFrame({14, 12, 24, 24});
    if (auto label = info.lock())
        label->setFrame({46, 12, width - 32 - 60, 24});
}

void styleSavedBanner(const std::weak_ptr<ui::View>& banner, const std::weak_ptr<ui::ImageView>& icon,
                      const std::weak_ptr<ui::Label>& info) {
    if (auto view = banner.lock())
        view->setBackgroundColor(namedColor("VestiroAppTitle1").value_or(gfx::DynamicColor(gfx::Color::black())));
    if (auto label = info.lock())
        label->setTextColor(namedColor("VestiroPageBg").value_or(gfx::DynamicColor(gfx::Color::whiteColor())));
    if (auto image = icon.lock())
        image->setImage(art("vestiro_share_check").value_or(ui::Image()));
}

void showSavedBanner(const std::weak_ptr<ui::View>& banner, const std::weak_ptr<ui::Label>& info, const std::string& text) {
    if (auto label = info.lock())
        label->setText(text);
    if (auto view = banner.lock())
        view->setHidden(false);
    dispatch::DispatchQueue::main().asyncAfter(kBannerSeconds, [banner] {
        if (auto view = banner.lock())
            view->setHidden(true);
    });
}

void pinchZoom(ui::View& view, ui::PinchGestureRecognizer& pinch, gfx::Point middle, double& zoom) {
    const auto size = view.bounds().size;
    const double dx = middle.x - size.width / 2, dy = middle.y - size.height / 2;
    view.setTransform(view.transform().translatedBy(dx, dy).scaledBy(pinch.scale, pinch.scale).translatedBy(-dx, -dy));
    zoom *= pinch.scale;
    pinch.scale = 1;
    if (zoom <= 1)
        resetPinchZoom(view, zoom);
}

void resetPinchZoom(ui::View& view, double& zoom) {
    view.setTransform(gfx::AffineTransform::identity());
    zoom = 1;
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
