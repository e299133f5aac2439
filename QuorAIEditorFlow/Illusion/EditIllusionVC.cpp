/*
 * Runs the face-illusion editor: it uploads the photo, gets the list of effects, applies one and
 * shows the result over the original. The view model reports through onStateChanged, while a
 * progress timer decides when a finished result is shown. tappedIndex is the effect asked for last
 * and selectedIndex the one whose result is presented; effectResults maps list indexes to result
 * addresses. A retry either applies again with the present list or starts over from the upload,
 * depending on how far the job came. Warnings name this screen as delegate, so their buttons
 * return to it.
 */
#include "QuorAIEditorFlow/Illusion/EditIllusionVC.hpp"
#include "QuorAIEditorFlow/EffectScreen/EffectEditorBar.hpp"
#include "QuorAIEditorFlow/EffectScreen/GenerationProgress.hpp"

#include "QuorAIEditorFlow/Share/ShareEffectVM.hpp"

#include "QuorVestiroCore/Core/CoreResources.hpp"
#include "QuorVestiroCore/Core/QuorVestiroCore.hpp"
#include "QuorVestiroCore/Keepers/VestiroEditKeeper.hpp"
#include "QuorVestiroCore/Keepers/VestiroEventsKeeper.hpp"
#include "QuorVestiroCore/Keepers/VestiroSessionKeeper.hpp"
#include "QuorVestiroCore/Links/VestiroDeepLinkRouter.hpp"
#include "QuorVestiroCore/Records/VestiroConfig.hpp"
#include "QuorVestiroCore/UI/CoreUIExtensions.hpp"
#include "QuorVestiroCore/Views/RTLCollectionFlow.hpp"
#include "QuorVestiroCore/Views/ResultScreenParts.hpp"
#include "QuorVestiroCore/Views/VestiroQuorButton.hpp"

#include "core/URL.hpp"
#include "dispatch/DispatchQueue.hpp"
#include "gfx/AttributedString.hpp"
#include "gfx/Text.hpp"
#include "ui/Application.hpp"
#include "ui/GestureRecognizer.hpp"
#include "ui/NavigationController.hpp"
#include "ui/Presentation.hpp"
#include "ui/Screen.hpp"
#include "ui/Storyboard.hpp"
#include "ui/Window.hpp"
#include "ui/controls/ActivityIndicatorView.hpp"
#include "ui/controls/Button.hpp"
#include "ui/controls/ImageView.hpp"
#include "ui/controls/Label.hpp"
#include "ui/controls/TextView.hpp"
#include "vision/FaceDetector.hpp"

#include <algorithm>
#include <random>

