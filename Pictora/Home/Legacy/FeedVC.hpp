/*
 * Declares the controller of a home page that is also the data source and delegate for a
 * collection view. The slider works from one item list, one selected index and one timer, with
 * flags for dragging and direction kept beside them. The AI avatar flow is reached through a
 * static set of callbacks that every instance shares. Outlets, slider state and the single steps
 * of setup are public, so code outside the class can read or change them, while page building, the
 * timer start and the observer token stay private.
 */
#pragma once

#include "Pictora/Home/Legacy/FeedSliderItem.hpp"
#include "Pictora/Home/Legacy/FeedVM.hpp"
#include "Pictora/Shell/Base/BaseButton.hpp"
#include "Pictora/Shell/Base/BaseVC.hpp"
#include "core/NotificationCenter.hpp"
#include "rx/Cancellable.hpp"
#include "ui/CollectionView.hpp"
#include "ui/Permissions.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace dispatch {
class Timer;
}
namespace ui {
// Forward declarations are enough here because the members only hold shared pointers to these
// types. Code that dereferences such a member has to include the full header itself.
class BarButtonItem;
class GradientLayer;
class ImageView;
class Label;
class LayoutConstraint;
class PageControl;
class ScrollView;
class StackView;
} // namespace ui

namespace Pictora {

class CrossPromoView;
struct CrossPromo;
class FeedAlbumVC;
class VideoPlayerView2;

// What the legacy feed asks of the AI avatar module, which is not part of
// this one; the application's wiring fills it. An empty entry does nothing.
struct FeedAIAvatarEntryPoints {
    // Calling an empty std::function throws, so a caller has to test the entry first to keep the
    // do-nothing rule. The link is taken by reference, while FeedVM keeps its two links in
    // optionals that are empty until setupAIMixDeeplinks has run, so they need a check before they
    // are unwrapped.
    std::function<void(const QuorVestiroCore::VestiroDeeplink&, const std::shared_ptr<ui::ViewController>& from)>
        start;
    // The path of a kept job still being created; nothing when there is none.
    std::function<std::optional<std::string>()> findCreatingResult;
    // Polls the creating job; `ready` may be called from any thread.
    std::function<void(const std::string& operationType, std::function<void(bool ready)> ready)> startPolling;
};

// The older home screen: feature cards, a card slider, two AI-mix banners, a
// cross promotion and the embedded photo strip with camera and album buttons.
// It also runs the start-up tasks a home screen owns. Main thread.
class FeedVC : public BaseVC<FeedVM>, public ui::CollectionViewDataSource, public ui::CollectionViewDelegate {
public:
    // The set is static and replaced as a whole: an entry left out of the new value becomes empty
    // and does not keep its former callback.
    static void setAIAvatarEntryPoints(FeedAIAvatarEntryPoints entryPoints);
    // Returns a copy, so changing the result does not alter the stored callbacks. To change one
    // entry, copy the set, edit it and hand it back through the setter.
    static FeedAIAvatarEntryPoints aiAvatarEntryPoints();

    FeedVC();
    ~FeedVC() override;
    std::string className() const override { return "FeedVC"; }

