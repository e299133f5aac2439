/*
 * Shows a job from the upload of its photos to the finished result, then opens the screen for that
 * result. viewDidLoad collects the picked photos and either resumes a record that is already
 * creating or starts the view model's pipeline. The view model reports back through
 * onStateChanged, which logs events and queues view changes on the main queue. While a job is
 * creating, a repeating timer and a few early one-shot checks ask about it, and they stop when the
 * screen is covered or the application goes to the background. Warning buttons return to
 * firstButtonClicked, which resumes from the stage kept in pageState.
 */
#include "QuorAITrainedFlow/upload/UploadPhotoVC.hpp"

#include "QuorAITrainedFlow/flow/FaceSwapKeeper.hpp"
#include "QuorAITrainedFlow/flow/ModuleBundle.hpp"
#include "QuorAITrainedFlow/results/ResultsHandover.hpp"
#include "QuorAITrainedFlow/store/AITrainedFlowKeeper.hpp"

#include "QuorVestiroCore/Core/CoreResources.hpp"
#include "QuorVestiroCore/Keepers/VestiroEditKeeper.hpp"
#include "QuorVestiroCore/Keepers/VestiroEventsKeeper.hpp"
#include "QuorVestiroCore/Keepers/VestiroSessionKeeper.hpp"
#include "QuorVestiroCore/Records/AllPathsConfig.hpp"
#include "QuorVestiroCore/Records/VestiroDeeplink.hpp"
#include "QuorVestiroCore/UI/CoreUIExtensions.hpp"
#include "QuorVestiroCore/Views/VestiroQuorButton.hpp"
#include "QuorVestiroCore/UI/NamedViews.hpp"

#include "core/Date.hpp"
#include "core/URL.hpp"
#include "dispatch/DispatchQueue.hpp"
#include "dispatch/Timer.hpp"
#include "ui/Application.hpp"
#include "ui/Layer.hpp"
#include "ui/NavigationController.hpp"
#include "ui/Screen.hpp"
#include "ui/Storyboard.hpp"
#include "ui/UserNotifications.hpp"
#include "ui/controls/ActivityIndicatorView.hpp"
#include "ui/controls/Button.hpp"
#include "ui/controls/ImageView.hpp"
#include "ui/controls/Label.hpp"
#include "ui/controls/StackView.hpp"

#include <cmath>
#include <numbers>

namespace QuorAITrainedFlow {

using namespace QuorVestiroCore;
using Kind = UploadPhotoViewState::Kind;

namespace {

// Seconds between two ticks of the repeating timer; a tick redraws the time left and asks about
// the job.
constexpr double kStatusInterval = 60;
// Seconds after the job began creating at which it is asked about before its first minute.
constexpr double kEarlyChecks[] = {5, 15, 35};
constexpr const char* kDateTimeSettingsURL = "App-prefs:General&path=DATE_AND_TIME";
constexpr const char* kOpenSettingsURLString = "app-settings:";
// An id of its own, matched in firstButtonClicked before the id is read as a QuorWarning.
constexpr const char* kNotificationWarningId = "NotificationWarning";
constexpr double kTopBar = 56;
constexpr double kButtonHeight = 52;

// The module's art first, then the application's and the core's.
std::optional<ui::Image> art(const char* name) {
    if (const auto& bundle = moduleBundle())
        if (auto image = ui::Image::named(name, *bundle))
            return image;
    if (auto image = imageNamed(name))
        return ui::Image(*image);
    // Empty when neither place has the image, so callers must supply a substitute or accept none.
    return std::nullopt;
}

QuorVestiroCore::NamedLabelOptions centred() { return {.alignment = gfx::TextAlignment::center}; }

// Puts one space between items: {"a", "b"} gives "a b", and an empty list gives an empty string.
std::string joined(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& item : items) {
        if (!out.empty())
            out += ' ';
        out += item;
    }
    return out;
}

// The search goes on behind the inserted text, so a replacement that contains the pattern is not
// replaced again and the loop ends. The pattern must not be empty, since an empty one is found at
// every position.
std::string replaceAll(std::string text, std::string_view what, std::string_view with) {
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}

// Read afresh at each use, because the shared path can change while the screen lives;
// creationCompleted sets it to the record's own.
std::optional<VestiroPathType> currentPath() { return VestiroEventsKeeper::shared().path.get(); }

} // namespace

UploadPhotoVC::UploadPhotoVC() = default;

// A default token means that the observer is not registered, as is the case for the active and
// background pair once the screen has disappeared. The timers are invalidated as well, so that
// neither fires after the screen is gone.
UploadPhotoVC::~UploadPhotoVC() {
    auto& center = core::NotificationCenter::defaultCenter();
    for (const auto& token : {storeObserver_, settingsReturnObserver_, activeObserver_, backgroundObserver_})
        if (token != core::ObserverToken())
            center.removeObserver(token);
    if (timerForCreation)
        timerForCreation->invalidate();
    if (earlyCheck_)
        earlyCheck_->invalidate();
}

// Timers, observers and queued work hold the screen through this, so none of them keeps it alive.
// The controller must already be owned by a shared pointer, which rules out calls from the
// constructor.
std::weak_ptr<UploadPhotoVC> UploadPhotoVC::weakSelf() {
    return std::static_pointer_cast<UploadPhotoVC>(sharedController());
}

// The work is queued even when the caller is on the main queue, so it runs after the current call
// has returned, in the order queued. It is dropped if the screen has gone by then.
void UploadPhotoVC::onMain(std::function<void(UploadPhotoVC&)> work) {
    dispatch::DispatchQueue::main().async([weak = weakSelf(), work = std::move(work)] {
        if (auto self = weak.lock())
            work(*self);
    });
}

// Fills numbered placeholders: "%1$s of %2$s" with 0 and 3 becomes "0 of 3". Without a second
// number, a "%2$s" in the text stays as it is.
std::string UploadPhotoVC::fill(std::string text, int first, std::optional<int> second) {
    text = replaceAll(std::move(text), "%1$s", std::to_string(first));
    if (second)
        text = replaceAll(std::move(text), "%2$s", std::to_string(*second));
    return text;
}

