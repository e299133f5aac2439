#pragma once

#include "core/Data.hpp"
#include "core/URL.hpp"
#include "gfx/Image.hpp"
#include "ui/ExtensionContext.hpp"
#include "ui/LinkHandOver.hpp"
#include "ui/ViewController.hpp"

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace ui {
class Button;
class ImageView;
class VisualEffectView;
} // namespace ui

namespace PictoraShareExtension {

// The hand-over link: "<scheme>://share?imageData=" and the standard base64
// of the bytes, nothing escaped.
std::string handOverLink(const std::string& scheme, const core::Data& bytes);

// Why a shared file is not taken.
enum class PictureRefusal { unreadable, notAPicture, tooLarge };

// The most bytes a link of this scheme can carry.
std::size_t largestHandOver(const std::string& scheme);

// A shared file's bytes: only a regular file of at most `limit` bytes, opened
// without blocking (a FIFO, a device or anything else is not a picture).
std::expected<core::Data, PictureRefusal> readPicture(const std::filesystem::path& path, std::size_t limit);

// The extension's one screen: the shared picture on a card with Edit and
// Cancel. Edit hands the picture to the application by its URL scheme. When
// no shared file is a picture the application can open, it says why in the
// application's own words.
class ShareViewController : public ui::ViewController {
public:
    explicit ShareViewController(std::string hostScheme) : hostScheme_(std::move(hostScheme)) {}
    std::string className() const override { return "ShareViewController"; }

    std::shared_ptr<ui::ExtensionContext> extensionContext;

    std::weak_ptr<ui::View> baseView;
    std::weak_ptr<ui::VisualEffectView> blurBackgroundView;
    std::weak_ptr<ui::ImageView> photoImageView;
    std::weak_ptr<ui::Button> editButton;
    std::weak_ptr<ui::Button> cancelButton;

    // The bytes Edit sends: absent until a load completes. Main queue.
    const std::optional<core::Data>& selectedImageData() const { return selectedImageData_; }

    void loadView() override;
    void viewDidLoad() override;
    void editButtonDidClick();
    void cancelButtonDidClick();
    // Opens the link with the application; `done` (main queue) hears whether it was taken.
    void openURL(const core::URL& url, std::function<void(bool)> done);
    // The application could not be opened: says why, and ends the request
    // once read. A second failure while the first is shown adds nothing.
    void handOverFailed(const std::string& reason);

private:
    void setupView();
    void loadSharedImage();
    void handleLoadedItem(std::optional<ui::ProvidedItem> item);
    void showPreview(gfx::Image image);
    void refuseTooLarge();
    void openMainApp();
    void finish();
    void refuse(const std::string& title, const std::string& message);

    const std::string hostScheme_;
    std::optional<core::Data> selectedImageData_;
    // Main queue: loads not answered yet, and why the first refused file was.
    std::size_t loadsPending_ = 0;
    struct Refusal {
        // Past what the hand-over carries; else `reason` says why it is no picture.
        bool tooLarge = false;
        std::string reason;
    };
    std::optional<Refusal> refusal_;
};

} // namespace PictoraShareExtension
