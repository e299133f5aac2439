#include "Pictora/Album/FeedAlbumViewModel.hpp"

#include "Pictora/Album/AlbumHelper.hpp"
#include "Pictora/Home/DeviceModel.hpp"
#include "Pictora/Shell/GlobalKeeper.hpp"
#include "ui/Screen.hpp"

namespace Pictora {

FeedAlbumViewModel::FeedAlbumViewModel()
    : assetDictTemp(GlobalKeeper::shared().assetDict.value_or(std::map<std::string, bool>{})),
      detector(makeAlbumFaceDetector(isOlderDeviceModel())), olderDevice_(isOlderDeviceModel()) {}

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
    const double side = (screen.bounds().size.width - 15) / 4 * screen.scale();
    return {side, side};
}

void FeedAlbumViewModel::restartDetection() {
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
    const auto range =
        planFaceBatch(detectingFetchIndex, static_cast<std::size_t>(std::max(count, 0)), fetchResults->count());
    detectingFetchIndex = range.nextIndex;
    if (range.end <= range.start) {
        if (range.end == range.start)
            isWaitingForAssets = false;
        report(FeedAlbumViewState(FeedAlbumViewState::Kind::faceDetectionFinished));
        return;
    }
    std::vector<photos::Asset> assets(fetchResults->begin() + static_cast<std::ptrdiff_t>(range.start),
                                      fetchResults->begin() + static_cast<std::ptrdiff_t>(range.end));
    std::map<std::string, bool> known;
    for (const auto& asset : assets)
        if (auto it = assetDictTemp.find(asset.localIdentifier); it != assetDictTemp.end())
            known.insert(*it);
    const bool asData = isLimitedPermission;
    const auto box = thumbnailSize();
    FacePictureSource picture = [asData, box](const photos::Asset& asset) {
        std::optional<gfx::Image> delivered;
        requestImage(asset, asData, true, photos::ImageRequestResizeMode::fast,
                     photos::ImageRequestDeliveryMode::fastFormat, photos::ContentMode::aspectFill, false, box,
                     [&](gfx::Image image) { delivered = std::move(image); });
        return delivered;
    };
    std::weak_ptr<bool> alive = alive_;
    detectFacesQueue_.async([this, alive, generation = generation_, assets = std::move(assets),
                             known = std::move(known), picture, detector = detector, older = olderDevice_] {
        auto result = runFaceBatch(assets, known, picture, detector, older);
        dispatch::DispatchQueue::main().async([this, alive, generation, result = std::move(result)]() mutable {
            if (auto flag = alive.lock(); flag && *flag)
                finishBatch(generation, std::move(result));
        });
    });
}

void FeedAlbumViewModel::finishBatch(std::uint64_t generation, FaceBatchResult result) {
    if (generation != generation_)
        return;
    for (auto& [id, verdict] : result.verdicts)
        assetDictTemp[id] = verdict;
    resultAssets.insert(resultAssets.end(), result.accepted.begin(), result.accepted.end());
    isWaitingForAssets = false;
    report(FeedAlbumViewState(FeedAlbumViewState::Kind::faceDetectionCompleted));
}

void FeedAlbumViewModel::saveFaceCache() {
    queue().sync([this] {
        auto& keeper = GlobalKeeper::shared();
        keeper.assetDict = assetDictTemp;
        persistJSON(keeper.assetDict, "assetDictNew");
    });
}

} // namespace Pictora
