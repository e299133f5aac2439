#pragma once

#include "Pictora/Album/AlbumFaceFilter.hpp"
#include "Pictora/Shell/Base/BaseViewModel.hpp"
#include "dispatch/DispatchQueue.hpp"
#include "gfx/Image.hpp"
#include "photos/Asset.hpp"
#include "photos/Types.hpp"
#include "rx/Subjects.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Pictora {

// The album screen's model: the smart albums behind its tabs, the photos of
// the current tab, and the batched face filter of the Recommended tab with
// its face cache. Its state belongs to the main thread; batches test their
// photos on the detection queue and hand their findings back to the main
// queue, where the cache and the found photos change.
class AlbumVM : public BaseViewModel {
public:
    enum class DetectionState { initial, start, resume, finished, photosChanged };

    AlbumVM();
    ~AlbumVM() override;

    // Every assignment reaches subscribers, equal values too.
    rx::Published<DetectionState> detectionState{DetectionState::initial};
    // True shows the tab strip; false hides it.
    rx::Published<bool> albumListHidden{false};
    int segmentIndex = -1;
    AlbumFaceDetector detector;
    // Serialises the saving of the face cache.
    const dispatch::DispatchQueue& queue();
    const dispatch::DispatchQueue newFacesQueue{"faces.queue"};
    const dispatch::DispatchQueue detectFacesQueue{"faces.detection.queue"};
    bool isLimitedPermission = false;
    // The album leads to face tune: a recommended photo must also be one in
    // which face tune finds a face.
    bool forReshape = false;
    bool isWaitingForAssets = false;
    std::size_t detectingFetchIndex = 0;
    std::map<int, photos::AssetCollection> albums;
    std::optional<photos::AssetCollection> selectedAlbum;
    // The photos of the current tab.
    std::optional<photos::FetchResult<photos::Asset>> fetchResults;
    // The photos the face filter walks: the user library as it was when the
    // filter (re)started, whatever tab is shown since.
    std::optional<photos::FetchResult<photos::Asset>> detectionFetchResults;
    // The face cache: a photo's local identifier to its verdict.
    std::map<std::string, bool> assetDictTemp;
    std::vector<photos::Asset> resultAssetsToDraw;
    std::vector<photos::Asset> resultAssets;
    int counterLimit;
    photos::AuthorizationStatus authStatus = photos::AuthorizationStatus::notDetermined;

    // Loads the albums on the next main-queue turn, resets the filter and
    // publishes start.
    void startLoading();
    // 209 → tab 0, 210 → tab 1, 203 → tab 2; other albums are ignored.
    void storeAlbums(const std::vector<photos::AssetCollection>& collections);
    // The images of the selected album (nothing without one); publishes photosChanged.
    void fetchSelectedAlbum();
    int numberOfItems() const;
    // The full-size picture of a grid position (completion on the main queue).
    void fullSizeImage(int atPhotoIndex, std::function<void(std::optional<gfx::Image>)> completion);
    void fullSizeImageAtRecommendedIndex(int index, std::function<void(std::optional<gfx::Image>)> completion);
    // Plans the next batch on the main thread and tests it on the detection
    // queue; the batch ends with resume, or finished when nothing is left.
    void detectNextBatch(int count);
    // Starts the filter over from the first photo of `library`; a batch still
    // running for the old lists is discarded when it ends.
    void restartDetection(photos::FetchResult<photos::Asset> library);
    // Copies the face cache to the keeper and stores it under "assetDictNew".
    void saveFaceCache();
    // The square box of the small pictures: a third of the screen width, in pixels.
    gfx::Size thumbnailSize() const;

    // Batches started so far (for tests and logs).
    std::size_t batchesStarted() const { return batchesStarted_; }

private:
    static FaceConfirmation reshapeConfirmation(bool lowAccuracy);
    void finishBatch(std::uint64_t generation, FaceBatchResult result);
    std::optional<dispatch::DispatchQueue> queue_;
    std::uint64_t generation_ = 0;
    std::size_t batchesStarted_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    bool olderDevice_ = false;
};

std::string_view toString(AlbumVM::DetectionState state);

} // namespace Pictora
