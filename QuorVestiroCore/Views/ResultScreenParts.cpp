#include "QuorVestiroCore/Views/ResultScreenParts.hpp"

#include "QuorVestiroCore/Core/CoreResources.hpp"
#include "QuorVestiroCore/Core/QuorVestiroCore.hpp"
#include "QuorVestiroCore/Keepers/VestiroEventsKeeper.hpp"
#include "QuorVestiroCore/Keepers/VestiroSessionKeeper.hpp"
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

} // namespace

ResultNavBar makeResultNavBar(std::function<void()> onBack, std::function<void()> onHome) {
    ResultNavBar bar;
    bar.back = makeBackButton();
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
    // Both take the title's colour, so they show in either appearance.
    const auto tint = namedColorOr("VestiroAppTitle1", gfx::Color::black());
    for (const auto& [weak, art] : {std::pair{back, "vestiro_left_arrow"}, std::pair{home, "vestiro_homeIcon"}})
        if (auto button = weak.lock()) {
            auto image = uiImageNamed(art);
            button->setImage(image ? std::optional(image->withRenderingMode(ui::ImageRenderingMode::alwaysTemplate))
                                   : std::nullopt);
            button->setTintColor(tint);
        }
}

ShareTagBox makeShareTagBox(std::function<void()> onCopy) {
    ShareTagBox box;
    box.view = ui::View::make();
    box.view->setAccessibilityIdentifier("viewClipboard");
    box.view->layer()->setCornerRadius(14);
    box.title = makeNamedLabel("lblTagTitle", 13);
    box.title->setText(coreLocalized("Share with tag"));
    box.tag = makeNamedLabel("lblTag", 17, gfx::FontWeight::bold);
    box.copy = makeNamedButton("btnClipboardCopy");
    box.copy->setTitle(coreLocalized("Copy"));
    box.copy->titleLabel()->setFont(gfx::Font::system(14, gfx::FontWeight::semibold));
    box.copy->layer()->setCornerRadius(16);
    box.copy->layer()->setBorderWidth(1);
    box.copy->addTarget(ui::ControlEvent::touchUpInside, std::move(onCopy));
    box.view->addSubview(box.title);
    box.view->addSubview(box.tag);
    box.view->addSubview(box.copy);
    return box;
}

void layoutShareTagBox(const std::weak_ptr<ui::View>& box, const std::weak_ptr<ui::Label>& title,
                       const std::weak_ptr<ui::Label>& tag, const std::weak_ptr<ui::Button>& copy, double width,
                       double top) {
    auto view = box.lock();
    if (!view)
        return;
    view->setFrame({16, top, width - 32, 72});
    if (auto label = title.lock())
        label->setFrame({16, 10, width - 160, 20});
    if (auto label = tag.lock())
        label->setFrame({16, 32, width - 160, 28});
    if (auto button = copy.lock())
        button->setFrame({width - 32 - 96, 20, 80, 32});
}

void styleShareTagBox(const std::weak_ptr<ui::View>& box, const std::weak_ptr<ui::Label>& tag,
                      const std::weak_ptr<ui::Button>& copy) {
    if (auto view = box.lock())
        view->setBackgroundColor(namedColorOr("VestiroSectionBgColor"));
    if (auto button = copy.lock()) {
        const auto border = namedColor("VestiroClipboardTitleBorder");
        if (border)
            button->setTitleColor(*border);
        setBorderUIColor(*button, border.value_or(gfx::DynamicColor(gfx::Color::clear())));
        button->setBackgroundColor(namedColorOr("VestiroClipboardBackground"));
    }
    // Labels draw text in one colour: the tag takes the gradient's first, deepened
    // on the light box and lightened on the dark one so it reads on both.
    if (auto label = tag.lock())
        label->setTextColor(gfx::DynamicColor(gfx::Color::hex(0x9C34C4), gfx::Color::hex(0xC77DE6)));
}

void copyShareTag(const std::weak_ptr<ui::Label>& tag, const std::weak_ptr<ui::View>& banner,
                  const std::weak_ptr<ui::Label>& info) {
    auto label = tag.lock();
    ui::Pasteboard::general().setString(label ? label->text().value_or("") : "");
    showSavedBanner(banner, info, coreLocalized("Copied to Clipboard"));
    VestiroEventsKeeper::shared().logEvent(EventName::tagCopied);
}

std::optional<ConfigPathCollection> listedPathCollection(const std::optional<std::string>& pathName,
                                                        std::optional<std::string> collection) {
    if (!pathName)
        return std::nullopt;
    if (collection == "ai_avatar")
        collection = "aiAvatar";
    return findCollection(VestiroSessionKeeper::shared().allPathsConfig.get(), *pathName, collection);
}

std::optional<VestiroShareTag> configuredShareTags() {
    if (auto config = QuorVestiroCore::shared().config())
        return config->share_tag;
    return std::nullopt;
}