// Takes the width of the screen, not of the ring. The ring view is 88 narrower than the screen, so
// on a width of 390 it is 302 wide and its centre lies at 151.
gfx::Point UploadPhotoVC::ringCenter(double width) { return {(width - 88) / 2, (width - 88) / 2}; }

// On a width of 390 the radius is 141. The progress stroke is 20 wide and reaches 10 beyond it, to
// 151, which is exactly the edge of the ring view.
double UploadPhotoVC::ringRadius(double width) { return (width - 108) / 2; }

// ---------------------------------------------------------------- views

void UploadPhotoVC::loadView() {
    auto root = ui::View::make();
    const auto weak = weakSelf();
    // Turns a member function into a tap handler that holds the screen weakly; a button owned by
    // the screen would otherwise keep its owner alive.
    auto on = [weak](void (UploadPhotoVC::*action)()) {
        return [weak, action] {
            if (auto self = weak.lock())
                (self.get()->*action)();
        };
    };

    auto left = ui::View::make<ui::Button>(ui::ButtonType::custom);
    left->setAccessibilityIdentifier("leftBarButton");
    left->setTitle(coreLocalized("Upload.Hide"));
    left->titleLabel()->setFont(gfx::Font::system(16, gfx::FontWeight::medium));
    // Stays hidden during the upload; showCreating brings it out, as the job then goes on without
    // the screen's photos.
    left->setHidden(true);
    left->addTarget(ui::ControlEvent::touchUpInside, on(&UploadPhotoVC::btnHideTapped));
    auto title = makeNamedLabel("lblTitle", 17, gfx::FontWeight::semibold, centred());

    auto ring = ui::View::make();
    ring->setAccessibilityIdentifier("progressView");
    ring->setClipsToBounds(true);
    auto desc = makeNamedLabel("lblProgressDesc", 34, gfx::FontWeight::bold, centred());
    auto bottom = makeNamedLabel("lblProgressBottomText", 15, gfx::FontWeight::regular, centred());
    bottom->setHidden(true);
    auto texts = ui::StackView::make({desc, bottom});
    texts->setAccessibilityIdentifier("stackProgress");
    texts->setAxis(ui::LayoutAxis::vertical);
    texts->setAlignment(ui::StackViewAlignment::center);
    texts->setSpacing(2);
    auto indicator = ui::View::make<ui::ActivityIndicatorView>(ui::ActivityIndicatorStyle::large);
    indicator->setAccessibilityIdentifier("creatingIndicator");
    indicator->setHidden(true);
    ring->addSubview(texts);
    ring->addSubview(indicator);

    auto headline = makeNamedLabel("lblCreatingTitle", 24, gfx::FontWeight::bold, centred());
    headline->setText(coreLocalized("Uploading..."));
    auto creatingInfo = makeNamedLabel("lblCreatingInfo", 15, gfx::FontWeight::regular, centred());
    creatingInfo->setNumberOfLines(0);
    auto uploadingInfo = makeNamedLabel("lblUploadingInfo", 15, gfx::FontWeight::regular, centred());
    uploadingInfo->setNumberOfLines(0);
    uploadingInfo->setText(coreLocalized("Import.UploadingMessage"));

    auto bell = ui::View::make<ui::ImageView>();
    bell->setAccessibilityIdentifier("imgViewMiniBell");
    bell->setContentMode(ui::ContentMode::scaleAspectFit);
    auto notifyText = ui::View::make<ui::Label>();
    notifyText->setAccessibilityIdentifier("lblNotify");
    notifyText->setFont(gfx::Font::system(14, gfx::FontWeight::medium));
    notifyText->setText(coreLocalized("Upload.NotifyHint"));

    auto notify = ui::View::make<VestiroQuorButton>(ui::ButtonType::custom);
    notify->setAccessibilityIdentifier("btnNotify");
    notify->setTitle(coreLocalized("Upload.NotifyMe"));
    notify->setTitleColor(gfx::DynamicColor(gfx::Color::whiteColor()));
    notify->titleLabel()->setFont(gfx::Font::system(16, gfx::FontWeight::semibold));
    notify->setTitleEdgeInsets({0, 8, 0, 0});
    notify->layer()->setCornerRadius(kButtonHeight / 2);
    notify->addTarget(ui::ControlEvent::touchUpInside, on(&UploadPhotoVC::btnNotifyTapped));
    auto hide = ui::View::make<VestiroQuorButton>(ui::ButtonType::custom);
    hide->setAccessibilityIdentifier("btnHide");
    hide->setTitle(coreLocalized("Upload.Hide"));
    hide->setTitleColor(gfx::DynamicColor(gfx::Color::whiteColor()));
    hide->titleLabel()->setFont(gfx::Font::system(16, gfx::FontWeight::semibold));
    hide->layer()->setCornerRadius(kButtonHeight / 2);
    hide->addTarget(ui::ControlEvent::touchUpInside, on(&UploadPhotoVC::btnHideTapped));
    // Notify and hide are both added here though they share one place; showNotificationArea
    // decides which of them is seen.
    auto buttons = ui::View::make();
    buttons->setAccessibilityIdentifier("stackViewButtons");
    for (const auto& v : std::vector<std::shared_ptr<ui::View>>{bell, notifyText, notify, hide})
        buttons->addSubview(v);

    for (const auto& v : std::vector<std::shared_ptr<ui::View>>{left, title, ring, headline, creatingInfo, uploadingInfo, buttons})
        root->addSubview(v);

    // The members are weak pointers, and the view tree is what owns the views. They must therefore
    // be in the tree before the locals above go out of scope, and later code locks each one before
    // using it.
    leftBarButton = left;
    lblTitle = title;
    progressView = ring;
    stackProgress = texts;
    lblProgressDesc = desc;
    lblProgressBottomText = bottom;
    creatingIndicator = indicator;
    lblCreatingTitle = headline;
    lblCreatingInfo = creatingInfo;
    lblUploadingInfo = uploadingInfo;
    imgViewMiniBell = bell;
    lblNotify = notifyText;
    btnNotify = notify;
    btnHide = hide;
    stackViewButtons = buttons;
    setView(root);
}

