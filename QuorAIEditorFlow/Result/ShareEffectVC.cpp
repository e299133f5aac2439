/*
 * Shows a finished picture and a before-and-after video on two tabs, and saves or shares whichever
 * is selected. viewDidLoad copies the incoming record into the view model, then sizes and loads
 * the picture; its arrival starts the video, which is built from it. videoState moves from start
 * through creating to ready, and falls back to start on failure or a stop, while videoAttempt_
 * tells late callbacks whether they still count. Saving and super-resolution run in the view model
 * and come back through onStateChanged.
 */
#include "QuorAIEditorFlow/Result/ShareEffectVC.hpp"

#include "QuorVestiroCore/Core/WebImage.hpp"
#include "QuorAIEditorFlow/Result/CustomSegmentedControl.hpp"

#include "QuorVestiroCore/Core/QuorVestiroCore.hpp"
#include "QuorVestiroCore/Keepers/VestiroEditKeeper.hpp"
#include "QuorVestiroCore/Keepers/VestiroEventsKeeper.hpp"
#include "QuorVestiroCore/Keepers/VestiroSessionKeeper.hpp"
#include "QuorVestiroCore/UI/CoreUIExtensions.hpp"
#include "QuorVestiroCore/UI/NamedViews.hpp"
#include "QuorVestiroCore/Views/ProgressOverlay.hpp"
#include "QuorVestiroCore/Views/ResultScreenParts.hpp"
#include "QuorVestiroCore/Views/VideoPlayerView.hpp"

#include "dispatch/DispatchQueue.hpp"
#include "ui/AlertController.hpp"
#include "ui/Application.hpp"
#include "ui/GestureRecognizer.hpp"
#include "ui/NavigationController.hpp"
#include "ui/Presentation.hpp"
#include "ui/Resources.hpp"
#include "ui/Screen.hpp"
#include "ui/Window.hpp"
#include "ui/controls/Button.hpp"
#include "ui/controls/ImageView.hpp"
#include "ui/controls/Label.hpp"

#include <deque>
#include <mutex>
#include <utility>

