#pragma once

#include "QuorAIEditorFlow/Share/ShareEffectVM.hpp"

#include "QuorVestiroCore/Views/ResultScreenParts.hpp"
#include "QuorVestiroCore/Base/VestiroBaseVC.hpp"
#include "QuorVestiroCore/Video/QuorVideoOutPut.hpp"
#include "QuorVestiroCore/Warning/QuorWarning.hpp"

#include "core/Json.hpp"
#include "core/NotificationCenter.hpp"
#include "core/URL.hpp"
#include "gfx/Geometry.hpp"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace ui {
class Button;
class GestureRecognizer;
class ImageView;
class Label;
class PinchGestureRecognizer;
enum class ActivityType;
} // namespace ui

namespace QuorVestiroCore {
class VideoPlayerView;
}

namespace QuorAIEditorFlow {

class CustomSegmentedControl;

// The result screen of both editor roads: the result image and a before/after
// video on two tabs; save, save in 4K, share, tag copy, back and home.
class ShareEffectVC : public QuorVestiroCore::VestiroBaseVC<ShareEffectVM>,
                      public QuorVestiroCore::QuorWarningDelegate,
                      public QuorVestiroCore::ResultScreenOutlets {
public:
    ShareEffectVC();
    ~ShareEffectVC() override;
    std::string className() const override { return "ShareEffectVC"; }

    std::weak_ptr<ui::View> viewStackLine;
    std::weak_ptr<ui::ImageView> imgViewSavedIcon;
    std::weak_ptr<ui::Button> btnSave;
    std::weak_ptr<ui::Label> lblSaveTitle;
    std::weak_ptr<ui::View> viewSaveIn4K;
    std::weak_ptr<ui::Button> btnSaveIn4k;
    std::weak_ptr<ui::Label> lblSaveHD;
    std::weak_ptr<ui::Button> btnShare;
    std::weak_ptr<ui::Label> lblShareTitle;
    std::weak_ptr<ui::View> viewPreview;
    std::weak_ptr<CustomSegmentedControl> segmentControl;
    std::weak_ptr<ui::View> imageContainerView;
    std::weak_ptr<ui::ImageView> imageView;
    // Size of the result image, in points.
    double imgHeightConstraint = 0;
    double imgWidthConstraint = 0;
    std::weak_ptr<ui::ImageView> imgViewFinger;
    std::weak_ptr<ui::View> viewSwipeInfoContainer;
    std::weak_ptr<ui::View> viewSwipeInfoGradient;
    std::weak_ptr<ui::View> videoContainerView;
    std::weak_ptr<ui::ImageView> indicatorImgView;
    std::weak_ptr<QuorVestiroCore::VideoPlayerView> videoPlayerView;
    // Over the video area when the comparison video could not be made.
    std::weak_ptr<ui::View> viewVideoFailed;
    std::weak_ptr<ui::Label> lblVideoFailed;
    std::weak_ptr<ui::Button> btnVideoRetry;

    bool imageSaved = false;
    QuorVestiroCore::VideoOutputState videoState = QuorVestiroCore::VideoOutputState::start;
    std::optional<core::URL> saveUrl;
    gfx::Point gestureMiddlePoint;
    double scaleValue = 1.0;
    bool isSuperRes = false;
    bool appSettingsOppened = false;

    void setupUI();
    void setupSegmentControl();
    void setupImageSize();
    void loadResultImage();
    void createComparisonVideo();
    // The spinner while the video is made, or the failure with its retry.
    void setVideoFailed(bool failed);
    void saveToPhotos();
    void shareResult();
    std::map<std::string, core::Json> eventParams();
    void showSavedInfo();
    void logShareEvent(const std::string& platform);

    void btnBackClicked();
    void btnHomeClicked();
    void segmentSelected();
    void btnCopyClicked();
    void btnShareClicked();
    void btnSaveClicked();
    void btnSave4KTapped();
    void btnVideoRetryClicked();
    void handlePinch(ui::GestureRecognizer& recognizer);

    void firstButtonClicked(const std::optional<std::string>& warningId) override;
    bool implementsSecondButtonClicked() const override { return true; }
    void secondButtonClicked(const std::optional<std::string>&) override {}

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewDidDisappear(bool animated) override;
    void viewDidLayoutSubviews() override;
    void onStateChanged(const QuorVestiroCore::ViewState& state) override;

    // The share sheet's target as the share event names it.
    static std::string platformName(std::optional<ui::ActivityType> activity, bool completed);

private:
    std::weak_ptr<ShareEffectVC> weakSelf();
    // Whether add-only access lets a save go on; shows the warning when refused.
    bool mayAddToPhotos();
    void playIfShowingVideo();
    // Gives up on the video being made, once the screen is left.
    void stopComparisonVideo();

    core::ObserverToken activeObserver_;
    std::shared_ptr<ui::PinchGestureRecognizer> pinch_;
    unsigned videoAttempt_ = 0;
    std::weak_ptr<QuorVestiroCore::QuorVideoOutPut> videoWriter_;
    std::function<void()> startWhenShown_; // the video's start, held until the screen has arrived
    // Share was tapped on the Video tab while the video was being made: the
    // sheet opens once it is ready.
    bool shareWhenVideoReady_ = false;
};

} // namespace QuorAIEditorFlow
