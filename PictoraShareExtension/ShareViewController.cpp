#include "PictoraShareExtension/ShareViewController.hpp"

#include "dispatch/DispatchQueue.hpp"
#include "gfx/Codec.hpp"
#include "ui/AlertController.hpp"
#include "ui/Application.hpp"
#include "ui/LayoutConstraint.hpp"
#include "ui/Presentation.hpp"
#include "ui/Resources.hpp"
#include "ui/controls/Button.hpp"
#include "ui/controls/ImageView.hpp"
#include "ui/controls/Label.hpp"
#include "ui/controls/VisualEffectView.hpp"

#include <cstdio>
#include <fstream>
#include <iterator>

namespace PictoraShareExtension {

std::string handOverLink(const std::string& scheme, const core::Data& bytes) {
    return scheme + "://share?imageData=" + core::base64Encoded(bytes);
}

namespace {
std::optional<core::Data> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    core::Data bytes{std::istreambuf_iterator<char>(in), {}};
    if (in.bad())
        return std::nullopt;
    return bytes;
}
} // namespace

void ShareViewController::loadView() {
    std::weak_ptr<ShareViewController> weak = std::static_pointer_cast<ShareViewController>(sharedController());
    auto root = ui::View::make();
    root->setBackgroundColor(gfx::Color{0, 0, 0, 0.25});

    auto blur = ui::View::make<ui::VisualEffectView>(ui::BlurEffectStyle::regular);
    blur->setAccessibilityIdentifier("shareBlur");
    auto card = ui::View::make();
    card->setAccessibilityIdentifier("shareCard");
    card->setBackgroundColor(gfx::DynamicColor(gfx::Color::hex(0xFFFFFF), gfx::Color::hex(0x1C1C1E)));
    card->setClipsToBounds(true);
    auto cancel = ui::View::make<ui::Button>();
    cancel->setAccessibilityIdentifier("shareCancel");
    cancel->setTitle(ui::localized("share_cancel"));
    auto edit = ui::View::make<ui::Button>();
    edit->setAccessibilityIdentifier("shareEdit");
    edit->setTitle(ui::localized("share_edit"));
    const gfx::DynamicColor accent(gfx::Color::hex(0x6C4DFF));
    cancel->setTitleColor(accent);
    edit->setTitleColor(accent);
    edit->titleLabel()->setFont(ui::systemFont(17, gfx::FontWeight::semibold));
    cancel->titleLabel()->setFont(ui::systemFont(17));
    auto photo = ui::View::make<ui::ImageView>();
    photo->setAccessibilityIdentifier("sharePhoto");
    photo->setContentMode(ui::ContentMode::scaleAspectFill);
    photo->setClipsToBounds(true);
    photo->setBackgroundColor(gfx::DynamicColor(gfx::Color::hex(0xECECF0), gfx::Color::hex(0x2C2C30)));

    for (const auto& view : std::initializer_list<std::shared_ptr<ui::View>>{blur, card})
        view->setTranslatesAutoresizingMaskIntoConstraints(false), root->addSubview(view);
    for (const auto& view : std::initializer_list<std::shared_ptr<ui::View>>{cancel, edit, photo})
        view->setTranslatesAutoresizingMaskIntoConstraints(false), card->addSubview(view);
    ui::LayoutConstraint::activate({
        card->centerYAnchor().constraintEqualTo(root->centerYAnchor()),
        card->leadingAnchor().constraintEqualTo(root->leadingAnchor(), 20),
        root->trailingAnchor().constraintEqualTo(card->trailingAnchor(), 20),
        blur->topAnchor().constraintEqualTo(card->topAnchor(), -12),
        blur->bottomAnchor().constraintEqualTo(card->bottomAnchor(), 12),
        blur->leadingAnchor().constraintEqualTo(card->leadingAnchor(), -12),
        blur->trailingAnchor().constraintEqualTo(card->trailingAnchor(), 12),
        cancel->topAnchor().constraintEqualTo(card->topAnchor(), 8),
        cancel->leadingAnchor().constraintEqualTo(card->leadingAnchor(), 16),
        cancel->heightAnchor().constraintEqualToConstant(40),
        edit->centerYAnchor().constraintEqualTo(cancel->centerYAnchor()),
        card->trailingAnchor().constraintEqualTo(edit->trailingAnchor(), 16),
        photo->topAnchor().constraintEqualTo(cancel->bottomAnchor(), 8),
        photo->leadingAnchor().constraintEqualTo(card->leadingAnchor()),
        photo->trailingAnchor().constraintEqualTo(card->trailingAnchor()),
        photo->bottomAnchor().constraintEqualTo(card->bottomAnchor()),
        photo->heightAnchor().constraintEqualTo(photo->widthAnchor()),
    });
    edit->addTarget(ui::ControlEvent::touchUpInside, [weak] {
        if (auto self = weak.lock())
            self->editButtonDidClick();
    });
    cancel->addTarget(ui::ControlEvent::touchUpInside, [weak] {
        if (auto self = weak.lock())
            self->cancelButtonDidClick();
    });
    baseView = card;
    blurBackgroundView = blur;
    photoImageView = photo;
    editButton = edit;
    cancelButton = cancel;
    setView(root);
}