namespace QuorAIEditorFlow {

using namespace QuorVestiroCore;

namespace {

constexpr const char* kDateTimeSettingsURL = "App-prefs:General&path=DATE_AND_TIME";
constexpr const char* kOpenSettingsURLString = "app-settings:";

// The comparison video's files are the same for every writer, so writers run
// one at a time: a start while one runs waits for it.
class ComparisonVideoQueue {
public:
    using Job = std::function<void(std::function<void()> done)>;
    // Never deleted, so a job that finishes while the program shuts down still finds the queue.
    static ComparisonVideoQueue& shared() {
        static auto* queue = new ComparisonVideoQueue();
        return *queue;
    }
    // The lock covers only the decision to run or wait. The job starts after its release, because
    // a job may call done at once, and done takes the same mutex, which is not recursive.
    void run(Job job) {
        {
            std::lock_guard lock(mutex_);
            if (running_) {
                waiting_.push_back(std::move(job));
                return;
            }
            running_ = true;
        }
        start(std::move(job));
    }

private:
    // Runs a job and, from its done callback, the next one. With A running and B and C waiting,
    // A's done starts B, B's starts C, and C's clears running_. Each job must call done exactly
    // once: without it the waiting jobs would never start, and a second call would let two writers
    // overlap.
    void start(Job job) {
        job([this] {
            Job next;
            {
                std::lock_guard lock(mutex_);
                if (waiting_.empty()) {
                    running_ = false;
                    return;
                }
                // Taken out under the lock but started after it, for the same reason as in run.
                // running_ stays true across the handover, so a job arriving now queues up.
                next = std::move(waiting_.front());
                waiting_.pop_front();
            }
            start(std::move(next));
        });
    }
    std::mutex mutex_;
    bool running_ = false;
    std::deque<Job> waiting_;
};

} // namespace

ShareEffectVC::ShareEffectVC() = default;

ShareEffectVC::~ShareEffectVC() {
    stopComparisonVideo();
    // The token still has its default value if viewDidLoad never ran; then there is nothing to
    // remove.
    if (activeObserver_ != core::ObserverToken())
        core::NotificationCenter::defaultCenter().removeObserver(activeObserver_);
}

// Callbacks hold this instead of the screen itself, so a pending load, job or sheet does not keep
// a closed screen alive.
std::weak_ptr<ShareEffectVC> ShareEffectVC::weakSelf() {
    return std::static_pointer_cast<ShareEffectVC>(sharedController());
}

// ---------------------------------------------------------------- views

void ShareEffectVC::loadView() {
    auto root = ui::View::make();
    const auto weak = weakSelf();
    // Binds a member function to the weak reference, so the controls' actions do not own the
    // screen that owns them.
    auto on = [weak](void (ShareEffectVC::*action)()) { return weakAction(weak, action); };
    const auto bar = makeResultNavBar(on(&ShareEffectVC::btnBackClicked), on(&ShareEffectVC::btnHomeClicked));
    const auto& [back, title, home] = bar;
    title->setText(coreLocalized("Result"));
    auto line = ui::View::make();
    line->setAccessibilityIdentifier("viewStackLine");

    auto preview = ui::View::make();
    preview->setAccessibilityIdentifier("viewPreview");
    // Left unclipped so that a zoomed picture can extend past the preview.
    preview->setClipsToBounds(false);
    // Index 0 is the picture and 1 the video throughout the class. setupSegmentControl later
    // replaces these titles with localized ones.
    auto tabs = ui::View::make<CustomSegmentedControl>(std::vector<std::string>{"Image", "Video"});
    tabs->setAccessibilityIdentifier("segmentControl");
    tabs->setSelectedSegmentIndex(0);
    tabs->addTarget(ui::ControlEvent::valueChanged, on(&ShareEffectVC::segmentSelected));
    auto imageBox = ui::View::make();
    imageBox->setAccessibilityIdentifier("imageContainerView");
    auto image = ui::View::make<ui::ImageView>();
    image->setAccessibilityIdentifier("imageView");
    image->setContentMode(ui::ContentMode::scaleAspectFit);
    image->setClipsToBounds(true);
    image->layer()->setCornerRadius(12);
    auto hint = ui::View::make();
    hint->setAccessibilityIdentifier("viewSwipeInfoContainer");
    hint->setUserInteractionEnabled(false);
    hint->setClipsToBounds(true);
    auto hintGradient = ui::View::make();
    auto finger = ui::View::make<ui::ImageView>();
    finger->setContentMode(ui::ContentMode::scaleAspectFit);
    finger->setAccessibilityIdentifier("imgViewFinger");
    auto hintText = makeNamedLabel("lblSwipeInfo", 13, gfx::FontWeight::medium);
    hintText->setTextColor(gfx::DynamicColor(gfx::Color::whiteColor()));
    hintText->setText(coreLocalized("Pinch to zoom"));
    hint->addSubview(hintGradient);
    hint->addSubview(finger);
    hint->addSubview(hintText);
    imageBox->addSubview(image);
    imageBox->addSubview(hint);
    auto videoBox = ui::View::make();
    videoBox->setAccessibilityIdentifier("videoContainerView");
    videoBox->setHidden(true);
    videoBox->setClipsToBounds(true);
    videoBox->layer()->setCornerRadius(12);
    auto player = ui::View::make<VideoPlayerView>();
    player->setAccessibilityIdentifier("videoPlayerView");
    auto spinner = ui::View::make<ui::ImageView>();
    spinner->setAccessibilityIdentifier("indicatorImgView");
    spinner->setContentMode(ui::ContentMode::scaleAspectFit);
    auto failedBox = ui::View::make();
    failedBox->setAccessibilityIdentifier("viewVideoFailed");
    failedBox->setHidden(true);
    auto failedText = makeNamedLabel("lblVideoFailed", 15, gfx::FontWeight::medium,
                                     centredLines(coreLocalized("The comparison video could not be made.")));
    auto retry = makeNamedButton("btnVideoRetry");
    retry->setTitle(coreLocalized("Try Again"), ui::ControlState::normal);
    retry->addTarget(ui::ControlEvent::touchUpInside, on(&ShareEffectVC::btnVideoRetryClicked));
    failedBox->addSubview(failedText);
    failedBox->addSubview(retry);
    // Added from back to front: the player covers the spinner, and the failure box lies above
    // both.
    videoBox->addSubview(spinner);
    videoBox->addSubview(player);
    videoBox->addSubview(failedBox);
    preview->addSubview(imageBox);
    preview->addSubview(videoBox);

    const auto tagBox = makeShareTagBox(on(&ShareEffectVC::btnCopyClicked));
    const auto& [clipboard, tagTitle, tag, copy] = tagBox;

    auto [saveBox, save, saveTitle] =
        makeResultAction("viewSave", "btnSave", "lblSaveTitle", coreLocalized("Save"), on(&ShareEffectVC::btnSaveClicked));
    auto [save4KBox, save4K, saveHD] = makeResultAction("viewSaveIn4K", "btnSaveIn4k", "lblSaveHD", coreLocalized("Save in HD"),
                                                        on(&ShareEffectVC::btnSave4KTapped));
    auto [shareBox, share, shareTitle] =
        makeResultAction("viewShare", "btnShare", "lblShareTitle", coreLocalized("Share"), on(&ShareEffectVC::btnShareClicked));

    const auto saved = makeSavedBanner("imgViewSavedIcon");
    const auto& [banner, bannerIcon, info] = saved;

    for (const auto& v : std::vector<std::shared_ptr<ui::View>>{back, title, home, line, tabs, preview, clipboard, saveBox,
                                                                save4KBox, shareBox, banner})
        root->addSubview(v);

    // Members such as viewPreview are weak references. What keeps the views alive after this
    // method is the tree under root, which setView hands to the controller.
    viewStackLine = line;
    imgViewSavedIcon = bannerIcon;
    btnSave = save;
    lblSaveTitle = saveTitle;
    viewSaveIn4K = save4KBox;
    btnSaveIn4k = save4K;
    lblSaveHD = saveHD;
    btnShare = share;
    lblShareTitle = shareTitle;
    viewPreview = preview;
    segmentControl = tabs;
    imageContainerView = imageBox;
    imageView = image;
    imgViewFinger = finger;
    viewSwipeInfoContainer = hint;
    viewSwipeInfoGradient = hintGradient;
    videoContainerView = videoBox;
    indicatorImgView = spinner;
    videoPlayerView = player;
    viewVideoFailed = failedBox;
    lblVideoFailed = failedText;
    btnVideoRetry = retry;
    takeResultOutlets(bar, tagBox, saved);
    setView(root);
}

// Places everything from top to bottom with y as the running edge. It runs again whenever
// setupImageSize has new dimensions, so it must give the same result for the same input.
void ShareEffectVC::viewDidLayoutSubviews() {
    VestiroBaseVC::viewDidLayoutSubviews();
    auto root = view();
    const auto b = root->bounds();
    const auto safe = root->safeAreaInsets();
    const double W = b.width();
    const double top = safe.top;
    layoutResultNavBar(btnBack, lblTitle, btnHome, W, top);
    if (auto line = viewStackLine.lock())
        line->setFrame({0, top + 56, W, 1});
    double y = top + 66;
    if (auto tabs = segmentControl.lock()) {
        tabs->setFrame({(W - 220) / 2, y, 220, 40});
        y += 52;
    }
    // The controls below the preview take 324 points with the bars above.
    const double previewHeight = std::max(0.0, b.height() - safe.bottom - y - 216);
    if (auto preview = viewPreview.lock()) {
        preview->setFrame({0, y, W, previewHeight});
        // Zero means that setupImageSize has set no size; the picture then takes the preview's
        // height and its width less 16 points on either side.
        const double w = imgWidthConstraint > 0 ? imgWidthConstraint : W - 32;
        const double h = imgHeightConstraint > 0 ? imgHeightConstraint : previewHeight;
        // Centred in the preview. A picture taller than the preview starts at its top edge, since
        // the offset is held at 0 or more.
        const gfx::Rect area{(W - w) / 2, std::max(0.0, (previewHeight - h) / 2), w, h};
        if (auto box = imageContainerView.lock()) {
            // A zoomed container keeps its transform; only its place is set.
            const auto transform = box->transform();
            // A frame is not meaningful under a transform that is not the identity, so the zoom is
            // lifted while the frame is set.
            box->setTransform(gfx::AffineTransform::identity());
            box->setFrame(area);
            box->setTransform(transform);
            if (auto image = imageView.lock())
                image->setFrame(box->bounds());
            if (auto hint = viewSwipeInfoContainer.lock()) {
                hint->setFrame({0, area.height() - 52, area.width(), 52});
                if (auto gradient = viewSwipeInfoGradient.lock())
                    gradient->setFrame(hint->bounds());
                if (auto finger = imgViewFinger.lock())
                    finger->setFrame({12, 16, 24, 24});
                // No member refers to this label, so it is found by its identifier.
                for (auto& sub : hint->subviews())
                    if (sub->accessibilityIdentifier() == "lblSwipeInfo")
                        sub->setFrame({44, 16, area.width() - 56, 24});
            }
        }
        if (auto video = videoContainerView.lock()) {
            video->setFrame(area);
            if (auto player = videoPlayerView.lock())
                player->setFrame(video->bounds());
            if (auto spinner = indicatorImgView.lock())
                spinner->setFrame({(area.width() - 40) / 2, (area.height() - 40) / 2, 40, 40});
            if (auto failed = viewVideoFailed.lock()) {
                failed->setFrame(video->bounds());
                if (auto text = lblVideoFailed.lock())
                    text->setFrame({16, area.height() / 2 - 56, area.width() - 32, 48});
                if (auto retry = btnVideoRetry.lock())
                    retry->setFrame({(area.width() - 160) / 2, area.height() / 2 + 4, 160, 44});
            }
        }
    }
    // Kept because y moves on below, while the saved banner is placed against the preview's lower
    // edge.
    const double previewBottom = y + previewHeight;
    y += previewHeight + 12;
    // Without the tag box the action buttons move up into its 84 points.
    if (!viewClipboard.expired()) {
        layoutShareTagBox(viewClipboard, lblTagTitle, lblTag, btnClipboardCopy, W, y);
        y += 84;
    }
    layoutResultActions({btnSave, btnSaveIn4k, btnShare}, {lblSaveTitle, lblSaveHD, lblShareTitle}, W, y, 100, 4);
    layoutSavedBanner(viewSaved, imgViewSavedIcon, lblInfo, W, previewBottom);
}

// Applies colours, images and the texts that depend on how the user came here. It needs the views
// from loadView, which viewDidLoad can count on.
void ShareEffectVC::setupUI() {
    view()->setBackgroundColor(namedColorOr("VestiroPageBg", gfx::Color::whiteColor()));
    const auto title1 = namedColorOr("VestiroAppTitle1", gfx::Color::black());
    styleResultNavBar(btnBack, btnHome);
    for (const auto& weakLabel : {lblTitle, lblTagTitle, lblSaveTitle, lblSaveHD, lblShareTitle})
        if (auto label = weakLabel.lock())
            label->setTextColor(title1);
    if (auto line = viewStackLine.lock()) {
        line->setBackgroundColor(namedColorOr("VestiroBlackAndWhite", gfx::Color::black()));
        line->setAlpha(0.1);
    }
    styleShareTagBox(viewClipboard, lblTag, btnClipboardCopy);
    styleSavedBanner(viewSaved, imgViewSavedIcon, lblInfo);
    styleResultActions({btnSave, btnSaveIn4k}, btnShare);
    if (auto finger = imgViewFinger.lock())
        finger->setImage(uiImageNamed("vestiro_zoom_fingers").value_or(ui::Image()));
    if (auto video = videoContainerView.lock())
        video->setBackgroundColor(namedColorOr("VestiroItemPlaceholderBg"));
    if (auto spinner = indicatorImgView.lock())
        spinner->setImage(uiImageNamed("vestiro_spinner").value_or(ui::Image()));
    if (auto text = lblVideoFailed.lock())
        text->setTextColor(title1);
    if (auto retry = btnVideoRetry.lock()) {
        retry->setBackgroundColor(namedColorOr("VestiroMainColor", gfx::Color::black()));
        retry->setTitleColor(gfx::DynamicColor(gfx::Color::whiteColor()), ui::ControlState::normal);
        retry->layer()->setCornerRadius(22);
    }

    // The path picks the share tag and the caption of the high-resolution button. A path other
    // than these two keeps the texts from loadView, and without configured tags the label is given
    // no text.
    const auto path = VestiroEventsKeeper::shared().path.get();
    const auto shareTag = configuredShareTags();
    auto tag = lblTag.lock();
    auto caption = lblSaveHD.lock();
    if (path == VestiroPathType::aiEffect) {
        if (tag)
            tag->setText(shareTag ? shareTag->aiEffect_tag : std::nullopt);
        if (caption)
            caption->setText(coreLocalized("Save in 4k"));
    } else if (path == VestiroPathType::faceIllusion) {
        if (tag)
            tag->setText(shareTag ? shareTag->qr_tag : std::nullopt);
        if (caption)
            caption->setText(coreLocalized("Save in HD"));
    }
}

void ShareEffectVC::setupSegmentControl() {
    auto tabs = segmentControl.lock();
    if (!tabs)
        return;
    // Both states are styled together or not at all, so a missing colour does not leave one tab
    // styled and the other plain.
    if (auto unselected = namedColor("VestiroShareSegmentedUnselected")) {
        tabs->setTitleTextAttributes({gfx::Font::system(14, gfx::FontWeight::regular), *unselected},
                                     ui::ControlState::normal);
        tabs->setTitleTextAttributes({gfx::Font::system(14, gfx::FontWeight::semibold),
                                      gfx::DynamicColor(gfx::Color::whiteColor())},
                                     ui::ControlState::selected);
    }
    tabs->setTitle(coreLocalized("Image"), 0);
    tabs->setTitle(coreLocalized("Video"), 1);
    if (auto spinner = indicatorImgView.lock())
        startRotationAnimation(*spinner);
    view()->layoutIfNeeded();
}

// Fits the picture into the space the screen leaves, first by width and then, if it is too tall,
// by height. On a 390 × 844 screen with insets of 47 and 34 the limits are 358 × 439. A 1024 ×
// 1024 picture becomes 358 × 358; one of 1000 × 1500 would be 537 high, so it shrinks to about 293
// × 439.
void ShareEffectVC::setupImageSize() {
    auto& vm = *viewModel();
    const auto screen = ui::Screen::main().bounds();
    double T = 0, B = 0;
    // Without a key window both insets count as 0.
    if (auto window = ui::Application::shared().keyWindow()) {
        T = window->safeAreaInsets().top;
        B = window->safeAreaInsets().bottom;
    }
    const double maxW = screen.width() - 32;
    const double maxH = screen.height() - T - B - 324;
    // A record without a size leaves the image at the preview's size.
    if (vm.width <= 0 || vm.height <= 0)
        return;
    const double k = maxW / vm.width;
    double w = vm.width * k, h = vm.height * k;
    if (maxH < h) {
        // The width is scaled before h is overwritten, because the ratio needs the old height.
        w = w * maxH / h;
        h = maxH;
    }
    imgWidthConstraint = w;
    imgHeightConstraint = h;
    if (auto preview = viewPreview.lock()) {
        view()->setNeedsLayout();
        // Laying out now lets viewDidLayoutSubviews take up the new size before the picture
        // arrives.
        view()->layoutIfNeeded();
    }
}

void ShareEffectVC::loadResultImage() {
    const auto& urlStr = viewModel()->urlStr;
    if (!urlStr)
        return;
    const auto weak = weakSelf();
    // The video starts only after the picture is in its view, because createComparisonVideo reads
    // it back from there. A failed load leaves the view as it was.
    QuorVestiroCore::loadWebImage(*urlStr, [weak](std::optional<gfx::Image> image) {
        auto self = weak.lock();
        if (!self || !image)
            return;
        if (auto view = self->imageView.lock())
            view->setImage(ui::Image(*image));
        self->createComparisonVideo();
    });
}

// Starts a new attempt at the video. The job waits for the screen to appear and for its turn in
// the queue, then a writer makes the files and the result returns on the main queue. There the
// attempt number is compared again, since the screen may have closed or started anew in the
// meantime.
void ShareEffectVC::createComparisonVideo() {
    std::optional<gfx::Image> after;
    if (auto view = imageView.lock(); view && !view->image().empty())
        after = view->image().bitmap();
    // Set before the job is queued, so that choosing the tab or tapping retry while it waits does
    // not start a second one.
    videoState = VideoOutputState::creating;
    setVideoFailed(false);
    // Only the newest attempt reports; an older one still queued is dropped.
    const auto attempt = ++videoAttempt_;
    const auto weak = weakSelf();
    // Jobs start on the main queue, one at a time: a writer clears the files
    // of the one before it, so it is made only when its turn comes.
    auto enqueue = [weak, attempt, after] {
        ComparisonVideoQueue::shared().run([weak, attempt, after](std::function<void()> done) {
            auto current = weak.lock();
            if (!current || current->videoAttempt_ != attempt) {
                // A dropped job still has to release the queue, or the jobs behind it would not
                // run.
                done();
                return;
            }
            auto writer =
                std::make_shared<QuorVideoOutPut>(VestiroEditKeeper::shared().editOrgImg.get(), after);
            current->videoWriter_ = writer;
            // The strong reference goes before the encoding starts, so a screen closed meanwhile
            // can be destroyed; its destructor then cancels the writer.
            current.reset();
            // The callback holds the writer itself, since the screen's own reference to it is
            // weak.
            writer->createVideo(false, [writer, weak, attempt, done](QuorVideoOutPut::Result result) {
                if (!result) {
                    // Said on the Video tab, with a way to try again; the tab
                    // itself also tries again when it is chosen next.
                    dispatch::DispatchQueue::main().async([weak, attempt, done] {
                        if (auto self = weak.lock(); self && self->videoAttempt_ == attempt) {
                            // Back to start, the one state from which the retry button and the
                            // Video tab begin a new attempt.
                            self->videoState = VideoOutputState::start;
                            // A share that was waiting for this video is given up, so that a later
                            // success does not open a sheet the user no longer expects.
                            self->shareWhenVideoReady_ = false;
                            self->setVideoFailed(true);
                        }
                        // Called for outdated attempts as well, and on the main queue, so the next
                        // job starts there too.
                        done();
                    });
                    return;
                }
                const auto files = *result;
                // The next writer may start once the files are in the hands of the player.
                dispatch::DispatchQueue::main().async([weak, attempt, files, done] {
                    auto self = weak.lock();
                    if (self && self->videoAttempt_ == attempt) {
                        self->saveUrl = files.videoSaveURL;
                        // A screen already off the navigation stack does not load the player.
                        if (self->navigationController()) {
                            self->videoState = VideoOutputState::ready;
                            if (auto player = self->videoPlayerView.lock())
                                player->setup(files.videoOutputURL, true, nullptr);
                            // Covered by the video, a turning spinner would still have the window
                            // drawn at the display's pace between the video's frames.
                            if (auto spinner = self->indicatorImgView.lock())
                                spinner->setHidden(true);
                            auto tabs = self->segmentControl.lock();
                            // The user may be on the Video tab already, watching the spinner;
                            // playback then begins without another tap.
                            if (tabs && tabs->selectedSegmentIndex() == 1)
                                if (auto player = self->videoPlayerView.lock())
                                    player->play();
                            // Reads and clears the flag in one step, so a waiting share opens its
                            // sheet once.
                            if (std::exchange(self->shareWhenVideoReady_, false))
                                self->shareResult();
                        }
                    }
                    // Outside the check above, so an outdated attempt frees the queue too.
                    done();
                });
            });
        });
    };
    // The encoder's start (threads, a few hundred megabytes of frames) waits for the
    // screen's arrival, so that it does not compete with the transition's frames.
    if (appearanceState() == Appearance::appeared)
        enqueue();
    else
        startWhenShown_ = std::move(enqueue);
}

// Swaps the failure box and the spinner, so the two are not seen together. Passing false brings
// the spinner back for a new attempt.
void ShareEffectVC::setVideoFailed(bool failed) {
    if (auto box = viewVideoFailed.lock())
        box->setHidden(!failed);
    if (auto spinner = indicatorImgView.lock())
        spinner->setHidden(failed);
}

// The first tap moves the state to creating, so a quick second tap does nothing.
void ShareEffectVC::btnVideoRetryClicked() {
    if (videoState == VideoOutputState::start)
        createComparisonVideo();
}

// ---------------------------------------------------------------- life cycle

void ShareEffectVC::viewDidLoad() {
    VestiroBaseVC::viewDidLoad();
    setupUI();
    auto& vm = *viewModel();
    // The record is copied before setupImageSize and loadResultImage run, as they read the size
    // and the address from the view model. With data of another type the view model keeps the
    // values it has.
    if (auto record = std::dynamic_pointer_cast<ShareEffectVMData>(data)) {
        vm.corrId = record->corrId;
        vm.urlStr = record->urlStr;
        vm.prepareImagePath();
        vm.effectId = record->effectId;
        vm.itemId = record->itemId;
        vm.width = record->width;
        vm.height = record->height;
    }
    setupSegmentControl();
    setupImageSize();
    loadResultImage();
    const auto weak = weakSelf();
    // The token is kept so that the destructor can remove the observer.
    activeObserver_ = core::NotificationCenter::defaultCenter().addObserver(
        core::UIApplicationDidBecomeActiveNotification, nullptr, dispatch::DispatchQueue::main(),
        [weak](const core::Notification&) {
            auto self = weak.lock();
            if (!self)
                return;
            if (auto spinner = self->indicatorImgView.lock())
                startRotationAnimation(*spinner);
            self->playIfShowingVideo();
            // The user comes back from the settings that the invalidAuth warning opened, and the
            // super-resolution is tried again. The flag is cleared first, so later activations do
            // not repeat it.
            if (self->appSettingsOppened) {
                self->appSettingsOppened = false;
                self->viewModel()->startSuperResolution();
            }
        });
    if (auto box = imageContainerView.lock()) {
        pinch_ = std::make_shared<ui::PinchGestureRecognizer>([weak](ui::GestureRecognizer& recognizer) {
            if (auto self = weak.lock())
                self->handlePinch(recognizer);
        });
        box->addGestureRecognizer(pinch_);
    }
    // The zoom hint is shown until the first pinch; handlePinch sets this flag.
    if (VestiroSessionKeeper::shared().swipeInfoSeen.get()) {
        if (auto hint = viewSwipeInfoContainer.lock())
            hint->setHidden(true);
    } else {
        if (auto hint = viewSwipeInfoContainer.lock())
            hint->setHidden(false);
        if (auto gradient = viewSwipeInfoGradient.lock())
            applyGradient(*gradient, {gfx::Color::clear(), gfx::Color::black()}, GradientStyle::vertical(), {414, 52});
    }
}

// Safe to call at moments when there may be nothing to play: it acts only with the Video tab
// selected and the video ready. The return to the foreground and viewWillAppear both use it.
void ShareEffectVC::playIfShowingVideo() {
    auto tabs = segmentControl.lock();
    if (tabs && tabs->selectedSegmentIndex() == 1 && videoState == VideoOutputState::ready)
        if (auto player = videoPlayerView.lock())
            player->play();
}

void ShareEffectVC::viewWillAppear(bool animated) {
    VestiroBaseVC::viewWillAppear(animated);
    playIfShowingVideo();
    if (auto spinner = indicatorImgView.lock())
        startRotationAnimation(*spinner);
}

void ShareEffectVC::viewDidAppear(bool animated) {
    VestiroBaseVC::viewDidAppear(animated);
    // Runs the job that createComparisonVideo left behind because the screen was still arriving.
    // The exchange empties the member, so a later appearance does not run it a second time.
    if (auto start = std::exchange(startWhenShown_, nullptr))
        start();
    VestiroEventsKeeper::shared().logEvent(EventName::shareOpen);
}

void ShareEffectVC::viewWillDisappear(bool animated) { VestiroBaseVC::viewWillDisappear(animated); }

void ShareEffectVC::viewDidDisappear(bool animated) {
    VestiroBaseVC::viewDidDisappear(animated);
    // Covered by another screen the video goes on; taken off the stack it is not wanted.
    if (!navigationController())
        stopComparisonVideo();
}

// Acts only while a video is being made, so a finished one stays playable. The new attempt number
// makes callbacks of the stopped job fail their check, after which they merely release the queue.
// The state returns to start, so choosing the Video tab can begin again.
void ShareEffectVC::stopComparisonVideo() {
    if (videoState != VideoOutputState::creating)
        return;
    ++videoAttempt_; // a job still waiting its turn is dropped
    videoState = VideoOutputState::start;
    if (auto writer = videoWriter_.lock())
        writer->cancel();
}

// ---------------------------------------------------------------- states

void ShareEffectVC::onStateChanged(const ViewState& state) {
    auto value = dynamic_cast<const ShareEffectState*>(&state);
    if (!value)
        return;
    // A kind that has a warning is finished by showing it; the switch below handles the successes.
    if (auto warning = warningFor(value->kind)) {
        showWarningOnMain(weakSelf(), *warning);
        return;
    }
    using Kind = ShareEffectState::Kind;
    switch (value->kind) {
    case Kind::superResDownloaded:
        // Set before the save, because the savedToGallery state that follows logs its event
        // through eventParams, which reads this flag.
        isSuperRes = true;
        viewModel()->saveImageToPhotos(value->image, viewModel()->saveCompletion());
        return;
    case Kind::savedToGallery: {
        const auto weak = weakSelf();
        // The banner and overlay belong to the main queue, so this part is sent there.
        dispatch::DispatchQueue::main().async([weak] {
            if (auto self = weak.lock())
                self->showSavedInfo();
        });
        // Stays true from the first successful save on; the back and home events report it.
        imageSaved = true;
        VestiroEventsKeeper::shared().logEvent(EventName::appSave, eventParams());
        VestiroEventsKeeper::shared().logEvent(EventName::app_convert);
        return;
    }
    default: return;
    }
}

// Describes what is selected at the time of the call: "video" on the second tab, otherwise
// "superImg" or "img" after the kind of the last save. The item id is left out when there is none.
std::map<std::string, core::Json> ShareEffectVC::eventParams() {
    std::map<std::string, core::Json> params;
    auto tabs = segmentControl.lock();
    if (tabs && tabs->selectedSegmentIndex() != 0)
        params["src"] = "video";
    else
        params["src"] = isSuperRes ? "superImg" : "img";
    if (viewModel()->itemId)
        params["itemId"] = *viewModel()->itemId;
    return params;
}

// Also takes down the overlay that btnSave4KTapped put up, before the banner appears.
void ShareEffectVC::showSavedInfo() {
    ProgressOverlay::hide(view());
    showBanner(coreLocalized("Saved to Photos"));
    showRatingPrompt();
}

// ---------------------------------------------------------------- actions

void ShareEffectVC::btnBackClicked() {
    if (auto* navigation = navigationController())
        navigation->popViewController(true);
    VestiroEventsKeeper::shared().logEvent(EventName::shareBack, EventParameters{{"appSave", imageSaved}});
}

void ShareEffectVC::btnHomeClicked() {
    if (auto* navigation = navigationController())
        navigation->popToRootViewController(true);
    VestiroEventsKeeper::shared().logEvent(EventName::shareHome, EventParameters{{"appSave", imageSaved}});
}

// Swaps the picture and the video. The high-resolution save applies to the picture, so its button
// goes away on the Video tab.
void ShareEffectVC::segmentSelected() {
    auto tabs = segmentControl.lock();
    if (!tabs)
        return;
    auto save4K = viewSaveIn4K.lock();
    auto video = videoContainerView.lock();
    auto image = imageContainerView.lock();
    auto player = videoPlayerView.lock();
    switch (tabs->selectedSegmentIndex()) {
    case 0:
        // A share still waiting for the video is dropped, so its sheet does not open over the
        // picture.
        shareWhenVideoReady_ = false;
        if (save4K) {
            // The Video tab left the alpha at 0, so showing the button again takes more than
            // clearing its hidden flag.
            save4K->setAlpha(1);
            ui::View::animate(0.2, [save4K] { save4K->setHidden(false); });
        }
        if (video)
            video->setHidden(true);
        if (image)
            image->setHidden(false);
        if (player)
            player->stopAndRewind();
        return;
    case 1:
        if (save4K)
            ui::View::animate(0.1, [save4K] {
                save4K->setAlpha(0);
                save4K->setHidden(true);
            });
        // Anything short of a ready video shows the spinner; createComparisonVideo or
        // setVideoFailed may change it afterwards.
        if (auto spinner = indicatorImgView.lock())
            spinner->setHidden(videoState == VideoOutputState::ready);
        if (video)
            video->setHidden(false);
        if (image)
            image->setHidden(true);
        switch (videoState) {
        case VideoOutputState::ready:
            if (player)
                player->play();
            break;
        // Covers a video not yet begun, a failed one and a stopped one. When one is already being
        // made, the tab simply waits for it.
        case VideoOutputState::start: createComparisonVideo(); break;
        case VideoOutputState::creating: break;
        }
        return;
    default: return;
    }
}

void ShareEffectVC::btnCopyClicked() { copyTag(); }

void ShareEffectVC::btnShareClicked() { shareResult(); }

std::string ShareEffectVC::platformName(std::optional<ui::ActivityType> activity, bool completed) {
    return shareOutcomeName(activity, completed, "Other_Apps");
}

// Picks the item from the selected tab and opens the share sheet for it. It is called from the
// share button and again from createComparisonVideo once an awaited video is ready.
void ShareEffectVC::shareResult() {
    std::optional<ui::ActivityItem> item;
    auto tabs = segmentControl.lock();
    if (tabs && tabs->selectedSegmentIndex() != 0) {
        // The sheet is given a path on disk, so an address that is not a file is passed over.
        if (saveUrl && saveUrl->isFileURL())
            item = std::filesystem::path(saveUrl->path());
        // A tap while the spinner turns is not lost: the sheet follows the video.
        else if (videoState == VideoOutputState::creating)
            shareWhenVideoReady_ = true;
    } else if (auto image = imageView.lock(); image && !image->image().empty()) {
        item = image->image().bitmap();
    }
    // The sheet opens over this screen only (a Video tab left meanwhile has no clip to share).
    if (!item || presentedViewController())
        return;
    auto sheet = std::make_shared<ui::ActivityViewController>(std::vector<ui::ActivityItem>{*item});
    sheet->photoLibrarySaver = saveSharedItemToPhotos;
    const auto weak = weakSelf();
    sheet->completionWithItemsHandler = [weak](std::optional<ui::ActivityType> activity, bool completed,
                                              std::optional<std::string>) {
        if (auto self = weak.lock())
            self->logShareEvent(platformName(activity, completed));
    };
    ui::present(sharedController(), sheet, true);
}

// The parameters are gathered when the sheet finishes, not when it opens.
void ShareEffectVC::logShareEvent(const std::string& platform) {
    auto params = eventParams();
    params["platform"] = platform;
    VestiroEventsKeeper::shared().logEvent(EventName::appShare, params);
}

// Besides answering, it shows the galleryNotAllowed warning on a refusal, so callers just return
// on false. The warning's first button leads to the settings.
bool ShareEffectVC::mayAddToPhotos() {
    if (mayAddToPhotoLibrary())
        return true;
    showWarning(QuorWarning::galleryNotAllowed, std::static_pointer_cast<ShareEffectVC>(sharedController()));
    return false;
}

void ShareEffectVC::btnSaveClicked() {
    if (mayAddToPhotos())
        saveToPhotos();
}

void ShareEffectVC::saveToPhotos() {
    auto& vm = *viewModel();
    auto tabs = segmentControl.lock();
    if (tabs && tabs->selectedSegmentIndex() != 0) {
        // Without a file from a finished video there is nothing to save.
        if (saveUrl)
            vm.saveVideoToPhotos(*saveUrl, vm.saveCompletion());
        return;
    }
    auto image = imageView.lock();
    if (!image || image->image().empty())
        return;
    // Cleared so that a plain save after a high-resolution one is logged as "img" again.
    isSuperRes = false;
    vm.saveImageToPhotos(image->image().bitmap(), vm.saveCompletion());
}

// Permission is settled before the super-resolution starts, so the user does not wait for a
// picture that could not be stored. After a successful save showSavedInfo removes the overlay.
void ShareEffectVC::btnSave4KTapped() {
    if (!mayAddToPhotos())
        return;
    ProgressOverlay::show(view());
    viewModel()->startSuperResolution();
}

// Zooms the picture while the fingers are down and returns it to its size when they lift. The
// Video tab is left alone.
void ShareEffectVC::handlePinch(ui::GestureRecognizer& recognizer) {
    auto tabs = segmentControl.lock();
    if (tabs && tabs->selectedSegmentIndex() == 1)
        return;
    // The cast holds because this handler is attached to pinch_, which is a pinch recognizer.
    auto& pinch = static_cast<ui::PinchGestureRecognizer&>(recognizer);
    auto box = imageContainerView.lock();
    if (!box)
        return;
    // The video container was added later and would otherwise lie over the zoomed picture.
    if (auto preview = viewPreview.lock())
        preview->bringSubviewToFront(box);
    VestiroSessionKeeper::shared().swipeInfoSeen.set(true);
    switch (recognizer.state()) {
    case ui::GestureState::began:
        if (auto hint = viewSwipeInfoContainer.lock())
            hint->setHidden(true);
        // The centre of the zoom is fixed at the start and used for the changes that follow; it is
        // taken only when two fingers are down.
        if (recognizer.numberOfTouches() == 2)
            gestureMiddlePoint = recognizer.location(box.get());
        return;
    case ui::GestureState::changed:
        pinchZoom(*box, pinch, gestureMiddlePoint, scaleValue);
        return;
    case ui::GestureState::ended:
        resetPinchZoom(*box, scaleValue);
        return;
    default: return;
    }
}

// ---------------------------------------------------------------- warnings

void ShareEffectVC::firstButtonClicked(const std::optional<std::string>& warningId) {
    if (!warningId)
        return;
    // Warnings are told apart by the raw value that each was shown with; an id without a branch
    // here does nothing.
    if (*warningId == rawValue(QuorWarning::galleryNotAllowed)) {
        openURLIfPossible(kOpenSettingsURLString);
    } else if (*warningId == rawValue(QuorWarning::invalidAuth)) {
        // The flag is set only if the settings really opened, because the next activation of the
        // app then repeats the super-resolution.
        if (openURLIfPossible(kDateTimeSettingsURL))
            appSettingsOppened = true;
    } else if (*warningId == rawValue(QuorWarning::somethingWrong)) {
        // Other errors under this warning have nothing to repeat, so its button just ends there.
        if (viewModel()->error != ShareEffectError::superResError)
            return;
        const auto weak = weakSelf();
        dispatch::DispatchQueue::main().async([weak] {
            if (auto self = weak.lock())
                ProgressOverlay::show(self->view());
        });
        viewModel()->startSuperResolution();
    } else if (*warningId == rawValue(QuorWarning::noInternet)) {
        const auto weak = weakSelf();
        dispatch::DispatchQueue::main().async([weak] {
            if (auto self = weak.lock())
                ProgressOverlay::show(self->view());
        });
        // Begins the super-resolution anew, with the values the view model still holds from
        // viewDidLoad.
        viewModel()->startSuperResolution();
    }
}

} // namespace QuorAIEditorFlow