ResultAction makeResultAction(const std::string& boxIdentifier, const std::string& buttonIdentifier,
                              const std::string& captionIdentifier, const std::string& text, std::function<void()> onTap) {
    ResultAction action;
    action.box = ui::View::make();
    if (!boxIdentifier.empty())
        action.box->setAccessibilityIdentifier(boxIdentifier);
    action.button = makeNamedButton(buttonIdentifier);
    action.button->addTarget(ui::ControlEvent::touchUpInside, std::move(onTap));
    action.caption = makeNamedLabel(captionIdentifier, 12, gfx::FontWeight::medium);
    action.caption->setTextAlignment(gfx::TextAlignment::center);
    action.caption->setText(text);
    action.box->addSubview(action.button);
    action.box->addSubview(action.caption);
    return action;
}

void layoutResultActions(const std::vector<std::weak_ptr<ui::Button>>& buttons,
                         const std::vector<std::weak_ptr<ui::Label>>& captions, double width, double top, double height,
                         double buttonTop) {
    if (buttons.empty())
        return;
    const double column = (width - 32) / static_cast<double>(buttons.size());
    int i = 0;
    for (const auto& weakButton : buttons) {
        auto button = weakButton.lock();
        if (!button)
            continue;
        if (auto box = button->superview())
            box->setFrame({16 + column * i, top, column, height});
        button->setFrame({(column - 56) / 2, buttonTop, 56, 56});
        ++i;
    }
    for (const auto& weakCaption : captions)
        if (auto caption = weakCaption.lock())
            caption->setFrame({0, buttonTop + 60, column, 20});
}

void styleResultActions(const std::vector<std::weak_ptr<ui::Button>>& saves, const std::weak_ptr<ui::Button>& share) {
    for (const auto& weakButton : saves)
        if (auto button = weakButton.lock())
            button->setImage(uiImageNamed("vestiro_shareVC_saveIcon"));
    if (auto button = share.lock())
        button->setImage(uiImageNamed("vestiro_shareVC_shareIcon"));
}

VideoFailedBox makeVideoFailedBox(const std::string& text, std::function<void()> onRetry) {
    VideoFailedBox box;
    box.view = ui::View::make();
    box.view->setAccessibilityIdentifier("viewVideoFailed");
    box.view->setHidden(true);
    box.text = makeNamedLabel("lblVideoFailed", 15, gfx::FontWeight::medium, centredLines(text));
    box.retry = makeNamedButton("btnVideoRetry");
    box.retry->setTitle(coreLocalized("Try Again"), ui::ControlState::normal);
    box.retry->addTarget(ui::ControlEvent::touchUpInside, std::move(onRetry));
    box.view->addSubview(box.text);
    box.view->addSubview(box.retry);
    return box;
}

void layoutVideoFailedBox(const std::weak_ptr<ui::View>& box, const std::weak_ptr<ui::Label>& text,
                          const std::weak_ptr<ui::Button>& retry, gfx::Size size) {
    if (auto view = box.lock())
        view->setFrame({0, 0, size.width, size.height});
    if (auto label = text.lock())
        label->setFrame({16, size.height / 2 - 56, size.width - 32, 48});
    if (auto button = retry.lock())
        button->setFrame({(size.width - 160) / 2, size.height / 2 + 4, 160, 44});
}

void styleVideoFailedBox(const std::weak_ptr<ui::Label>& text, const std::weak_ptr<ui::Button>& retry) {
    if (auto label = text.lock())
        label->setTextColor(namedColorOr("VestiroAppTitle1", gfx::Color::black()));
    if (auto button = retry.lock()) {
        button->setBackgroundColor(namedColorOr("VestiroMainColor", gfx::Color::black()));
        button->setTitleColor(gfx::DynamicColor(gfx::Color::whiteColor()), ui::ControlState::normal);
        button->layer()->setCornerRadius(22);
    }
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
        image->setImage(uiImageNamed("vestiro_share_check").value_or(ui::Image()));
}

void showSavedBanner(const std::weak_ptr<ui::View>& banner, const std::weak_ptr<ui::Label>& info, const std::string& text) {
    if (auto label = info.lock())
        label->setText(text);
    auto view = banner.lock();
    if (!view)
        return;
    view->setHidden(false);
    // The tag counts the showings: an earlier showing's timer leaves a later one its full time.
    const int showing = view->tag() + 1;
    view->setTag(showing);
    dispatch::DispatchQueue::main().asyncAfter(kBannerSeconds, [banner, showing] {
        if (auto view = banner.lock(); view && view->tag() == showing)
            view->setHidden(true);
    });
}

void ResultScreenOutlets::takeResultOutlets(const ResultNavBar& bar, const ShareTagBox& tagBox, const SavedBanner& banner) {
    btnBack = bar.back;
    lblTitle = bar.title;
    btnHome = bar.home;
    viewClipboard = tagBox.view;
    lblTagTitle = tagBox.title;
    lblTag = tagBox.tag;
    btnClipboardCopy = tagBox.copy;
    viewSaved = banner.view;
    lblInfo = banner.info;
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

bool mayAddToPhotoLibrary() {
    switch (photos::PhotoLibrary::shared().authorizationStatus(photos::AccessLevel::addOnly)) {
    case photos::AuthorizationStatus::notDetermined:
    case photos::AuthorizationStatus::authorized:
    case photos::AuthorizationStatus::limited: return true;
    case photos::AuthorizationStatus::restricted:
    case photos::AuthorizationStatus::denied: return false;
    }
    return false;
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
