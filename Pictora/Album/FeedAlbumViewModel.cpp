/*
 * Filters the fetched photos by face, one batch at a time. restartDetection clears the progress
 * and queues the first batch; detectNextBatch plans a range, advances the index and hands the
 * photos to the detection queue; finishBatch merges the outcome and reports it. finishBatch starts
 * no further batch, so going on takes another detectNextBatch call.
 */
#include "Pictora/Album/FeedAlbumViewModel.hpp"

#include "Pictora/Album/AlbumHelper.hpp"
#include "Pictora/Home/DeviceModel.hpp"
#include "Pictora/Shell/GlobalKeeper.hpp"
#include "ui/Screen.hpp"

namespace Pictora {

FeedAlbumViewModel::FeedAlbumViewModel()
    : assetDictTemp(GlobalKeeper::shared().assetDict.value_or(std::map<std::string, bool>{})),
      detector(makeAlbumFaceDetector(isOlderDeviceModel())), olderDevice_(isOlderDeviceModel()) {}

// The first batch queued by restartDetection captures a bare this and checks this flag before
// using it.
FeedAlbumViewModel::~FeedAlbumViewModel() { *alive_ = false; }

const dispatch::DispatchQueue& FeedAlbumViewModel::queue() {
    if (!queue_)
        queue_.emplace("com.assetDict.identifier");
    return *queue_;
}

int FeedAlbumViewModel::batchSize() const {
    if (isCompactDeviceModel())
        return 5;
    return isOlderDeviceModel() ? 30 : 12;
}

gfx::Size FeedAlbumViewModel::thumbnailSize() const {
    const auto& screen = ui::Screen::main();
    // A screen 390 points wide at scale 3 gives (390 - 15) / 4 * 3 = 281.25 pixels a side.
    const double side = (screen.bounds().size.width - 15) / 4 * screen.scale();
    return {side, side};
}

void FeedAlbumViewModel::restartDetection() {
    // A batch still running carries the old number, so finishBatch drops its result instead of
    // mixing it into the cleared lists.
    ++generation_;
    detectingFetchIndex = 0;
    resultAssetsToDraw.clear();
    resultAssets.clear();
    isWaitingForAssets = false;
    std::weak_ptr<bool> alive = alive_;
    dispatch::DispatchQueue::main().async([this, alive] {
        if (auto flag = alive.lock(); flag && *flag)
            detectNextBatch(batchSize());
    });
}

void FeedAlbumViewModel::detectNextBatch(int count) {
    if (!fetchResults)
        return;
    // A negative count becomes 0 before the cast, which would otherwise wrap it to a huge unsigned
    // number.
    const auto range =
        planFaceBatch(detectingFetchIndex, static_cast<std::size_t>(std::max(count, 0)), fetchResults->count());
    detectingFetchIndex = range.nextIndex;
    if (range.end <= range.start) {
        if (range.end == range.start)
            isWaitingForAssets = false;
        report(FeedAlbumViewState(FeedAlbumViewState::Kind::faceDetectionFinished));
        return;
    }
    startFaceBatch(detectFacesQueue_, *fetchResults, range, assetDictTemp,
                   {isLimitedPermission, thumbnailSize(), photos::ImageRequestResizeMode::fast, false}, detector,
                   olderDevice_, alive_, [this, generation = generation_](FaceBatchResult result) {
                       finishBatch(generation, std::move(result));
                   });
}

void FeedAlbumViewModel::finishBatch(std::uint64_t generation, FaceBatchResult result) {
    if (generation != generation_)
        return;
    mergeFaceBatch(result, assetDictTemp, resultAssets);
    isWaitingForAssets = false;
    report(FeedAlbumViewState(FeedAlbumViewState::Kind::faceDetectionCompleted));
}

void FeedAlbumViewModel::saveFaceCache() {
    queue().sync([this] {
        auto& keeper = GlobalKeeper::shared();
        // The constructor starts from this dictionary, so a later model begins with the answers
        // saved here.
        keeper.assetDict = assetDictTemp;
        persistJSON(keeper.assetDict, "assetDictNew");
    });
}

} // namespace Pictora