    // Outlets.
    std::shared_ptr<ui::View> topLineView;
    // The outlets are plain shared pointers and start out null, so code that can run before the
    // page is built must not dereference them.
    std::shared_ptr<ui::ScrollView> mainScrollView;
    std::shared_ptr<ui::CollectionView> feedCollectionView;
    std::shared_ptr<ui::View> albumContainer;
    std::shared_ptr<ui::View> buttonsView;
    std::shared_ptr<ui::PageControl> pageControl;
    std::shared_ptr<BaseButton> cameraBtn;
    std::shared_ptr<BaseButton> albumBtn;
    std::shared_ptr<ui::View> faceBtnView;
    std::shared_ptr<ui::View> cartoonBtnView;
    std::shared_ptr<ui::View> reshapeBtnView;
    std::shared_ptr<ui::ScrollView> topFeaturesScrollView;
    std::shared_ptr<ui::StackView> topFeaturesStackView;
    std::shared_ptr<ui::View> gradientBottomContainer;
    std::shared_ptr<ui::View> buttonContainer;
    std::shared_ptr<BaseButton> cameraBtn2;
    std::shared_ptr<BaseButton> albumBtn2;
    std::shared_ptr<ui::View> bottomButtonContainer;
    std::shared_ptr<ui::LayoutConstraint> albumRatioConstraint;
    std::shared_ptr<ui::View> albumStackContainer;
    std::shared_ptr<ui::Label> selectFeatureLbl;
    std::shared_ptr<ui::Label> quickAccessLbl;
    std::shared_ptr<ui::Label> topFeaturesLbl;
    std::shared_ptr<ui::View> selectFeatureContainer;
    std::shared_ptr<BaseButton> faceBtn;
    std::shared_ptr<BaseButton> cartoonBtn;
    std::shared_ptr<BaseButton> reshapeBtn;
    std::shared_ptr<CrossPromoView> crossPromoView;
    std::shared_ptr<ui::View> viewAimix;
    std::shared_ptr<ui::ImageView> imgAiMix;
    std::shared_ptr<ui::View> viewAimixBottomGradient;
    std::shared_ptr<ui::Label> lblAiMixTitle;
    std::shared_ptr<ui::Label> lblAiMixSubtitle;
    std::shared_ptr<ui::Button> btnTryAvatar;
    std::shared_ptr<ui::View> viewAiMixVideo;
    std::shared_ptr<VideoPlayerView2> aiMixVideoPlayer;
    std::shared_ptr<ui::View> viewAiMixVideoBottomGradient;
    std::shared_ptr<ui::Label> lblAiMixVideoTitle;
    std::shared_ptr<ui::Label> lblAiMixVideoSubtitle;
    std::shared_ptr<ui::Button> btnTryAiMixVideo;

    // State.
    bool shouldOpenPhotosFromShareVC = false;
    bool checkResultTimerStarted = false;
    std::shared_ptr<ui::GradientLayer> bottomGradientLayer;
    std::shared_ptr<FeedAlbumVC> feedAlbumVC;
    // Starts empty while the selected index starts at 0, so that index points at no item until the
    // list is filled. Check the size before indexing, also after a refill that may have shortened
    // the list.
    std::vector<FeedSliderItem> colletionItems;
    int selectedCarouselIndex = 0;
    bool carouselSet = false;
    std::shared_ptr<dispatch::Timer> carouselTimer;
    bool isSliderDragged = false;
    bool carouselReversed = false;
    // Has no default value, unlike the flags around it, so a constructor must set it before it is
    // read.
    bool isSmall;
    bool lastCheckIsCreating = false;
    // Returns a reference to a shared pointer, not a copy. Copy the pointer if it has to outlive
    // the controller.
    const std::shared_ptr<ui::BarButtonItem>& settingsBtn();
    const std::shared_ptr<ui::BarButtonItem>& historyBtn();
    std::vector<rx::AnyCancellable> disposeBag;

    // Lifecycle.
    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewDidLayoutSubviews() override;

    // Actions.
    void bottomActionTapped(const std::shared_ptr<ui::View>& sender);
    void navBarSettingsTapped();
    void navBarHistoryTapped();
    void myFutureBabyCardTapped();
    void aiMixVideoCardTapped();
    void checkDeeplink();
    void presentationControllerWillDismiss();

    // Page.
    void setupUI();
    void finishSetup();
    void setupAIMixVideo();
    void updateAlbumLayout();
    void styleFeatureCards();
    void applyTheme();
    void updateBottomGradient();
    void embedFeedAlbum();
    void openFeatureCard(const std::string& cardId);
    void openReshapeCard();
    void openAlbum(bool forReshape);
    void handleBottomAction(const std::shared_ptr<ui::View>& sender);
    void presentSettings();
    void showDashboard();
    void openAIMix();
    void openAIMixVideo();
    // CrossPromo is only forward declared here. Returning it by value is fine in a declaration,
    // but a caller needs its full definition.
    CrossPromo currentCrossPromo();