// Places the views by hand from the top down, and the buttons from the bottom up. With a width of
// 390 and a top inset of 47, the ring starts at 127, is 302 high, and the headline follows at 457.
void UploadPhotoVC::viewDidLayoutSubviews() {
    VestiroBaseVC::viewDidLayoutSubviews();
    auto root = view();
    const auto b = root->bounds();
    const auto safe = root->safeAreaInsets();
    const double W = b.width();
    const double top = safe.top;
    if (auto left = leftBarButton.lock())
        left->setFrame({8, top + 6, std::max(44.0, left->intrinsicContentSize().width + 16), 44});
    if (auto title = lblTitle.lock())
        title->setFrame({88, top + 6, W - 176, 44});
    // Has to agree with ringCenter and ringRadius, which derive the same side from the screen's
    // width; if the two differ, the circle sits off centre in its view.
    const double side = W - 88;
    const double ringY = top + kTopBar + 24;
    if (auto ring = progressView.lock()) {
        ring->setFrame({44, ringY, side, side});
        if (auto texts = stackProgress.lock())
            texts->setFrame({0, (side - 90) / 2, side, 90});
        if (auto indicator = creatingIndicator.lock())
            indicator->setFrame({(side - 40) / 2, (side - 40) / 2, 40, 40});
    }
    double y = ringY + side + 28;
    if (auto headline = lblCreatingTitle.lock())
        headline->setFrame({24, y, W - 48, 32});
    y += 40;
    // Both texts get the same frame, since the upload text gives way to the creating text and they
    // are not meant to show together.
    for (const auto& weak : {lblCreatingInfo, lblUploadingInfo})
        if (auto info = weak.lock())
            info->setFrame({32, y, W - 64, 66});
    if (auto buttons = stackViewButtons.lock()) {
        // The hint over the one button the authorization leaves.
        const double width = W - 48, height = 24 + 16 + kButtonHeight;
        // The block is 92 high: 24 for the hint, 16 of space and 52 for the button. It ends 20
        // above the bottom safe area.
        buttons->setFrame({24, b.height() - safe.bottom - 20 - height, width, height});
        auto bell = imgViewMiniBell.lock();
        auto hint = lblNotify.lock();
        if (bell && hint) {
            // The bell takes 18 and the gap 8, hence 26. The pair is centred as one: with a width
            // of 342 and a text of 200, the bell is at 58 and the text at 84. A longer text is cut
            // to the room left.
            const double textWidth = std::min(width - 26, std::ceil(hint->intrinsicContentSize().width));
            const double x = (width - 26 - textWidth) / 2;
            bell->setFrame({x, 3, 18, 18});
            hint->setFrame({x + 26, 0, textWidth, 24});
        }
        if (auto notify = btnNotify.lock())
            notify->setFrame({(width - 240) / 2, 40, 240, kButtonHeight});
        // The width comes from viewWillAppear, which measures the title and asks for another
        // layout.
        if (auto hide = btnHide.lock())
            hide->setFrame({(width - hideBtnWidthConstraint) / 2, 40, hideBtnWidthConstraint, kButtonHeight});
    }
}

void UploadPhotoVC::setupUI() {
    view()->setBackgroundColor(namedColorOr("VestiroPageBg", gfx::Color::whiteColor()));
    if (auto left = leftBarButton.lock())
        left->setTitleColor(namedColorOr("VestiroAppTitle1", gfx::Color::black()));
    for (const auto& weak : {lblTitle, lblCreatingTitle, lblProgressDesc, lblNotify})
        if (auto label = weak.lock())
            label->setTextColor(namedColorOr("VestiroAppTitle1", gfx::Color::black()));
    for (const auto& weak : {lblProgressBottomText, lblCreatingInfo, lblUploadingInfo})
        if (auto label = weak.lock())
            label->setTextColor(namedColorOr("VestiroAppText1", gfx::Color::black()));
    // Without the art the bell gets an empty image, as the image view is given a value and not an
    // optional.
    if (auto bell = imgViewMiniBell.lock())
        bell->setImage(art("vestiro_miniBell").value_or(ui::Image()));
    if (auto indicator = creatingIndicator.lock())
        indicator->setColor(namedColorOr("VestiroAppTitle1"));
    for (const auto& weak : {btnHide, btnNotify})
        if (auto button = weak.lock())
            button->setBackgroundColor(namedColorOr("VestiroMainColor"));
    if (auto notify = btnNotify.lock())
        notify->setImage(art("vestiro_iconBell"));
}

// Lays a thin full track and a thicker progress arc over each other. It runs from viewDidLoad,
// before the first layout has given the ring its frame, so the sizes are taken from the screen.
void UploadPhotoVC::setupProgressRing() {
    auto ring = progressView.lock();
    if (!ring)
        return;
    ring->layer()->setMasksToBounds(true);
    const double W = ui::Screen::main().bounds().width();
    gfx::Path full;
    full.addArc(ringCenter(W), ringRadius(W), 0, 2 * std::numbers::pi, true);
    full.closeSubpath();
    auto track = ui::ShapeLayer::make();
    track->setPath(full);
    // Without a fill only the strokes are drawn, and the middle stays open for the texts and the
    // indicator.
    track->setFillColor(std::nullopt);
    track->setLineWidth(10);
    track->setStrokeColor(namedColorOr("VestiroDisabledBgColor"));
    // The arc begins and ends at the same angle, so there is no progress to see until drawProgress
    // replaces the path.
    gfx::Path empty;
    empty.addArc(ringCenter(W), ringRadius(W), 0, 0, true);
    auto progress = ui::ShapeLayer::make();
    progress->setPath(empty);
    progress->setFillColor(std::nullopt);
    progress->setLineWidth(20);
    progress->setStrokeColor(namedColorOr("VestiroMainColor"));
    // The track goes in first so that the progress arc is drawn over it.
    ring->layer()->addSublayer(track);
    ring->layer()->addSublayer(progress);
    // Kept for drawProgress, which does nothing as long as no layer has been set.
    progressLayer = progress;
}

