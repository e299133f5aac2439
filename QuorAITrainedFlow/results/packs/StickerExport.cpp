/*
 * Builds a sticker pack from the shown pictures and hands it to the messaging application. The
 * work is a chain of asynchronous steps: start queues run, run collects the addresses,
 * downloadTray makes the icon and the empty pack, addSticker fetches one picture at a time and
 * calls itself for the next, and send delivers the pack. Fetch results come back on the main
 * queue, where the steps share urls_, alpha_ and pack_. Failures go through end, which closes the
 * overlay and shows a message only while the export's run is still current. The free functions
 * above the class do the drawing.
 */
#include "QuorAITrainedFlow/results/packs/StickerExport.hpp"

#include "QuorAITrainedFlow/results/packs/PacksVC.hpp"

#include "QuorUtils/Images/ImageHelpers.hpp"
#include "QuorVestiroCore/Core/CoreResources.hpp"
#include "QuorVestiroCore/Warning/QuorWarning.hpp"

#include "core/UUID.hpp"
#include "dispatch/DispatchQueue.hpp"
#include "gfx/Canvas.hpp"
#include "gfx/Codec.hpp"
#include "net/URLSession.hpp"
#include "ui/controls/Label.hpp"

#include <cmath>
#include <iostream>
#include <random>