void ShareViewController::viewDidLoad() {
    ui::ViewController::viewDidLoad();
    setupView();
}

void ShareViewController::setupView() {
    baseView.lock()->layer()->setCornerRadius(20);
    blurBackgroundView.lock()->layer()->setCornerRadius(20);
    auto photo = photoImageView.lock();
    photo->layer()->setCornerRadius(20);
    photo->layer()->setMaskedCorners(ui::layerMinXMaxYCorner | ui::layerMaxXMaxYCorner);
    loadSharedImage();
}

void ShareViewController::loadSharedImage() {
    if (!extensionContext || extensionContext->inputItems.empty())
        return;
    const auto& first = extensionContext->inputItems.front();
    if (!first.attachments || first.attachments->empty())
        return;
    auto self = std::static_pointer_cast<ShareViewController>(sharedController());
    for (const auto& provider : *first.attachments) {
        if (!provider || !provider->hasItemConformingToTypeIdentifier(ui::kTypeIdentifierImage))
            continue;
        provider->loadItem(ui::kTypeIdentifierImage, [self](std::optional<ui::ProvidedItem> item, std::optional<std::string>) {
            self->handleLoadedItem(std::move(item));
        });
    }
}

void ShareViewController::handleLoadedItem(std::optional<ui::ProvidedItem> item) {
    // On the provider's queue: the bytes are read here, stored on the main queue.
    if (!item)
        return;
    if (auto* url = std::get_if<core::URL>(&*item)) {
        auto bytes = readFile(url->path());
        if (bytes)
            select(std::move(*bytes));
        return;
    }
    if (auto* image = std::get_if<gfx::Image>(&*item)) {
        auto png = gfx::encodePNG(*image);
        select(png ? std::optional<core::Data>(std::move(*png)) : std::nullopt);
    }
}

void ShareViewController::select(std::optional<core::Data> bytes) {
    auto self = std::static_pointer_cast<ShareViewController>(sharedController());
    dispatch::DispatchQueue::main().async([self, bytes = std::move(bytes)]() mutable {
        self->selectedImageData_ = std::move(bytes);
        self->refreshPreview();
    });
}

void ShareViewController::refreshPreview() {
    if (!selectedImageData_)
        return;
    auto photo = photoImageView.lock();
    if (!photo)
        return;
    auto decoded = gfx::decodeImage(*selectedImageData_);
    if (decoded) {
        photo->setImage(ui::Image(std::move(*decoded)));
        photo->setHidden(false);
    } else {
        photo->setHidden(true);
    }
}

void ShareViewController::editButtonDidClick() { openMainApp(); }

void ShareViewController::cancelButtonDidClick() {
    if (extensionContext)
        extensionContext->completeRequest();
}

void ShareViewController::finish() {
    if (extensionContext)
        extensionContext->completeRequest();
    ui::dismiss(sharedController(), true);
}

// The picture is opened before the request ends, so a refusal or a failed
// hand-over keeps the screen up under its message and loses nothing unseen.
void ShareViewController::openMainApp() {
    if (!selectedImageData_)
        return finish();
    auto link = handOverLink(hostScheme_, *selectedImageData_);
    // The application takes no longer link.
    if (link.size() > ui::kMaxHandOverLinkBytes)
        return refuse(ui::localized("share_too_large_title"),
                      ui::localizedFormat("share_too_large_message",
                                          std::to_string(ui::kMaxHandOverLinkBytes / 4 * 3 / (1024 * 1024))));
    auto url = core::URL::parse(link);
    if (!url || !extensionContext)
        return finish();
    std::weak_ptr<ShareViewController> weak = std::static_pointer_cast<ShareViewController>(sharedController());
    openURL(*url, [weak](bool opened) {
        auto self = weak.lock();
        if (!self)
            return;
        if (opened)
            self->finish();
        else
            self->handOverFailed(ui::localized("share_open_failed_message"));
    });
}

void ShareViewController::handOverFailed(const std::string& reason) {
    if (presentedViewController())
        return;
    refuse(ui::localized("share_open_failed_title"), reason);
}

void ShareViewController::refuse(const std::string& title, const std::string& message) {
    auto alert = ui::AlertController::make(title, message, ui::AlertControllerStyle::alert);
    std::weak_ptr<ShareViewController> weak = std::static_pointer_cast<ShareViewController>(sharedController());
    alert->addAction(ui::AlertAction::make(ui::localized("share_ok"), ui::AlertActionStyle::defaultStyle,
                                           [weak](ui::AlertAction&) {
                                               if (auto self = weak.lock(); self && self->extensionContext)
                                                   self->extensionContext->completeRequest();
                                           }));
    ui::present(sharedController(), alert, true);
}

void ShareViewController::openURL(const core::URL& url, std::function<void(bool)> done) {
    auto& application = ui::Application::shared();
    if (!application.canOpenURL(url)) {
        dispatch::DispatchQueue::main().async([done = std::move(done)] { done(false); });
        return;
    }
    application.open(url, std::move(done));
}

} // namespace PictoraShareExtension
