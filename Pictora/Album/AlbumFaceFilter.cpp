/*
 * Decides which photos have a face large enough for the editor, working from small pictures
 * instead of full-size ones. planFaceBatch cuts a fetch into ranges; runFaceBatch walks the photos
 * it is given, answers from the cache where it can and sends the rest through testPicture. That
 * asks a detector for face sizes in the small picture's pixels, which passesFaceSize scales up to
 * the editor's copy. No state is kept here: new verdicts go back to the caller to merge.
 */
#include "Pictora/Album/AlbumFaceFilter.hpp"

#include "gfx/ImageOps.hpp"
#include "vision/FaceDetector.hpp"

#include <algorithm>

namespace Pictora {

namespace {

constexpr double kEditorFitSide = 2000;
constexpr double kMinimumFeatureSize = 0.15;
// The detector finds faces of about 80 pixels: 0.15 of this side.
constexpr int kSmallestSearchedSide = 540;

} // namespace

// Landscape photos are limited by width, others by height: 4000 x 3000 gives 2000, 3000 x 4000
// gives 2000 / 4000 * 3000 = 1500. A photo within 2000 on both sides keeps its width.
double fittedEditorWidth(int pixelWidth, int pixelHeight) {
    const double w = pixelWidth, h = pixelHeight;
    if (w > kEditorFitSide && h < w)
        return kEditorFitSide / w * w;
    if (h > kEditorFitSide)
        return kEditorFitSide / h * w;
    return w;
}

bool passesFaceSize(double largestFaceWidth, double largestFaceHeight, int pixelWidth, int pixelHeight,
                    double pictureWidth, bool olderDevice) {
    if (pictureWidth <= 0)
        return false;
    // Brings picture pixels to editor pixels: for a 4000 x 3000 photo tested at 500 wide the scale
    // is 4, so a 60-pixel face counts as 240, which passes 200 but not the strict test against
    // 240.
    const double scale = fittedEditorWidth(pixelWidth, pixelHeight) / pictureWidth;
    const double threshold = olderDevice ? 240 : 200;
    return largestFaceHeight * scale > threshold || largestFaceWidth * scale > threshold;
}

AlbumFaceDetector makeAlbumFaceDetector(bool lowAccuracy) {
    return [lowAccuracy](const gfx::Image& picture) -> std::optional<std::vector<gfx::Size>> {
        const auto& stored = picture.bitmap();
        if (stored.empty())
            return std::vector<gfx::Size>{};
        vision::DetectionOptions options;
        options.minimumFaceSize = kMinimumFeatureSize;
        if (lowAccuracy)
            options.detectionSide = 480;
        // Small pictures are enlarged so the smallest wanted face is large enough for the
        // detector; larger ones are searched in their own pixels.
        std::optional<gfx::Image> enlarged;
        const int shorter = std::min(stored.width(), stored.height());
        if (shorter < kSmallestSearchedSide) {
            // A 360 x 480 picture gives f = 1.5 and is searched at 540 x 720.
            const double f = static_cast<double>(kSmallestSearchedSide) / shorter;
            const gfx::Bitmap gray = stored.layout() == gfx::PixelLayout::grey8 ? gfx::Bitmap()
                                                                                : stored.converted(gfx::PixelLayout::grey8);
            const gfx::Bitmap& pixels = gray.empty() ? stored : gray;
            enlarged.emplace(gfx::resampled(pixels, static_cast<int>(pixels.width() * f), static_cast<int>(pixels.height() * f)),
                             1, picture.orientation());
        }
        auto faces = vision::detectFaces(enlarged ? *enlarged : picture, options);
        if (!faces)
            return std::vector<gfx::Size>{};
        // Boxes are fractions of the upright picture, so multiplying by the stored sides, swapped
        // for a turned picture, gives sizes in the original pixels even when the enlarged copy was
        // searched.
        const bool swaps = gfx::swapsSides(picture.orientation());
        const double uprightWidth = swaps ? stored.height() : stored.width();
        const double uprightHeight = swaps ? stored.width() : stored.height();
        std::vector<gfx::Size> sizes;
        for (const auto& face : *faces)
            sizes.push_back({face.boundingBox.width * uprightWidth, face.boundingBox.height * uprightHeight});
        return sizes;
    };
}

std::optional<bool> testPicture(const std::optional<gfx::Image>& picture, const photos::Asset& asset,
                                const AlbumFaceDetector& detector, bool olderDevice) {
    if (!picture || picture->bitmap().empty())
        return std::nullopt;
    if (!detector)
        return false;
    auto faces = detector(*picture);
    if (!faces || faces->empty())
        return false;
    // The largest width and height may come from different faces; since passesFaceSize needs just
    // one of them over the threshold, this equals testing the faces one by one.
    double width = 0, height = 0;
    for (const auto& face : *faces) {
        width = std::max(width, face.width);
        height = std::max(height, face.height);
    }
    const double pictureWidth =
        gfx::swapsSides(picture->orientation()) ? picture->bitmap().height() : picture->bitmap().width();
    return passesFaceSize(width, height, asset.pixelWidth, asset.pixelHeight, pictureWidth, olderDevice);
}

FaceBatchRange planFaceBatch(std::size_t index, std::size_t count, std::size_t total) {
    FaceBatchRange range;
    range.start = index;
    range.end = index + count;
    range.nextIndex = range.end;
    // With batches of 30 over 100 photos, index 30 gives [30, 60); index 60 would leave 10, so it
    // gives [60, 100). A remainder of exactly 30 stays a batch of its own.
    if (total < range.end + count) {
        range.end = total;
        range.nextIndex = total;
    }
    return range;
}

std::optional<FaceBatchResult> runFaceBatch(const std::vector<photos::Asset>& assets,
                                            const std::map<std::string, bool>& cache,
                                            const FacePictureSource& picture, const AlbumFaceDetector& detector,
                                            bool olderDevice, const std::function<bool()>& stopped,
                                            const FaceConfirmation& confirmation) {
    FaceBatchResult result;
    for (const auto& asset : assets) {
        if (stopped && stopped())
            return std::nullopt;
        bool accepted = false;
        const auto key = confirmation.cachePrefix + asset.localIdentifier;
        if (auto known = cache.find(key); known != cache.end()) {
            accepted = known->second;
        } else {
            auto verdict = testPicture(picture ? picture(asset) : std::nullopt, asset, detector, olderDevice);
            // A photo without a picture is left out of the verdicts, so a later batch can test it
            // again.
            if (!verdict)
                continue;
            // The confirmation can turn a pass into a refusal but not the reverse; the recorded
            // verdict is the final answer.
            if (*verdict && confirmation.passes)
                verdict = confirmation.passes(asset);
            result.verdicts[key] = *verdict;
            accepted = *verdict;
        }
        if (accepted)
            result.accepted.push_back(asset);
    }
    return result;
}

} // namespace Pictora
