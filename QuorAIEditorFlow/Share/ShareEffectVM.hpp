#pragma once
// The result screen's view model: the storage path of a finished effect
// image, its 4K upscale by a super-resolution job polled every 3 seconds and
// downloaded, and the outcome of every save to the photo library.
//
// Main thread only: replies are moved to the main queue before they touch
// the view model, and states are published from there.

#include "QuorVestiroCore/Base/ShareResultState.hpp"
#include "QuorVestiroCore/Base/VestiroBaseVC.hpp"
#include "QuorVestiroCore/Base/VestiroBaseVM.hpp"
#include "QuorVestiroCore/Service/QuorAIService.hpp"
#include "dispatch/Timer.hpp"
#include "gfx/Image.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace QuorAIEditorFlow {

// What the editor screens hand to the result screen.
class ShareEffectVMData : public QuorVestiroCore::ViewModelData {
public:
    ShareEffectVMData(std::optional<std::string> corrId, std::optional<std::string> urlStr,
                      std::optional<std::string> effectId, std::optional<std::string> itemId, double width,
                      double height)
        : corrId(std::move(corrId)), urlStr(std::move(urlStr)), effectId(std::move(effectId)),
          itemId(std::move(itemId)), width(width), height(height) {}

    std::optional<std::string> corrId;
    std::optional<std::string> urlStr;
    std::optional<std::string> effectId;
    std::optional<std::string> itemId;
    double width = 0;
    double height = 0;
};

enum class ShareEffectError { none, superResError, downloadError };

using ShareEffectState = QuorVestiroCore::ShareResultState;

class ShareEffectVM : public QuorVestiroCore::VestiroBaseVM {
public:
    ShareEffectVM();
    ~ShareEffectVM() override;

    std::optional<std::string> corrId;
    std::optional<std::string> urlStr;
    double width = 0;
    double height = 0;
    std::optional<std::string> effectId;
    std::optional<std::string> itemId;
    ShareEffectError error = ShareEffectError::none;
    std::optional<std::string> image_path;
    std::shared_ptr<QuorVestiroCore::QuorAIService> webService;
    std::shared_ptr<dispatch::Timer> fetchTimer;
    int fetchCount = 0;
    std::optional<std::string> superResUrl;
    std::optional<std::string> lastImageId;
    double stateFetchTime = 3.0;

    static constexpr int kFetchLimit = 20;

    // Starts the 4K upscale, or downloads the finished one again. A job or a
    // download already under way is left to finish.
    virtual void startSuperResolution();
    // image_path from urlStr: what follows its last ".net/".
    virtual void prepareImagePath();
    virtual void fetchTimerHandler();
    virtual void stopFetchTimer();
    virtual void fetchSuperResolutionState();
    virtual void downloadSuperResImage();
    void startFetchTimer();

    // The completion every save is given: savedToGallery with an asset
    // identifier, galleryPermError without.
    Completion saveCompletion();

    // Whether a 4K job is being requested or polled, or its image downloaded.
    bool isBusy() const { return requesting_ || (fetchTimer && fetchTimer->isValid()) || downloading_; }

protected:
    // Whether the network can be reached; true without a reachability monitor.
    virtual bool networkReachable() const;

private:
    void publish(ShareEffectState::Kind kind, gfx::Image image = {});
    void failWith(ShareEffectError cause);

    bool requesting_ = false;
    bool downloading_ = false;
    bool fetchOutstanding_ = false;
    std::uint64_t poll_ = 0;
    QuorUtils::RequestTask requestTask_;
    QuorUtils::RequestTask fetchTask_;
};

}  // namespace QuorAIEditorFlow