    // Slider.
    void setupSlider();
    void fillSliderItems();
    void timeIsUpMethod();
    void showNextSliderCard();
    void openSliderCard(const FeedSliderDeeplinkParameters& params);
    // Takes the item by value, so the caller's copy stays untouched and the parameter stays valid
    // even if the slider list is refilled meanwhile.
    void openSliderCardForReshape(FeedSliderItem item);

    // Start-up tasks.
    void presentOnboarding();
    // A readiness answer that comes through the polling entry may arrive on another thread, so it
    // has to be moved to the main thread before page state is touched.
    void checkCreatingAIResult();
    void requestTrackingPermission();
    void requestTrackingAuthorization(std::function<void()> then);
    // Receives the status as an argument along with the continuation, so the start-up step waiting
    // in `then` goes ahead only if each path through here passes it on or calls it.
    void handleTrackingAuthorization(ui::AuthorizationStatus status, bool wasAsked, std::function<void()> then);
    void handlePendingDeeplink();
    void openEditor(const gfx::Image& sharedImage);
    void showHistoryDot();

    // Collection view and scrolling.
    int numberOfItems(ui::CollectionView&, int section) override;
    std::shared_ptr<ui::CollectionViewCell> cellForItem(ui::CollectionView&, const ui::IndexPath& indexPath) override;
    std::optional<gfx::Size> sizeForItem(ui::CollectionView&, const ui::IndexPath&) override;
    void didSelectItem(ui::CollectionView&, const ui::IndexPath& indexPath) override;
    // The page owns more than one scroll view, so the argument is what tells which of them moved.
    void scrollViewDidScroll(ui::ScrollView& scrollView) override;
    void scrollViewWillBeginDragging(ui::ScrollView& scrollView) override;
    // The target offset is a mutable reference: writing to it changes where the scroll comes to
    // rest, whereas the velocity is only a copy.
    void scrollViewWillEndDragging(ui::ScrollView& scrollView, gfx::Point velocity,
                                   gfx::Point& targetContentOffset) override;

    // The button inside the history item.
    const std::shared_ptr<BaseButton>& historyButton() {
        (void)historyBtn();
        // The history item is asked for first and its result dropped, so whatever that accessor
        // sets up is in place before the button is read.
        return historyButton_;
    }
    bool isObservingDidBecomeActive() const { return static_cast<bool>(didBecomeActiveToken_); }
    // Counts everything in the bag. A cancellable added for another purpose would raise this
    // number too.
    std::size_t sharedImageSubscriptions() const { return disposeBag.size(); }

private:
    // For callbacks that may outlive the page: a weak pointer does not keep the controller alive,
    // so lock it and stop when the result is null.
    std::weak_ptr<FeedVC> weakSelf();
    void buildPage();
    void applyBottomAreaRule(double offsetY);
    void startCarouselTimer();
    void setHistoryImage(const std::string& name);
    void pushAlbum(bool forReshape);
    void presentPendingOnboarding();

    std::shared_ptr<ui::BarButtonItem> settingsBtn_;
    std::shared_ptr<ui::BarButtonItem> historyBtn_;
    std::shared_ptr<BaseButton> historyButton_;
    std::shared_ptr<ui::GradientLayer> faceCardGradient_;
    std::shared_ptr<ui::GradientLayer> reshapeCardGradient_;
    std::shared_ptr<ui::View> pageView_;
    std::shared_ptr<ui::StackView> pageStack_;
    std::shared_ptr<ui::ViewController> pendingOnboarding_;
    core::ObserverToken didBecomeActiveToken_;
    bool sharedImageSubscribed_ = false;
    bool firstLayoutDone_ = false;
};

// The storyboard "FeedVC": the legacy feed and its photo strip.
void registerFeedStoryboard();
// Counterpart of registerFeedStoryboard, taking the "FeedVC" storyboard away again.
void unregisterFeedStoryboard();

} // namespace Pictora
