#pragma once
// The packs screen's export of a sticker collection: every picture fetched
// again, a tray icon from the first, each fitted into a square sticker, the
// pack handed to the messaging application.

#include "gfx/Image.hpp"
#include "services/StickerPack.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/URL.hpp"

namespace QuorAITrainedFlow {

class PacksVC;

// Redrawn at its own size and scale with the opacity.
gfx::Image withAlpha(const gfx::Image& image, double alpha);
// Centred on a clear canvas of `canvas` points at (floor((cw − w) / 2),
// floor((ch − h) / 2)); the image must fit.
gfx::Image padded(const gfx::Image& image, gfx::Size canvas);
// Scaled to fit a `side` square, never enlarged; a picture the rounding
// leaves larger than the square is scaled down to it.
gfx::Image fittedInto(const gfx::Image& image, double side);

// "1" when the name is absent; its digits joined, or 1 without any.
int packNumber(const std::optional<std::string>& packName);

class StickerExport : public std::enable_shared_from_this<StickerExport> {
public:
    explicit StickerExport(std::shared_ptr<PacksVC> screen);
    // On the main thread: the overlay, then the work on the main queue.
    void start();

    static constexpr const char* kPublisher = "Vestiro";
    // The warning that says why an export made no pack or sent none.
    static constexpr const char* kFailedWarningId = "stickerExportFailed";

    // Why an export ended without a pack in the messaging application: the
    // person's message (a key of the core's texts) and the console's detail.
    struct Failure {
        const char* messageKey;
        std::string detail;
    };

private:
    void run();
    void downloadTray();
    void addSticker(std::size_t index);
    void send();
    void end(std::optional<Failure> failure);
    void tell(const char* messageKey);
    void fetch(const core::URL& url, std::function<void(std::optional<core::Data>, std::optional<std::string>)> done);

    std::weak_ptr<PacksVC> screen_;
    // The screen's save run this export is; a cancel or a new run ends it.
    int run_ = 0;
    std::vector<core::URL> urls_;
    double alpha_ = 1;
    std::optional<services::StickerPack> pack_;
};

} // namespace QuorAITrainedFlow
