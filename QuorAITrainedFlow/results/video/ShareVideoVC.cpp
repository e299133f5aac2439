/*
 * Shows a finished video clip with its tag and lets the user play, save, share or leave.
 * viewDidLoad copies the handed-over record into the view model, prepares the views and registers
 * observers; each viewWillAppear then calls loadVideo, which downloads the clip and passes it to
 * startPlayer. Saves and failures come back from the model as states in onStateChanged, which
 * shows banners or warnings and can lead back to loadVideo through Try Again. The views are held
 * weakly, so methods lock them before use, and videoPaused decides what a tap or a return to the
 * app does.
 */
#include "QuorAITrainedFlow/results/video/ShareVideoVC.hpp"
#include "QuorAITrainedFlow/results/ModuleArt.hpp"

#include "QuorAITrainedFlow/flow/FlowScreenParts.hpp"
#include "QuorAITrainedFlow/flow/FaceSwapKeeper.hpp"
#include "QuorAITrainedFlow/results/ResultsHandover.hpp"

#include "QuorVestiroCore/Core/CoreResources.hpp"
#include "QuorVestiroCore/Core/QuorVestiroCore.hpp"
#include "QuorVestiroCore/Keepers/VestiroEventsKeeper.hpp"
#include "QuorVestiroCore/Keepers/VestiroSessionKeeper.hpp"
#include "QuorVestiroCore/UI/CoreUIExtensions.hpp"
#include "QuorVestiroCore/Views/ProgressOverlay.hpp"
#include "QuorVestiroCore/Views/ResultScreenParts.hpp"
#include "QuorVestiroCore/Views/VideoPlayerView.hpp"

#include "core/URL.hpp"
#include "dispatch/DispatchQueue.hpp"
#include "ui/AlertController.hpp"
#include "ui/Application.hpp"
#include "ui/GestureRecognizer.hpp"
#include "ui/NavigationController.hpp"
#include "ui/Presentation.hpp"
#include "ui/Resources.hpp"
#include "ui/Screen.hpp"
#include "ui/Storyboard.hpp"
#include "ui/Window.hpp"
#include "ui/controls/Button.hpp"
#include "ui/controls/ImageView.hpp"
#include "ui/controls/Label.hpp"