namespace QuorAITrainedFlow {

namespace {

// Points become whole pixels, at least one each way: 96 points at scale 2 give 192 pixels, and a
// size that rounds to 0 gives 1.
gfx::Bitmap canvasBitmap(gfx::Size points, double scale) {
    const int w = std::max(1, static_cast<int>(std::lround(points.width * scale)));
    const int h = std::max(1, static_cast<int>(std::lround(points.height * scale)));
    return gfx::Bitmap(w, h, gfx::PixelLayout::bgra8Premultiplied);
}

} // namespace

gfx::Image withAlpha(const gfx::Image& image, double alpha) {
    // The inner scope ends the canvas before its bitmap is moved into the new image.
    auto bitmap = canvasBitmap(image.size(), image.scale());
    {
        gfx::Canvas canvas(bitmap, image.scale());
        canvas.setAlpha(alpha);
        canvas.drawImage(image, {{0, 0}, image.size()});
    }
    return gfx::Image(std::move(bitmap), image.scale());
}

// Flooring keeps the offset on whole points: a 61 by 96 picture on a 96 square is drawn at (17,
// 0), not (17.5, 0).
gfx::Image padded(const gfx::Image& image, gfx::Size size) {
    auto bitmap = canvasBitmap(size, image.scale());
    {
        gfx::Canvas canvas(bitmap, image.scale());
        const auto s = image.size();
        // A clear ground: an opaque one would give stickers black margins.
        canvas.drawImage(image, {std::floor((size.width - s.width) / 2), std::floor((size.height - s.height) / 2),
                                 s.width, s.height});
    }
    return gfx::Image(std::move(bitmap), image.scale());
}

gfx::Image fittedInto(const gfx::Image& image, double side) {
    auto fitted = QuorUtils::resized(image, {side, side}, QuorUtils::ResizeMode::aspectFit, image.scale(), false);
    const auto s = fitted.size();
    if (s.width <= side && s.height <= side)
        return fitted;
    // The smaller ratio brings both sides within the square, and flooring keeps rounding from
    // pushing one over again. For a side of 96, a 128 by 64 result gives k = 0.75 and ends as 96
    // by 48. padded relies on the picture fitting.
    const double k = std::min(side / s.width, side / s.height);
    return QuorUtils::resized(fitted, {std::floor(s.width * k), std::floor(s.height * k)},
                              QuorUtils::ResizeMode::scaleToFill, image.scale(), true);
}

// Digits are joined across the whole name, so "Set 2 of 10" gives 210. A name without digits gives
// 1, and so does a number too large for an int, whether it fails the range check or makes stoll
// throw.
int packNumber(const std::optional<std::string>& packName) {
    const std::string name = packName.value_or("1");
    std::string digits;
    for (char c : name)
        if (c >= '0' && c <= '9')
            digits.push_back(c);
    if (digits.empty())
        return 1;
    try {
        const auto n = std::stoll(digits);
        return n <= std::numeric_limits<int>::max() ? static_cast<int>(n) : 1;
    } catch (...) {
        return 1;
    }
}

// The screen is held weakly, so a running export doesn't keep it alive. The export itself lives on
// through the `self` its callbacks capture.
StickerExport::StickerExport(std::shared_ptr<PacksVC> screen) : screen_(std::move(screen)) {}

namespace {
// Text keys for the person's message. Failure keeps only the pointer, so these have to be strings
// that outlive it, as literals do.
constexpr const char* kDownloadFailed = "StickerExport.Failed.Download";
constexpr const char* kStickerFailed = "StickerExport.Failed.Sticker";
constexpr const char* kSendFailed = "StickerExport.Failed.Send";
constexpr const char* kNothingToExport = "StickerExport.Failed.Empty";
} // namespace

void StickerExport::start() {
    auto screen = screen_.lock();
    if (!screen)
        return;
    // Without the messaging application every download would be in vain.
    if (!services::StickerPack::canSendToMessagingApp()) {
        tell("StickerExport.NoApp");
        return;
    }
    auto& vm = *screen->viewModel();
    // Taking a new run also ends any save-all in progress; the number kept here is what later
    // steps are checked against.
    run_ = vm.startSaveAll();
    screen->setSaveAllShown(true);
    if (auto title = screen->lblSavingTitle.lock())
        title->setText(QuorVestiroCore::coreLocalized("Exporting..."));
    // Minus one means no sticker is done yet: addSticker raises the index after each one, so the
    // first brings it to 0. This has to follow startSaveAll, which sets it to 0.
    vm.downloadIndex = -1;
    screen->updateSaveAllProgress();
    auto self = shared_from_this();
    dispatch::DispatchQueue::main().async([self] { self->run(); });
}

// An empty failure means success. The detail is logged before the run is checked, so a cancelled
// export still leaves its reason on the console.
void StickerExport::end(std::optional<Failure> failure) {
    if (failure)
        std::cerr << "QuorAITrainedFlow - Sticker export: " << failure->detail << "\n";
    auto screen = screen_.lock();
    // A cancelled run has closed its overlay and says nothing more.
    if (!screen || !screen->viewModel()->isCurrentRun(run_))
        return;
    screen->setSaveAllShown(false);
    if (failure)
        tell(failure->messageKey);
}

void StickerExport::tell(const char* messageKey) {
    auto screen = screen_.lock();
    if (!screen)
        return;
    using QuorVestiroCore::coreLocalized;
    auto model = std::make_shared<QuorVestiroCore::QuorWarningModelData>(
        kFailedWarningId, std::nullopt, coreLocalized("StickerExport.Failed.Title"), coreLocalized(messageKey),
        coreLocalized("Ok, Got it"), std::nullopt);
    screen->showWarning(model, screen);
}

// `done` gets either data or an error text, on the main queue, because the steps that follow touch
// the screen and its model. The response size is capped at the image limit.
void StickerExport::fetch(const core::URL& url,
                          std::function<void(std::optional<core::Data>, std::optional<std::string>)> done) {
    net::URLRequest request(url);
    request.maximumResponseBytes = gfx::kMaxImageFileBytes;
    net::URLSession::shared().data(request, [done](std::expected<net::DataResponse, net::URLError> r) {
        std::optional<core::Data> data;
        std::optional<std::string> error;
        if (r)
            data = std::move(r->data);
        else
            error = r.error().description();
        dispatch::DispatchQueue::main().async([done, data = std::move(data), error] { done(data, error); });
    });
}

void StickerExport::run() {
    auto screen = screen_.lock();
    if (!screen)
        return;
    // The addresses are copied once, so the indexes used by later steps stay valid even if the
    // model's categories change meanwhile.
    urls_ = screen->viewModel()->allImageUrls();
    if (urls_.empty()) {
        end(Failure{kNothingToExport, "no pictures"});
        return;
    }
    downloadTray();
}

// Needs at least one address, which run has made sure of. The first picture is fetched here for
// the icon and again by addSticker(0).
void StickerExport::downloadTray() {
    auto self = shared_from_this();
    fetch(urls_[0], [self](std::optional<core::Data> data, std::optional<std::string> error) {
        if (!data) {
            self->end(Failure{kDownloadFailed, error.value_or("no data")});
            return;
        }
        static thread_local std::mt19937 random{std::random_device{}()};
        // The distribution leaves out its upper bound, so the bound is the next double above 1.0
        // and full opacity can be drawn. One value is drawn per export and shared by the icon and
        // the stickers.
        self->alpha_ = std::uniform_real_distribution<double>(0.95, std::nextafter(1.0, 2.0))(random);
        auto image = gfx::decodeImage(*data);
        if (!image) {
            self->end(Failure{kStickerFailed, "the first picture is not an image"});
            return;
        }
        auto tray = padded(withAlpha(fittedInto(*image, 96), self->alpha_), {96, 96});
        auto png = gfx::encodePNG(tray);
        if (!png) {
            self->end(Failure{kStickerFailed, "the tray icon does not encode"});
            return;
        }
        auto screen = self->screen_.lock();
        if (!screen)
            return;
        auto& job = screen->viewModel()->currentResult;
        const auto number = packNumber(job ? job->packName : std::nullopt);
        const std::string collection = job && job->collection ? *job->collection : std::string();
        // A fresh UUID gives each export its own pack identifier, even for the same collection.
        auto pack = services::StickerPack::make(collection + "_" + core::UUID().uuidString(),
                                                "Vestiro Sticker " + std::to_string(number), kPublisher, *png);
        if (!pack) {
            self->end(Failure{kStickerFailed, pack.error().message});
            return;
        }
        // The pack has to be in place before addSticker, which uses pack_ without checking it.
        self->pack_ = std::move(*pack);
        self->addSticker(0);
    });
}

// The index equal to the list's size means all pictures have been handled, and the pack is sent.
void StickerExport::addSticker(std::size_t index) {
    if (index == urls_.size()) {
        send();
        return;
    }
    auto self = shared_from_this();
    fetch(urls_[index], [self, index](std::optional<core::Data> data, std::optional<std::string> error) {
        if (!data) {
            self->end(Failure{kDownloadFailed, error.value_or("no data")});
            return;
        }
        // A picture that doesn't decode or encode is passed over and the export goes on; a failed
        // download or a sticker the pack refuses ends it.
        if (auto image = gfx::decodeImage(*data)) {
            auto sticker = withAlpha(padded(fittedInto(*image, 512), {512, 512}), self->alpha_);
            if (auto webp = gfx::encodeWebP(sticker, 0.8, false); webp && !webp->empty()) {
                if (auto added = self->pack_->addSticker(std::move(*webp)); !added) {
                    self->end(Failure{kStickerFailed, added.error().message});
                    return;
                }
            }
        }
        auto screen = self->screen_.lock();
        if (!screen)
            return;
        auto& vm = *screen->viewModel();
        // The sticker on its way when the run ended is still counted.
        ++vm.downloadIndex;
        screen->updateSaveAllProgress();
        // An ended run stops here, before the next fetch begins.
        if (!vm.isCurrentRun(self->run_))
            return;
        self->addSticker(index + 1);
    });
}

void StickerExport::send() {
    // The overlay stays until the hand-over has answered, so a refusal is told
    // on the screen that is still waiting for it.
    auto self = shared_from_this();
    pack_->sendToMessagingApp([self](bool started) {
        std::cerr << "QuorAITrainedFlow - Sticker pack sent: " << (started ? "true" : "false") << "\n";
        self->end(started ? std::nullopt : std::optional<Failure>(Failure{kSendFailed, "the hand-over was refused"}));
    });
}

} // namespace QuorAITrainedFlow