// Takes a fraction and draws clockwise from the top: 0.25 ends at angle 0, on the right. Values
// above 1 count as a full ring and negative ones as an empty arc.
void UploadPhotoVC::drawProgress(double p) {
    if (!progressLayer)
        return;
    const double W = ui::Screen::main().bounds().width();
    const double start = -std::numbers::pi / 2;
    const double end = p < 0 ? start : std::min(p, 1.0) * 2 * std::numbers::pi + start;
    gfx::Path arc;
    arc.addArc(ringCenter(W), ringRadius(W), start, end, true);
    // A shape layer would otherwise animate some of these changes by itself; the arc is meant to
    // jump to its new end.
    ui::View::performWithoutAnimation([&] {
        progressLayer->setPath(arc);
        progressLayer->setLineWidth(20);
        progressLayer->setLineCap(gfx::LineCap::round);
        progressLayer->setLineJoin(gfx::LineJoin::round);
    });
}

// ---------------------------------------------------------------- life cycle

void UploadPhotoVC::viewDidLoad() {
    VestiroBaseVC::viewDidLoad();
    setupUI();
    setupProgressRing();
    auto& vm = *viewModel();
    auto& job = FaceSwapKeeper::shared();

    // Photos are joined in the order of the people, and missing people or people without picks are
    // skipped. The list is set even when it is empty, so the view model then holds an empty list
    // and not a missing one.
    std::vector<photos::PhotoPickerResult> picked;
    for (const auto& person : job.people)
        if (person && person->photoPickerResults)
            picked.insert(picked.end(), person->photoPickerResults->begin(), person->photoPickerResults->end());
    vm.pickerResults = std::move(picked);

    ui::Application::shared().setIdleTimerDisabled(true);

    const auto weak = weakSelf();
    // Acts only on a return from the settings opened for invalidAuth. The flag is cleared first,
    // so one trip restarts the pipeline once. Unlike the pair added in viewWillAppear, this
    // observer stays while the screen is covered.
    settingsReturnObserver_ = core::NotificationCenter::defaultCenter().addObserver(
        core::UIApplicationDidBecomeActiveNotification, nullptr, dispatch::DispatchQueue::main(),
        [weak](const core::Notification&) {
            auto self = weak.lock();
            if (!self || !self->appSettingsOppened)
                return;
            self->appSettingsOppened = false;
            self->viewModel()->startProcess();
        });

    // Another reader of the store may get the job's results first.
    storeObserver_ = core::NotificationCenter::defaultCenter().addObserver(
        AITrainedFlowKeeper::kResultsSavedNotification, nullptr, [weak](const core::Notification&) {
            // After whatever the saver does next, on the main queue.
            dispatch::DispatchQueue::main().async([weak] {
                // handedOver_ is read when the queued work runs, not when the notification came,
                // so a result delivered in between is not taken twice.
                if (auto self = weak.lock(); self && !self->handedOver_)
                    self->viewModel()->takeStoredResult();
            });
        });

    auto creatingInfo = lblCreatingInfo.lock();
    auto title = lblTitle.lock();
    if (creatingInfo)
        creatingInfo->setText(coreLocalized("Import.CreatingMessage"));

    auto& keeper = AITrainedFlowKeeper::shared();
    const auto path = currentPath();
    bool lookUpCollection = true;
    // The time allowed grows with the choice: three styles give 15 minutes. Nothing is looked up
    // in a collection here, as title and time are both known.
    if (path == VestiroPathType::animateDiff) {
        vm.MAX_PROCESS_MIN = 5 * static_cast<int>(job.selectedStyles.size());
        if (title)
            title->setText(coreLocalized("AI Video"));
        if (creatingInfo)
            creatingInfo->setText(coreLocalized("Import.CreatingMessage.AnimateDiff"));
        vm.results = keeper.animateDiffResults.value_or(AIVestiroResultList{});
        lookUpCollection = false;
    } else if (path == VestiroPathType::aiMixVideo) {
        if (creatingInfo)
            creatingInfo->setText(coreLocalized("Import.CreatingMessage.AnimateDiff"));
        // Reads the same list as animateDiff but still takes its title and time from the
        // collection below. This sharing is why the search for a creating record compares the path
        // too.
        vm.results = keeper.animateDiffResults.value_or(AIVestiroResultList{});
    } else {
        vm.results = keeper.avatarResults.value_or(AIVestiroResultList{});
    }

    if (lookUpCollection) {
        const auto config = VestiroSessionKeeper::shared().allPathsConfig.get();
        const std::string pathName = path ? std::string(core::toString(*path)) : std::string();
        // Falls back to 40 minutes when the collection names no time, and cuts fractions of a
        // minute. If no collection is found, the limit stays as the view model had it and the
        // title is emptied.
        if (auto collection = findCollection(config, pathName, job.collection)) {
            vm.MAX_PROCESS_MIN = collection->process_time ? static_cast<int>(*collection->process_time) : 40;
            if (title)
                title->setText(collection->title);
        } else if (title) {
            title->setText(std::string());
        }
        // A known model needs no photos, so the headline skips the uploading text from the start.
        if (path == VestiroPathType::aiAvatar && job.modelId)
            if (auto headline = lblCreatingTitle.lock())
                headline->setText(coreLocalized("Creating..."));
    }

    // The job this screen was opened for is of the current feature (the
    // router and the history set it to a resumed job's own): a creating job
    // of another kind sharing the list is not this one.
    const std::optional<std::string> kind = path ? std::optional<std::string>(core::toString(*path)) : std::nullopt;
    // The first match is resumed and the method ends there, so no second job is started. The
    // record is set before showCreating because the work that queues reads its dates. With no
    // current path, only a record without a path matches.
    for (const auto& record : vm.results) {
        if (record && record->state == ResultState::creating && record->path == kind) {
            vm.currentResult = record;
            showCreating();
            if (auto desc = lblProgressDesc.lock())
                desc->setText(std::string());
            return;
        }
    }

    // Nothing to resume: the creating text and the buttons stay away until showCreating turns the
    // screen over.
    if (creatingInfo)
        creatingInfo->setHidden(true);
    if (auto info = lblUploadingInfo.lock())
        info->setHidden(false);
    if (auto buttons = stackViewButtons.lock())
        buttons->setHidden(true);
    if (vm.pickerResults)
        if (auto desc = lblProgressDesc.lock())
            desc->setText(fill(coreLocalized("%1$s of %2$s"), 0, static_cast<int>(vm.pickerResults->size())));
    // Comes last, as the photos, the list of results and the time limit are set on the view model
    // above.
    vm.startProcess();
}

