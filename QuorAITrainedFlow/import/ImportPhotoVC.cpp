/*
 * Shows the selfie guide and drives one import from the picker to the next screen of the flow.
 * setupGuide turns the current path and version into photo limits, step text and, outside version
 * "2", a picker that is kept for the life of the screen. A pick goes from picker to beginImport,
 * and its result comes back through onStateChanged, importFailed or importCompleted. A completed
 * import with nothing rejected moves on, either directly or after a daily-limit check whose answer
 * is again a state. The views belong to the view tree, and the outlets here are weak and locked at
 * each use.
 */
#include "QuorAITrainedFlow/import/ImportPhotoVC.hpp"
#include "QuorAITrainedFlow/results/ModuleArt.hpp"

#include "QuorAITrainedFlow/flow/FaceSwapKeeper.hpp"
#include "QuorAITrainedFlow/import/ImportArt.hpp"
#include "QuorAITrainedFlow/import/ImportText.hpp"
#include "QuorAITrainedFlow/import/ImportViews.hpp"

#include "QuorAnalytics/Gateway/AnalyticsManager.hpp"
#include "QuorVestiroCore/Core/CoreResources.hpp"
#include "QuorVestiroCore/Keepers/VestiroEventsKeeper.hpp"
#include "QuorVestiroCore/Views/ProgressOverlay.hpp"
#include "QuorVestiroCore/UI/NamedViews.hpp"

#include "dispatch/DispatchQueue.hpp"
#include "ui/NavigationController.hpp"
#include "ui/ScrollView.hpp"
#include "ui/controls/Button.hpp"
#include "ui/controls/ImageView.hpp"
#include "ui/controls/Label.hpp"

