/*
 * Takes a picture shared from another application, previews it in a small card and hands it to the
 * main application inside a URL. Loading the view starts a request for each usable attachment;
 * every answer is checked on the provider's queue, and its outcome is stored on the main queue.
 * The edit button encodes the stored bytes into a link and has it opened, while cancel just ends
 * the request. The link's length limit governs both ends: files are measured against it before
 * reading, and the finished link again before opening.
 */
#include "PictoraShareExtension/ShareViewController.hpp"

#include "dispatch/DispatchQueue.hpp"
#include "gfx/Codec.hpp"
#include "ui/AlertController.hpp"
#include "ui/Application.hpp"
#include "ui/LayoutConstraint.hpp"
#include "ui/Presentation.hpp"
#include "ui/Resources.hpp"
#include "ui/UnreadablePicture.hpp"
#include "ui/controls/Button.hpp"
#include "ui/controls/ImageView.hpp"
#include "ui/controls/Label.hpp"
#include "ui/controls/VisualEffectView.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace PictoraShareExtension {

std::string handOverLink(const std::string& scheme, const core::Data& bytes) {
    return scheme + "://share?imageData=" + core::base64Encoded(bytes);
}

// Works the link limit back to picture bytes. Base64 writes 4 characters for every 3 bytes and
// pads the last group, so only whole groups count: with 10 characters left, 10 / 4 * 3 gives 6
// bytes, which encode to 8, while 7 bytes would need 12. A prefix that fills the limit gives 0
// instead of letting the unsigned subtraction wrap.
std::size_t largestHandOver(const std::string& scheme) {
    const std::size_t prefix = handOverLink(scheme, {}).size();
    return prefix >= ui::kMaxHandOverLinkBytes ? 0 : (ui::kMaxHandOverLinkBytes - prefix) / 4 * 3;
}

// Returns the whole content, at most limit bytes, or the reason for refusing it. An empty file
// comes back as empty data; whether the bytes are a picture is left to the caller.
std::expected<core::Data, PictureRefusal> readPicture(const std::filesystem::path& path, std::size_t limit) {
    // Whatever the name says: a FIFO must not block the open, and only a
    // regular file of a size that can be handed over is read at all.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::unexpected(PictureRefusal::unreadable);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat info {};
    // Asking the descriptor rather than the path ties the type and size to the very file being
    // read, even if the name is replaced meanwhile.
    if (::fstat(fd, &info) != 0)
        return std::unexpected(PictureRefusal::unreadable);
    if (!S_ISREG(info.st_mode))
        return std::unexpected(PictureRefusal::notAPicture);
    if (info.st_size < 0 || static_cast<std::uintmax_t>(info.st_size) > limit)
        return std::unexpected(PictureRefusal::tooLarge);
    // The file may grow while it is read: one byte past the limit is enough to know.
    core::Data bytes(static_cast<std::size_t>(info.st_size) + 1);
    std::size_t filled = 0;
    for (;;) {
        // The spare byte lets an unchanged file reach its end without growing the buffer.
        // Otherwise the buffer doubles up to limit + 1: with limit 10 and a reported size of 4 it
        // goes 5, 10, 11, and filling all 11 proves the file too large. Growing here also keeps
        // the read from asking for 0 bytes, whose result would look like end of file.
        if (filled == bytes.size()) {
            if (bytes.size() > limit)
                return std::unexpected(PictureRefusal::tooLarge);
            bytes.resize(std::min(limit + 1, bytes.size() * 2));
        }
        ssize_t n = ::read(fd, bytes.data() + filled, bytes.size() - filled);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::unexpected(PictureRefusal::unreadable);
        if (n == 0)
            break;
        filled += static_cast<std::size_t>(n);
    }
    bytes.resize(filled);
    return bytes;
}

// Builds the tree in locals and publishes it at the end through setView. The view fields that
// setupView locks are weak, so the tree keeps those views alive. The button handlers hold the
// controller weakly, since a strong pointer inside its own views would form a cycle.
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
    // The card's height follows from its content: 8 + 40 + 8 for the button row plus a square
    // photo as wide as the card. In a root 390 wide the card is 350 by 406, and the blur, reaching
    // 12 past each edge, is 374 by 430.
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

// Needs loadView to have run, because the weak view fields are locked without a null check.
// Loading comes last, when the photo view is ready for a preview.
void ShareViewController::setupView() {
    baseView.lock()->layer()->setCornerRadius(20);
    blurBackgroundView.lock()->layer()->setCornerRadius(20);
    auto photo = photoImageView.lock();
    photo->layer()->setCornerRadius(20);
    // The photo fills the lower part of the card, so its bottom corners follow the card's while
    // its top edge stays straight under the buttons.
    photo->layer()->setMaskedCorners(ui::layerMinXMaxYCorner | ui::layerMaxXMaxYCorner);
    loadSharedImage();
}

// Looks at the first input item only and requests each of its attachments that offers an image or,
// failing that, a file URL.
void ShareViewController::loadSharedImage() {
    if (!extensionContext || extensionContext->inputItems.empty())
        return;
    const auto& first = extensionContext->inputItems.front();
    if (!first.attachments || first.attachments->empty())
        return;
    auto self = std::static_pointer_cast<ShareViewController>(sharedController());
    // A picture, or any other file: what its name says is not trusted, and a
    // file that is no picture is refused with the reason rather than ignored.
    const auto typeOf = [](const std::shared_ptr<ui::ItemProvider>& provider) -> const char* {
        if (!provider)
            return nullptr;
        for (const char* type : {ui::kTypeIdentifierImage, ui::kTypeIdentifierFileURL})
            if (provider->hasItemConformingToTypeIdentifier(type))
                return type;
        return nullptr;
    };
    // Counted with the same test as the loop and before any request starts, so the count matches
    // the answers to come and cannot reach zero early.
    loadsPending_ = static_cast<std::size_t>(std::count_if(first.attachments->begin(), first.attachments->end(),
                                                           [&](const auto& provider) { return typeOf(provider) != nullptr; }));
    for (const auto& provider : *first.attachments) {
        const char* type = typeOf(provider);
        if (!type)
            continue;
        provider->loadItem(type, [self](std::optional<ui::ProvidedItem> item, std::optional<std::string>) {
            self->handleLoadedItem(std::move(item));
        });
    }
}