void UploadPhotoVC::viewWillAppear(bool animated) {
    VestiroBaseVC::viewWillAppear(animated);
    if (auto* navigation = navigationController())
        navigation->setNavigationBarHidden(true, animated);
    // Covered or left for a while, its timer was stopped: the job is asked
    // about again now and then every minute, or it would never be shown done.
    if (std::exchange(disappeared_, false) && viewModel()->pageState == ImportPageState::create && !handedOver_)
        showCreating();
    // Asked again at each appearance, since the permission can change in the settings in the
    // meantime.
    applyNotificationSettings();
    // Clears a pair left from an earlier appearance, so that two appearances in a row do not
    // register the observers twice.
    removeSelectorObservers();
    const auto weak = weakSelf();
    auto& center = core::NotificationCenter::defaultCenter();
    activeObserver_ = center.addObserver(core::UIApplicationDidBecomeActiveNotification, nullptr,
                                         [weak](const core::Notification&) {
                                             if (auto self = weak.lock())
                                                 self->becameActive();
                                         });
    backgroundObserver_ = center.addObserver(core::UIApplicationDidEnterBackgroundNotification, nullptr,
                                             [weak](const core::Notification&) {
                                                 if (auto self = weak.lock())
                                                     self->didEnterBackground();
                                             });
    if (auto left = leftBarButton.lock()) {
        // Measured on the bar button, which carries the same title as the hide button; 32 is added
        // for its sides.
        hideBtnWidthConstraint = left->intrinsicContentSize().width + 32;
        view()->setNeedsLayout();
    }
}

void UploadPhotoVC::viewDidDisappear(bool animated) {
    VestiroBaseVC::viewDidDisappear(animated);
    // Read and cleared in viewWillAppear, which then restarts the checks that stop here.
    disappeared_ = true;
    stopTimer();
    VestiroSessionKeeper::shared().sendPushTokenIfNeeded();
    removeSelectorObservers();
}

// Drops only the pair added in viewWillAppear. The store observer stays until the screen is
// destroyed, so a result saved while the screen is covered is still taken. Resetting the tokens
// makes a second call harmless.
void UploadPhotoVC::removeSelectorObservers() {
    auto& center = core::NotificationCenter::defaultCenter();
    for (auto* token : {&activeObserver_, &backgroundObserver_}) {
        if (*token != core::ObserverToken())
            center.removeObserver(*token);
        *token = core::ObserverToken();
    }
}

// Restarts the timers stopped in the background. After a short interruption that never stopped
// them, showCreating keeps the running timer and merely refreshes the time and the status.
void UploadPhotoVC::becameActive() {
    if (viewModel()->pageState == ImportPageState::create)
        showCreating();
    applyNotificationSettings();
}

void UploadPhotoVC::didEnterBackground() { stopTimer(); }

void UploadPhotoVC::timerCreationHandler() { updateTimeLeft(); }

// The pointers are reset as well as invalidated: showCreating starts a timer only when there is
// none, so a dead one left in place would keep the checks from coming back.
void UploadPhotoVC::stopTimer() {
    if (timerForCreation)
        timerForCreation->invalidate();
    timerForCreation.reset();
    if (earlyCheck_)
        earlyCheck_->invalidate();
    earlyCheck_.reset();
}

// Plans a single check at the next early mark the job has not reached. A job 8 seconds old skips 5
// and is asked about in 7 seconds, at 15; from 35 on nothing more is planned and the repeating
// timer goes on alone. Nothing is planned either when that timer is stopped, the result is handed
// over or the record has no creation date.
void UploadPhotoVC::scheduleEarlyCheck() {
    if (earlyCheck_)
        earlyCheck_->invalidate();
    earlyCheck_.reset();
    const auto record = viewModel()->currentResult;
    if (!timerForCreation || handedOver_ || !record || !record->creationDate)
        return;
    const double age = core::Date::now().timeIntervalSince1970() - *record->creationDate;
    for (const double at : kEarlyChecks) {
        // A mark that is just reached counts as past, so the check that fires on it does not plan
        // itself again with no delay.
        if (at <= age)
            continue;
        earlyCheck_ = dispatch::Timer::scheduledTimer(at - age, false, [weak = weakSelf()] {
            auto self = weak.lock();
            if (!self)
                return;
            self->checkStatus();
            // The age is worked out anew, so a check that came late skips the marks it has missed.
            self->scheduleEarlyCheck();
        });
        return;
    }
}

// ---------------------------------------------------------------- states

void UploadPhotoVC::present(QuorWarning warning) {
    // The screen passes itself along with the warning, and the taps on its buttons come back to
    // firstButtonClicked and secondButtonClicked.
    onMain([warning](UploadPhotoVC& self) {
        self.showWarning(warning, std::static_pointer_cast<UploadPhotoVC>(self.sharedController()));
    });
}