namespace QuorAITrainedFlow {

using namespace QuorVestiroCore;
using Kind = ImportPhotoViewState::Kind;

namespace {

template <class T> void setHidden(const std::weak_ptr<T>& view, bool hidden) {
    if (auto v = view.lock())
        v->setHidden(hidden);
}

// An empty key leaves the label without text; the title and the bottom text start that way and are
// filled in setupGuide.
std::shared_ptr<ui::Label> label(const std::string& id, const std::string& key, double size, int weight, int lines = 1) {
    return makeNamedLabel(id, size, weight,
                          {.lines = lines, .text = key.empty() ? std::nullopt : std::optional(coreLocalized(key))});
}

std::shared_ptr<ui::ImageView> picture(const std::string& id, double radius) {
    auto v = ui::View::make<ui::ImageView>();
    v->setAccessibilityIdentifier(id);
    v->setContentMode(ui::ContentMode::scaleAspectFill);
    // Clipping is needed only for rounded corners; the verdict icons pass radius 0 and stay
    // unclipped.
    v->setClipsToBounds(radius > 0);
    v->layer()->setCornerRadius(radius);
    return v;
}

// The distance from one section to the next: 64 down to the pictures, 92 for the pictures and 10
// of space below. A change to kExampleHeight needs the same change here.
constexpr double kSectionHeight = 166;
constexpr double kExampleHeight = 92;

} // namespace

// Weak, so that the button and picker hooks and the queued blocks given this pointer do not keep
// the screen alive.
std::weak_ptr<ImportPhotoVC> ImportPhotoVC::weakSelf() {
    return std::static_pointer_cast<ImportPhotoVC>(sharedController());
}

// Builds the tree with local shared pointers and stores weak outlets at the end. Each view has to
// be added to a parent before the function returns, or its outlet would expire with the local.
void ImportPhotoVC::loadView() {
    auto root = ui::View::make();
    auto back = makeImportBackButton();
    auto title = label("lblTitle", "", 17, gfx::FontWeight::semibold);
    title->setTextAlignment(gfx::TextAlignment::center);
    auto steps = ui::View::make();
    steps->setAccessibilityIdentifier("viewSteps");
    auto lines = makeImportStepLines(4);
    for (const auto& line : lines)
        steps->addSubview(line);
    // The last two step lines start hidden; setupGuide shows them for the paths with three or four
    // steps.
    lines[2]->setHidden(true);
    lines[3]->setHidden(true);

    auto guide = ui::View::make<ui::ScrollView>();
    guide->setAccessibilityIdentifier("guide");
    guide->showsVerticalScrollIndicator = false;
    auto subtitle = label("lblSubtitle", "SelfieGuide.Subtitle", 22, gfx::FontWeight::bold, 2);
    guide->addSubview(subtitle);

    // Three sections: title, description, three examples (the first two with a verdict icon).
    struct Section {
        std::shared_ptr<ui::Label> title, desc;
        std::vector<std::shared_ptr<ui::ImageView>> pictures, icons;
    };
    // The name goes into the accessibility identifiers, so "Good" gives lblGoodTitle, imgViewGood1
    // and imgViewGood1Icon. Without icons the icons vector stays empty and must not be indexed, as
    // with the similar section.
    auto section = [&](const std::string& name, const std::string& titleKey, const std::string& descKey, bool icons) {
        Section s;
        s.title = label("lbl" + name + "Title", titleKey, 16, gfx::FontWeight::semibold);
        s.desc = label("lbl" + name + "Desc", descKey, 13, gfx::FontWeight::regular, 2);
        guide->addSubview(s.title);
        guide->addSubview(s.desc);
        for (int i = 1; i <= 3; ++i) {
            auto p = picture("imgView" + name + std::to_string(i), 12);
            guide->addSubview(p);
            s.pictures.push_back(p);
        }
        if (icons)
            for (int i = 1; i <= 3; ++i) {
                auto icon = picture("imgView" + name + std::to_string(i) + "Icon", 0);
                // Replaces the fill mode set by picture, so the whole icon shows without cropping.
                icon->setContentMode(ui::ContentMode::scaleAspectFit);
                guide->addSubview(icon);
                s.icons.push_back(icon);
            }
        return s;
    };
    const auto good = section("Good", "SelfieGuide.GoodTitle", "SelfieGuide.GoodDesc", true);
    const auto bad = section("Bad", "SelfieGuide.BadTitle", "SelfieGuide.BadDesc", true);
    const auto similar = section("Similar", "SelfieGuide.SimilarTitle", "SelfieGuide.SimilarDesc", false);

    auto bottom = label("lblBottomText", "", 13, gfx::FontWeight::regular, 2);
    bottom->setTextAlignment(gfx::TextAlignment::center);
    auto next = makeImportContinueButton();
    auto panel = makeImportProgressPanel();

    // Later subviews lie above earlier ones: the guide goes in first, and the progress cover last
    // so that it lies over the buttons and the text.
    root->addSubview(guide);
    root->addSubview(back);
    root->addSubview(title);
    root->addSubview(steps);
    root->addSubview(bottom);
    root->addSubview(next);
    root->addSubview(panel.cover);

    hookImportButtons(*back, *next, *panel.cancel, weakSelf());

    takeOutlets(back, title, bottom, next, panel);
    lblSubtitle = subtitle;
    viewSteps = steps;
    viewStepLine1 = lines[0];
    viewStepLine2 = lines[1];
    viewStepLine3 = lines[2];
    viewStepLine4 = lines[3];
    lblGoodTitle = good.title;
    lblGoodDesc = good.desc;
    imgViewGood1 = good.pictures[0];
    imgViewGood2 = good.pictures[1];
    imgViewGood3 = good.pictures[2];
    imgViewGood1Icon = good.icons[0];
    imgViewGood2Icon = good.icons[1];
    imgViewGood3Icon = good.icons[2];
    lblBadTitle = bad.title;
    lblBadDesc = bad.desc;
    imgViewBad1 = bad.pictures[0];
    imgViewBad2 = bad.pictures[1];
    imgViewBad3 = bad.pictures[2];
    imgViewBad1Icon = bad.icons[0];
    imgViewBad2Icon = bad.icons[1];
    imgViewBad3Icon = bad.icons[2];
    lblSimilarTitle = similar.title;
    lblSimilarDesc = similar.desc;
    imgViewSimilar1 = similar.pictures[0];
    imgViewSimilar2 = similar.pictures[1];
    imgViewSimilar3 = similar.pictures[2];
    guide_ = guide;
    setView(root);
}

// setupUI has to come first: it paints the second step line in the full colour, which setupGuide
// then changes for version "2".
void ImportPhotoVC::viewDidLoad() {
    VestiroBaseVC::viewDidLoad();
    setupUI();
    setupGuide();
}

void ImportPhotoVC::setupUI() {
    view()->setBackgroundColor(importColor("VestiroPageBg"));
    if (auto back = btnBack.lock())
        showBackArrow(*back);
    const auto titleColor = importColor("VestiroAppTitle1", gfx::Color::black());
    for (const auto& l : {lblTitle, lblSubtitle, lblGoodTitle, lblBadTitle, lblSimilarTitle})
        if (auto v = l.lock())
            v->setTextColor(titleColor);
    const auto textColor = importColor("VestiroAppText1", gfx::Color::white(0.4));
    for (const auto& l : {lblGoodDesc, lblBadDesc, lblSimilarDesc, lblProgressTitle, lblBottomText})
        if (auto v = l.lock())
            v->setTextColor(textColor);
    // The first three lines get the full colour and the fourth the 0.3 variant, which fits step 3
    // of 4, the one case where all four are visible.
    for (const auto& line : {viewStepLine1.lock(), viewStepLine2.lock(), viewStepLine3.lock()})
        if (line)
            line->setBackgroundColor(importColor("VestiroMainColor"));
    if (auto line = viewStepLine4.lock())
        line->setBackgroundColor(importColor("VestiroMainColor", 0.3));
    auto show = [](const std::weak_ptr<ui::ImageView>& view, const std::string& name) {
        if (auto v = view.lock())
            v->setImage(importImage(name).value_or(ui::Image{}));
    };
    const std::weak_ptr<ui::ImageView> good[] = {imgViewGood1, imgViewGood2, imgViewGood3};
    const std::weak_ptr<ui::ImageView> goodIcons[] = {imgViewGood1Icon, imgViewGood2Icon, imgViewGood3Icon};
    const std::weak_ptr<ui::ImageView> bad[] = {imgViewBad1, imgViewBad2, imgViewBad3};
    const std::weak_ptr<ui::ImageView> badIcons[] = {imgViewBad1Icon, imgViewBad2Icon, imgViewBad3Icon};
    const std::weak_ptr<ui::ImageView> similar[] = {imgViewSimilar1, imgViewSimilar2, imgViewSimilar3};
    // Asset names count from 1 and the arrays from 0, so index 0 loads vestiro_upload-good-1. The
    // verdict icons use one asset for the whole row.
    for (int i = 0; i < 3; ++i) {
        const auto n = std::to_string(i + 1);
        show(good[i], "vestiro_upload-good-" + n);
        show(goodIcons[i], "vestiro_import_good_icon");
        show(bad[i], "vestiro_upload-bad-" + n);
        show(badIcons[i], "vestiro_import_bad_icon");
        show(similar[i], "vestiro_similar-" + n);
    }
    // The shared pointers returned by lock() live until the end of this statement, which keeps the
    // raw pointers valid during the call; an expired outlet arrives as null.
    styleImportProgressPanel(viewProgressSubContainer.lock().get(), imgApplyIcon.lock().get(), nullptr,
                             btnCancelProgress.lock().get());
    if (auto next = btnContinue.lock())
        next->setBackgroundColor(importColor("VestiroMainColor"));
}

// The order matters: the limits are set first because both the button title and the picker's
// selection limit read them. An unset path equals none of the path values, so it keeps the view
// model's own limits and takes one of the last two step branches.
void ImportPhotoVC::setupGuide() {
    auto& vm = *viewModel();
    const auto path = VestiroEventsKeeper::shared().path.get();
    const auto& version = FaceSwapKeeper::shared().version;
    const bool v2 = version && *version == "2";
    if (path == VestiroPathType::aiAvatar || path == VestiroPathType::flux) {
        vm.MAX_PHOTO_COUNT = 15;
        vm.MIN_PHOTO_COUNT = 10;
    } else if (path == VestiroPathType::aiMix || path == VestiroPathType::aiMixVideo) {
        vm.MAX_PHOTO_COUNT = 4;
        vm.MIN_PHOTO_COUNT = 1;
    }
    auto next = btnContinue.lock();
    auto continueTitle = coreLocalized("Upload 10–20 Selfies");
    // The numbers in the text are placeholders for the limits. With 1 and 4 the key text becomes
    // "Upload 1–4 Selfies", with 10 and 15 "Upload 10–15 Selfies". A translation has to keep the
    // digits 10 and 20 for this to work.
    continueTitle = replacingAll(continueTitle, "10", std::to_string(vm.MIN_PHOTO_COUNT));
    continueTitle = replacingAll(continueTitle, "20", std::to_string(vm.MAX_PHOTO_COUNT));
    if (next)
        next->setTitle(continueTitle);

    // The digits 1 and 2 are replaced in the same way, so a translation has to keep them too. The
    // number of visible step lines follows the total in the text.
    auto step = coreLocalized("Step 1 of 2");
    if (path == VestiroPathType::aiAvatar || path == VestiroPathType::flux) {
        // Gives "Step 2 of 2" from the key text, with the two lines that are visible from the
        // start.
        step = replacingAll(step, "1", "2");
    } else if (path == VestiroPathType::animateDiff) {
        // "Step 1 of 2" becomes "Step 3 of 2" and then "Step 3 of 4", so both hidden lines are
        // shown.
        step = replacingAll(replacingAll(step, "1", "3"), "2", "4");
        setHidden(viewStepLine3, false);
        setHidden(viewStepLine4, false);
    } else if (v2) {
        // Version "2" stays at step 1 of 2: the step text is unchanged and the second line is set
        // to the 0.3 variant. Hiding the bottom text also lets the guide reach further down, since
        // the layout checks for it.
        if (auto subtitle = lblSubtitle.lock())
            subtitle->setText(coreLocalized("multi.photos.page.title"));
        setHidden(lblBottomText, true);
        if (next)
            next->setTitle(coreLocalized("Continue"));
        if (auto line = viewStepLine2.lock())
            line->setBackgroundColor(importColor("VestiroMainColor", 0.3));
    } else {
        // "Step 1 of 2" becomes "Step 1 of 3" and then "Step 3 of 3", so one more line is shown
        // and all three have the full colour.
        step = replacingAll(replacingAll(step, "2", "3"), "1", "3");
        setHidden(viewStepLine3, false);
    }
    if (auto title = lblTitle.lock())
        title->setText(step);
    if (auto bottom = lblBottomText.lock())
        bottom->setText(coreLocalized("UploadSelfies.PhotosWillBeDeleted"));
    if (!v2)
        setupPicker();
}

// Works from both ends: header and step lines from the top, button and bottom text from the
// bottom, and the guide takes what is left. Frames are computed anew from the bounds and safe area
// on each pass, so repeated calls do not add up.
void ImportPhotoVC::viewDidLayoutSubviews() {
    VestiroBaseVC::viewDidLayoutSubviews();
    const auto b = view()->bounds();
    const auto safe = view()->safeAreaInsets();
    const double W = b.width(), H = b.height(), top = safe.top;
    if (auto back = btnBack.lock())
        back->setFrame({8, top + 4, 44, 44});
    if (auto title = lblTitle.lock())
        title->setFrame({60, top + 4, W - 120, 44});
    if (auto steps = viewSteps.lock()) {
        steps->setFrame({16, top + 52, W - 32, 4});
        // Uses the bounds of the steps view, so its frame has to be set before this call.
        layoutImportStepLines({viewStepLine1.lock(), viewStepLine2.lock(), viewStepLine3.lock(), viewStepLine4.lock()},
                              steps->bounds());
    }
    // A 52 high button, 12 above the safe area. With a height of 812 and a bottom inset of 34 it
    // starts at 714, and the bottom text at 674.
    const double buttonY = H - safe.bottom - 12 - 52;
    if (auto next = btnContinue.lock())
        next->setFrame({16, buttonY, W - 32, 52});
    const double bottomY = buttonY - 4 - 36;
    if (auto bottom = lblBottomText.lock())
        bottom->setFrame({24, bottomY, W - 48, 36});
    const double guideTop = top + 64;
    // With the bottom text hidden the guide ends 8 above the button and not at the text: 706 in
    // place of 674 in the same example.
    const double guideBottom = (lblBottomText.lock() && !lblBottomText.lock()->isHidden()) ? bottomY : buttonY - 8;
    if (auto guide = guide_.lock()) {
        // On a very low screen the difference can be negative, so the height is held at zero.
        guide->setFrame({0, guideTop, W, std::max(0.0, guideBottom - guideTop)});
        double y = 0;
        if (auto subtitle = lblSubtitle.lock())
            subtitle->setFrame({16, y, W - 32, 56});
        y += 60;
        // Three pictures share the width less two margins of 16 and two gaps of 8. At a width of
        // 375 each is 109 wide, they start at 16, 133 and 250, and the last ends at 359.
        const double pictureW = (W - 32 - 16) / 3;
        // Places one section at y and then moves y on, so the order of the calls below is the
        // order on screen.
        auto place = [&](const std::weak_ptr<ui::Label>& title, const std::weak_ptr<ui::Label>& desc,
                         std::initializer_list<std::weak_ptr<ui::ImageView>> pictures,
                         std::initializer_list<std::weak_ptr<ui::ImageView>> icons) {
            if (auto t = title.lock())
                t->setFrame({16, y, W - 32, 22});
            if (auto d = desc.lock())
                d->setFrame({16, y + 24, W - 32, 36});
            double x = 16;
            std::vector<gfx::Rect> frames;
            for (const auto& p : pictures) {
                const gfx::Rect frame{x, y + 64, pictureW, kExampleHeight};
                if (auto v = p.lock())
                    v->setFrame(frame);
                // Stored even when the picture view is gone, so that the icon index still matches
                // its picture.
                frames.push_back(frame);
                x += pictureW + 8;
            }
            std::size_t i = 0;
            for (const auto& icon : icons) {
                // A 20 by 20 icon, 6 in from the picture's lower right corner. The index check
                // protects against more icons than pictures.
                if (auto v = icon.lock(); v && i < frames.size())
                    v->setFrame({frames[i].maxX() - 26, frames[i].maxY() - 26, 20, 20});
                ++i;
            }
            y += kSectionHeight;
        };
        place(lblGoodTitle, lblGoodDesc, {imgViewGood1, imgViewGood2, imgViewGood3},
              {imgViewGood1Icon, imgViewGood2Icon, imgViewGood3Icon});
        place(lblBadTitle, lblBadDesc, {imgViewBad1, imgViewBad2, imgViewBad3},
              {imgViewBad1Icon, imgViewBad2Icon, imgViewBad3Icon});
        place(lblSimilarTitle, lblSimilarDesc, {imgViewSimilar1, imgViewSimilar2, imgViewSimilar3}, {});
        // By now y is 60 for the subtitle plus three sections of 166, which is 558. The content is
        // as wide as the guide, so it scrolls only up and down.
        guide->setContentSize({W, y});
    }
    // The cover gets the full bounds, beyond the safe area, so that it lies over the whole screen.
    if (auto cover = viewProgress.lock())
        layoutImportProgressPanel(*cover, b);
}

// ---------------------------------------------------------------- actions

void ImportPhotoVC::btnContinueTapped() { openGallery(); }

// Read again at each tap rather than stored; an unset path matches neither value and gives false.
bool ImportPhotoVC::routesPerPerson() const {
    const auto path = VestiroEventsKeeper::shared().path.get();
    return (path == VestiroPathType::faceSwapRoop || path == VestiroPathType::aiMix) && FaceSwapKeeper::shared().isVersion2();
}

// MAX_PHOTO_COUNT is read once, here, so it has to be final before this runs. The controller is
// kept as a member, so a second opening uses the same picker.
void ImportPhotoVC::setupPicker() {
    photos::PhotoPickerConfiguration configuration;
    configuration.selectionLimit = viewModel()->MAX_PHOTO_COUNT;
    auto picker = std::make_shared<photos::PhotoPickerController>(configuration);
    hookImportPicker(*picker, weakSelf());
    pickerController = picker;
}

void ImportPhotoVC::presentPicker() {
    // setupGuide makes no picker for version "2", so there may be nothing to present.
    if (!pickerController)
        return;
    // Done before presenting, so that the user's photos are already covered when the picker
    // appears.
    QuorAnalytics::occludeFromSessionRecording(pickerController->view().get());
    pickerController->modalPresentationStyle = ui::ModalPresentationStyle::formSheet;
    ui::present(sharedController(), pickerController, true);
}

// The per-person branch returns before the log call, so galleryOpen is logged just for this
// screen's own picker route.
void ImportPhotoVC::openGallery() {
    if (routesPerPerson()) {
        FaceSwapKeeper::shared().routeToNextScreen(sharedController(), AvatarFlowStep::importPhotos, false);
        return;
    }
    presentPicker();
    VestiroEventsKeeper::shared().logEvent(EventName::galleryOpen);
}

// The picker closes whatever was picked. An empty result starts no import and leaves the state as
// it was.
void ImportPhotoVC::picker(photos::PhotoPickerController& picker, std::vector<photos::PhotoPickerResult> results) {
    ui::dismiss(picker.sharedController(), true);
    if (!results.empty())
        beginImport(*viewModel(), std::move(results));
}

void ImportPhotoVC::presentationControllerDidDismiss(ui::ViewController&) {}

// Goes straight to the picker, so reopening it after a warning does not log galleryOpen a second
// time.
void ImportPhotoVC::firstButtonClicked(const std::optional<std::string>&) { presentPicker(); }

// Runs once an import has passed with nothing left out. animateDiff and flux go on at once, four
// other paths go through the daily limit first, and the remaining ones stay on this screen.
void ImportPhotoVC::continueAfterImport() {
    VestiroEventsKeeper::shared().logEvent(EventName::app_edit);
    const auto path = VestiroEventsKeeper::shared().path.get();
    if (!path)
        return;
    switch (*path) {
    case VestiroPathType::animateDiff:
    case VestiroPathType::flux: FaceSwapKeeper::shared().routeToNextScreen(sharedController(), AvatarFlowStep::importPhotos, false); break;
    case VestiroPathType::aiAvatar:
    case VestiroPathType::aiMix:
    case VestiroPathType::aiMixVideo:
    case VestiroPathType::faceSwapRoop: checkDailyLimit(); break;
    default: break;
    }
}

void ImportPhotoVC::checkDailyLimit() {
    // The overlay goes up before the check starts; the dailyLimitOk and dailyLimitFull states take
    // it down again.
    ProgressOverlay::show(view());
    auto& vm = *viewModel();
    // The fallback value just makes an unset path land in the default case, where no check is
    // started.
    switch (VestiroEventsKeeper::shared().path.get().value_or(VestiroPathType::feedback)) {
    case VestiroPathType::aiAvatar: vm.checkDailyLimitVestiro(); break;
    case VestiroPathType::aiMix: vm.checkDailyLimitAIMix(); break;
    case VestiroPathType::faceSwapRoop: vm.checkDailyLimitFaceSwap(); break;
    case VestiroPathType::aiMixVideo: vm.checkDailyLimitAIMixVideo(); break;
    default: break;
    }
}

// ---------------------------------------------------------------- states

void ImportPhotoVC::onStateChanged(const ViewState& state) {
    auto import = dynamic_cast<const ImportPhotoViewState*>(&state);
    // A state that onImportOutcome reports as handled ends here, which leaves the two daily-limit
    // answers to the switch below.
    if (!import || onImportOutcome(*import, 1.0))
        return;
    const auto weak = weakSelf();
    switch (import->kind) {
    case Kind::dailyLimitOk:
        // View and navigation work is put on the main queue. The block holds a weak pointer, so an
        // answer that comes after the screen is gone does nothing.
        dispatch::DispatchQueue::main().async([weak] {
            auto self = weak.lock();
            if (!self)
                return;
            ProgressOverlay::hide(self->view());
            FaceSwapKeeper::shared().routeToNextScreen(self->sharedController(), AvatarFlowStep::importPhotos, false);
        });
        break;
    case Kind::dailyLimitFull:
        dispatch::DispatchQueue::main().async([weak] {
            auto self = weak.lock();
            if (!self)
                return;
            ProgressOverlay::hide(self->view());
            // No controller is passed here, unlike in importCompleted, where the warning leads
            // back to the picker.
            self->showWarning(QuorWarning::aiAvatarDailyLimit, nullptr);
        });
        break;
    default: break;
    }
}

bool ImportPhotoVC::dropRejectedPhotos() {
    // The picker keeps the pick without the photos the face check turned down.
    auto& vm = *viewModel();
    // An unset list and an empty one both mean that nothing was turned down.
    if (!vm.idsToDeselect || vm.idsToDeselect->empty())
        return false;
    if (pickerController)
        pickerController->deselectAssets(*vm.idsToDeselect);
    // Tells that photos were turned down, even when there was no picker to deselect them in.
    return true;
}

// Just a rejection changes the pick; after another failure it stays whole for the next try.
void ImportPhotoVC::importFailed(bool rejected) {
    if (rejected)
        dropRejectedPhotos();
}

// The flow goes on only from an import with no rejected photo. With a minimum of 1, three picked
// and one turned down, the two left would be enough, yet the warning comes first and the user
// confirms the smaller pick in the picker, which starts a new import.
void ImportPhotoVC::importCompleted() {
    // Enough photos came through, but one without a face was left out: the user
    // hears why, and the picker opens again on what was kept.
    if (dropRejectedPhotos()) {
        showWarning(QuorWarning::noFace, std::static_pointer_cast<ImportPhotoVC>(sharedController()));
        return;
    }
    continueAfterImport();
}

} // namespace QuorAITrainedFlow