// Turns one answer into a picture, a refusal or neither. A missing item gives neither but still
// goes to the main queue, because every answer has to lower loadsPending_. In chosen, the outer
// optional says whether the stored picture is touched at all, the inner one whether there are
// bytes to store.
void ShareViewController::handleLoadedItem(std::optional<ui::ProvidedItem> item) {
    // On the provider's queue: the bytes are read here, stored on the main queue.
    std::optional<std::optional<core::Data>> chosen;
    std::optional<gfx::Image> preview;
    std::optional<Refusal> refusal;
    if (auto* url = item ? std::get_if<core::URL>(&*item) : nullptr) {
        auto bytes = readPicture(url->path(), largestHandOver(hostScheme_));
        // Bytes the application could not open are refused here, where the
        // person still sees why in the application's own words, rather than
        // sent to be dropped there.
        if (!bytes) {
            if (bytes.error() == PictureRefusal::tooLarge)
                refusal = Refusal{true, {}};
            else
                refusal = Refusal{false, ui::unreadablePictureReason({})};
        } else if (auto decoded = gfx::decodeImage(*bytes)) {
            // The file's own bytes are kept, not a re-encoded copy; the decoded image serves as
            // proof that it is a picture and as the preview.
            chosen.emplace(std::move(*bytes));
            preview = std::move(*decoded);
        } else {
            refusal = Refusal{false, ui::unreadablePictureReason(*bytes)};
        }
    } else if (auto* image = item ? std::get_if<gfx::Image>(&*item) : nullptr) {
        auto png = gfx::encodePNG(*image);
        chosen.emplace(png ? std::optional<core::Data>(std::move(*png)) : std::nullopt);
        // Moving the bytes out leaves png itself engaged, so this still tells whether encoding
        // worked.
        if (png)
            preview = *image;
    }
    auto self = std::static_pointer_cast<ShareViewController>(sharedController());
    dispatch::DispatchQueue::main().async([self, chosen = std::move(chosen), preview = std::move(preview),
                                           refusal]() mutable {
        if (chosen) {
            self->selectedImageData_ = std::move(*chosen);
            if (preview)
                self->showPreview(std::move(*preview));
        }
        // The first refusal is kept. If the first of two files is refused and the second is good,
        // the count goes to 1 without an alert, then to 0 with a picture stored, so none is shown.
        // Testing for zero before the decrement keeps the count from wrapping.
        if (refusal && !self->refusal_)
            self->refusal_ = refusal;
        // Said once every attachment has answered, and only when none could be taken.
        if (self->loadsPending_ > 0 && --self->loadsPending_ == 0 && !self->selectedImageData_ && self->refusal_ &&
            !self->presentedViewController()) {
            if (self->refusal_->tooLarge)
                self->refuseTooLarge();
            else
                ui::presentUnreadablePictureAlert(self, self->refusal_->reason, [weak = std::weak_ptr(self)] {
                    if (auto shown = weak.lock(); shown && shown->extensionContext)
                        shown->extensionContext->completeRequest();
                });
        }
    });
}

// The figure shown is the link limit turned into whole mebibytes of picture, so a limit of 8 MiB
// would read 6. It leaves out the link's prefix, which largestHandOver subtracts for the exact
// test.
void ShareViewController::refuseTooLarge() {
    refuse(ui::localized("share_too_large_title"),
           ui::localizedFormat("share_too_large_message",
                               std::to_string(ui::kMaxHandOverLinkBytes / 4 * 3 / (1024 * 1024))));
}

void ShareViewController::showPreview(gfx::Image image) {
    if (auto photo = photoImageView.lock()) {
        photo->setImage(ui::Image(std::move(image)));
        photo->setHidden(false);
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
    // Files were already held to this length by largestHandOver; images that arrived in memory and
    // were encoded to PNG have their size checked only here.
    auto link = handOverLink(hostScheme_, *selectedImageData_);
    // The application takes no longer link.
    if (link.size() > ui::kMaxHandOverLinkBytes)
        return refuseTooLarge();
    auto url = core::URL::parse(link);
    if (!url || !extensionContext)
        return finish();
    std::weak_ptr<ShareViewController> weak = std::static_pointer_cast<ShareViewController>(sharedController());
    // The request stays open until the answer arrives. If the controller has gone by then, the
    // answer is dropped.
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

// Does nothing while another screen is presented, so a second alert is not stacked on the first.
void ShareViewController::handOverFailed(const std::string& reason) {
    if (presentedViewController())
        return;
    refuse(ui::localized("share_open_failed_title"), reason);
}

// Ends the request only when the button is tapped, so the message can be read first. The capture
// is weak because the controller presents the alert that holds this handler.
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
        // Queued rather than called directly, so that done runs after openURL has returned to its
        // caller.
        dispatch::DispatchQueue::main().async([done = std::move(done)] { done(false); });
        return;
    }
    application.open(url, std::move(done));
}

} // namespace PictoraShareExtension