namespace QuorAITrainedFlow {

using namespace QuorVestiroCore;

namespace {

constexpr const char* kOpenSettingsURLString = "app-settings:";

} // namespace

void registerShareVideoScene() {
    ui::Storyboard::registerScene(kShareStoryboard, kShareVideoScene, [] { return std::make_shared<ShareVideoVC>(); });
}

ShareVideoVC::ShareVideoVC() = default;

// An unset token means viewDidLoad never registered the observer, so there is nothing to remove.
ShareVideoVC::~ShareVideoVC() {
    if (activeObserver_ != core::ObserverToken())
        core::NotificationCenter::defaultCenter().removeObserver(activeObserver_);
}

std::weak_ptr<ShareVideoVC> ShareVideoVC::weakSelf() {
    return std::static_pointer_cast<ShareVideoVC>(sharedController());
}

// Fits a 3:4 box into the space left after the safe areas, 276 points of height for the other rows
// and 32 of width. A 375 by 667 screen with a top inset of 20 leaves H = 371 against H0 = 457.3,
// so the width shrinks to 343 * 371 / 457.3 = 278.25. At 390 by 844 with insets 47 and 34, H = 487
// exceeds H0 = 477.3 and the box is 358 by 477.3.
gfx::Size ShareVideoVC::videoBoxSize(gfx::Size screen, double safeTop, double safeBottom) {
    const double H = screen.height - safeTop - safeBottom - 276;
    const double W0 = screen.width - 32;
    const double H0 = W0 * 4 / 3;
    if (H < H0)
        return {W0 * H / H0, H};
    return {W0, H0};
}

void ShareVideoVC::loadView() {
    auto root = ui::View::make();
    const auto weak = weakSelf();
    // Turns a member function into a button action bound to the weak handle, so the view tree does
    // not own its controller.
    auto on = [weak](void (ShareVideoVC::*action)()) { return weakAction(weak, action); };
    const auto bar = makeResultNavBar(on(&ShareVideoVC::btnBackClicked), on(&ShareVideoVC::btnHomeClicked));
    const auto& [back, title, home] = bar;
    title->setText(coreLocalized("Result"));

    auto preview = ui::View::make();
    preview->setAccessibilityIdentifier("viewPreview");
    auto box = ui::View::make();
    box->setAccessibilityIdentifier("videoContainerView");
    box->setClipsToBounds(true);
    box->layer()->setCornerRadius(12);
    auto spinner = ui::View::make<ui::ImageView>();
    spinner->setAccessibilityIdentifier("indicatorImgView");
    spinner->setContentMode(ui::ContentMode::scaleAspectFit);
    auto player = ui::View::make<VideoPlayerView>();
    player->setAccessibilityIdentifier("videoPlayerView");
    // The player, icon and hint take no touches, so a tap on the clip reaches the recognizer that
    // viewDidLoad adds to the box.
    player->setUserInteractionEnabled(false);
    auto playIcon = ui::View::make<ui::ImageView>();
    playIcon->setAccessibilityIdentifier("imgViewPlayIcon");
    playIcon->setContentMode(ui::ContentMode::scaleAspectFit);
    playIcon->setHidden(true);
    playIcon->setUserInteractionEnabled(false);
    auto hint = ui::View::make();
    hint->setAccessibilityIdentifier("viewTapInfoContainer");
    hint->setUserInteractionEnabled(false);
    hint->setClipsToBounds(true);
    auto hintGradient = ui::View::make();
    auto hintText = makeNamedLabel("lblTapInfo", 13, gfx::FontWeight::medium);
    hintText->setTextColor(gfx::DynamicColor(gfx::Color::whiteColor()));
    hintText->setTextAlignment(gfx::TextAlignment::center);
    hintText->setText(coreLocalized("Tap to pause"));
    hint->addSubview(hintGradient);
    hint->addSubview(hintText);
    hint->setHidden(true);
    const auto failed =
        makeVideoFailedBox(coreLocalized("The video could not be downloaded."), on(&ShareVideoVC::btnVideoRetryClicked));
    // Later subviews draw on top: the player hides the spinner once shown, and the failure box
    // covers them all.
    box->addSubview(spinner);
    box->addSubview(player);
    box->addSubview(playIcon);
    box->addSubview(hint);
    box->addSubview(failed.view);
    preview->addSubview(box);

    const auto tagBox = makeShareTagBox(on(&ShareVideoVC::btnCopyClicked));
    const auto& [clipboard, tagTitle, tag, copy] = tagBox;

    auto [saveBox, save, saveTitle] =
        makeResultAction("", "btnSave", "lblSaveTitle", coreLocalized("Save"), on(&ShareVideoVC::btnSaveClicked));
    auto [shareBox, share, shareTitle] =
        makeResultAction("", "btnShare", "lblShareTitle", coreLocalized("Share"), on(&ShareVideoVC::btnShareClicked));

    const auto saved = makeSavedBanner("imgViewSavedIcon");
    const auto& [banner, bannerIcon, info] = saved;

    for (const auto& v : std::vector<std::shared_ptr<ui::View>>{back, title, home, preview, clipboard, saveBox, shareBox, banner})
        root->addSubview(v);

    // The outlets are weak and root owns the views, so they must be part of the tree before the
    // local pointers go out of scope.
    imgViewSavedIcon = bannerIcon;
    btnSave = save;
    lblSaveTitle = saveTitle;
    btnShare = share;
    lblShareTitle = shareTitle;
    viewPreview = preview;
    videoContainerView = box;
    indicatorImgView = spinner;
    videoPlayerView = player;
    imgViewPlayIcon = playIcon;
    viewTapInfoContainer = hint;
    viewTapInfoGradient = hintGradient;
    viewVideoFailed = failed.view;
    lblVideoFailed = failed.text;
    btnVideoRetry = failed.retry;
    takeResultOutlets(bar, tagBox, saved);
    setView(root);
}

void ShareVideoVC::viewDidLayoutSubviews() {
    VestiroBaseVC::viewDidLayoutSubviews();
    const auto b = view()->bounds();
    const auto safe = view()->safeAreaInsets();
    const double W = b.width();
    const double top = safe.top;
    layoutResultNavBar(btnBack, lblTitle, btnHome, W, top);
    const double previewTop = top + 60;
    // These sizes come from setupVideoSize rather than from the bounds, so a change of bounds
    // alone moves the box but does not resize it.
    const double w = videoViewWidthConstraint, h = videoViewHeightConstraint;
    if (auto preview = viewPreview.lock()) {
        preview->setFrame({0, previewTop, W, h});
        if (auto box = videoContainerView.lock()) {
            box->setFrame({(W - w) / 2, 0, w, h});
            if (auto player = videoPlayerView.lock())
                player->setFrame(box->bounds());
            if (auto spinner = indicatorImgView.lock())
                spinner->setFrame({(w - 40) / 2, (h - 40) / 2, 40, 40});
            if (auto icon = imgViewPlayIcon.lock())
                icon->setFrame({(w - 64) / 2, (h - 64) / 2, 64, 64});
            layoutVideoFailedBox(viewVideoFailed, lblVideoFailed, btnVideoRetry, {w, h});
            if (auto hint = viewTapInfoContainer.lock()) {
                hint->setFrame({0, h - 52, w, 52});
                if (auto gradient = viewTapInfoGradient.lock())
                    gradient->setFrame(hint->bounds());
                // The hint's label has no outlet, so it is found by its identifier; renaming it in
                // loadView alone would leave it without a frame.
                for (const auto& sub : hint->subviews())
                    if (sub->accessibilityIdentifier() == "lblTapInfo")
                        sub->setFrame({12, 16, w - 24, 24});
            }
        }
    }
    // With a top inset of 20 and a box 371 high, y is 80 + 371 + 12 = 463; the tag box, when
    // there, pushes the buttons down to 547.
    double y = previewTop + h + 12;
    if (!viewClipboard.expired()) {
        layoutShareTagBox(viewClipboard, lblTagTitle, lblTag, btnClipboardCopy, W, y);
        y += 84;
    }
    layoutResultActions({btnSave, btnShare}, {lblSaveTitle, lblShareTitle}, W, y, 84, 0);
    layoutSavedBanner(viewSaved, imgViewSavedIcon, lblInfo, W, previewTop + h);
}

void ShareVideoVC::setupUI() {
    view()->setBackgroundColor(namedColorOr("VestiroPageBg", gfx::Color::whiteColor()));
    const auto title1 = namedColorOr("VestiroAppTitle1", gfx::Color::black());
    showResultNavIcons(btnBack.lock().get(), btnHome.lock().get());
    for (const auto& weakLabel : {lblTitle, lblSaveTitle, lblShareTitle, lblTagTitle})
        if (auto label = weakLabel.lock())
            label->setTextColor(title1);
    styleResultActions({btnSave}, btnShare);
    styleSavedBanner(viewSaved, imgViewSavedIcon, lblInfo);
    styleShareTagBox(viewClipboard, lblTag, btnClipboardCopy);
    if (auto box = videoContainerView.lock())
        box->setBackgroundColor(namedColorOr("VestiroShareVideoBgColor", gfx::Color(0.93, 0.93, 0.95, 1)));
    if (auto spinner = indicatorImgView.lock())
        spinner->setImage(uiImageNamed("vestiro_spinner").value_or(ui::Image()));
    styleVideoFailedBox(lblVideoFailed, btnVideoRetry);

    // The tag of the flow's collection, else the application's video tag.
    std::optional<std::string> text;
    // A listed collection settles the text whatever its tag_text holds; the application's tag is
    // read only when none is listed. pathName must be set by now, which is why viewDidLoad copies
    // the record first.
    if (auto listed = listedPathCollection(viewModel()->pathName, FaceSwapKeeper::shared().collection))
        text = listed->tag_text;
    else if (auto tags = configuredShareTags())
        text = tags->animateDiff_tag;
    if (auto tag = lblTag.lock())
        tag->setText(text.value_or(""));
}

void ShareVideoVC::setupVideoSize() {
    double top = 0, bottom = 0;
    // The window's insets are used because the view is not yet in a window when viewDidLoad calls
    // this; with no key window they count as 0.
    if (auto window = ui::Application::shared().keyWindow()) {
        top = window->safeAreaInsets().top;
        bottom = window->safeAreaInsets().bottom;
    }
    const auto box = videoBoxSize(ui::Screen::main().bounds().size, top, bottom);
    videoViewWidthConstraint = box.width;
    videoViewHeightConstraint = box.height;
    view()->setNeedsLayout();
    view()->layoutIfNeeded();
}

void ShareVideoVC::viewDidLoad() {
    VestiroBaseVC::viewDidLoad();
    auto& vm = *viewModel();
    if (auto record = std::dynamic_pointer_cast<ShareVideoVMData>(data)) {
        vm.pathName = record->pathName;
        vm.collection = record->collection;
        vm.urlStr = record->urlStr;
        vm.styleId = record->styleId;
    }
    setupUI();
    setupVideoSize();
    const auto weak = weakSelf();
    activeObserver_ = core::NotificationCenter::defaultCenter().addObserver(
        core::UIApplicationDidBecomeActiveNotification, nullptr, dispatch::DispatchQueue::main(),
        [weak](const core::Notification&) {
            auto self = weak.lock();
            // A clip the user paused stays paused when the app comes back.
            if (!self || self->videoPaused)
                return;
            // A failed download's spinner stays stopped until Try Again.
            if (auto spinner = self->indicatorImgView.lock(); spinner && !spinner->isHidden())
                startRotationAnimation(*spinner);
            if (auto player = self->videoPlayerView.lock())
                player->play();
        });
    (void)audioSession.setActive(true);
    // The session is activated first because iOS does not update the output volume while it is
    // inactive. A volume change then has the player set its playback audio session.
    outputVolumeObserve = audioSession.observeOutputVolume([weak](float) {
        if (auto self = weak.lock())
            if (auto player = self->videoPlayerView.lock())
                player->setPlaybackAudioSession();
    });
    if (auto box = videoContainerView.lock()) {
        tap_ = std::make_shared<ui::TapGestureRecognizer>([weak](ui::GestureRecognizer&) {
            if (auto self = weak.lock())
                self->handleTap();
        });
        box->addGestureRecognizer(tap_);
    }
    if (auto player = videoPlayerView.lock())
        player->setHidden(true);
}

void ShareVideoVC::viewWillAppear(bool animated) {
    VestiroBaseVC::viewWillAppear(animated);
    // Runs on each appearance, not just the first, because viewWillDisappear removes the player.
    loadVideo();
    if (!VestiroSessionKeeper::shared().videoTapInfoSeen.get())
        if (auto gradient = viewTapInfoGradient.lock())
            applyGradient(*gradient, {gfx::Color::clear(), gfx::Color::black()}, GradientStyle::vertical(), {414, 52});
    view()->layoutIfNeeded();
}

// Serves the first load, the retry button and the warning's Try Again alike. It clears an earlier
// failure, locks save and share and turns the spinner before asking the model. A failure comes
// back through onStateChanged as an error state. Nothing here stops the spinner after a success:
// the player is drawn above it.
void ShareVideoVC::loadVideo() {
    setVideoFailed(false);
    setClipThere(false);
    setSpinnerTurning(true);
    viewModel()->downloadVideo([weak = weakSelf()](bool) {
        if (auto self = weak.lock()) {
            self->setClipThere(true);
            self->startPlayer();
        }
    });
}

// Save and share are dimmed to 0.4 and locked without a clip. The hint is only hidden here;
// showing it is left to the setup callback in startPlayer.
void ShareVideoVC::setClipThere(bool there) {
    for (const auto& weakButton : {btnSave, btnShare})
        if (auto button = weakButton.lock()) {
            button->setEnabled(there);
            button->setAlpha(there ? 1 : 0.4);
        }
    // The hint asks for a tap on a clip that plays, never on an empty box.
    if (auto hint = viewTapInfoContainer.lock(); hint && !there)
        hint->setHidden(true);
}

// Clearing the failure only hides the box. Setting it also undoes the loading state: the spinner
// stops, the buttons lock and the old clip is removed, so that nothing plays behind the message.
void ShareVideoVC::setVideoFailed(bool failed) {
    if (auto box = viewVideoFailed.lock())
        box->setHidden(!failed);
    if (failed) {
        setSpinnerTurning(false);
        setClipThere(false);
        if (auto player = videoPlayerView.lock()) {
            player->removePlayer();
            player->setHidden(true);
        }
    }
}

void ShareVideoVC::btnVideoRetryClicked() { loadVideo(); }

void ShareVideoVC::setSpinnerTurning(bool turning) {
    auto spinner = indicatorImgView.lock();
    if (!spinner)
        return;
    spinner->setHidden(!turning);
    if (turning)
        startRotationAnimation(*spinner);
    else
        spinner->layer()->removeAnimation("rotationAnimation");
}

void ShareVideoVC::startPlayer() {
    const auto& file = viewModel()->bundleUrl;
    auto player = videoPlayerView.lock();
    if (!file || !player)
        return;
    const auto weak = weakSelf();
    player->setup(*file, false, [weak] {
        // Moved to the main queue because it touches views; the controller and player are locked
        // there, as the screen may have gone in between.
        dispatch::DispatchQueue::main().async([weak] {
            auto self = weak.lock();
            if (!self)
                return;
            auto player = self->videoPlayerView.lock();
            if (!player)
                return;
            // A controller without a parent has left the navigation stack while the clip was being
            // set up; its player is dropped so that no sound starts from a closed screen.
            if (self->parent()) {
                player->setHidden(false);
                player->play();
                if (!VestiroSessionKeeper::shared().videoTapInfoSeen.get())
                    if (auto hint = self->viewTapInfoContainer.lock())
                        hint->setHidden(false);
            } else {
                player->removePlayer();
            }
        });
    });
}

void ShareVideoVC::viewDidAppear(bool animated) {
    VestiroBaseVC::viewDidAppear(animated);
    VestiroEventsKeeper::shared().logEvent(EventName::shareOpen);
}

void ShareVideoVC::viewWillDisappear(bool animated) {
    VestiroBaseVC::viewWillDisappear(animated);
    // Removed, not paused, so the clip does not go on after the screen is left; viewWillAppear
    // loads it again.
    if (auto player = videoPlayerView.lock())
        player->removePlayer();
}

// ---------------------------------------------------------------- actions

void ShareVideoVC::handleTap() {
    // Any tap, pausing or resuming, hides the hint and marks it as seen in the session keeper, so
    // startPlayer stops showing it.
    if (auto hint = viewTapInfoContainer.lock())
        hint->setHidden(true);
    VestiroSessionKeeper::shared().videoTapInfoSeen.set(true);
    auto icon = imgViewPlayIcon.lock();
    auto player = videoPlayerView.lock();
    if (videoPaused) {
        if (icon) {
            icon->setHidden(false);
            // The pause icon cross-fades in for 0.3 seconds and then out for 0.3, ending at alpha
            // 0 but not hidden. The lambdas own the icon, so it lasts until both steps end.
            ui::View::transition(icon, 0.3, ui::AnimationOptions::transitionCrossDissolve,
                                 [icon] { icon->setImage(uiImageNamed("vestiro_videoPauseIcon").value_or(ui::Image())); },
                                 [icon](bool) {
                                     ui::View::transition(icon, 0.3, ui::AnimationOptions::transitionCrossDissolve,
                                                          [icon] { icon->setAlpha(0); });
                                 });
        }
        if (player)
            player->play();
        videoPaused = false;
    } else {
        if (player)
            player->pause();
        if (icon) {
            // Undoes the alpha 0 left by the last resume; without it the play icon would stay
            // invisible from the second pause on.
            icon->setAlpha(1);
            icon->setImage(uiImageNamed("vestiro_videoPlayIcon").value_or(ui::Image()));
            ui::View::transition(icon, 0.3, ui::AnimationOptions::transitionCrossDissolve,
                                 [icon] { icon->setHidden(false); });
        }
        videoPaused = true;
    }
}

void ShareVideoVC::btnCopyClicked() { copyTag(); }

// Parameters shared by the save and share events: src is always "video", and itemId is added only
// when a style id is set. The const_cast is there because viewModel() cannot be called on a const
// object; the model is only read.
std::map<std::string, core::Json> ShareVideoVC::eventParams() const {
    std::map<std::string, core::Json> params{{"src", "video"}};
    const auto& styleId = const_cast<ShareVideoVC*>(this)->viewModel()->styleId;
    if (styleId)
        params["itemId"] = *styleId;
    return params;
}

void ShareVideoVC::btnSaveClicked() {
    // The overlay goes up first and stays while the model works; the savedToGallery and error
    // states take it down. The missing permission below reports no state, so that branch must hide
    // it itself.
    ProgressOverlay::show(view());
    if (!mayAddToPhotoLibrary()) {
        showWarning(QuorWarning::galleryNotAllowed, std::static_pointer_cast<ShareVideoVC>(sharedController()));
        ProgressOverlay::hide(view());
        return;
    }
    auto vm = viewModel();
    if (!vm->isVideoDownloaded) {
        std::weak_ptr<ShareVideoVM> weak = vm;
        vm->downloadVideo([weak](bool) {
            if (auto vm = weak.lock())
                vm->saveVideo();
        });
    } else {
        vm->saveVideo();
    }
}

std::string ShareVideoVC::platformName(std::optional<ui::ActivityType> activity, bool completed) {
    return shareOutcomeName(activity, completed, "Other_App");
}

void ShareVideoVC::btnShareClicked() {
    if (!viewModel()->bundleUrl)
        return;
    // The sheet gets the file once it is written, not an address of nothing.
    viewModel()->whenVideoWritten([weak = weakSelf()] {
        auto self = weak.lock();
        // The address is checked again, since the wait for the file leaves time for the screen to
        // close or the model to change.
        if (!self || !self->viewModel()->bundleUrl)
            return;
        auto sheet = std::make_shared<ui::ActivityViewController>(
            std::vector<ui::ActivityItem>{std::filesystem::path(self->viewModel()->bundleUrl->path())});
        sheet->photoLibrarySaver = saveSharedItemToPhotos;
        // The sheet owns this handler, so it holds the controller weakly. It logs unfinished
        // shares too: completed only goes into the platform name.
        sheet->completionWithItemsHandler = [weak = self->weakSelf()](std::optional<ui::ActivityType> activity,
                                                                    bool completed, std::optional<std::string>) {
            auto self = weak.lock();
            if (!self)
                return;
            auto params = self->eventParams();
            params["platform"] = platformName(activity, completed);
            VestiroEventsKeeper::shared().logEvent(EventName::appShare, params);
        };
        ui::present(self->sharedController(), sheet, true);
    });
}

void ShareVideoVC::btnBackClicked() {
    if (auto* navigation = navigationController()) {
        // Going back skips an upload screen directly below: with root, upload and this screen on
        // the stack, stack[1] is the upload scene, so it pops to the root. Otherwise one screen is
        // popped. The stack is inspected before popping, since popping changes it.
        const auto& stack = navigation->viewControllers();
        if (stack.size() >= 2 && stack[stack.size() - 2]->className() == kUploadPhotoScene)
            navigation->popToRootViewController(true);
        else
            navigation->popViewController(true);
    }
    VestiroEventsKeeper::shared().logEvent(EventName::shareBack, EventParameters{{"appSave", imageSaved}});
}

void ShareVideoVC::btnHomeClicked() {
    if (auto* navigation = navigationController())
        navigation->popToRootViewController(true);
    VestiroEventsKeeper::shared().logEvent(EventName::shareHome, EventParameters{{"appSave", imageSaved}});
}

// ---------------------------------------------------------------- states

void ShareVideoVC::onStateChanged(const ViewState& state) {
    auto value = dynamic_cast<const EnumViewState<ShareVideoState>*>(&state);
    if (!value)
        return;
    const auto weak = weakSelf();
    switch (value->value) {
    case ShareVideoState::savedToGallery:
        dispatch::DispatchQueue::main().async([weak] {
            auto self = weak.lock();
            if (!self)
                return;
            ProgressOverlay::hide(self->view());
            self->showBanner(coreLocalized("Saved to Photos"));
            self->showRatingPrompt();
            // On the main queue with the banner: the back and home buttons read the flag.
            self->imageSaved = true;
            VestiroEventsKeeper::shared().logEvent(EventName::appSave, self->eventParams());
            VestiroEventsKeeper::shared().logEvent(EventName::app_convert);
        });
        return;
    case ShareVideoState::error:
        dispatch::DispatchQueue::main().async([weak] {
            auto self = weak.lock();
            if (!self)
                return;
            ProgressOverlay::hide(self->view());
            // Shows the failure box behind the warning, so that Cancel still leaves a retry button
            // on the screen.
            self->setVideoFailed(true);
            // The id lets firstButtonClicked tell this warning's Try Again from the first button
            // of the gallery warning.
            auto model = std::make_shared<QuorWarningModelData>(
                kDownloadFailedWarningId, std::nullopt, coreLocalized("Download Failed"),
                coreLocalized("The video could not be downloaded. Check your connection and try again."),
                coreLocalized("Try Again"), coreLocalized("Cancel"));
            self->showWarning(model, self);
        });
        return;
    case ShareVideoState::galleryPermError: showWarningOnMain(weak, QuorWarning::galleryNotAllowed); return;
    }
}

// Both tests compare an optional with a value, so a warning without an id matches neither and does
// nothing.
void ShareVideoVC::firstButtonClicked(const std::optional<std::string>& warningId) {
    if (warningId == rawValue(QuorWarning::galleryNotAllowed))
        openURLIfPossible(kOpenSettingsURLString);
    else if (warningId == kDownloadFailedWarningId)
        loadVideo();
}

} // namespace QuorAITrainedFlow