// Takes the states the view model publishes and ignores those of another type. Views are touched
// only through onMain, while events and shared keepers are updated at once, so queued work already
// finds the new values.
void UploadPhotoVC::onStateChanged(const ViewState& state) {
    auto value = dynamic_cast<const EnumViewState<UploadPhotoViewState>*>(&state);
    if (!value)
        return;
    auto& vm = *viewModel();
    auto& events = VestiroEventsKeeper::shared();
    const auto record = vm.currentResult;
    switch (value->value.kind) {
    case Kind::imageSent: showUploadProgress(value->value.sentCount); return;
    case Kind::noNetwork: present(QuorWarning::noInternet); return;
    case Kind::uploadStart: events.logEvent(EventName::photoUploadStart); return;
    case Kind::imageUploadCompleted: {
        events.logEvent(EventName::photoUploadFinished, EventParameters{{"result", "ok"}});
        // viewDidLoad resumes only records in the creating state, so the record is moved there
        // before the screen follows.
        vm.updateResultState(ResultState::creating);
        showCreating();
        std::string itemId;
        // An animateDiff job is logged under its chosen styles joined by spaces. Other jobs use
        // the first item id of their record, or an empty string if it has none.
        if (currentPath() == VestiroPathType::animateDiff) {
            const auto& styles = FaceSwapKeeper::shared().selectedStyles;
            std::vector<std::string> ids(styles.begin(), styles.end());
            VestiroEditKeeper::shared().itemIds.set(ids);
            itemId = joined(ids);
        } else if (record && !record->itemIds.empty()) {
            itemId = record->itemIds.front();
        }
        events.logEvent(EventName::creationStart, EventParameters{{"itemId", itemId}});
        return;
    }
    // No photos went up on this path, so it enters creating without an upload event.
    case Kind::checkDirectCreating:
        vm.updateResultState(ResultState::creating);
        showCreating();
        return;
    case Kind::creationCompleted: {
        // Completion can be found by a timed check or by the store observer. The flag is set
        // before anything is queued, so a second report neither opens the results again nor logs
        // the end twice.
        if (handedOver_)
            return;
        handedOver_ = true;
        VestiroEditKeeper::shared().itemIds.set(record ? record->itemIds : std::vector<std::string>{});
        // openResults chooses the next screen by the current path, so the record's own path is put
        // back before that call is queued. A name that matches no known path leaves the current
        // one in place.
        if (record && record->path)
            if (auto path = core::fromString<VestiroPathType>(*record->path))
                events.path.set(*path);
        VestiroEditKeeper::shared().usage_state.set(
            record && record->usage_state ? record->usage_state : std::optional<std::string>(kDefaultUsageState));
        onMain([](UploadPhotoVC& self) {
            self.stopTimer();
            self.openResults();
        });
        if (record)
            events.logEvent(EventName::creationFinished,
                            EventParameters{{"result", "ok"}, {"itemId", joined(record->itemIds)}});
        return;
    }
    case Kind::creationFailed:
        // The job itself has ended, so there is no stage to go on from; the retry button then
        // leads to startOver.
        startOverOnRetry_ = true;
        onMain([](UploadPhotoVC& self) {
            self.stopTimer();
            self.showWarning(QuorWarning::somethingWrong, std::static_pointer_cast<UploadPhotoVC>(self.sharedController()));
        });
        events.logEvent(EventName::creationFinished,
                        EventParameters{{"result", "fail"}, {"itemId", record ? joined(record->itemIds) : std::string()}});
        return;
    case Kind::operationFailed:
        // The checks stop while the warning is up; after a retry in the creating stage,
        // showCreating starts them again.
        onMain([](UploadPhotoVC& self) {
            self.stopTimer();
            self.showWarning(QuorWarning::somethingWrong, std::static_pointer_cast<UploadPhotoVC>(self.sharedController()));
        });
        // The state of the record tells which step failed, and so which event ends with "fail".
        // With no record, as when the first request is refused, nothing is logged.
        if (record && record->state == ResultState::uploading)
            events.logEvent(EventName::photoUploadFinished, EventParameters{{"result", "fail"}});
        else if (record && record->state == ResultState::creating)
            events.logEvent(EventName::creationFinished,
                            EventParameters{{"result", "fail"}, {"itemId", joined(record->itemIds)}});
        return;
    case Kind::saveFailed:
        // Nothing failed on the platform: no event, and the retry resumes here.
        onMain([](UploadPhotoVC& self) {
            self.stopTimer();
            self.showWarning(QuorWarning::somethingWrong, std::static_pointer_cast<UploadPhotoVC>(self.sharedController()));
        });
        return;
    case Kind::dailyLimitFull:
        events.logEvent(EventName::limitExceed);
        present(QuorWarning::aiAvatarDailyLimit);
        return;
    case Kind::vpnError: present(QuorWarning::vpnError); return;
    case Kind::restrictionError: present(QuorWarning::restrictionError); return;
    case Kind::invalidAuth: present(QuorWarning::invalidAuth); return;
    }
}

// With 1 of 3 photos sent the arc covers a third of the ring. An empty list gives 0 instead of a
// division by zero.
void UploadPhotoVC::showUploadProgress(int sentCount) {
    onMain([sentCount](UploadPhotoVC& self) {
        const auto& picked = self.viewModel()->pickerResults;
        const int total = picked ? static_cast<int>(picked->size()) : 0;
        self.drawProgress(total > 0 ? static_cast<double>(sentCount) / total : 0);
        if (auto desc = self.lblProgressDesc.lock())
            desc->setText(fill(coreLocalized("%1$s of %2$s"), sentCount, total));
    });
}

void UploadPhotoVC::showCreatingProgress(double progress) {
    onMain([progress](UploadPhotoVC& self) { self.drawProgress(progress); });
}

