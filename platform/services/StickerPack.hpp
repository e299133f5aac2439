#pragma once

#include "core/Data.hpp"

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace services {

struct StickerPackError {
    enum class Code {
        invalidIdentifier,
        invalidName,
        invalidPublisher,
        invalidTrayImage,
        invalidSticker,
        tooManyStickers,
        tooFewStickers,
        invalidEmojis,
        fileWriteFailed,
    };
    Code code = Code::invalidSticker;
    std::string message;
};

// A sticker pack for the messaging application: a PNG tray icon and WebP
// stickers, checked against the application's rules as they are added. Sent
// as a pack file whose path goes to the messaging application's URL scheme
// ("whatsapp://stickerPack?file=...") through the application's scheme
// registry.
class StickerPack {
public:
    static constexpr std::size_t kMaxTextLength = 128;
    static constexpr int kTraySide = 96;
    static constexpr std::size_t kMaxTrayBytes = 50 * 1024;
    static constexpr int kStickerSide = 512;
    static constexpr std::size_t kMaxStickerBytes = 100 * 1024;
    static constexpr std::size_t kMinStickers = 3;
    static constexpr std::size_t kMaxStickers = 30;
    static constexpr std::size_t kMaxEmojis = 3;
    static constexpr const char* kScheme = "whatsapp";

    // The identifier takes letters, digits, "_", "-", "." and spaces; name and
    // publisher are not empty; all three at most kMaxTextLength characters.
    // The tray is a kTraySide-square PNG of at most kMaxTrayBytes.
    static std::expected<StickerPack, StickerPackError>
    make(std::string identifier, std::string name, std::string publisher, core::Data trayImagePNGData,
         std::optional<std::string> publisherWebsite = std::nullopt,
         std::optional<std::string> privacyPolicyWebsite = std::nullopt,
         std::optional<std::string> licenseAgreementWebsite = std::nullopt);

    // A kStickerSide-square WebP of at most kMaxStickerBytes, with up to
    // kMaxEmojis emojis; at most kMaxStickers a pack.
    std::expected<void, StickerPackError> addSticker(core::Data webpData, std::vector<std::string> emojis = {});

    // Whether a handler takes the messaging application's URL scheme here: a
    // pack can be sent at all.
    static bool canSendToMessagingApp();

    // Writes the pack file under the caches folder and opens the messaging
    // application's URL with it. The completion (main queue) gets false when
    // the pack has too few stickers, the file cannot be written or no handler
    // takes the scheme.
    void sendToMessagingApp(std::function<void(bool)> completion);

    // The pack as the file carries it (JSON).
    std::string fileContents() const;

    const std::string& identifier() const { return identifier_; }
    const std::string& name() const { return name_; }
    const std::string& publisher() const { return publisher_; }
    const core::Data& trayImage() const { return tray_; }
    struct Sticker {
        core::Data imageData;
        std::vector<std::string> emojis;
    };
    const std::vector<Sticker>& stickers() const { return stickers_; }

private:
    StickerPack() = default;
    std::string identifier_, name_, publisher_;
    core::Data tray_;
    std::optional<std::string> publisherWebsite_, privacyPolicyWebsite_, licenseAgreementWebsite_;
    std::vector<Sticker> stickers_;
};

} // namespace services
