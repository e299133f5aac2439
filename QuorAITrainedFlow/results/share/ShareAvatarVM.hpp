#pragma once
// The picture pager's view model: the finished job and its pictures, saves to
// the photo library (stickers through a PNG file) and the 4K save: a
// super-resolution job polled every 3 seconds, 20 polls at most, whose
// picture is loaded and published for the screen to save.
//
// Service replies are moved to the main queue before they touch the model;
// save outcomes are published from the photo library's completion.

#include "QuorAITrainedFlow/results/ResultsHandover.hpp"

#include "QuorVestiroCore/Base/ShareResultState.hpp"
#include "QuorVestiroCore/Base/VestiroBaseVM.hpp"
#include "QuorVestiroCore/Service/QuorAIService.hpp"
#include "dispatch/Timer.hpp"
#include "gfx/Image.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace QuorAITrainedFlow {

enum class ShareAvatarError { none, superResError, downloadError };

using ShareAvatarState = QuorVestiroCore::ShareResultState;

class ShareAvatarVM : public QuorVestiroCore::VestiroBaseVM {
public:
    ShareAvatarVM();
    ~ShareAvatarVM() override;

    std::shared_ptr<AIVestiroResult> result;
    std::optional<std::string> corrId;
    // The centred picture; the screen keeps it in step with the pager.
    int index = 0;
    std::optional<std::vector<std::shared_ptr<ShareAvatarUrlItem>>> items;
    ShareAvatarError error = ShareAvatarError::none;
    std::optional<std::string> image_path;
    std::shared_ptr<QuorVestiroCore::QuorAIService> webService;
    std::shared_ptr<dispatch::Timer> fetchTimer;
    int fetchCount = 0;
    std::optional<std::string> lastImageId;
    double stateFetchTime = 3.0;

    static constexpr int kFetchLimit = 20;

    // One picture into the library; savedToGallery or galleryPermError.
    void saveImage(const gfx::Image& image);
    // The 4K picture of items[index]: loaded again when its address is known,
    // else a new super-resolution job.
    void startSuperResolution();

    void updateImagePath();
    void startFetchTimer();
    void fetchTimerHandler();
    void fetchTick();
    void fetchSuperResState();
    void stopFetchTimer();
    void loadImage(const std::optional<std::string>& urlString);

    // Whether a sticker job's pictures go through a PNG file.
    bool isStickerJob() const;

protected:
    // True without a reachability monitor.
    virtual bool networkReachable() const;

private:
    void publish(ShareAvatarState::Kind kind, gfx::Image image = {});
    void failWith(ShareAvatarError cause);
    std::weak_ptr<ShareAvatarVM> weakSelf();

    // Bumped whenever polling starts or stops, so late replies of an ended
    // poll are dropped.
    std::uint64_t poll_ = 0;
    // The picture the running 4K job was asked for.
    std::weak_ptr<ShareAvatarUrlItem> superResItem_;
    QuorUtils::RequestTask requestTask_;
    QuorUtils::RequestTask fetchTask_;
};

} // namespace QuorAITrainedFlow