// May be called any number of times: after completion of the upload, on return to the screen, on
// activation and on retry. A timer is made only when none is running, and the rest sets the same
// values again.
void UploadPhotoVC::showCreating() {
    onMain([](UploadPhotoVC& self) {
        if (!self.timerForCreation) {
            const auto weak = self.weakSelf();
            self.timerForCreation = dispatch::Timer::scheduledTimer(kStatusInterval, true, [weak] {
                if (auto screen = weak.lock())
                    screen->timerCreationHandler();
            });
            // Has to follow the creation of the repeating timer, because scheduleEarlyCheck plans
            // nothing without one.
            self.scheduleEarlyCheck();
        }
        if (auto headline = self.lblCreatingTitle.lock())
            headline->setText(coreLocalized("Creating..."));
        if (auto info = self.lblCreatingInfo.lock())
            info->setHidden(false);
        if (auto info = self.lblUploadingInfo.lock())
            info->setHidden(true);
        if (auto buttons = self.stackViewButtons.lock())
            buttons->setHidden(false);
        if (auto left = self.leftBarButton.lock())
            left->setHidden(false);
        // From here on a retry, an activation and a reappearance lead back to showCreating and not
        // into the upload.
        self.viewModel()->pageState = ImportPageState::create;
        // Done at once, as the first tick of the timer is a full minute away.
        self.updateTimeLeft();
    });
}

void UploadPhotoVC::updateTimeLeft() {
    const auto record = viewModel()->currentResult;
    if (!record || !record->creationDate || !record->estimatedComplitionDate)
        return;
    // Whole minutes, the remainder dropped towards zero as a calendar's difference is.
    const auto minutes = [](double seconds) { return static_cast<long>(std::trunc(seconds / 60)); };
    // For a job estimated at 2400 seconds and 610 seconds old, total is 40 and remaining is 29,
    // since 1790 seconds are 29 whole minutes. The ring then shows 11 of 40, or 0.275.
    const long total = minutes(*record->estimatedComplitionDate - *record->creationDate);
    const long remaining = minutes(*record->estimatedComplitionDate - core::Date::now().timeIntervalSince1970());
    // Less than one whole minute already counts as none, so the final texts appear up to a minute
    // before the estimated time.
    if (remaining > 0) {
        // total is 0 for an estimate of under a minute, and the check keeps it out of the
        // division.
        showCreatingProgress(total != 0 ? static_cast<double>(total - remaining) / static_cast<double>(total) : 0);
        if (auto desc = lblProgressDesc.lock())
            desc->setText(fill(coreLocalized("%1$s min"), static_cast<int>(remaining)));
        if (auto bottom = lblProgressBottomText.lock()) {
            bottom->setText(coreLocalized("time left"));
            bottom->setHidden(false);
        }
    } else {
        // Past the estimate the indicator takes the place of the numbers, while the ring keeps the
        // arc drawn last.
        if (auto desc = lblProgressDesc.lock())
            desc->setHidden(true);
        if (auto bottom = lblProgressBottomText.lock())
            bottom->setHidden(true);
        if (auto indicator = creatingIndicator.lock()) {
            indicator->setHidden(false);
            indicator->startAnimating();
        }
        if (auto headline = lblCreatingTitle.lock())
            headline->setText(coreLocalized("Adding final touches..."));
    }
    // Asked in both branches, because the estimate is only a guess: the job may be done early or
    // still run after it.
    checkStatus();
}

// Picks the query that belongs to the current feature; the answer comes back as a state in
// onStateChanged. Paths not listed here are not asked about, and without a path nothing happens.
void UploadPhotoVC::checkStatus() {
    auto& vm = *viewModel();
    const auto path = currentPath();
    if (!path)
        return;
    switch (*path) {
    case VestiroPathType::aiAvatar: vm.checkVestiroResult(); break;
    case VestiroPathType::animateDiff: vm.checkAnimateDiffResult(); break;
    case VestiroPathType::aiMix: vm.checkAIMixResult(); break;
    case VestiroPathType::aiMixVideo: vm.checkAIMixVideoResult(); break;
    case VestiroPathType::flux: vm.checkFluxResult(); break;
    // Else a face swap would wait on "Adding final touches..." for good.
    case VestiroPathType::faceSwapRoop: vm.checkFaceSwapResult(); break;
    default: break;
    }
}

// ---------------------------------------------------------------- hand-over

void UploadPhotoVC::openResults() {
    const auto record = viewModel()->currentResult;
    const auto path = currentPath();
    // The two video features open a player for the first result only. animateDiff carries its
    // video address in image_urls and aiMixVideo in video_url; if the address is missing, no
    // screen is opened.
    if (path == VestiroPathType::animateDiff || path == VestiroPathType::aiMixVideo) {
        if (!record || !record->results || record->results->empty())
            return;
        const auto& first = record->results->front();
        if (path == VestiroPathType::animateDiff) {
            if (first.image_urls && !first.image_urls->empty())
                openShareVideo(first.image_urls->front());
        } else if (first.video_url) {
            openShareVideo(*first.video_url);
        }
        return;
    }
    openPacks();
}

void UploadPhotoVC::openShareVideo(const std::string& urlStr) {
    auto screen =
        std::dynamic_pointer_cast<VestiroBaseViewController>(ui::Storyboard::instantiate(kShareStoryboard, kShareVideoScene));
    // Nothing is pushed unless the storyboard returned a screen of the expected scene.
    if (!screen || screen->className() != kShareVideoScene)
        return;
    auto handOver = std::make_shared<ShareVideoVMData>();
    if (const auto path = currentPath())
        handOver->pathName = std::string(core::toString(*path));
    if (const auto record = viewModel()->currentResult)
        handOver->collection = record->collection;
    handOver->urlStr = urlStr;
    // Set before the push, since pushing can load the screen's view and its data should be there
    // by then.
    screen->data = handOver;
    if (auto* navigation = navigationController())
        navigation->pushViewController(screen, true);
}

void UploadPhotoVC::openPacks() {
    auto screen =
        std::dynamic_pointer_cast<VestiroBaseViewController>(ui::Storyboard::instantiate(kAvatarStoryboard, kPacksScene));
    if (!screen || screen->className() != kPacksScene)
        return;
    auto handOver = std::make_shared<PacksViewModelData>();
    // The packs screen gets the whole record, not a single address as the video screen does.
    handOver->result = viewModel()->currentResult;
    handOver->ref = PackRef::creating;
    screen->data = handOver;
    if (auto* navigation = navigationController())
        navigation->pushViewController(screen, true);
}