namespace QuorAIEditorFlow {

using namespace QuorVestiroCore;

namespace {

constexpr const char* kOpenSettingsURLString = "app-settings:";
constexpr const char* kDateTimeSettingsURLString = "App-prefs:General&path=DATE_AND_TIME";

// The fallback is used when the colour set has no entry of that name.
gfx::DynamicColor named(const char* name, gfx::Color fallback) {
    return namedColor(name).value_or(gfx::DynamicColor{fallback});
}

std::optional<ui::Image> asset(const char* name) { return ui::Image::named(name); }

// Used both for drawing the gradient and for placing its view, so the two heights stay equal.
constexpr double kNameShadeHeight = 48;

} // namespace

// ---------------------------------------------------------------- cell

void IllusionEffectCell::didMake() {
    auto container = ui::View::make();
    container->setClipsToBounds(true);
    container->layer()->setCornerRadius(10);
    container->setBackgroundColor(named("VestiroDisabledBgColor", gfx::Color::hex(0x2C2C37)));
    container->layer()->setBorderWidth(1);
    container->layer()->setBorderColor(named("VestiroResultItemBorderColor", gfx::Color::clear()));
    auto image = ui::View::make<ui::ImageView>();
    image->setContentMode(ui::ContentMode::scaleAspectFill);
    auto gradient = ui::View::make();
    // Dark for its lower half, under the whole name: white names read over
    // light thumbnails and the plain custom tile too.
    const auto dark = colorFromHex("#000000A8").value_or(gfx::Color::black());
    applyGradient(*gradient, {gfx::Color::clear(), dark, dark}, GradientStyle::vertical(), {80, kNameShadeHeight});
    auto title = ui::View::make<ui::Label>();
    title->setFont(gfx::Font::system(11, gfx::FontWeight::semibold));
    title->setTextColor(gfx::DynamicColor{gfx::Color::whiteColor()});
    title->setTextAlignment(gfx::TextAlignment::center);
    auto redraw = ui::View::make();
    redraw->setBackgroundColor(named("VestiroMainColor", gfx::Color::hex(0x7B4DFF)));
    redraw->layer()->setCornerRadius(12);
    redraw->setHidden(true);
    auto redrawIcon = ui::View::make<ui::ImageView>();
    if (auto art = asset("vestiro_ai_effec_re"))
        redrawIcon->setImage(*art);
    redraw->addSubview(redrawIcon);
    container->addSubview(image);
    container->addSubview(gradient);
    container->addSubview(title);
    container->addSubview(redraw);
    contentView()->addSubview(container);
    layer()->setCornerRadius(10);
    // The outlets are weak and the view tree owns the views, so they are stored for views that
    // already have a parent.
    containerView = container;
    imgView = image;
    gradientView = gradient;
    lblTitle = title;
    redrawView = redraw;
    imgViewRedraw = redrawIcon;
}

// Everything follows the cell's bounds. In a cell of 80 by 100 the shade starts at y 52, the name
// at y 78, and the redraw badge sits at x 28, y 30, which is 8 points above the centre.
void IllusionEffectCell::layoutSubviews() {
    ui::CollectionViewCell::layoutSubviews();
    const auto b = bounds();
    if (auto c = containerView.lock())
        c->setFrame(b);
    if (auto i = imgView.lock())
        i->setFrame(b);
    if (auto g = gradientView.lock())
        g->setFrame({0, b.height() - kNameShadeHeight, b.width(), kNameShadeHeight});
    if (auto t = lblTitle.lock())
        t->setFrame({4, b.height() - 22, b.width() - 8, 18});
    if (auto r = redrawView.lock()) {
        r->setFrame({(b.width() - 24) / 2, (b.height() - 24) / 2 - 8, 24, 24});
        if (auto icon = imgViewRedraw.lock())
            icon->setFrame({4, 4, 16, 16});
    }
}

// The running download belongs to the row the cell is leaving, so it is cancelled and forgotten
// before the cell is used again.
void IllusionEffectCell::prepareForReuse() {
    ui::CollectionViewCell::prepareForReuse();
    if (thumbnailLoad)
        imagecache::ImageDownloader::shared().cancel(thumbnailLoad);
    thumbnailLoad.reset();
}

// ---------------------------------------------------------------- screen

EditIllusionVC::EditIllusionVC() = default;

// The observer is added in viewDidLoad, so a screen whose view never loaded has none to remove;
// the flag tells the two cases apart. The timers are stopped here because they would otherwise go
// on ticking after the screen is gone.
EditIllusionVC::~EditIllusionVC() {
    if (hasActiveObserver_)
        core::NotificationCenter::defaultCenter().removeObserver(activeObserver_);
    for (const auto& timer : {hudTimer, timerProgressBar})
        if (timer)
            timer->invalidate();
}

std::weak_ptr<EditIllusionVC> EditIllusionVC::weakSelf() {
    return std::static_pointer_cast<EditIllusionVC>(sharedController());
}

void EditIllusionVC::loadView() {
    auto root = ui::View::make();
    const auto weak = weakSelf();
    // Turns a method of the screen into a callback that holds the screen weakly. The buttons
    // belong to the screen's own view tree, so a strong capture would keep the screen alive for
    // good.
    auto action = [weak](void (EditIllusionVC::*method)()) {
        return [weak, method] {
            if (auto self = weak.lock())
                ((*self).*method)();
        };
    };

    const auto [back, title, save] = makeEffectEditorBar(coreLocalized("FaceIllusion.Title"),
                                                         action(&EditIllusionVC::btnBackClicked),
                                                         action(&EditIllusionVC::btnSaveTapped));

    auto original = ui::View::make<ui::ImageView>();
    original->setAccessibilityIdentifier("orgImageView");
    original->setContentMode(ui::ContentMode::scaleAspectFit);
    auto resultArea = ui::View::make();
    resultArea->setAccessibilityIdentifier("mainView");
    auto result = ui::View::make<ui::ImageView>();
    result->setAccessibilityIdentifier("imgView");
    result->setContentMode(ui::ContentMode::scaleAspectFit);
    resultArea->addSubview(result);
    auto errorImage = ui::View::make<ui::ImageView>();
    errorImage->setAccessibilityIdentifier("errorImgView");
    errorImage->setContentMode(ui::ContentMode::center);
    errorImage->setHidden(true);

    auto tapInfo = ui::View::make();
    tapInfo->setAccessibilityIdentifier("viewTapInfoContainer");
    // Lets touches through to the result area beneath, where the long press is listened for.
    tapInfo->setUserInteractionEnabled(false);
    tapInfo->setClipsToBounds(true);
    auto tapGradient = ui::View::make();
    tapGradient->setAccessibilityIdentifier("viewTapInfoGradient");
    auto tapLabel = ui::View::make<ui::Label>();
    tapLabel->setAccessibilityIdentifier("lblTapInfo");
    tapLabel->setTextAlignment(gfx::TextAlignment::center);
    tapLabel->setTextColor(gfx::DynamicColor{gfx::Color::whiteColor()});
    tapLabel->setFont(gfx::Font::system(14, gfx::FontWeight::medium));
    tapInfo->addSubview(tapGradient);
    tapInfo->addSubview(tapLabel);

    // Shown from the start: the job runs before the first overlay call.
    const auto overlay = makeEffectOverlay(16, action(&EditIllusionVC::hudCancelClicked));
    const auto bar = makeEffectProgressTrack();
    bar.track->setBackgroundColor(named("VestiroItemPlaceholderBg", gfx::Color::hex(0x23232D)));

    // Builds the crop and change-photo buttons from the same parts. The icon and label take no
    // touches themselves, so a tap on either still reaches the button. viewDidLayoutSubviews tells
    // the two apart by type: the image view is the icon and the other subview the label.
    auto makeControl = [&](const char* id, const char* imageId, const char* labelId, const char* key,
                           void (EditIllusionVC::*method)()) {
        auto control = ui::View::make<ui::Button>(ui::ButtonType::custom);
        control->setAccessibilityIdentifier(id);
        control->layer()->setCornerRadius(12);
        control->setClipsToBounds(true);
        auto icon = ui::View::make<ui::ImageView>();
        icon->setAccessibilityIdentifier(imageId);
        icon->setContentMode(ui::ContentMode::scaleAspectFill);
        icon->setClipsToBounds(true);
        icon->layer()->setCornerRadius(6);
        icon->setUserInteractionEnabled(false);
        auto label = ui::View::make<ui::Label>();
        label->setAccessibilityIdentifier(labelId);
        label->setText(coreLocalized(key));
        label->setFont(gfx::Font::system(14, gfx::FontWeight::semibold));
        label->setUserInteractionEnabled(false);
        control->addSubview(icon);
        control->addSubview(label);
        control->addTarget(ui::ControlEvent::touchUpInside, action(method));
        return std::tuple{control, icon, label};
    };
    auto [crop, cropIcon, cropLabel] =
        makeControl("viewCropPhoto", "imgViewCropPhoto", "lblCropTitle", "FaceIllusion.Crop", &EditIllusionVC::btnCropTapped);
    auto [change, changeIcon, changeLabel] = makeControl("viewChangePhoto", "imgViewChangePhoto", "lblChangePhotoTitle",
                                                         "FaceIllusion.ChangePhoto", &EditIllusionVC::btnGalleryTapped);

    auto flow = std::make_shared<RTLCollectionFlow>();
    auto strip = ui::View::make<ui::CollectionView>(gfx::Rect{}, flow);
    strip->setAccessibilityIdentifier("effectsCollectionView");
    strip->setBackgroundColor(std::nullopt);
    strip->showsHorizontalScrollIndicator = false;
    strip->registerCell<IllusionEffectCell>(IllusionEffectCell::kReuseIdentifier);

    auto dim = ui::View::make();
    dim->setAccessibilityIdentifier("disabledScreenView");
    dim->setBackgroundColor(gfx::DynamicColor{gfx::Color{0, 0, 0, 0.6}});
    dim->setHidden(true);
    // A tap beside the prompt bar closes it without sending, and customPrompt keeps its earlier
    // value.
    dim->addGestureRecognizer(std::make_shared<ui::TapGestureRecognizer>([weak](ui::GestureRecognizer&) {
        if (auto self = weak.lock())
            self->dismissPromptInput();
    }));

    // The order is the stacking order. The result area lies over the original, so hiding it
    // reveals the photo; the overlay covers both, and the dimming view comes last to cover the
    // whole editor.
    for (const auto& v : std::vector<std::shared_ptr<ui::View>>{back, title, save, original, resultArea, errorImage,
                                                                tapInfo, overlay.view, bar.track, crop, change, strip, dim})
        root->addSubview(v);

    // The outlets are filled after the views have joined the root. They are locked at each use, so
    // a view taken out of the tree later simply reads as null.
    btnBack = back;
    lblTitle = title;
    btnSave = save;
    orgImageView = original;
    mainView = resultArea;
    imgView = result;
    errorImgView = errorImage;
    viewTapInfoContainer = tapInfo;
    viewTapInfoGradient = tapGradient;
    lblTapInfo = tapLabel;
    takeProgressOutlets(overlay, bar);
    viewCropPhoto = crop;
    imgViewCropPhoto = cropIcon;
    lblCropTitle = cropLabel;
    viewChangePhoto = change;
    imgViewChangePhoto = changeIcon;
    lblChangePhotoTitle = changeLabel;
    effectsCollectionView = strip;
    disabledScreenView = dim;
    setView(root);
}

void EditIllusionVC::viewDidLoad() {
    VestiroBaseVC::viewDidLoad();
    // The face search of this road finds the detector loaded rather than waiting seconds for it.
    vision::preloadModelsInBackground();
    const auto weak = weakSelf();
    // The screen owns the sequence, and the sequence and its crop callback hold the screen weakly,
    // so neither keeps the other alive.
    photoSequence = std::make_shared<EditPhotoSequence>(
        EditPhotoSequence::Road::faceIllusion, std::static_pointer_cast<VestiroBaseViewController>(weak.lock()));
    photoSequence->openCrop = [weak](const gfx::Image& image) {
        if (auto self = weak.lock())
            self->openCrop(image);
    };
    if (auto strip = effectsCollectionView.lock()) {
        strip->setDataSource(std::static_pointer_cast<ui::CollectionViewDataSource>(weak.lock()));
        strip->setDelegate(std::static_pointer_cast<ui::CollectionViewDelegate>(weak.lock()));
    }
    // The view model is bound and the views are styled and laid out before startProcess sends the
    // first request.
    bindViewModel();
    setupUI();
    view()->layoutIfNeeded();
    startProcess();

    // The hint about pressing and holding is shown until longGestureHandler has recorded a first
    // press in the session keeper.
    if (VestiroSessionKeeper::shared().tapInfoSeen.get()) {
        if (auto info = viewTapInfoContainer.lock())
            info->setHidden(true);
    } else {
        if (auto info = viewTapInfoContainer.lock())
            info->setHidden(false);
        if (auto label = lblTapInfo.lock())
            label->setText(coreLocalized("Press & hold to see original"));
        if (auto gradient = viewTapInfoGradient.lock())
            applyGradient(*gradient, {gfx::Color::clear(), gfx::Color::black()}, GradientStyle::vertical(), {414, 52});
    }

    // Picks the job up again when the user returns from the date and time settings, which the
    // invalidAuth warning opens. Other activations of the app find appSettingsOppened false and do
    // nothing.
    activeObserver_ = core::NotificationCenter::defaultCenter().addObserver(
        core::UIApplicationDidBecomeActiveNotification, nullptr, dispatch::DispatchQueue::main(),
        [weak](const core::Notification&) {
            auto self = weak.lock();
            if (!self || !self->appSettingsOppened)
                return;
            // Cleared before restarting, so the next activation does not start the job a second
            // time.
            self->appSettingsOppened = false;
            if (self->viewModel()->gotEffectList)
                self->restartApply();
            else
                self->restartFromUpload();
        });
    hasActiveObserver_ = true;

    longPress_ = std::make_shared<ui::LongPressGestureRecognizer>([weak](ui::GestureRecognizer& r) {
        if (auto self = weak.lock())
            self->longGestureHandler(r);
    });
    longPress_->minimumPressDuration = 0.2;
    // The result area stays hidden until showEffectedImage reveals it. A hidden view gets no
    // touches, so the long press works only from then on.
    if (auto area = mainView.lock()) {
        area->addGestureRecognizer(longPress_);
        area->setHidden(true);
    }
    if (auto save = btnSave.lock()) {
        gfx::TextStyle style;
        style.font = save->titleLabel()->font();
        const auto text = save->title(ui::ControlState::normal).value_or("");
        // Holds the title's measured width plus 12, and the layout adds 16 more with a minimum of
        // 64. A title 60 wide gives 72 here and a button of 88; one 30 wide gives 42 and a button
        // of 64.
        btnSaveWidthConstraint = (text.empty() ? 0 : gfx::measureText(text, style).width) + 12;
    }
    // Nothing can be saved until a result has loaded, so the button starts out disabled.
    setSaveButton(false);
    setRandomHudText();
    VestiroEventsKeeper::shared().logEvent(EventName::app_edit);
}

void EditIllusionVC::viewDidAppear(bool animated) {
    VestiroBaseVC::viewDidAppear(animated);
    VestiroEventsKeeper::shared().logEvent(EventName::editOpen);
}

void EditIllusionVC::setupForLayoutDirection() {
    auto strip = effectsCollectionView.lock();
    if (!strip)
        return;
    if (auto flow = std::dynamic_pointer_cast<ui::CollectionViewFlowLayout>(strip->collectionViewLayout())) {
        flow->minimumLineSpacing = 6;
        flow->sectionInset = {0, 16, 0, 16};
        flow->scrollDirection = ui::ScrollDirection::horizontal;
        // The item height equals the 100 points the layout gives the strip, and the width equals
        // the 80 the cell's gradient is drawn for; change them together.
        flow->itemSize = {80, 100};
    }
}

void EditIllusionVC::bindViewModel() { viewModel()->bind(); }

void EditIllusionVC::setupUI() {
    view()->setBackgroundColor(named("VestiroPageBg", gfx::Color::whiteColor()));
    // The arrow takes the title's colour, so it shows in both appearances.
    if (auto back = btnBack.lock()) {
        if (auto art = asset("vestiro_left_arrow"))
            back->setImage(art->withRenderingMode(ui::ImageRenderingMode::alwaysTemplate));
        back->setTintColor(named("VestiroAppTitle1", gfx::Color::black()));
    }
    if (auto title = lblTitle.lock())
        title->setTextColor(named("VestiroAppTitle1", gfx::Color::black()));
    if (auto save = btnSave.lock())
        save->setTitleColor(named("VestiroWhiteAndBlack", gfx::Color::whiteColor()));
    if (auto image = imgView.lock())
        image->setBackgroundColor(named("VestiroItemPlaceholderBg", gfx::Color::hex(0xECEBF2)));
    if (auto error = errorImgView.lock())
        if (auto art = asset("vestiro_effectErrorImage"))
            error->setImage(*art);
    for (const auto& control : {viewCropPhoto.lock(), viewChangePhoto.lock()})
        if (control)
            control->setBackgroundColor(named("VestiroItemPlaceholderBg", gfx::Color::hex(0xECEBF2)));
    if (auto icon = imgViewCropPhoto.lock())
        if (auto art = asset("vestiro_editorCropIconLight"))
            icon->setImage(*art);
    for (const auto& label : {lblCropTitle.lock(), lblChangePhotoTitle.lock()})
        if (label)
            label->setTextColor(named("VestiroAppTitle1", gfx::Color::black()));
    if (auto icon = imgViewChangePhoto.lock())
        if (auto art = asset("vestiro_editorPhotoIcon"))
            icon->setImage(*art);
    if (auto fill = cartoonProgress.lock())
        fill->setBackgroundColor(named("VestiroMainColor", gfx::Color::hex(0x7B4DFF)));
}

// Stacks the screen from the top down, with the rows below the image following its height. With a
// width of 390, a top inset of 47 and an image of 358 by 400, the image sits at x 16, y 107, the
// progress track at y 521, the two buttons at y 539 and the strip at y 595.
void EditIllusionVC::viewDidLayoutSubviews() {
    VestiroBaseVC::viewDidLayoutSubviews();
    const auto b = view()->bounds();
    const auto safe = view()->safeAreaInsets();
    const double W = b.width(), H = b.height(), top = safe.top;
    if (auto back = btnBack.lock())
        back->setFrame({8, top + 6, 44, 44});
    if (auto title = lblTitle.lock())
        title->setFrame({64, top + 6, W - 128 - btnSaveWidthConstraint + 52, 44});
    if (auto save = btnSave.lock())
        save->setFrame({W - 16 - std::max(btnSaveWidthConstraint + 16, 64.0), top + 12, std::max(btnSaveWidthConstraint + 16, 64.0), 32});
    const double imageTop = top + 60;
    const gfx::Rect image{(W - imgWidthConstraint) / 2, imageTop, imgWidthConstraint, imgHeightConstraint};
    // Original, result, error picture and overlay share one frame, so showing or hiding one of
    // them does not shift the picture.
    for (const auto& v : std::vector<std::shared_ptr<ui::View>>{orgImageView.lock(), mainView.lock(), errorImgView.lock(),
                                                                hudIndicatorMainView.lock()})
        if (v)
            v->setFrame(image);
    // The result lies inside the result area, so its frame starts at zero instead of repeating the
    // offset of the area.
    if (auto result = imgView.lock())
        result->setFrame({0, 0, image.width(), image.height()});
    if (auto info = viewTapInfoContainer.lock()) {
        info->setFrame({image.minX(), image.maxY() - 52, image.width(), 52});
        if (auto gradient = viewTapInfoGradient.lock())
            gradient->setFrame({0, 0, image.width(), 52});
        if (auto label = lblTapInfo.lock())
            label->setFrame({8, 20, image.width() - 16, 24});
    }
    if (auto hud = hudIndicatorMainView.lock()) {
        const auto h = hud->bounds();
        // The parts of the overlay are found by accessibility identifier. Renaming one where the
        // overlay is built means renaming it here too, or that part gets no frame.
        for (const auto& sub : hud->subviews()) {
            if (sub->accessibilityIdentifier() == "hudSpinner")
                sub->setFrame({h.width() / 2 - 20, h.height() / 2 - 50, 40, 40});
            else if (sub->accessibilityIdentifier() == "lblHudDescription")
                sub->setFrame({24, h.height() / 2, h.width() - 48, 44});
            else if (sub->accessibilityIdentifier() == "hudCancelBtn")
                sub->setFrame({h.width() / 2 - 50, h.height() / 2 + 56, 100, 32});
        }
    }
    const double trackY = image.maxY() + 14;
    if (auto track = viewProgressContainer.lock()) {
        track->setFrame({16, trackY, W - 32, 6});
        // Applies the stored progress again, so a new layout pass keeps the fill where it was.
        setProgressFill(cartoonProgressWidthConstraint);
    }
    const double rowY = trackY + 18;
    // Two equal halves between side margins of 16 and a gap of 10. At a width of 390 each button
    // is 174 wide, and the second starts at x 200.
    const double half = (W - 32 - 10) / 2;
    for (const auto& [control, x] : {std::pair{viewCropPhoto.lock(), 16.0}, std::pair{viewChangePhoto.lock(), 16 + half + 10}}) {
        if (!control)
            continue;
        control->setFrame({x, rowY, half, 44});
        for (const auto& sub : control->subviews()) {
            if (std::dynamic_pointer_cast<ui::ImageView>(sub))
                sub->setFrame({8, 8, 28, 28});
            else
                sub->setFrame({44, 0, half - 52, 44});
        }
    }
    if (auto strip = effectsCollectionView.lock())
        strip->setFrame({0, rowY + 56, W, 100});
    if (auto dim = disabledScreenView.lock())
        dim->setFrame(b);
    (void)H;
}

// ---------------------------------------------------------------- prompt bar

const std::shared_ptr<KeyboardInputAccessoryView>& EditIllusionVC::keyboardView() {
    // The prompt bar is built when it is first asked for and then kept. It gets its delegate and
    // host before its text view is set up, and it starts hidden.
    if (!keyboardView_) {
        keyboardView_ = KeyboardInputAccessoryView::loadFromNib();
        const auto self = std::static_pointer_cast<KeyboardInputAccessoryViewProtocol>(weakSelf().lock());
        keyboardView_->delegate = self;
        keyboardView_->hostViewController = self;
        keyboardView_->setupTextView();
        keyboardView_->hide();
    }
    return keyboardView_;
}

bool EditIllusionVC::canBecomeFirstResponder() const {
    // The bar may have to be built to answer this const question, hence the cast.
    return const_cast<EditIllusionVC*>(this)->keyboardView()->canBecomeFirstResponder();
}

// Hands out the bar only while the bar itself can take the input focus; otherwise there is no
// accessory view.
std::shared_ptr<ui::View> EditIllusionVC::inputAccessoryView() const {
    const auto& bar = const_cast<EditIllusionVC*>(this)->keyboardView();
    return bar->canBecomeFirstResponder() ? bar : nullptr;
}

void EditIllusionVC::dismissPromptInput() {
    if (auto dim = disabledScreenView.lock())
        dim->setHidden(true);
    keyboardView()->hide();
}

// Sends the prompt typed for the custom tile. The bar and the dimming go away first, so a blank
// prompt closes them as well but starts no job. tappedIndex already points at the custom tile, as
// didSelectItem set it when it opened the bar.
void EditIllusionVC::keyboardInputDidSend(const std::string& text) {
    keyboardView()->hide();
    if (auto dim = disabledScreenView.lock())
        dim->setHidden(true);
    if (KeyboardInputAccessoryView::isBlankPrompt(text))
        return;
    // Kept on the view model so that opening the tile again shows the text, and so that the custom
    // effect may be applied when a new list arrives.
    viewModel()->customPrompt = text;
    VestiroEventsKeeper::shared().logEvent(EventName::keyboardDone, EventParameters{{"prompt", text}});
    restartApply();
}

// ---------------------------------------------------------------- job and progress

void EditIllusionVC::updateImageSize() {
    // Fits the photo to the screen with its proportions kept. On a screen of 390 by 844 with
    // insets of 47 and 34, the available height is 844 - 81 - 242 = 521. A photo of 1000 by 2000
    // first becomes 358 by 716 and, being too high, then 260.5 by 521.
    auto photo = VestiroEditKeeper::shared().editOrgImg.get();
    // Without a usable photo the old size stays; this also keeps a zero width out of the division
    // below.
    if (!photo || photo->empty())
        return;
    const auto size = photo->size();
    const auto screen = ui::Screen::main().bounds();
    double H = screen.height();
    if (auto key = ui::Application::shared().keyWindow()) {
        const auto insets = key->screenSafeAreaInsets();
        H -= insets.top + insets.bottom;
    }
    const double avail = H - 242;
    const double s = (screen.width() - 32) / size.width;
    double width = size.width * s, height = size.height * s;
    if (avail < height) {
        // The width must shrink first, because its factor needs the height from before the next
        // line replaces it.
        width *= avail / height;
        height = avail;
    }
    imgWidthConstraint = width;
    imgHeightConstraint = height;
    // The two sizes are read by viewDidLayoutSubviews, so a layout pass is forced for the new
    // frames to apply at once.
    view()->setNeedsLayout();
    view()->layoutIfNeeded();
}

// Starts the first job of the screen with the photo from the edit keeper. The result view shows
// the plain photo as well until a result replaces it.
void EditIllusionVC::startProcess() {
    auto photo = VestiroEditKeeper::shared().editOrgImg.get();
    if (photo) {
        for (const auto& v : {orgImageView.lock(), imgViewChangePhoto.lock(), imgView.lock()})
            if (v)
                v->setImage(*photo);
    }
    updateImageSize();
    startProgressRun();
    // Results are stored by list index and belong to one photo, so old ones must not survive into
    // a new upload.
    viewModel()->effectResults.clear();
    viewModel()->requestUploadUrl();
}

void EditIllusionVC::startProgressRun() {
    // The timer callback holds the screen weakly, so a running timer does not keep it alive.
    runProgress(weakAction(weakSelf(), &EditIllusionVC::checkProgressTimer));
}

void EditIllusionVC::resetProgress() {
    // The bar goes back to its starting fill before the new run, so a retry does not continue from
    // the old position.
    setProgressFill(20);
    startProgressRun();
}

// Runs on the progress timer. The result is shown when advanceProgress returns true, which ties
// the picture to the progress bar and not directly to the server's answer.
void EditIllusionVC::checkProgressTimer() {
    if (advanceProgress())
        showEffectedImage();
}

void EditIllusionVC::showHud() { showOverlay(weakSelf()); }

void EditIllusionVC::hideHud() { hideOverlaySoon(weakSelf()); }

// Touches and colours change together, so a button that looks disabled also takes no taps.
void EditIllusionVC::setSaveButton(bool enabled) {
    auto save = btnSave.lock();
    if (!save)
        return;
    save->setUserInteractionEnabled(enabled);
    if (enabled) {
        save->setBackgroundColor(named("VestiroAppTitle1", gfx::Color::black()));
        save->setTitleColor(named("VestiroWhiteAndBlack", gfx::Color::whiteColor()));
    } else {
        save->setBackgroundColor(named("VestiroDisabledTextColor", gfx::Color::hex(0x9C9BA8)));
        save->setTitleColor(named("VestiroDisabledBgColor", gfx::Color::hex(0xE4E3EA)));
    }
}

// Applies the tapped effect again with the upload and list already there. Callers that may lack
// either choose restartFromUpload instead.
void EditIllusionVC::restartApply() {
    resetProgress();
    showHud();
    viewModel()->applyEffect();
}

void EditIllusionVC::restartFromUpload() {
    // The job starts over, its list included.
    viewModel()->gotEffectList = false;
    resetProgress();
    if (auto hud = hudIndicatorMainView.lock())
        hud->setHidden(false);
    viewModel()->requestUploadUrl();
}

// Cancels the request first and then both timers, so no later tick can show a result or change the
// overlay text.
void EditIllusionVC::stopJob() {
    viewModel()->cancelApply();
    for (const auto& timer : {hudTimer, timerProgressBar})
        if (timer)
            timer->invalidate();
}

// The id of an effect is that of its first variant. An index outside the list, an effect without
// variants and a first variant without an id all give nothing, so callers need no range check of
// their own.
std::optional<std::string> EditIllusionVC::variantIdAt(int index) const {
    auto& effects = const_cast<EditIllusionVC*>(this)->viewModel()->effects;
    if (index < 0 || index >= static_cast<int>(effects.size()))
        return std::nullopt;
    const auto& variants = effects[index].variants;
    if (!variants || variants->empty() || !variants->front().id)
        return std::nullopt;
    return variants->front().id;
}

bool EditIllusionVC::isCustomPrompt(int index) const {
    auto& effects = const_cast<EditIllusionVC*>(this)->viewModel()->effects;
    // An index outside the list, such as -1, counts as not custom.
    return index >= 0 && index < static_cast<int>(effects.size()) &&
           effects[index].id == EditIllusionVM::kCustomPromptEffectId;
}

void EditIllusionVC::logItem(EventName event, int index) const {
    // An effect without an id is logged with an empty one, so the event is still sent.
    VestiroEventsKeeper::shared().logEvent(event, EventParameters{{"itemId", variantIdAt(index).value_or("")}});
}

void EditIllusionVC::onStateChanged(const ViewState& state) {
    // States of another type are ignored, which makes the cast the filter for this screen's own
    // states.
    auto illusion = dynamic_cast<const EnumViewState<EditIllusionViewState>*>(&state);
    if (!illusion)
        return;
    auto& vm = *viewModel();
    using S = EditIllusionViewState;
    switch (illusion->value) {
    // The failures differ only in the warning shown; what happens next is decided by the button
    // pressed there, in firstButtonClicked or secondButtonClicked.
    case S::vpnError: presentWarning(QuorWarning::vpnError); return;
    case S::restrictionError: presentWarning(QuorWarning::restrictionError); return;
    case S::noInternet: presentWarning(QuorWarning::noInternetAIEffect); return;
    case S::dailyLimitFull: presentWarning(QuorWarning::aiEffectUseLimit); return;
    case S::noFaceFound: presentWarning(QuorWarning::noFace); return;
    case S::promptViolation: presentWarning(QuorWarning::promptViolation); return;
    case S::error: presentWarning(QuorWarning::errorAIEffect); return;
    case S::invalidAuth: presentWarning(QuorWarning::invalidAuth); return;
    case S::gotEffects: {
        // A deeplink names the effect to begin with. Its id is compared with the first variant's
        // id of each effect and not with the id of the effect itself.
        auto& router = VestiroDeepLinkRouter::shared();
        if (auto link = router.deeplinkParameters.get(); link && link->id) {
            for (std::size_t i = 0; i < vm.effects.size(); ++i)
                if (variantIdAt(static_cast<int>(i)) == link->id) {
                    vm.tappedIndex = static_cast<int>(i);
                    // Used up after one match, so a list fetched later, say after a new crop, does
                    // not jump back to the linked effect. Without a match the link stays.
                    router.deeplinkParameters.set(std::nullopt);
                    break;
                }
        }
        // A list that is not accepted ends in a warning, and no effect is applied.
        if (!vm.takeEffectsList()) {
            presentWarning(QuorWarning::errorAIEffect);
            return;
        }
        // The custom effect needs the user's prompt: without one the first
        // illusion is applied in its place, as the server would refuse it.
        if (isCustomPrompt(vm.tappedIndex) && KeyboardInputAccessoryView::isBlankPrompt(vm.customPrompt.value_or("")))
            for (std::size_t i = 0; i < vm.effects.size(); ++i)
                if (!isCustomPrompt(static_cast<int>(i))) {
                    // With the custom tile at index 0, tapped and without a prompt, the loop
                    // passes over it and settles on index 1. If the list holds nothing else, the
                    // index stays as it is.
                    vm.tappedIndex = static_cast<int>(i);
                    break;
                }
        // Written after the index is final, since the replacement above may have moved it.
        if (auto id = variantIdAt(vm.tappedIndex))
            VestiroEditKeeper::shared().itemIds.set({*id});
        logItem(EventName::editItemClicked, vm.tappedIndex);
        const auto weak = weakSelf();
        // The strip is refreshed on the main queue, while the request below goes out without
        // waiting for it.
        dispatch::DispatchQueue::main().async([weak] {
            if (auto self = weak.lock())
                self->reloadEffects();
        });
        vm.applyEffect();
        return;
    }
    case S::gotEffectedImage:
        if (auto id = variantIdAt(vm.tappedIndex))
            VestiroEventsKeeper::shared().logEvent(EventName::creationFinished,
                                                   EventParameters{{"result", "ok"}, {"itemId", *id}});
        // Only moves the progress to its ready step; the picture itself is shown from
        // checkProgressTimer. The progress timer therefore has to be running for the result to
        // appear.
        progressBarValue = kReadyStep;
        return;
    }
}

// Goes through the main queue because it touches views. The overlay is hidden first, and the
// screen becomes the delegate that receives the buttons.
void EditIllusionVC::presentWarning(QuorWarning warning) {
    const auto weak = weakSelf();
    dispatch::DispatchQueue::main().async([weak, warning] {
        auto self = weak.lock();
        if (!self)
            return;
        self->hideHud();
        ::QuorVestiroCore::QuorVestiroCore::shared().showWarning(
            std::string(rawValue(warning)), std::static_pointer_cast<QuorWarningDelegate>(self));
    });
}

void EditIllusionVC::reloadEffects() {
    showHud();
    auto strip = effectsCollectionView.lock();
    if (!strip)
        return;
    strip->reloadData();
    const int tapped = viewModel()->tappedIndex;
    if (tapped >= 0 && tapped < static_cast<int>(viewModel()->effects.size())) {
        // The reloaded strip has to lay its items out before it can scroll to one of them.
        strip->layoutIfNeeded();
        strip->scrollToItem(ui::IndexPath::forItem(tapped, 0), ui::ScrollPosition::centeredHorizontally, false);
    }
}

// Loads and presents the result of tappedIndex, and moves the selection mark to it. Without a
// stored result or with an unusable address it returns early and leaves the screen, overlay
// included, as it was.
void EditIllusionVC::showEffectedImage() {
    auto& vm = *viewModel();
    const auto found = vm.effectResults.find(vm.tappedIndex);
    if (found == vm.effectResults.end())
        return;
    auto url = core::URL::parse(found->second);
    if (!url || !url->scheme())
        return;
    const auto weak = weakSelf();
    // An earlier download is cancelled so that it cannot arrive late and replace the picture asked
    // for last.
    if (resultLoad_)
        imagecache::ImageDownloader::shared().cancel(resultLoad_);
    resultLoad_ = imagecache::ImageDownloader::shared().downloadImage(
        *url, [weak](std::optional<gfx::Image> image, std::optional<core::Data>, std::optional<imagecache::ImageError> error,
                     bool) {
            auto self = weak.lock();
            if (!self)
                return;
            // A failed download clears the old result and shows the error picture. The overlay
            // still has to go, or it would cover the screen with nothing left running.
            if (error || !image) {
                if (auto result = self->imgView.lock())
                    result->setImage(ui::Image());
                if (auto label = self->lblTapInfo.lock())
                    label->setHidden(true);
                if (auto errorView = self->errorImgView.lock())
                    errorView->setHidden(false);
                // Makes the long press leave the result area alone, as there is no result to
                // compare with the original.
                self->imageLoaded = false;
                self->hideHud();
                return;
            }
            if (auto errorView = self->errorImgView.lock())
                errorView->setHidden(true);
            self->imageLoaded = true;
            if (auto result = self->imgView.lock()) {
                const gfx::Image shown = *image;
                ui::View::transition(result, 0.5, ui::AnimationOptions::transitionCrossDissolve,
                                     [result, shown] { result->setImage(shown); });
            }
            // Save becomes available only here, once the picture has really loaded, apart from
            // results seen earlier, for which didSelectItem enables it at once.
            self->setSaveButton(true);
            self->hideHud();
        });
    std::vector<ui::IndexPath> reload;
    // Both the cell losing the mark and the one gaining it are redrawn. Going from 2 to 5 reloads
    // 2 and 5; the first result, with selectedIndex still -1, reloads only its own cell. The range
    // check matters when a new list is shorter than the old one.
    if (vm.selectedIndex != -1 && vm.selectedIndex != vm.tappedIndex &&
        vm.selectedIndex < static_cast<int>(vm.effects.size()))
        reload.push_back(ui::IndexPath::forItem(vm.selectedIndex, 0));
    // Must change before the reload, because cellForItem compares its row with selectedIndex to
    // draw the border.
    vm.selectedIndex = vm.tappedIndex;
    if (vm.tappedIndex >= 0 && vm.tappedIndex < static_cast<int>(vm.effects.size()))
        reload.push_back(ui::IndexPath::forItem(vm.tappedIndex, 0));
    if (auto strip = effectsCollectionView.lock(); strip && !reload.empty())
        strip->reloadItems(reload);
    // The area is revealed at once, without waiting for the download started above.
    if (auto area = mainView.lock())
        area->setHidden(false);
}

void EditIllusionVC::longGestureHandler(ui::GestureRecognizer& sender) {
    // While the press lasts the result is hidden and the original beneath shows; the ended state
    // brings the result back. Without a loaded result nothing is switched.
    if (imageLoaded) {
        if (auto area = mainView.lock()) {
            area->setHidden(true);
            if (sender.state() == ui::GestureState::ended)
                area->setHidden(false);
        }
    }
    // The hint has served its purpose after the first press, whether or not a result was loaded,
    // and the session keeper remembers it.
    VestiroSessionKeeper::shared().tapInfoSeen.set(true);
    if (auto info = viewTapInfoContainer.lock())
        info->setHidden(true);
}

// ---------------------------------------------------------------- buttons

void EditIllusionVC::btnBackClicked() {
    // Nothing made, nothing being made: no question.
    if (!viewModel()->wouldLoseWork()) {
        leave();
        return;
    }
    // Leaving waits for the answer: the first button of this warning comes back to
    // firstButtonClicked, which calls leave.
    const auto weak = weakSelf();
    dispatch::DispatchQueue::main().async([weak] {
        if (auto self = weak.lock())
            ::QuorVestiroCore::QuorVestiroCore::shared().showWarning(
                std::string(rawValue(QuorWarning::discardEdit)), std::static_pointer_cast<QuorWarningDelegate>(self));
    });
    VestiroEventsKeeper::shared().logEvent(EventName::editExitSeen);
}

void EditIllusionVC::btnSaveTapped() {
    auto screen = std::dynamic_pointer_cast<VestiroBaseViewController>(ui::Storyboard::instantiate("Share", "ShareEffectVC"));
    if (!screen || screen->className() != "ShareEffectVC")
        return;
    auto& vm = *viewModel();
    // A result is only handed on for an effect of the list.
    if (vm.selectedIndex < 0 || vm.selectedIndex >= static_cast<int>(vm.effects.size()))
        return;
    const auto& effect = vm.effects[vm.selectedIndex];
    const auto found = vm.effectResults.find(vm.selectedIndex);
    // The share screen also receives the size at which the result is shown here, or zero when the
    // view is gone.
    const auto bounds = imgView.lock() ? imgView.lock()->bounds() : gfx::Rect{};
    screen->data = std::make_shared<ShareEffectVMData>(
        vm.aiEffectResponse ? vm.aiEffectResponse->data.correlation_id : std::nullopt,
        found != vm.effectResults.end() ? std::optional<std::string>(found->second) : std::nullopt, effect.id,
        variantIdAt(vm.selectedIndex), bounds.width(), bounds.height());
    if (auto* nav = navigationController())
        nav->pushViewController(screen, true);
    logItem(EventName::editApply, vm.selectedIndex);
}

// Stops the running job but keeps what was made before. With a result selected at 2 and a job for
// 5 cancelled, Save is enabled again for 2; with no result for the selected index it stays off.
void EditIllusionVC::hudCancelClicked() {
    auto& vm = *viewModel();
    vm.vuvavi->cancel();
    vm.cancelApply();
    hideHud();
    setSaveButton(vm.effectResults.contains(vm.selectedIndex));
    logItem(EventName::editProcessCancel, vm.tappedIndex);
}

// Opens the crop on firstSelected, whereas the photo this screen shows and measures is editOrgImg.
void EditIllusionVC::btnCropTapped() { openCrop(VestiroEditKeeper::shared().firstSelected.get()); }

void EditIllusionVC::btnGalleryTapped() { presentSourceSheet(); }

void EditIllusionVC::presentSourceSheet() {
    if (photoSequence)
        photoSequence->presentSourceSheet();
}

void EditIllusionVC::openCrop(const std::optional<gfx::Image>& image) {
    auto crop = std::dynamic_pointer_cast<ProCropVC>(ui::Storyboard::instantiate("Crop", "ProCropVC"));
    if (!crop)
        return;
    // Data, style and delegate are set before presenting, because the crop screen may load as soon
    // as it is presented. A missing photo is passed on as nothing.
    crop->data = std::make_shared<ProCropViewData>(image);
    crop->modalPresentationStyle = ui::ModalPresentationStyle::overFullScreen;
    crop->cropDelegate = std::static_pointer_cast<ProCropProtocol>(weakSelf().lock());
    ui::present(sharedController(), crop, true);
}

// Starts a new job for the cropped photo, which must be in editOrgImg by the time this is called.
// The photo gets a new image id, and the list and the results are dropped because they belong to
// the previous one.
void EditIllusionVC::cropDidFinish() {
    VestiroSessionKeeper::shared().renewImageId();
    auto photo = VestiroEditKeeper::shared().editOrgImg.get();
    if (photo)
        for (const auto& v : {orgImageView.lock(), imgViewChangePhoto.lock(), imgView.lock()})
            if (v)
                v->setImage(*photo);
    updateImageSize();
    if (auto hud = hudIndicatorMainView.lock())
        hud->setHidden(false);
    auto& vm = *viewModel();
    vm.gotEffectList = false;
    // Goes up with every finished crop, those started from the crop button included, and is sent
    // with the gallery events of the photo sequence.
    if (photoSequence)
        ++photoSequence->numOfGalleryImage;
    resetProgress();
    vm.effectResults.clear();
    vm.requestUploadUrl();
}

void EditIllusionVC::leave() {
    // Leaving stops the job, so nothing of it reaches the screens below.
    stopJob();
    // Goes back to the root of the stack, so the crop and the other screens beneath this one go
    // too.
    if (auto* nav = navigationController())
        nav->popToRootViewController(true);
    VestiroEventsKeeper::shared().logEvent(EventName::editExit);
}

void EditIllusionVC::firstButtonClicked(const std::optional<std::string>& warningId) {
    if (!warningId)
        return;
    const auto is = [&](QuorWarning w) { return *warningId == rawValue(w); };
    auto& vm = *viewModel();
    if (is(QuorWarning::discardEdit)) {
        leave();
    } else if (is(QuorWarning::noInternetAIEffect) || is(QuorWarning::errorAIEffect) || is(QuorWarning::vpnError)) {
        // A retry does as little as it can: it applies again when the view model can, and
        // otherwise uploads the photo anew. An error before the list arrived therefore leads back
        // to the upload.
        if (vm.canReapply())
            restartApply();
        else
            restartFromUpload();
    } else if (is(QuorWarning::aiEffectUseLimit) || is(QuorWarning::restrictionError)) {
        if (auto* nav = navigationController())
            nav->popToRootViewController(true);
    } else if (is(QuorWarning::noFace) || is(QuorWarning::faceTooFar) || is(QuorWarning::somethingWrong)) {
        // A failed face check, as a faceless photo, asks for the photo again.
        presentSourceSheet();
    } else if (is(QuorWarning::cameraNotAllowed)) {
        openURLIfPossible(kOpenSettingsURLString);
    } else if (is(QuorWarning::invalidAuth)) {
        // Set only when the settings really opened. Otherwise the next activation of the app, for
        // whatever reason, would restart the job.
        if (openURLIfPossible(kDateTimeSettingsURLString))
            appSettingsOppened = true;
    }
}

void EditIllusionVC::secondButtonClicked(const std::optional<std::string>& warningId) {
    if (!warningId)
        return;
    // Only these two warnings have a second action, leaving for the root screen; the second button
    // of the others does nothing further here.
    if (*warningId == rawValue(QuorWarning::errorAIEffect) || *warningId == rawValue(QuorWarning::invalidAuth))
        if (auto* nav = navigationController())
            nav->popToRootViewController(true);
}

// ---------------------------------------------------------------- strip

int EditIllusionVC::numberOfItems(ui::CollectionView&, int) { return static_cast<int>(viewModel()->effects.size()); }

std::shared_ptr<ui::CollectionViewCell> EditIllusionVC::cellForItem(ui::CollectionView& collectionView,
                                                                    const ui::IndexPath& indexPath) {
    auto cell = collectionView.dequeue<IllusionEffectCell>(IllusionEffectCell::kReuseIdentifier, indexPath);
    auto& vm = *viewModel();
    const int r = indexPath.item;
    // The data source must return a cell, so a row outside the list or a failed dequeue gets a
    // plain one instead of null.
    if (!cell || r < 0 || r >= static_cast<int>(vm.effects.size()))
        return cell ? cell : std::make_shared<ui::CollectionViewCell>();
    const auto& effect = vm.effects[r];
    // The tag records the row the cell now shows; the download callback below compares against it.
    cell->setTag(r);
    cell->setAccessibilityIdentifier("effect." + std::to_string(r));
    auto image = cell->imgView.lock();
    // Cleared first, so a reused cell does not show the picture of its former row while the new
    // one loads or if it fails.
    if (image)
        image->setImage(ui::Image());
    if (auto title = cell->lblTitle.lock())
        title->setText(effect.name);
    // The address is the view model's base path followed by the effect's thumbnail. Without a
    // scheme it cannot be fetched, and the tile stays without a picture.
    if (auto url = core::URL::parse(vm.itemBaseUrlPath + effect.thumbnail.value_or("")); url && url->scheme()) {
        std::weak_ptr<IllusionEffectCell> weakCell = cell;
        // A cell can be configured again without passing through prepareForReuse, so an older
        // download is cancelled here as well.
        if (cell->thumbnailLoad)
            imagecache::ImageDownloader::shared().cancel(cell->thumbnailLoad);
        cell->thumbnailLoad = imagecache::ImageDownloader::shared().downloadImage(
            *url, [weakCell, r](std::optional<gfx::Image> loaded, std::optional<core::Data>,
                                std::optional<imagecache::ImageError> error, bool) {
                auto target = weakCell.lock();
                // The cell may show another row by now.
                if (!target || error || !loaded || target->tag() != r)
                    return;
                if (auto view = target->imgView.lock())
                    view->setImage(*loaded);
            });
    }
    // The mark follows the effect whose result is presented, not the one being made: after a tap
    // on another tile the border moves only when showEffectedImage runs.
    const bool selected = vm.selectedIndex == r;
    cell->layer()->setBorderWidth(selected ? 2 : 0);
    cell->layer()->setBorderColor(selected ? gfx::DynamicColor{colorFromHex("#6248FF").value_or(gfx::Color::clear())}
                                           : gfx::DynamicColor{gfx::Color::clear()});
    // The badge stands for making the selected effect again. The custom tile has none, because
    // tapping it opens the prompt bar instead.
    if (auto redraw = cell->redrawView.lock())
        redraw->setHidden(isCustomPrompt(r) || !selected);
    cell->setNeedsLayout();
    return cell;
}

void EditIllusionVC::didSelectItem(ui::CollectionView& collectionView, const ui::IndexPath& indexPath) {
    // The mark is drawn from selectedIndex, so the strip's own selection is dropped at once.
    collectionView.deselectItem(indexPath, false);
    auto& vm = *viewModel();
    const int r = indexPath.item;
    if (r < 0 || r >= static_cast<int>(vm.effects.size()))
        return;
    // Stored before the branches below, so the keeper already names the tapped effect when a job
    // starts.
    if (auto id = variantIdAt(r))
        VestiroEditKeeper::shared().itemIds.set({*id});
    if (isCustomPrompt(r)) {
        // Only notes the tile and opens the bar. The job waits for keyboardInputDidSend, so
        // closing the bar without sending applies nothing.
        vm.tappedIndex = r;
        const auto& bar = keyboardView();
        const std::string prompt = vm.customPrompt.value_or("");
        // The text is put in by code, so the placeholder and the counter are brought into line
        // with it by hand.
        if (auto placeholder = bar->placeholderLabel.lock())
            placeholder->setHidden(!prompt.empty());
        if (auto text = bar->inputTextView.lock())
            text->setText(prompt);
        bar->updateCounter();
        bar->show();
        if (auto dim = disabledScreenView.lock())
            dim->setHidden(false);
        // A result made earlier for the custom tile is shown behind the open bar.
        if (vm.effectResults.contains(r)) {
            showEffectedImage();
            setSaveButton(true);
        }
        logItem(EventName::editItemClicked, r);
        return;
    }
    // Another tile shows its stored result when it has one and starts a job when it has none; the
    // tile already tapped is made again. With 3 tapped and a result kept for 1, a tap on 1 only
    // loads that picture, a tap on 4 starts a job, and a second tap on 4 makes a new one.
    if (r != vm.tappedIndex) {
        logItem(EventName::editItemClicked, r);
        // Set before the calls below, since showEffectedImage looks up its result by tappedIndex.
        vm.tappedIndex = r;
        if (vm.effectResults.contains(r)) {
            showEffectedImage();
            setSaveButton(true);
        } else {
            restartApply();
        }
        collectionView.scrollToItem(indexPath, ui::ScrollPosition::centeredHorizontally, true);
        return;
    }
    // The stored result is not consulted here, so tapping the same tile again always asks for a
    // new one.
    restartApply();
    logItem(EventName::editItemRegenerate, r);
}

void registerFaceIllusionScenes() {
    // The crop scenes and the prompt bar's nib are registered along with the screen, because
    // openCrop and keyboardView load them by name later on.
    registerCropScenes();
    ui::Storyboard::registerScene("FaceIllusion", "EditIllusionVC", [] { return std::make_shared<EditIllusionVC>(); });
    registerKeyboardInputAccessoryNib();
}

} // namespace QuorAIEditorFlow
