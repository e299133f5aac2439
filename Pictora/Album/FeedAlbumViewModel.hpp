#pragma once

#include "Pictora/Album/AlbumFaceFilter.hpp"
#include "Pictora/Shell/Base/BaseViewModel.hpp"
#include "dispatch/DispatchQueue.hpp"
#include "photos/Asset.hpp"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Pictora {

// What the legacy strip's filter tells its screen.
class FeedAlbumViewState : public ViewState {
public:
    enum class Kind { faceDetectionCompleted, faceDetectionFinished };
    explicit FeedAlbumViewState(Kind kind) : kind(kind) {}
    Kind kind;
};

// The legacy strip's model: the same batched face filter as the album's over
// every image of the library, with its own batch sizes and small pictures.
// Its state belongs to the main thread; batches test on the detection queue.
class FeedAlbumViewModel : public BaseViewModel {
public:
    FeedAlbumViewModel();
    ~FeedAlbumViewModel() override;

    bool isWaitingForAssets = false;
    std::size_t detectingFetchIndex = 0;
    bool isLimitedPermission = false;
    const dispatch::DispatchQueue& queue();
    std::map<std::string, bool> assetDictTemp;
    std::vector<photos::Asset> resultAssetsToDraw;
    std::vector<photos::Asset> resultAssets;
    std::optional<photos::FetchResult<photos::Asset>> fetchResults;
    AlbumFaceDetector detector;

    // 5 on compact models, else 30 on older ones, else 12.
    int batchSize() const;
    // Starts over from the first photo; the first batch follows on the main queue.
    void restartDetection();
    void detectNextBatch(int count);
    void saveFaceCache();
    // (screen width − 15) / 4 in pixels, square.
    gfx::Size thumbnailSize() const;

private:
    void finishBatch(std::uint64_t generation, FaceBatchResult result);
    std::optional<dispatch::DispatchQueue> queue_;
    const dispatch::DispatchQueue detectFacesQueue_{"faces.detection.queue"};
    std::uint64_t generation_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    bool olderDevice_ = false;
};

} // namespace Pictora