// ---------------------------------------------------------------- notifications

void UploadPhotoVC::applyNotificationSettings() {
    const auto weak = weakSelf();
    ui::UserNotificationCenter::current().getNotificationSettings([weak](ui::NotificationSettings settings) {
        // The answer may arrive on another queue, so only the status is carried over to the main
        // queue, where views may be changed.
        dispatch::DispatchQueue::main().async([weak, status = settings.authorizationStatus] {
            if (auto self = weak.lock())
                self->showNotificationArea(status);
        });
    });
}

void UploadPhotoVC::showNotificationArea(ui::NotificationAuthorizationStatus status) {
    using S = ui::NotificationAuthorizationStatus;
    // Any status other than undecided or denied counts as allowed, so provisional forms do too.
    const bool allowed = status != S::notDetermined && status != S::denied;
    // The two conditions are opposites, so exactly one of the buttons shows in the place they
    // share.
    if (auto hide = btnHide.lock())
        hide->setHidden(!allowed);
    if (auto notify = btnNotify.lock())
        notify->setHidden(allowed);
    // While notifications are not allowed, the hint keeps the text it already has, at first the
    // one from loadView.
    if (allowed)
        if (auto label = lblNotify.lock())
            label->setText(coreLocalized("You will be notified when it's done"));
    view()->setNeedsLayout();
}

void UploadPhotoVC::btnNotifyTapped() { showNotificationWarning(); }

void UploadPhotoVC::btnHideTapped() { leaveScreen(); }

void UploadPhotoVC::showNotificationWarning() {
    VestiroEventsKeeper::shared().logEvent(EventName::notifyMeClicked);
    const auto warning = QuorWarning::settingsNotification;
    // Built by hand and not shown as a plain QuorWarning, so that it carries its own id and
    // firstButtonClicked can send the user to the application's settings.
    auto model = std::make_shared<QuorWarningModelData>(kNotificationWarningId, std::nullopt, QuorVestiroCore::title(warning),
                                                        QuorVestiroCore::text(warning), btn1Title(warning), btn2Title(warning));
    showWarning(model, std::static_pointer_cast<UploadPhotoVC>(sharedController()));
}

// ---------------------------------------------------------------- leaving and warnings

void UploadPhotoVC::popToRoot() {
    if (auto* navigation = navigationController())
        navigation->popToRootViewController(true);
}

void UploadPhotoVC::leaveScreen() {
    // If the first person has selectedIds, leaving goes back to the root; otherwise it goes one
    // screen back. An empty list or a missing first person also means one screen back.
    const auto& people = FaceSwapKeeper::shared().people;
    if (!people.empty() && people.front() && people.front()->selectedIds) {
        popToRoot();
        return;
    }
    if (auto* navigation = navigationController())
        navigation->popViewController(true);
}

// Receives the id of the warning whose first button was tapped. The notification warning is
// handled before the id is read as a QuorWarning; a missing or unknown id does nothing.
void UploadPhotoVC::firstButtonClicked(const std::optional<std::string>& warningId) {
    if (!warningId)
        return;
    auto& vm = *viewModel();
    if (*warningId == kNotificationWarningId) {
        openURLIfPossible(kOpenSettingsURLString);
        return;
    }
    const auto warning = quorWarningFromRawValue(*warningId);
    if (!warning)
        return;
    switch (*warning) {
    case QuorWarning::invalidAuth:
        // The flag is set only if the settings really opened. The restart then waits for the
        // application to become active again, when the clock may have been corrected.
        if (openURLIfPossible(kDateTimeSettingsURL))
            appSettingsOppened = true;
        else
            // Nothing would restart the pipeline on a return that never comes.
            vm.startProcess();
        return;
    case QuorWarning::noInternet:
    case QuorWarning::somethingWrong:
        // Checked before the stage, because pageState is still create after a failed job and would
        // only resume asking about it.
        if (startOverOnRetry_) {
            startOver();
            return;
        }
        // Resumes at the stage that failed. Starting from the beginning would ask for new URLs and
        // send photos that are already there.
        switch (vm.pageState) {
        case ImportPageState::opBegan: vm.startProcess(); return;
        case ImportPageState::upload: vm.uploadNextImage(); return;
        case ImportPageState::completeUrl: vm.uploadCompletedFile(); return;
        case ImportPageState::create: showCreating(); return;
        }
        return;
    case QuorWarning::aiAvatarDailyLimit:
    // Trying again would meet the same limit, so the only way is back to the root.
    case QuorWarning::restrictionError: popToRoot(); return;
    case QuorWarning::vpnError: vm.startProcess(); return;
    default: return;
    }
}

// Closes this screen and opens the first step of the feature on the root. The root is fetched
// before the pop, and after it only locals and the shared keeper are used, as the pop may release
// this screen.
void UploadPhotoVC::startOver() {
    auto* navigation = navigationController();
    if (!navigation || navigation->viewControllers().empty())
        return;
    // The ended job's photos may be gone with the run that picked them: the
    // feature asks for its choices again from its first step.
    auto root = navigation->viewControllers().front();
    // Popped without animation, so that this transition does not run into the one that opens the
    // first step.
    navigation->popToRootViewController(false);
    auto& job = FaceSwapKeeper::shared();
    // The choices are cleared before routing, so the first step does not start with those of the
    // failed job.
    job.clearChoices();
    job.routeToNextScreen(root, AvatarFlowStep::start, false);
}

// Leads to the root whichever warning it was, so the id is not read.
void UploadPhotoVC::secondButtonClicked(const std::optional<std::string>&) { popToRoot(); }

// Must run before the upload scene is first instantiated. The factory makes a new screen each time
// and owns it through a shared pointer, which weakSelf depends on.
void registerUploadScenes() {
    ui::Storyboard::registerScene(kAvatarStoryboard, kUploadPhotoScene, [] { return std::make_shared<UploadPhotoVC>(); });
}

} // namespace QuorAITrainedFlow
