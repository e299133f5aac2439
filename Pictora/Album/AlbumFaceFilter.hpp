#pragma once

#include "gfx/Geometry.hpp"
#include "gfx/Image.hpp"
#include "photos/Asset.hpp"

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace Pictora {

// The on-device face test of the album grids: a photo is kept when one of its
// faces would be more than 200 pixels wide or tall (240 on older devices) in
// the 2000-pixel copy the editor receives.

// The photo's width once fitted into 2000 pixels on its longer side.
double fittedEditorWidth(int pixelWidth, int pixelHeight);
// The verdict from the largest face width and height found in a picture
// `pictureWidth` pixels wide of a photo of the given size.
bool passesFaceSize(double largestFaceWidth, double largestFaceHeight, int pixelWidth, int pixelHeight,
                    double pictureWidth, bool olderDevice);

// Face sizes in the picture's upright pixels; nothing when there is no
// detector to ask.
using AlbumFaceDetector = std::function<std::optional<std::vector<gfx::Size>>(const gfx::Image& picture)>;
// The face-rectangle detector of the vision layer with the picture's
// orientation and faces of at least 0.15 of its shorter side; a cheaper scan
// when `lowAccuracy`.
AlbumFaceDetector makeAlbumFaceDetector(bool lowAccuracy);

// The verdict for one photo: nothing when there is no usable picture (no
// cache entry then), false without a detector or a large enough face.
std::optional<bool> testPicture(const std::optional<gfx::Image>& picture, const photos::Asset& asset,
                                const AlbumFaceDetector& detector, bool olderDevice);

// One batch of the filter over positions [start, end) of a fetch result.
struct FaceBatchRange {
    std::size_t start = 0, end = 0;
    std::size_t nextIndex = 0; // the filter's index after planning
};
// Plans the batch after `index` in a list of `total` photos: a remainder
// smaller than `count` joins the last batch.
FaceBatchRange planFaceBatch(std::size_t index, std::size_t count, std::size_t total);

// What a batch found: the accepted photos in test order and the new verdicts.
struct FaceBatchResult {
    std::vector<photos::Asset> accepted;
    std::map<std::string, bool> verdicts;
};
// A second test of a photo the small picture passed, on what the next
// screen will get of it; the cache keeps its verdicts under their own keys.
struct FaceConfirmation {
    std::string cachePrefix;
    std::function<bool(const photos::Asset& asset)> passes;
};
// Asks for each photo's small picture only when the cache has no verdict.
// `stopped`, asked before each photo, ends the batch early; nothing is
// handed back then.
using FacePictureSource = std::function<std::optional<gfx::Image>(const photos::Asset& asset)>;
std::optional<FaceBatchResult> runFaceBatch(const std::vector<photos::Asset>& assets,
                                            const std::map<std::string, bool>& cache,
                                            const FacePictureSource& picture, const AlbumFaceDetector& detector,
                                            bool olderDevice, const std::function<bool()>& stopped = nullptr,
                                            const FaceConfirmation& confirmation = {});

} // namespace Pictora
