/*
 * Loads the smart albums and filters the user library, batch by batch, for photos with a usable
 * face. startLoading fills the albums and resets the filter; each detectNextBatch call then plans
 * one range, and the batch's findings come back through finishBatch, which merges them into the
 * cache and the found photos. Progress is published through detectionState, after the data it
 * speaks of is in place. A generation number ties a batch to the lists it started from, and alive_
 * marks whether the model still exists for work that runs late.
 */
#include "Pictora/Album/AlbumVM.hpp"

#include "Pictora/Album/AlbumHelper.hpp"
#include "Pictora/FaceTune/ReshapeVM.hpp"
#include "Pictora/Home/DeviceModel.hpp"
#include "Pictora/Shell/GlobalKeeper.hpp"
#include "Pictora/Utilities/Images/ImageHelpers.hpp"
#include "QuorUtils/Media/PhotoGalleryHelper.hpp"
#include "ui/Screen.hpp"

namespace Pictora {

namespace {

constexpr int kFullSizeRetries = 3;
constexpr const char* kFaceCacheKey = "assetDictNew";

} // namespace

// The face cache starts as a copy of the keeper's, or empty if there is none, so new verdicts
// reach the keeper only through saveFaceCache.
AlbumVM::AlbumVM()
    : detector(makeAlbumFaceDetector(isOlderDeviceModel())),
      assetDictTemp(GlobalKeeper::shared().assetDict.value_or(std::map<std::string, bool>{})),
      counterLimit(isCompactDeviceModel() ? 15 : 30), olderDevice_(isOlderDeviceModel()) {}

AlbumVM::~AlbumVM() { *alive_ = false; }

const dispatch::DispatchQueue& AlbumVM::queue() {
    if (!queue_)
        queue_.emplace("com.assetDict.identifier");
    return *queue_;
}

void AlbumVM::startLoading() {
    std::weak_ptr<bool> alive = alive_;
    dispatch::DispatchQueue::main().async([this, alive] {
        // The flag has expired, or reads false if another owner still holds it, once the model is
        // destroyed; `this` must not be touched then.
        if (!alive.lock() || !*alive.lock())
            return;
        storeAlbums(QuorUtils::PhotoGalleryHelper::fetchNonEmptyAlbums(
            photos::AssetCollectionType::smartAlbum,
            {photos::AssetCollectionSubtype::smartAlbumUserLibrary, photos::AssetCollectionSubtype::smartAlbumSelfPortraits,
             photos::AssetCollectionSubtype::smartAlbumFavorites}));
        auto library = albums.find(0);
        restartDetection(library == albums.end()
                             ? photos::FetchResult<photos::Asset>()
                             : QuorUtils::PhotoGalleryHelper::fetchImages(library->second, 0));
        // Has to follow restartDetection, which stores an empty result; with no value at all,
        // detectNextBatch returns at once without publishing a state.
        if (library == albums.end())
            detectionFetchResults.reset();
        detectionState = DetectionState::start;
    });
}

void AlbumVM::storeAlbums(const std::vector<photos::AssetCollection>& collections) {
    for (const auto& album : collections) {
        switch (album.assetCollectionSubtype) {
        case photos::AssetCollectionSubtype::smartAlbumUserLibrary: albums[0] = album; break;
        case photos::AssetCollectionSubtype::smartAlbumSelfPortraits: albums[1] = album; break;
        case photos::AssetCollectionSubtype::smartAlbumFavorites: albums[2] = album; break;
        default: break;
        }
    }
}

void AlbumVM::fetchSelectedAlbum() {
    if (selectedAlbum)
        fetchResults = QuorUtils::PhotoGalleryHelper::fetchImages(*selectedAlbum, 0);
    else
        fetchResults.reset();
    detectionState = DetectionState::photosChanged;
}

int AlbumVM::numberOfItems() const {
    if (segmentIndex != 0)
        return fetchResults ? static_cast<int>(fetchResults->count()) : 0;
    // Limited access adds one cell that is not a photo: 12 drawn photos give 13 items.
    return static_cast<int>(resultAssetsToDraw.size()) + (isLimitedPermission ? 1 : 0);
}

void AlbumVM::fullSizeImage(int atPhotoIndex, std::function<void(std::optional<gfx::Image>)> completion) {
    const int index = isLimitedPermission ? atPhotoIndex - 1 : atPhotoIndex;
    if (!fetchResults || index < 0 || static_cast<std::size_t>(index) >= fetchResults->count()) {
        // A bad index is answered with no image, and on a later main-queue turn, so the completion
        // never runs inside this call.
        dispatch::DispatchQueue::main().async([completion] { completion(std::nullopt); });
        return;
    }
    AlbumHelper::getFullSizeImage((*fetchResults)[static_cast<std::size_t>(index)], kFullSizeRetries,
                                  std::move(completion));
}

void AlbumVM::fullSizeImageAtRecommendedIndex(int index, std::function<void(std::optional<gfx::Image>)> completion) {
    // The index counts drawn photos, not grid cells: unlike fullSizeImage, nothing is subtracted
    // here for limited access.
    if (index < 0 || static_cast<std::size_t>(index) >= resultAssetsToDraw.size()) {
        dispatch::DispatchQueue::main().async([completion] { completion(std::nullopt); });
        return;
    }
    AlbumHelper::getFullSizeImage(resultAssetsToDraw[static_cast<std::size_t>(index)], kFullSizeRetries,
                                  std::move(completion));
}

gfx::Size AlbumVM::thumbnailSize() const {
    const auto& screen = ui::Screen::main();
    // A screen 375 points wide at scale 2 gives 375 / 3 * 2 = 250 pixels a side.
    const double side = screen.bounds().size.width / 3 * screen.scale();
    return {side, side};
}

void AlbumVM::detectNextBatch(int count) {
    if (!detectionFetchResults)
        return;
    const std::size_t total = detectionFetchResults->count();
    // Limited access takes the whole library as one batch size. A negative count becomes 0 first,
    // as the cast would otherwise turn it into a huge number.
    const std::size_t size = isLimitedPermission ? total : static_cast<std::size_t>(std::max(count, 0));
    const auto range = planFaceBatch(detectingFetchIndex, size, total);
    // Moved on before the batch runs, so the next call plans from the new position even while this
    // one is still testing.
    detectingFetchIndex = range.nextIndex;
    if (range.end < range.start) {
        detectionState = DetectionState::finished;
        return;
    }
    if (range.end == range.start) {
        isWaitingForAssets = false;
        detectionState = DetectionState::finished;
        return;
    }
    ++batchesStarted_;
    startFaceBatch(detectFacesQueue, *detectionFetchResults, range, assetDictTemp,
                   {isLimitedPermission, thumbnailSize(), photos::ImageRequestResizeMode::exact, true}, detector,
                   olderDevice_, alive_, [this, generation = generation_](FaceBatchResult result) {
                       finishBatch(generation, std::move(result));
                   },
                   forReshape ? reshapeConfirmation(olderDevice_) : FaceConfirmation{});
}

FaceConfirmation AlbumVM::reshapeConfirmation(bool lowAccuracy) {
    // The very picture face tune will get of the photo.
    return {"reshape:", [lowAccuracy](const photos::Asset& asset) {
                // Runs the same steps as a real pick, in the same order. A photo that can't be
                // loaded or turned upright is not confirmed.
                auto full = AlbumHelper::getFullSizeImageAndWait(asset, 0);
                auto upright = full ? normalizedOrientation(downscaledForEditor(*full)) : std::nullopt;
                return upright && !ReshapeVM::facesIn(*upright, lowAccuracy).empty();
            }};
}

void AlbumVM::finishBatch(std::uint64_t generation, FaceBatchResult result) {
    // Found for lists that were reset since: dropped, and the new filter goes on by itself.
    if (generation != generation_)
        return;
    mergeFaceBatch(result, assetDictTemp, resultAssets);
    isWaitingForAssets = false;
    detectionState = DetectionState::resume;
}

void AlbumVM::restartDetection(photos::FetchResult<photos::Asset> library) {
    // Makes running batches stale: one started under generation 4 finds 5 in finishBatch and is
    // dropped. assetDictTemp is kept, so earlier verdicts are still passed to new batches.
    ++generation_;
    detectionFetchResults = std::move(library);
    detectingFetchIndex = 0;
    resultAssetsToDraw.clear();
    resultAssets.clear();
    isWaitingForAssets = false;
}

void AlbumVM::saveFaceCache() {
    // Blocks the caller until the cache is stored, so calling this from that same queue would
    // deadlock.
    queue().sync([this] {
        auto& keeper = GlobalKeeper::shared();
        keeper.assetDict = assetDictTemp;
        persistJSON(keeper.assetDict, kFaceCacheKey);
    });
}

std::string_view toString(AlbumVM::DetectionState state) {
    switch (state) {
    case AlbumVM::DetectionState::initial: return "initial";
    case AlbumVM::DetectionState::start: return "start";
    case AlbumVM::DetectionState::resume: return "resume";
    case AlbumVM::DetectionState::finished: return "finished";
    case AlbumVM::DetectionState::photosChanged: return "photosChanged";
    }
    return "initial";
}

} // namespace Pictora
