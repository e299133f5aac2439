#pragma once
// One finished video of an AI job, looping in a portrait 3:4 box: save, share,
// copy the feature's tag, pause and resume by a tap, back and home.

#include "QuorAITrainedFlow/results/video/ShareVideoVM.hpp"

#include "QuorVestiroCore/Views/ResultScreenParts.hpp"
#include "QuorVestiroCore/Base/VestiroBaseVC.hpp"
#include "QuorVestiroCore/Warning/QuorWarning.hpp"

#include "core/Json.hpp"
#include "core/NotificationCenter.hpp"
#include "gfx/Geometry.hpp"
#include "media/AudioSession.hpp"

#include <map>
#include <memory>
#include <optional>
#include <string>

namespace ui {
class Button;
class ImageView;
class Label;
class TapGestureRecognizer;
enum class ActivityType;
} // namespace ui

namespace QuorVestiroCore {
class VideoPlayerView;
}

namespace QuorAITrainedFlow {

class ShareVideoVC : public QuorVestiroCore::VestiroBaseVC<ShareVideoVM>,
                     public QuorVestiroCore::QuorWarningDelegate,
                     public QuorVestiroCore::ResultScreenOutlets {
public:
    ShareVideoVC();
    ~ShareVideoVC() override;
    std::string className() const override { return "ShareVideoVC"; }

    std::weak_ptr<ui::ImageView> imgViewSavedIcon;
    std::weak_ptr<ui::Button> btnSave;
    std::weak_ptr<ui::Label> lblSaveTitle;
    std::weak_ptr<ui::Button> btnShare;
    std::weak_ptr<ui::Label> lblShareTitle;
    std::weak_ptr<ui::View> viewPreview;
    std::weak_ptr<ui::View> videoContainerView;
    std::weak_ptr<ui::ImageView> indicatorImgView;
    std::weak_ptr<QuorVestiroCore::VideoPlayerView> videoPlayerView;
    std::weak_ptr<ui::ImageView> imgViewPlayIcon;
    // The video box, in points.
    double videoViewWidthConstraint = 0;
    double videoViewHeightConstraint = 0;
    std::weak_ptr<ui::View> viewTapInfoContainer;
    std::weak_ptr<ui::View> viewTapInfoGradient;
    // Over the box when the clip could not be downloaded: why, and Try Again.
    std::weak_ptr<ui::View> viewVideoFailed;
    std::weak_ptr<ui::Label> lblVideoFailed;
    std::weak_ptr<ui::Button> btnVideoRetry;

    // The warning of a clip that could not be downloaded.
    static constexpr const char* kDownloadFailedWarningId = "videoDownloadFailed";

    bool imageSaved = false;
    bool videoPaused = false;
    media::AudioSession::Observation outputVolumeObserve;
    media::AudioSession& audioSession = media::AudioSession::sharedInstance();

    // The portrait 3:4 box on a screen of that size with those safe insets:
    // the width less 32 points, shrunk to the height left by 276 points.
    static gfx::Size videoBoxSize(gfx::Size screen, double safeTop, double safeBottom);

    void btnBackClicked();
    void btnHomeClicked();
    void btnCopyClicked();
    void btnShareClicked();
    void btnSaveClicked();
    void handleTap();
    void btnVideoRetryClicked();

    void setupUI();
    void setupVideoSize();
    void startPlayer();
    // Downloads the clip and plays it; the spinner turns until it plays, and
    // a failed download stops it and offers Try Again.
    void loadVideo();
    void setSpinnerTurning(bool turning);
    // Save, Share and the tap hint belong to a clip: they wait for one.
    void setClipThere(bool there);
    void setVideoFailed(bool failed);
    std::map<std::string, core::Json> eventParams() const;
    // The share sheet's target as the share event names it.
    static std::string platformName(std::optional<ui::ActivityType> activity, bool completed);

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewDidLayoutSubviews() override;
    void onStateChanged(const QuorVestiroCore::ViewState& state) override;

    void firstButtonClicked(const std::optional<std::string>& warningId) override;
    bool implementsSecondButtonClicked() const override { return true; }
    void secondButtonClicked(const std::optional<std::string>&) override {}

private:
    std::weak_ptr<ShareVideoVC> weakSelf();
    void saveDownloadedVideo();

    core::ObserverToken activeObserver_;
    std::shared_ptr<ui::TapGestureRecognizer> tap_;
};

// The result video's scene ("Share"/"ShareVideoVC").
void registerShareVideoScene();

} // namespace QuorAITrainedFlow
