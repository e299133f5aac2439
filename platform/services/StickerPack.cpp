/*
 * Builds a sticker pack under fixed limits, turns it into JSON and hands it to the messaging
 * application as a file path inside a URL. make() is the way in and refuses bad texts or a bad
 * tray image; addSticker() then checks each sticker before keeping it. The minimum number of
 * stickers can only be judged once the pack is complete, so sendToMessagingApp() tests it, then
 * writes the file and opens the URL.
 */
#include "services/StickerPack.hpp"

#include "core/FileLocations.hpp"
#include "core/Json.hpp"
#include "core/URL.hpp"
#include "core/UUID.hpp"
#include "dispatch/DispatchQueue.hpp"
#include "gfx/Codec.hpp"
#include "ui/Application.hpp"

#include <algorithm>
#include <fstream>

namespace services {

namespace {

std::unexpected<StickerPackError> failure(StickerPackError::Code code, std::string message) {
    return std::unexpected(StickerPackError{code, std::move(message)});
}

// The length is std::string's size, which counts bytes: a letter that takes two bytes in UTF-8
// counts as two.
bool validText(const std::string& text) { return !text.empty() && text.size() <= StickerPack::kMaxTextLength; }

bool validIdentifier(const std::string& identifier) {
    // The parameter is unsigned char because std::isalnum is undefined for negative values, which
    // a plain char can hold for bytes above 127.
    return validText(identifier) && std::ranges::all_of(identifier, [](unsigned char c) {
               return std::isalnum(c) || c == '_' || c == '-' || c == '.' || c == ' ';
           });
}

// Data that cannot be read as an image fails like a wrong format or size does. With side 512, an
// image of 512x511 is refused.
bool isSquareImage(const core::Data& data, gfx::ImageFormat format, int side) {
    auto info = gfx::readImageInfo(data);
    return info && info->format == format && info->width == side && info->height == side;
}

} // namespace

// The checks run in order and the first one to fail decides the error, so a pack with both a bad
// identifier and a bad tray reports the identifier. The arguments are moved only after all checks
// have passed.
std::expected<StickerPack, StickerPackError>
StickerPack::make(std::string identifier, std::string name, std::string publisher, core::Data trayImagePNGData,
                  std::optional<std::string> publisherWebsite, std::optional<std::string> privacyPolicyWebsite,
                  std::optional<std::string> licenseAgreementWebsite) {
    if (!validIdentifier(identifier))
        return failure(StickerPackError::Code::invalidIdentifier, "identifier \"" + identifier + "\" is not valid");
    if (!validText(name))
        return failure(StickerPackError::Code::invalidName, "name must have 1 to 128 characters");
    if (!validText(publisher))
        return failure(StickerPackError::Code::invalidPublisher, "publisher must have 1 to 128 characters");
    // The byte limit is tested first, so oversized data is refused without being read as an image.
    // The limit is 50 * 1024 = 51200 bytes, and exactly that many still pass.
    if (trayImagePNGData.size() > kMaxTrayBytes || !isSquareImage(trayImagePNGData, gfx::ImageFormat::png, kTraySide))
        return failure(StickerPackError::Code::invalidTrayImage, "tray image must be a 96x96 PNG of at most 50 KB");
    StickerPack pack;
    pack.identifier_ = std::move(identifier);
    pack.name_ = std::move(name);
    pack.publisher_ = std::move(publisher);
    pack.tray_ = std::move(trayImagePNGData);
    pack.publisherWebsite_ = std::move(publisherWebsite);
    pack.privacyPolicyWebsite_ = std::move(privacyPolicyWebsite);
    pack.licenseAgreementWebsite_ = std::move(licenseAgreementWebsite);
    return pack;
}

// A refused sticker leaves the pack as it was. The count is tested before the addition: with 29
// stickers one more fits, with 30 the call fails whatever the data. An empty emoji list is
// accepted.
std::expected<void, StickerPackError> StickerPack::addSticker(core::Data webpData, std::vector<std::string> emojis) {
    if (stickers_.size() >= kMaxStickers)
        return failure(StickerPackError::Code::tooManyStickers, "a pack holds at most 30 stickers");
    if (emojis.size() > kMaxEmojis)
        return failure(StickerPackError::Code::invalidEmojis, "a sticker has at most 3 emojis");
    if (webpData.size() > kMaxStickerBytes || !isSquareImage(webpData, gfx::ImageFormat::webp, kStickerSide))
        return failure(StickerPackError::Code::invalidSticker, "a sticker must be a 512x512 WebP of at most 100 KB");
    stickers_.push_back({std::move(webpData), std::move(emojis)});
    return {};
}

std::string StickerPack::fileContents() const {
    core::Json stickers = core::Json::array();
    // JSON carries text, so the image bytes go in as base64, here and for the tray.
    for (const auto& s : stickers_)
        stickers.push_back({{"image_data", core::base64Encoded(s.imageData)}, {"emojis", s.emojis}});
    core::Json pack = {{"identifier", identifier_},
                       {"name", name_},
                       {"publisher", publisher_},
                       {"tray_image", core::base64Encoded(tray_)},
                       {"stickers", stickers}};
    // An address that was not given leaves its key out altogether instead of writing null.
    auto optional = [&](const char* key, const std::optional<std::string>& value) {
        if (value)
            pack[key] = *value;
    };
    optional("publisher_website", publisherWebsite_);
    optional("privacy_policy_website", privacyPolicyWebsite_);
    optional("license_agreement_website", licenseAgreementWebsite_);
    return pack.dump();
}

namespace {
std::optional<core::URL> messagingAppURL(const std::filesystem::path& file) {
    core::URLComponents components;
    components.setScheme(StickerPack::kScheme);
    components.setHost("stickerPack");
    components.setQueryItems(std::vector<core::URLQueryItem>{{"file", file.string()}});
    return components.url();
}
} // namespace

bool StickerPack::canSendToMessagingApp() {
    // The file name only fills the query so that a URL can be built; no such file is made or read.
    auto url = messagingAppURL("pack.json");
    return url && ui::Application::shared().canOpenURL(*url);
}

void StickerPack::sendToMessagingApp(std::function<void(bool)> completion) {
    // Early failures are posted to the main queue, so the caller's completion does not run inside
    // this call. It is captured by value because the call has returned by then.
    auto finish = [completion](bool started) {
        if (completion)
            dispatch::DispatchQueue::main().async([completion, started] { completion(started); });
    };
    // A pack of two stickers ends here, before any file is written.
    if (stickers_.size() < kMinStickers) {
        finish(false);
        return;
    }
    const auto folder = core::cachesDirectory() / "StickerPacks";
    core::createDirectoryIfNeeded(folder);
    // Named by a fresh id: a pack's identifier may hold spaces.
    const auto file = folder / (core::UUID().uuidString() + ".json");
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << fileContents();
        // One test covers the whole write: a stream that failed to open or to take the text is
        // still in its failed state here. The enclosing block closes the file before its path is
        // handed on.
        if (!out.flush()) {
            finish(false);
            return;
        }
    }
    auto url = messagingAppURL(file);
    auto& application = ui::Application::shared();
    if (!url || !application.canOpenURL(*url)) {
        // Without a handler nobody will read the file, so it is not left behind.
        std::filesystem::remove(file);
        finish(false);
        return;
    }
    // The wrapper allows for an empty completion, since calling an empty std::function throws.
    application.open(*url, [completion](bool taken) {
        if (completion)
            completion(taken);
    });
}

} // namespace services
