#pragma once
// The creating screen, last of every avatar flow: the photos' upload as
// "n of N" on a ring, then the job being created with the minutes left, a
// notification prompt, the job's status asked once a minute while the
// application is active, and the hand-over to the packs or the video screen.

#include "QuorAITrainedFlow/results/ResultsHandover.hpp"
#include "QuorAITrainedFlow/upload/UploadPhotoVM.hpp"
#include "QuorVestiroCore/Base/VestiroBaseVC.hpp"
#include "QuorVestiroCore/Warning/QuorWarning.hpp"

#include "core/NotificationCenter.hpp"
#include "ui/Permissions.hpp"

#include <memory>
#include <optional>
#include <string>

namespace dispatch {
class Timer;
}
namespace ui {
class ActivityIndicatorView;
class Button;
class ImageView;
class Label;
class ShapeLayer;
class StackView;
} // namespace ui

namespace QuorAITrainedFlow {

class UploadPhotoVC : public QuorVestiroCore::VestiroBaseVC<UploadPhotoVM>, public QuorVestiroCore::QuorWarningDelegate {
public:
    UploadPhotoVC();
    ~UploadPhotoVC() override;
    std::string className() const override { return "UploadPhotoVC"; }

    std::weak_ptr<ui::Button> leftBarButton;
    // Width of the hide button, in points.
    double hideBtnWidthConstraint = 0;
    std::weak_ptr<ui::Label> lblTitle;
    std::weak_ptr<ui::Label> lblCreatingTitle;
    std::weak_ptr<ui::Label> lblCreatingInfo;
    std::weak_ptr<ui::Label> lblUploadingInfo;
    std::weak_ptr<ui::View> progressView;
    std::weak_ptr<ui::StackView> stackProgress;
    std::weak_ptr<ui::Label> lblProgressDesc;
    std::weak_ptr<ui::Label> lblProgressBottomText;
    std::weak_ptr<ui::ActivityIndicatorView> creatingIndicator;
    // The notification hint with the notify or the hide button below it.
    std::weak_ptr<ui::View> stackViewButtons;
    std::weak_ptr<ui::Button> btnHide;
    std::weak_ptr<ui::ImageView> imgViewMiniBell;
    std::weak_ptr<ui::Label> lblNotify;
    std::weak_ptr<ui::Button> btnNotify;

    std::shared_ptr<ui::ShapeLayer> progressLayer;
    std::shared_ptr<dispatch::Timer> timerForCreation;
    bool appSettingsOppened = false;

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidDisappear(bool animated) override;
    void viewDidLayoutSubviews() override;
    void onStateChanged(const QuorVestiroCore::ViewState& state) override;

    void becameActive();
    void didEnterBackground();
    void timerCreationHandler();
    void btnNotifyTapped();
    void btnHideTapped();

    void firstButtonClicked(const std::optional<std::string>& warningId) override;
    bool implementsSecondButtonClicked() const override { return true; }
    void secondButtonClicked(const std::optional<std::string>& warningId) override;

    virtual void setupUI();
    virtual void setupProgressRing();
    virtual void drawProgress(double progress);
    virtual void showUploadProgress(int sentCount);
    virtual void showCreatingProgress(double progress);
    virtual void showCreating();
    virtual void updateTimeLeft();
    virtual void openResults();
    virtual void openShareVideo(const std::string& urlStr);
    virtual void openPacks();
    virtual void showNotificationWarning();
    virtual void leaveScreen();
    // Asks for the notification settings; the area changes on the main queue.
    virtual void applyNotificationSettings();
    // The notification area for an authorization.
    void showNotificationArea(ui::NotificationAuthorizationStatus status);

    // The ring's centre and radius for a screen `width` points wide.
    static gfx::Point ringCenter(double width);
    static double ringRadius(double width);
    // "%1$s of %2$s", "%1$s min": every placeholder replaced by its number.
    static std::string fill(std::string text, int first, std::optional<int> second = std::nullopt);

private:
    std::weak_ptr<UploadPhotoVC> weakSelf();
    void onMain(std::function<void(UploadPhotoVC&)> work);
    void stopTimer();
    // A job's first minute: asked about a few times more, since a platform
    // that finishes quickly would otherwise keep its pack from the user for a minute.
    void scheduleEarlyCheck();
    void present(QuorVestiroCore::QuorWarning warning);
    void popToRoot();
    // The status check of the current path.
    void checkStatus();
    void removeSelectorObservers();
    // A new job of the feature from its first step, on the screen under the flow.
    void startOver();

    // The job's results are handed over once, whoever got them.
    bool handedOver_ = false;
    // The job ended without results: Try Again starts the feature over.
    bool startOverOnRetry_ = false;
    // Gone from view since its timer was stopped; shown again, it follows its job anew.
    bool disappeared_ = false;
    std::shared_ptr<dispatch::Timer> earlyCheck_;
    core::ObserverToken storeObserver_;
    core::ObserverToken settingsReturnObserver_;
    core::ObserverToken activeObserver_;
    core::ObserverToken backgroundObserver_;
};

// The creating screen's scene, "Avatar"/"UploadPhotoVC".
void registerUploadScenes();

} // namespace QuorAITrainedFlow
