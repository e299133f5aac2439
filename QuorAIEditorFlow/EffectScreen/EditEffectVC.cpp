/*
 * Runs the effect editor: it shows the photo, starts the view model's job, and lets the person
 * pick effects, change the skin tone, compare with the original and save. States from the view
 * model arrive in onStateChanged and become warnings, a filled strip or a faster end of the
 * progress bar. A result is shown when the bar has run out, not when it arrives. tappedIndex is
 * the effect being asked for and selectedIndex the one whose result was last put on screen; they
 * differ while an apply runs. Warning buttons decide between applying again, starting over and
 * leaving.
 */
#include "QuorAIEditorFlow/EffectScreen/EditEffectVC.hpp"
#include "QuorAIEditorFlow/EffectScreen/EffectEditorBar.hpp"
#include "QuorAIEditorFlow/EffectScreen/GenerationProgress.hpp"

#include "QuorVestiroCore/Core/WebImage.hpp"
#include "QuorAIEditorFlow/EffectScreen/EditCollectionCell.hpp"
#include "QuorAIEditorFlow/Flow/FlowHandOver.hpp"
#include "QuorAIEditorFlow/Result/ShareEffectVC.hpp"

#include "QuorVestiroCore/Core/QuorVestiroCore.hpp"
#include "QuorVestiroCore/Keepers/VestiroEditKeeper.hpp"
#include "QuorVestiroCore/Keepers/VestiroEventsKeeper.hpp"
#include "QuorVestiroCore/Keepers/VestiroSessionKeeper.hpp"
#include "QuorVestiroCore/Links/VestiroDeepLinkRouter.hpp"
#include "QuorVestiroCore/UI/CoreUIExtensions.hpp"
#include "QuorVestiroCore/UI/NamedViews.hpp"
#include "QuorVestiroCore/Views/RTLCollectionFlow.hpp"
#include "QuorVestiroCore/Views/ResultScreenParts.hpp"
#include "QuorVestiroCore/Views/VestiroQuorButton.hpp"

#include "core/URL.hpp"
#include "dispatch/DispatchQueue.hpp"
#include "gfx/RuntimeModule.hpp"
#include "ui/Application.hpp"
#include "ui/GestureRecognizer.hpp"
#include "ui/NavigationController.hpp"
#include "ui/Screen.hpp"
#include "ui/ScrollView.hpp"
#include "ui/Storyboard.hpp"
#include "ui/Window.hpp"
#include "ui/controls/ActivityIndicatorView.hpp"
#include "ui/controls/Button.hpp"
#include "ui/controls/ImageView.hpp"
#include "ui/controls/Label.hpp"

#include <algorithm>
#include <random>

namespace QuorAIEditorFlow {

using namespace QuorVestiroCore;

namespace {

constexpr const char* kDateTimeSettingsURL = "App-prefs:General&path=DATE_AND_TIME";
constexpr const char* kOpenSettingsURLString = "app-settings:";

// viewDidLayoutSubviews measures the top bar down from the safe area, and the strip and change row
// up from the bottom; the photo gets what lies between.
constexpr double kTopBar = 56;
constexpr double kStripHeight = 100;
constexpr double kChangeRow = 64;

// The hint over the photo; its pointing hand comes from the emoji font.
std::string tapInfoText() {
    // The hint label and drawArtAhead both use this text with tapInfoFont, so the fonts opened
    // ahead are the ones the label needs.
    return "\u261D " + coreLocalized("Press & hold to see original");
}
gfx::Font tapInfoFont() {
    return gfx::Font::system(13, gfx::FontWeight::medium);
}

} // namespace

EditEffectVC::EditEffectVC() = default;

EditEffectVC::~EditEffectVC() {
    // An empty token means viewDidLoad has not registered the observer, so there is nothing to
    // remove.
    if (activeObserver_ != core::ObserverToken())
        core::NotificationCenter::defaultCenter().removeObserver(activeObserver_);
    // Both timers are stopped here as well as in leave, since the screen can go away by other
    // roads, such as popToRoot after a warning.
    if (hudTimer)
        hudTimer->invalidate();
    if (timerProgressBar)
        timerProgressBar->invalidate();
}

std::weak_ptr<EditEffectVC> EditEffectVC::weakSelf() {
    return std::static_pointer_cast<EditEffectVC>(sharedController());
}

// The guard for indexes into the effect list. It also rejects selectedIndex's starting value of
// -1, and an index that a shorter new list no longer has.
bool EditEffectVC::hasEffect(int index) const {
    const auto& vm = const_cast<EditEffectVC*>(this)->viewModel();
    return index >= 0 && index < static_cast<int>(vm->effects.size());
}

// The id of the effect's first variant, which serves as the item id in links, events and the edit
// keeper. It is empty for an index outside the list and for an effect without variants.
std::optional<std::string> EditEffectVC::variantId(int index) const {
    if (!hasEffect(index))
        return std::nullopt;
    const auto& effect = const_cast<EditEffectVC*>(this)->viewModel()->effects[index];
    if (!effect.variants || effect.variants->empty())
        return std::nullopt;
    return effect.variants->front().id;
}

// ---------------------------------------------------------------- views

void EditEffectVC::loadView() {
    auto root = ui::View::make();
    const auto weak = weakSelf();
    // Wraps a member function as a button action. The controller is captured weakly, because its
    // own view tree stores these actions and a strong capture would keep the screen alive through
    // its buttons.
    auto on = [weak](void (EditEffectVC::*action)()) {
        return [weak, action] {
            if (auto self = weak.lock())
                (self.get()->*action)();
        };
    };

    const auto [back, title, save] =
        makeEffectEditorBar(coreLocalized("AI Effects"), on(&EditEffectVC::btnBackClicked), on(&EditEffectVC::btnSaveTapped));
    root->addSubview(back);
    root->addSubview(title);
    root->addSubview(save);

    const auto bar = makeEffectProgressTrack();
    root->addSubview(bar.track);

    auto original = ui::View::make<ui::ImageView>();
    original->setContentMode(ui::ContentMode::scaleAspectFit);
    original->setAccessibilityIdentifier("orgImageView");
    auto main = ui::View::make();
    main->setAccessibilityIdentifier("mainView");
    auto result = ui::View::make<ui::ImageView>();
    result->setContentMode(ui::ContentMode::scaleAspectFit);
    result->setAccessibilityIdentifier("imgView");
    auto error = ui::View::make<ui::ImageView>();
    error->setContentMode(ui::ContentMode::center);
    error->setAccessibilityIdentifier("errorImgView");
    error->setHidden(true);
    main->addSubview(result);
    main->addSubview(error);
    // The original lies under mainView and gets the same frame, so hiding mainView is enough to
    // uncover it. The press-and-hold comparison depends on this order.
    root->addSubview(original);
    root->addSubview(main);

    auto hint = ui::View::make();
    hint->setAccessibilityIdentifier("viewTapInfoContainer");
    // The hint covers the lower part of the photo; without touches of its own it lets the long
    // press reach mainView beneath.
    hint->setUserInteractionEnabled(false);
    hint->setClipsToBounds(true);
    auto hintGradient = ui::View::make();
    auto hintLabel = ui::View::make<ui::Label>();
    hintLabel->setTextColor(gfx::DynamicColor(gfx::Color::whiteColor()));
    hintLabel->setFont(tapInfoFont());
    hintLabel->setTextAlignment(gfx::TextAlignment::center);
    hintLabel->setAccessibilityIdentifier("lblTapInfo");
    hint->addSubview(hintGradient);
    hint->addSubview(hintLabel);
    root->addSubview(hint);

    auto layout = std::make_shared<RTLCollectionFlow>();
    auto strip = ui::View::make<ui::CollectionView>(gfx::Rect{}, layout);
    strip->setAccessibilityIdentifier("effectsCollectionView");
    strip->showsHorizontalScrollIndicator = false;
    strip->setBackgroundColor(gfx::DynamicColor(gfx::Color::clear()));
    strip->registerCell<EditCollectionCell>(EditCollectionCell::kReuseIdentifier);
    root->addSubview(strip);

    auto row = ui::View::make<ui::ScrollView>();
    row->setAccessibilityIdentifier("scrollViewChangeItems");
    row->showsHorizontalScrollIndicator = false;
    auto skin = ui::View::make();
    skin->setAccessibilityIdentifier("viewChangeSkin");
    skin->layer()->setCornerRadius(14);
    skin->setHidden(true);
    auto skinTitle = ui::View::make<ui::Label>();
    skinTitle->setText(coreLocalized("Skin Tone"));
    skinTitle->setFont(gfx::Font::system(14, gfx::FontWeight::medium));
    skinTitle->setAccessibilityIdentifier("lblChangeSkinTitle");
    auto skinOpen = makeNamedButton("btnChangeSkinView");
    skinOpen->addTarget(ui::ControlEvent::touchUpInside, on(&EditEffectVC::btnChangeSkinTapped));
    skin->addSubview(skinTitle);
    skin->addSubview(skinOpen);
    std::shared_ptr<ui::Button> swatches[4];
    // Button i carries tag i + 1: btnSkin1 has tag 1 and gives "porcelain skin", btnSkin4 has tag
    // 4 and gives "black skin". Entry 0 of the skin types is not reached from here.
    for (int i = 0; i < 4; ++i) {
        auto swatch = makeNamedButton("btnSkin" + std::to_string(i + 1));
        // Tags index the view model's skin types, whose first two are the same.
        swatch->setTag(i + 1);
        swatch->setHidden(true);
        swatch->layer()->setCornerRadius(8);
        // The action is stored in the swatch itself, so a strong capture would make the button
        // keep itself alive.
        std::weak_ptr<ui::Button> weakSwatch = swatch;
        swatch->addTarget(ui::ControlEvent::touchUpInside, [weak, weakSwatch] {
            auto self = weak.lock();
            auto tapped = weakSwatch.lock();
            if (self && tapped)
                self->btnSkinTypeTapped(tapped);
        });
        skin->addSubview(swatch);
        swatches[i] = swatch;
    }
    auto skinApply = makeNamedButton("btnChangeSkinApply");
    skinApply->setHidden(true);
    // Apply stays dead until a swatch is tapped, so opening the panel alone cannot start a new
    // apply.
    skinApply->setUserInteractionEnabled(false);
    skinApply->addTarget(ui::ControlEvent::touchUpInside, on(&EditEffectVC::btnSkinApplyTapped));
    skin->addSubview(skinApply);

    auto photo = ui::View::make();
    photo->setAccessibilityIdentifier("viewChangePhoto");
    photo->layer()->setCornerRadius(14);
    photo->setHidden(true);
    auto photoImage = ui::View::make<ui::ImageView>();
    photoImage->setContentMode(ui::ContentMode::scaleAspectFill);
    photoImage->setClipsToBounds(true);
    photoImage->layer()->setCornerRadius(8);
    photoImage->setAccessibilityIdentifier("imgViewChangePhoto");
    auto photoTitle = ui::View::make<ui::Label>();
    photoTitle->setText(coreLocalized("Change Photo"));
    photoTitle->setFont(gfx::Font::system(14, gfx::FontWeight::medium));
    photoTitle->setAccessibilityIdentifier("lblChangePhotoTitle");
    photo->addSubview(photoImage);
    photo->addSubview(photoTitle);
    photo->addGestureRecognizer(std::make_shared<ui::TapGestureRecognizer>([weak](ui::GestureRecognizer&) {
        if (auto self = weak.lock())
            self->btnChangePhotoTapped();
    }));
    row->addSubview(skin);
    row->addSubview(photo);
    root->addSubview(row);

    // Shown from the start: a picked photo waits under it for its list.
    const auto overlay = makeEffectOverlay(18, on(&EditEffectVC::hudCancelClicked));
    // Added last so that it lies over the photo and the hint; the layout pass gives it the photo's
    // frame.
    root->addSubview(overlay.view);

    // The members are weak references. The view tree owns the views, through root, which setView
    // takes at the end.
    btnBack = back;
    lblTitle = title;
    btnSave = save;
    takeProgressOutlets(overlay, bar);
    orgImageView = original;
    mainView = main;
    imgView = result;
    errorImgView = error;
    viewTapInfoContainer = hint;
    viewTapInfoGradient = hintGradient;
    lblTapInfo = hintLabel;
    effectsCollectionView = strip;
    scrollViewChangeItems = row;
    viewChangeSkin = skin;
    lblChangeSkinTitle = skinTitle;
    btnChangeSkinView = skinOpen;
    btnSkin1 = swatches[0];
    btnSkin2 = swatches[1];
    btnSkin3 = swatches[2];
    btnSkin4 = swatches[3];
    btnChangeSkinApply = skinApply;
    viewChangePhoto = photo;
    imgViewChangePhoto = photoImage;
    lblChangePhotoTitle = photoTitle;
    setView(root);
}

// Places each view by hand from the current bounds and the stored constraint values. Code that
// changes such a value must ask for a new layout, or the change does not show.
void EditEffectVC::viewDidLayoutSubviews() {
    VestiroBaseVC::viewDidLayoutSubviews();
    auto root = view();
    const auto b = root->bounds();
    const auto safe = root->safeAreaInsets();
    const double W = b.width();
    const double top = safe.top;
    if (auto back = btnBack.lock())
        back->setFrame({8, top + 6, 44, 44});
    if (auto save = btnSave.lock())
        save->setFrame({W - 16 - btnSaveWidthConstraint, top + 12, btnSaveWidthConstraint, 32});
    if (auto title = lblTitle.lock())
        title->setFrame({64, top + 6, W - 128, 44});
    const double trackY = top + kTopBar;
    if (auto track = viewProgressContainer.lock()) {
        track->setFrame({16, trackY, W - 32, kTrackHeight});
        // The stored fill width is cut to the track's width, so a fill set for a wider screen does
        // not stick out after a resize.
        setProgressFill(std::min(cartoonProgressWidthConstraint, W - 32));
        // A run started before the screen had its size takes the real track's step.
        if (timerProgressBar && timerProgressBar->isValid() && progressBarValue != kReadyStep)
            progressBarValue = (W - 32) / kProgressDivisor;
    }
    // Worked upwards from the bottom: with a height of 800 and a safe bottom of 34 the change row
    // starts at 694, the strip at 582, and the photo area must end by 570.
    const double changeY = b.height() - safe.bottom - kChangeRow - 8;
    const double stripY = changeY - kStripHeight - 12;
    const double areaTop = trackY + kTrackHeight + 12;
    const double areaHeight = std::max(0.0, stripY - 12 - areaTop);
    // A constraint of 0 means no photo has been measured yet, and the whole area is used. A
    // measured height is still cut to the area, and the frame is centred in it both ways.
    const double w = imgWidthConstraint > 0 ? imgWidthConstraint : W - 32;
    const double h = imgHeightConstraint > 0 ? std::min(imgHeightConstraint, areaHeight) : areaHeight;
    const gfx::Rect area{(W - w) / 2, areaTop + std::max(0.0, (areaHeight - h) / 2), w, h};
    if (auto original = orgImageView.lock())
        original->setFrame(area);
    if (auto main = mainView.lock()) {
        main->setFrame(area);
        if (auto result = imgView.lock())
            result->setFrame(main->bounds());
        if (auto error = errorImgView.lock())
            error->setFrame(main->bounds());
    }
    if (auto hint = viewTapInfoContainer.lock()) {
        hint->setFrame({area.minX(), area.maxY() - 52, area.width(), 52});
        if (auto gradient = viewTapInfoGradient.lock())
            gradient->setFrame(hint->bounds());
        if (auto label = lblTapInfo.lock())
            label->setFrame({8, 20, area.width() - 16, 24});
    }
    if (auto hud = hudIndicatorMainView.lock()) {
        hud->setFrame(area);
        const auto hb = hud->bounds();
        // The spinner has no member of its own, so it is found by its identifier; renaming that
        // identifier would leave it without a frame.
        for (auto& sub : hud->subviews()) {
            if (sub->accessibilityIdentifier() == "hudSpinner")
                sub->setFrame({(hb.width() - 40) / 2, hb.height() / 2 - 60, 40, 40});
        }
        if (auto text = lblHudDescription.lock())
            text->setFrame({24, hb.height() / 2 - 8, hb.width() - 48, 60});
        if (auto cancel = hudCancelBtn.lock())
            cancel->setFrame({(hb.width() - 120) / 2, hb.height() - 60, 120, 36});
    }
    if (auto strip = effectsCollectionView.lock())
        strip->setFrame({0, stripY, W, kStripHeight});
    if (auto row = scrollViewChangeItems.lock()) {
        row->setFrame({0, changeY, W, kChangeRow});
        auto skin = viewChangeSkin.lock();
        auto photo = viewChangePhoto.lock();
        if (skin && photo) {
            const double skinWidth = 190, photoWidth = 160;
            skin->setFrame({viewChangeSkinLeadingConstraint, 4, skinWidth, 56});
            photo->setFrame({viewChangeSkinLeadingConstraint + skinWidth + 8, 4, photoWidth, 56});
            // Margins of 16 give a content width of 16 + 190 + 8 + 160 + 16 = 390, so the row
            // scrolls on a screen narrower than that.
            row->setContentSize({viewChangeSkinLeadingConstraint + skinWidth + 8 + photoWidth +
                                     viewChangeSkinTrailingConstraint,
                                 kChangeRow});
            if (auto title = lblChangeSkinTitle.lock())
                title->setFrame({14, 0, 110, 56});
            if (auto open = btnChangeSkinView.lock())
                open->setFrame(skin->bounds());
            int i = 0;
            // The open row puts the swatches at 8, 42, 76 and 110. The last ends at 142, just
            // before the apply button, which starts at 190 - 46 = 144.
            for (const auto& weakSwatch : {btnSkin1, btnSkin2, btnSkin3, btnSkin4}) {
                if (auto swatch = weakSwatch.lock())
                    swatch->setFrame({8 + i * 34.0, 12, 32, 32});
                ++i;
            }
            // Closed, the picked swatch sits after the caption.
            if (!changeSkinOpen) {
                // Must come after the loop, which has just put this swatch in its row place. It
                // moves to 190 - 44 = 146.
                if (auto picked = selectedSkinBtn.lock())
                    picked->setFrame({skinWidth - 44, 12, 32, 32});
            }
            if (auto apply = btnChangeSkinApply.lock())
                apply->setFrame({skinWidth - 46, 8, 40, 40});
            if (auto image = imgViewChangePhoto.lock())
                image->setFrame({10, 8, 40, 40});
            if (auto title = lblChangePhotoTitle.lock())
                title->setFrame({58, 0, photoWidth - 64, 56});
        }
    }
}

void EditEffectVC::setupForLayoutDirection() {
    auto strip = effectsCollectionView.lock();
    if (!strip)
        return;
    // Nothing is set for another kind of layout, since the spacing and insets belong to
    // RTLCollectionFlow.
    if (auto layout = std::dynamic_pointer_cast<RTLCollectionFlow>(strip->collectionViewLayout())) {
        layout->minimumLineSpacing = 6;
        layout->sectionInset = {0, 16, 0, 16};
        layout->scrollDirection = ui::ScrollDirection::horizontal;
    }
}

// The pictures setupUI uses, plus the badge picture of the strip's cells. The names must match the
// ones used there, and a new picture needs an entry here to be drawn ahead.
std::vector<std::string> EditEffectVC::art() {
    return {"vestiro_left_arrow",   "vestiro_effectErrorImage",       "vestiro_skinType1",
            "vestiro_skinType2",    "vestiro_skinType3",              "vestiro_skinType4",
            "vestiro_editorPhotoIcon", "vestiro_changeSkinBtnBgDisabled", "vestiro_changeSkinBtnBgEnabled",
            "vestiro_ai_effec_re"};
}

void EditEffectVC::drawArtAhead() {
    // Only names are needed here, so the work touches no controller and may run before one exists
    // or after it has gone.
    dispatch::DispatchQueue::global().async([] {
        for (const auto& name : art())
            imageNamed(name);
    });
    gfx::TextStyle hint;
    hint.font = tapInfoFont();
    gfx::openFontsAhead(tapInfoText(), hint);
}

void EditEffectVC::setupUI() {
    view()->setBackgroundColor(namedColorOr("VestiroPageBg", gfx::Color::whiteColor()));
    // The arrow takes the title's colour, so it shows in both appearances.
    if (auto back = btnBack.lock()) {
        if (auto art = uiImageNamed("vestiro_left_arrow"))
            back->setImage(art->withRenderingMode(ui::ImageRenderingMode::alwaysTemplate));
        back->setTintColor(namedColorOr("VestiroAppTitle1", gfx::Color::black()));
    }
    if (auto title = lblTitle.lock())
        title->setTextColor(namedColorOr("VestiroAppTitle1", gfx::Color::black()));
    if (auto save = btnSave.lock())
        save->setTitleColor(namedColorOr("VestiroWhiteAndBlack", gfx::Color::whiteColor()));
    if (auto result = imgView.lock())
        result->setBackgroundColor(namedColorOr("VestiroItemPlaceholderBg"));
    if (auto error = errorImgView.lock())
        error->setImage(uiImageNamed("vestiro_effectErrorImage").value_or(ui::Image()));
    for (const auto& weakView : {viewChangeSkin, viewChangePhoto})
        if (auto v = weakView.lock())
            v->setBackgroundColor(namedColorOr("VestiroItemPlaceholderBg"));
    for (const auto& weakLabel : {lblChangeSkinTitle, lblChangePhotoTitle})
        if (auto l = weakLabel.lock())
            l->setTextColor(namedColorOr("VestiroAppTitle1", gfx::Color::black()));
    // The order pairs each picture with its button, and through the button's tag with its skin
    // type; reordering one list means reordering the others.
    const char* swatchArt[] = {"vestiro_skinType1", "vestiro_skinType2", "vestiro_skinType3", "vestiro_skinType4"};
    int i = 0;
    for (const auto& weakSwatch : {btnSkin1, btnSkin2, btnSkin3, btnSkin4})
        if (auto swatch = weakSwatch.lock())
            swatch->setBackgroundImage(uiImageNamed(swatchArt[i++]));
    // This background stays in place. When a swatch is tapped the enabled picture is set as the
    // button's image, on top of it.
    if (auto apply = btnChangeSkinApply.lock())
        apply->setBackgroundImage(uiImageNamed("vestiro_changeSkinBtnBgDisabled"));
    if (auto image = imgViewChangePhoto.lock())
        image->setImage(uiImageNamed("vestiro_editorPhotoIcon").value_or(ui::Image()));
    if (auto fill = cartoonProgress.lock())
        fill->setBackgroundColor(namedColorOr("VestiroMainColor", gfx::Color::black()));
    if (auto track = viewProgressContainer.lock())
        track->setBackgroundColor(namedColorOr("VestiroItemPlaceholderBg"));
}

void EditEffectVC::bindViewModel() { viewModel()->bind(); }

// ---------------------------------------------------------------- life cycle

void EditEffectVC::viewDidLoad() {
    VestiroBaseVC::viewDidLoad();
    if (auto strip = effectsCollectionView.lock()) {
        // The same controller serves as data source and delegate, and each role needs its own cast
        // to the interface the strip expects.
        auto self = std::static_pointer_cast<EditEffectVC>(sharedController());
        strip->setDataSource(std::static_pointer_cast<ui::CollectionViewDataSource>(self));
        strip->setDelegate(std::static_pointer_cast<ui::CollectionViewDelegate>(self));
    }
    // Handles picking another photo. Its callback starts the whole process again, and holds the
    // screen weakly because the screen owns the sequence.
    photoSequence = std::make_shared<EditPhotoSequence>(EditPhotoSequence::Road::aiEffect,
                                                        std::static_pointer_cast<VestiroBaseViewController>(sharedController()));
    const auto weak = weakSelf();
    photoSequence->restartProcess = [weak] {
        if (auto self = weak.lock())
            self->startProcess();
    };

    // Binding comes before any photo is loaded or job started, so that no sub-state of the gateway
    // client is missed.
    bindViewModel();
    setupUI();
    // There are two ways in. With an item provider the photo has to load first, and the job starts
    // on imageLoaded; without one the photo is already in the edit keeper and the job starts at
    // once. Data of another type starts nothing.
    if (auto handOver = std::dynamic_pointer_cast<EditEffectViewData>(data)) {
        if (handOver->itemProvider)
            viewModel()->loadImage(handOver->itemProvider);
        else
            startProcess();
    }
    // The hint is offered until the first long press, which sets tapInfoSeen.
    if (VestiroSessionKeeper::shared().tapInfoSeen.get()) {
        if (auto hint = viewTapInfoContainer.lock())
            hint->setHidden(true);
    } else {
        if (auto hint = viewTapInfoContainer.lock())
            hint->setHidden(false);
        if (auto label = lblTapInfo.lock())
            label->setText(tapInfoText());
        if (auto gradient = viewTapInfoGradient.lock())
            applyGradient(*gradient, {gfx::Color::clear(), gfx::Color::black()}, GradientStyle::vertical(), {414, 52});
    }
    // Serves the return from the date and time settings, opened after invalidAuth. Other
    // activations are ignored, because the flag is set only when that page was opened.
    activeObserver_ = core::NotificationCenter::defaultCenter().addObserver(
        core::UIApplicationDidBecomeActiveNotification, nullptr, dispatch::DispatchQueue::main(),
        [weak](const core::Notification&) {
            auto self = weak.lock();
            if (!self || !self->appSettingsOppened)
                return;
            // Cleared before the retry, so one visit to the settings gives one retry. With a list
            // at hand the tapped effect is applied again; without one the job starts from the
            // upload URL.
            self->appSettingsOppened = false;
            if (self->viewModel()->gotEffectList)
                self->restartApply();
            else
                self->retryJobFromUpload();
        });
    if (auto main = mainView.lock()) {
        longPress_ = std::make_shared<ui::LongPressGestureRecognizer>([weak](ui::GestureRecognizer& sender) {
            if (auto self = weak.lock())
                self->longGestureHandler(sender);
        });
        longPress_->minimumPressDuration = 0.2;
        main->addGestureRecognizer(longPress_);
        // Hidden until a first result is asked for, so the original beneath is what the person
        // sees while waiting.
        main->setHidden(true);
    }
    if (auto save = btnSave.lock()) {
        const auto titleText = save->title(ui::ControlState::normal);
        // The width is the measured title rounded up plus 12: a title of 31.2 gives 32 + 12 = 44.
        // Rounding up keeps the last letter from being cut.
        double width = 12;
        if (titleText && !titleText->empty()) {
            gfx::TextStyle style;
            style.font = save->titleLabel()->font();
            width += std::ceil(gfx::measureText(*titleText, style).width);
        }
        btnSaveWidthConstraint = width;
    }
    // There is nothing to save yet; the button comes alive when a result picture has loaded.
    setSaveButton(false);
    setRandomHudText();
    // The closed panel needs a swatch to place after the caption. The view model's selectedSkin
    // stays empty, so applies carry no skin until the person confirms one.
    selectedSkinBtn = btnSkin1;
    VestiroEventsKeeper::shared().logEvent(EventName::app_edit);
}

void EditEffectVC::viewDidAppear(bool animated) {
    VestiroBaseVC::viewDidAppear(animated);
    VestiroEventsKeeper::shared().logEvent(EventName::editOpen);
    // The two panels are centred only now, because their margins are worked out from frames that a
    // layout pass must have set.
    layoutChangeItems();
}

void EditEffectVC::layoutChangeItems() {
    auto skin = viewChangeSkin.lock();
    auto photo = viewChangePhoto.lock();
    if (!skin || !photo)
        return;
    // The widths read below come from this layout pass; before it they could still be 0.
    view()->layoutIfNeeded();
    const double screenWidth = ui::Screen::main().bounds().width();
    // The panels and their gap take 190 + 160 + 8 = 358. A screen 430 wide leaves margins of 36;
    // one 375 wide would leave 8.5, so 16 is used and the row scrolls.
    const double margin = std::max(16.0, (screenWidth - (skin->frame().width() + photo->frame().width() + 8)) * 0.5);
    viewChangeSkinLeadingConstraint = margin;
    viewChangeSkinTrailingConstraint = margin;
    // Shown only once the margins are known, so the panels do not jump from the left edge.
    skin->setHidden(false);
    photo->setHidden(false);
    view()->setNeedsLayout();
    view()->layoutIfNeeded();
}

void EditEffectVC::updateImageSize() {
    const auto photo = VestiroEditKeeper::shared().editOrgImg.get();
    // This also keeps a width of 0 out of the division below.
    if (!photo || photo->empty())
        return;
    const auto size = photo->size();
    const auto screen = ui::Screen::main().bounds();
    double H = screen.height();
    if (auto window = ui::Application::shared().keyWindow()) {
        const auto insets = window->safeAreaInsets();
        H -= insets.top + insets.bottom;
    }
    const double avail = H - 192 - 50;
    // The photo first fills the width. On a 390 by 844 screen with insets of 81 in all, the width
    // is 358 and avail is 844 - 81 - 242 = 521. A photo of 1000 by 2000 becomes 358 by 716, which
    // is too tall, so it ends at 260.5 by 521.
    const double s = (screen.width() - 32) / size.width;
    double width = size.width * s, height = size.height * s;
    if (avail < height) {
        // The width must be scaled before the height is overwritten, since the ratio needs the old
        // height.
        width *= avail / height;
        height = avail;
    }
    imgWidthConstraint = width;
    imgHeightConstraint = height;
    view()->setNeedsLayout();
    view()->layoutIfNeeded();
}

// ---------------------------------------------------------------- the job

void EditEffectVC::startProgressRun() {
    // Each tick comes back to checkProgressTimer through a weak reference, so a running timer does
    // not keep the screen alive.
    runProgress(weakAction(weakSelf(), &EditEffectVC::checkProgressTimer));
}

// A full start for the photo now in the edit keeper: pictures, frame, list flag and results are
// all renewed. Results are keyed by effect index, so those of an earlier photo would otherwise
// pass for this one's.
void EditEffectVC::startProcess() {
    const auto photo = VestiroEditKeeper::shared().editOrgImg.get();
    for (const auto& weakImage : {orgImageView, imgViewChangePhoto, imgView})
        if (auto image = weakImage.lock())
            image->setImage(photo ? ui::Image(*photo) : ui::Image());
    if (auto hud = hudIndicatorMainView.lock())
        hud->setHidden(false);
    viewModel()->gotEffectList = false;
    updateImageSize();
    // The run is started after a layout, because the bar's step is derived from the width of the
    // track.
    view()->layoutIfNeeded();
    setProgressFill(20);
    startProgressRun();
    viewModel()->effectResults.clear();
    viewModel()->requestUploadUrl();
}

// Starts over for the same photo. Unlike startProcess it leaves the pictures and the results
// already made alone.
void EditEffectVC::retryJobFromUpload() {
    // The job starts over, its list included.
    viewModel()->gotEffectList = false;
    view()->layoutIfNeeded();
    setProgressFill(20);
    startProgressRun();
    if (auto hud = hudIndicatorMainView.lock())
        hud->setHidden(false);
    viewModel()->requestUploadUrl();
}

// Applies effects[tappedIndex] on the job that exists, without a new upload or list. Callers set
// tappedIndex first. An earlier result of that effect stays in effectResults until a new one
// replaces it.
void EditEffectVC::restartApply() {
    setProgressFill(20);
    showHud();
    startProgressRun();
    viewModel()->applyEffect();
}

void EditEffectVC::checkProgressTimer() {
    // The result is shown once advanceProgress reports that the bar is done. When no result is
    // stored for the tapped effect, showEffectedImage returns without touching the screen.
    if (advanceProgress())
        showEffectedImage();
}

void EditEffectVC::showHud() { showOverlay(weakSelf()); }

void EditEffectVC::hideHud() { hideOverlaySoon(weakSelf()); }

void EditEffectVC::reloadEffects() {
    showHud();
    auto strip = effectsCollectionView.lock();
    if (!strip)
        return;
    strip->reloadData();
    if (hasEffect(viewModel()->tappedIndex)) {
        // The scroll needs the positions of the new items, and these exist only after the reloaded
        // strip has been laid out.
        strip->layoutIfNeeded();
        strip->scrollToItem(ui::IndexPath::forItem(viewModel()->tappedIndex, 0),
                            ui::ScrollPosition::centeredHorizontally, false);
    }
}

// The warning is passed by its raw value, and the same string comes back to the button handlers as
// warningId. A new warning therefore needs a case there if its buttons are to do anything.
void EditEffectVC::presentWarning(QuorWarning warning) {
    const auto weak = weakSelf();
    dispatch::DispatchQueue::main().async([weak, warning] {
        auto self = weak.lock();
        if (!self)
            return;
        self->hideHud();
        ::QuorVestiroCore::QuorVestiroCore::shared().showWarning(std::string(rawValue(warning)), self);
    });
}

void EditEffectVC::presentNoEffects() {
    const auto weak = weakSelf();
    dispatch::DispatchQueue::main().async([weak] {
        auto self = weak.lock();
        if (!self)
            return;
        self->hideHud();
        // The failure's own buttons: Try Again asks for the list again.
        auto model = QuorWarningModelData::standard(QuorWarning::errorAIEffect);
        // The text alone differs from the usual failure. The warning keeps its id, so its first
        // button reaches canReapply, which is false without a list, and the job starts over.
        model->text = coreLocalized("No effects are available right now.");
        self->showWarning(model, self);
    });
}

void EditEffectVC::presentUnreadablePhoto(const std::string& reason) {
    const auto weak = weakSelf();
    dispatch::DispatchQueue::main().async([weak, reason] {
        auto self = weak.lock();
        if (!self)
            return;
        self->hideHud();
        // Nothing was created: the person picks another photo, as after a
        // photo without a face.
        auto model = QuorWarningModelData::standard(QuorWarning::noFace);
        // The picture of the no-face warning would not fit this message. The warning's id stays,
        // so its first button opens the photo source sheet.
        model->image.reset();
        model->title = coreLocalized("This photo can't be opened");
        model->text = reason.empty() ? coreLocalized("The photo could not be read.") : reason;
        self->showWarning(model, self);
    });
}

void EditEffectVC::onStateChanged(const ViewState& state) {
    // States of other types can arrive here too, and are left alone.
    auto value = dynamic_cast<const EnumViewState<EditEffectViewState>*>(&state);
    if (!value)
        return;
    auto& vm = *viewModel();
    switch (value->value) {
    case EditEffectViewState::vpnError: presentWarning(QuorWarning::vpnError); return;
    case EditEffectViewState::restrictionError: presentWarning(QuorWarning::restrictionError); return;
    case EditEffectViewState::imageLoadError: presentUnreadablePhoto(vm.imageLoadFailure); return;
    case EditEffectViewState::noInternet: presentWarning(QuorWarning::noInternetAIEffect); return;
    case EditEffectViewState::dailyLimitFull: presentWarning(QuorWarning::aiEffectUseLimit); return;
    case EditEffectViewState::noFaceFound: presentWarning(QuorWarning::noFace); return;
    case EditEffectViewState::error: presentWarning(QuorWarning::errorAIEffect); return;
    case EditEffectViewState::invalidAuth: presentWarning(QuorWarning::invalidAuth); return;
    case EditEffectViewState::imageLoaded: {
        // The view model has put the capped photo in the keeper before this state, so this is the
        // picture that is uploaded as well. The overlay needs no call, since it has been visible
        // since loadView.
        const auto photo = VestiroEditKeeper::shared().editOrgImg.get();
        for (const auto& weakImage : {imgView, orgImageView, imgViewChangePhoto})
            if (auto image = weakImage.lock())
                image->setImage(photo ? ui::Image(*photo) : ui::Image());
        updateImageSize();
        startProgressRun();
        vm.effectResults.clear();
        vm.requestUploadUrl();
        return;
    }
    case EditEffectViewState::gotEffects: {
        // The linked effect, matched on variant ids, is taken once.
        auto& router = VestiroDeepLinkRouter::shared();
        // Done before takeEffectsList, which checks tappedIndex against the list. A link whose id
        // matches no effect is kept for a later list. An effect without variants cannot match,
        // because the link's id is known to be set.
        if (auto link = router.deeplinkParameters.get(); link && link->id) {
            for (int i = 0; i < static_cast<int>(vm.effects.size()); ++i) {
                if (variantId(i) == link->id) {
                    vm.tappedIndex = i;
                    router.deeplinkParameters.set(std::nullopt);
                    break;
                }
            }
        }
        if (!vm.takeEffectsList()) {
            presentNoEffects();
            return;
        }
        const auto id = variantId(vm.tappedIndex);
        if (id)
            VestiroEditKeeper::shared().itemIds.set({*id});
        VestiroEventsKeeper::shared().logEvent(EventName::editItemClicked, EventParameters{{"itemId", id.value_or("")}});
        const auto weak = weakSelf();
        // The reload is queued while the apply below starts at once, so tappedIndex is already
        // final when the strip scrolls to it.
        dispatch::DispatchQueue::main().async([weak] {
            if (auto self = weak.lock())
                self->reloadEffects();
        });
        vm.applyEffect();
        return;
    }
    case EditEffectViewState::gotEffectedImage: {
        // The finish is logged for an effect that has a variant id; without one there is no item
        // to name.
        if (auto id = variantId(vm.tappedIndex))
            VestiroEventsKeeper::shared().logEvent(EventName::creationFinished,
                                                   EventParameters{{"result", "ok"}, {"itemId", *id}});
        const auto weak = weakSelf();
        onMain([weak] {
            // The picture is not shown here. The new step sends the bar to its end, and
            // checkProgressTimer then shows the result, so the bar does not stop halfway.
            if (auto self = weak.lock())
                self->progressBarValue = kReadyStep;
        });
        return;
    }
    }
}

// Shows the stored result of the tapped effect. It is reached from the end of a progress run and
// from a tap on an effect already made, and does nothing when no result is stored.
void EditEffectVC::showEffectedImage() {
    auto& vm = *viewModel();
    const auto found = vm.effectResults.find(vm.tappedIndex);
    if (found == vm.effectResults.end())
        return;
    const auto weak = weakSelf();
    // Numbers the loads so that the newest wins. If load 3 finishes after load 4 was started, 3 no
    // longer equals resultLoad_ and its picture is dropped, instead of covering the later
    // effect's.
    const auto load = ++resultLoad_;
    const bool started = QuorVestiroCore::loadWebImage(found->second, [weak, load](std::optional<gfx::Image> image) {
        auto self = weak.lock();
        if (!self || load != self->resultLoad_)
            return;
        if (!image) {
            // A failed load leaves the error picture on an empty background. imageLoaded turns
            // false, so a long press does not hide mainView while there is no result to compare.
            if (auto result = self->imgView.lock())
                result->setImage(ui::Image());
            if (auto label = self->lblTapInfo.lock())
                label->setHidden(true);
            if (auto error = self->errorImgView.lock())
                error->setHidden(false);
            self->imageLoaded = false;
            self->hideHud();
            return;
        }
        if (auto error = self->errorImgView.lock())
            error->setHidden(true);
        self->imageLoaded = true;
        if (auto result = self->imgView.lock()) {
            ui::View::transition(result, 0.5, ui::AnimationOptions::transitionCrossDissolve,
                                 [result, picture = *image] { result->setImage(ui::Image(picture)); });
        }
        self->setSaveButton(true);
        self->hideHud();
    });
    // When no load was started the selection stays where it was, and so do the border and badge in
    // the strip.
    if (!started)
        return;
    std::vector<ui::IndexPath> reload;
    // Both the old and the new selection must be redrawn: from 2 to 5 reloads rows 2 and 5. For
    // the first result selectedIndex is -1 and only the tapped row is reloaded.
    if (vm.selectedIndex != -1 && vm.selectedIndex != vm.tappedIndex && hasEffect(vm.selectedIndex))
        reload.push_back(ui::IndexPath::forItem(vm.selectedIndex, 0));
    if (hasEffect(vm.tappedIndex))
        reload.push_back(ui::IndexPath::forItem(vm.tappedIndex, 0));
    // Set before the reload, because cellForItem compares it with the row to draw the border and
    // the badge.
    vm.selectedIndex = vm.tappedIndex;
    if (auto strip = effectsCollectionView.lock(); strip && !reload.empty())
        strip->reloadItems(reload);
    if (auto main = mainView.lock())
        main->setHidden(false);
}

// ---------------------------------------------------------------- user actions

void EditEffectVC::longGestureHandler(ui::GestureRecognizer& sender) {
    // While the finger is down mainView is hidden and the original shows through; the end of the
    // press brings the result back. Without a loaded result there is nothing to compare, and the
    // view is left as it is.
    if (imageLoaded) {
        if (auto main = mainView.lock())
            main->setHidden(sender.state() != ui::GestureState::ended);
    }
    // One long press counts as having seen the hint, with or without a result on screen, and it is
    // not offered again.
    VestiroSessionKeeper::shared().tapInfoSeen.set(true);
    if (auto hint = viewTapInfoContainer.lock())
        hint->setHidden(true);
}

void EditEffectVC::btnChangeSkinTapped() {
    if (changeSkinOpen)
        return;
    // This button covers the whole panel, so it is switched off until closeSkinPanel turns it on
    // again.
    if (auto open = btnChangeSkinView.lock())
        open->setUserInteractionEnabled(false);
    auto swatches = std::vector{btnSkin1.lock(), btnSkin2.lock(), btnSkin3.lock(), btnSkin4.lock()};
    auto apply = btnChangeSkinApply.lock();
    auto title = lblChangeSkinTitle.lock();
    // The swatches take their row places again.
    changeSkinOpen = true;
    // The layout runs before the animation, so the swatches appear in their places and do not
    // slide in from elsewhere.
    view()->setNeedsLayout();
    view()->layoutIfNeeded();
    ui::View::animate(0.1, [swatches, apply, title] {
        for (const auto& swatch : swatches)
            if (swatch)
                swatch->setHidden(false);
        if (apply)
            apply->setHidden(false);
        if (title)
            title->setHidden(true);
    });
}

// Marks the tapped swatch and unlocks the apply button. The view model is not told yet: its skin
// changes only in btnSkinApplyTapped.
void EditEffectVC::btnSkinTypeTapped(const std::shared_ptr<ui::Button>& sender) {
    if (auto apply = btnChangeSkinApply.lock())
        apply->setUserInteractionEnabled(true);
    selectedSkinBtn = sender;
    // All four backgrounds are cleared before the tapped one is coloured, so one mark shows at a
    // time.
    for (const auto& weakSwatch : {btnSkin1, btnSkin2, btnSkin3, btnSkin4})
        if (auto swatch = weakSwatch.lock())
            swatch->setBackgroundColor(gfx::DynamicColor(gfx::Color::clear()));
    sender->setBackgroundColor(namedColorOr("VestiroSelectedSkinTypeBgColor"));
    if (auto apply = btnChangeSkinApply.lock())
        apply->setImage(uiImageNamed("vestiro_changeSkinBtnBgEnabled"));
}

void EditEffectVC::btnSkinApplyTapped() {
    closeSkinPanel();
    if (auto swatch = selectedSkinBtn.lock()) {
        const auto& skins = viewModel()->skinTypes;
        const int tag = swatch->tag();
        // The tag is checked because it indexes the list directly; tag 2, for example, gives
        // "caucasian skin". The skin must be set before restartApply, whose request carries it.
        if (tag >= 0 && tag < static_cast<int>(skins.size()))
            viewModel()->selectedSkin = skins[tag];
    }
    restartApply();
}

// Callers may use this without knowing whether the panel is open. All swatches are hidden at once,
// then the caption and the picked swatch come back together.
void EditEffectVC::closeSkinPanel() {
    if (!changeSkinOpen)
        return;
    for (const auto& weakSwatch : {btnSkin1, btnSkin2, btnSkin3, btnSkin4})
        if (auto swatch = weakSwatch.lock())
            swatch->setHidden(true);
    if (auto apply = btnChangeSkinApply.lock())
        apply->setHidden(true);
    if (auto open = btnChangeSkinView.lock())
        open->setUserInteractionEnabled(true);
    auto title = lblChangeSkinTitle.lock();
    auto picked = selectedSkinBtn.lock();
    const auto weak = weakSelf();
    ui::View::animate(
        0.1,
        [title, picked] {
            if (title)
                title->setHidden(false);
            if (picked)
                picked->setHidden(false);
        },
        [weak](bool) {
            if (auto self = weak.lock()) {
                // The panel counts as open until the animation ends. Only then does the next
                // layout move the picked swatch from its row place to the one after the caption.
                self->changeSkinOpen = false;
                self->view()->setNeedsLayout();
            }
        });
}

void EditEffectVC::btnChangePhotoTapped() {
    closeSkinPanel();
    photoSequence->presentSourceSheet();
}

void EditEffectVC::btnSaveTapped() {
    auto screen = std::dynamic_pointer_cast<ShareEffectVC>(ui::Storyboard::instantiate("Share", "ShareEffectVC"));
    if (!screen)
        return;
    auto& vm = *viewModel();
    // Only a shown result of an effect of the list is handed on.
    const auto result = vm.effectResults.find(vm.selectedIndex);
    // selectedIndex is used, not tappedIndex, because the tapped effect may still be in the
    // making. If 2 is shown while 5 is being applied, effect 2 is the one to save.
    if (!hasEffect(vm.selectedIndex) || result == vm.effectResults.end())
        return;
    const auto& effect = vm.effects[vm.selectedIndex];
    const auto id = variantId(vm.selectedIndex);
    // The share screen receives the size at which the result is shown here, not the pixel size of
    // the picture.
    const auto bounds = imgView.lock() ? imgView.lock()->bounds() : gfx::Rect{};
    std::optional<std::string> corrId;
    // The correlation id is optional for the share screen, so a missing upload-URL reply does not
    // stop the save.
    if (vm.aiEffectResponse)
        corrId = vm.aiEffectResponse->data.correlation_id;
    screen->data = std::make_shared<ShareEffectVMData>(corrId, result->second, effect.id, id, bounds.width(),
                                                       bounds.height());
    if (auto* navigation = navigationController())
        navigation->pushViewController(screen, true);
    VestiroEventsKeeper::shared().logEvent(EventName::editApply, EventParameters{{"itemId", id.value_or("")}});
}

// Touches and colours change together, so the button does not look usable while it ignores taps.
void EditEffectVC::setSaveButton(bool enabled) {
    auto save = btnSave.lock();
    if (!save)
        return;
    save->setUserInteractionEnabled(enabled);
    if (enabled) {
        save->setBackgroundColor(namedColorOr("VestiroAppTitle1", gfx::Color::black()));
        save->setTitleColor(namedColorOr("VestiroWhiteAndBlack", gfx::Color::whiteColor()));
    } else {
        save->setBackgroundColor(namedColorOr("VestiroDisabledTextColor"));
        save->setTitleColor(namedColorOr("VestiroDisabledBgColor"));
    }
}

void EditEffectVC::btnBackClicked() {
    // Nothing made, nothing being made: no question.
    if (!viewModel()->wouldLoseWork()) {
        leave();
        return;
    }
    const auto weak = weakSelf();
    // The person is asked first. Confirming comes back to firstButtonClicked as discardEdit, which
    // calls leave; editExitSeen records the question and editExit the actual leaving.
    dispatch::DispatchQueue::main().async([weak] {
        if (auto self = weak.lock())
            ::QuorVestiroCore::QuorVestiroCore::shared().showWarning(std::string(rawValue(QuorWarning::discardEdit)),
                                                                     self);
    });
    VestiroEventsKeeper::shared().logEvent(EventName::editExitSeen);
}

void EditEffectVC::hudCancelClicked() {
    auto& vm = *viewModel();
    // The job is stopped before the overlay goes, so a late reply cannot change the screen
    // afterwards.
    vm.cancelApply();
    hideHud();
    // An earlier result may still be on screen, and it can be saved. With none yet, selectedIndex
    // is -1, which is no key of effectResults, and the button is off.
    setSaveButton(vm.effectResults.contains(vm.selectedIndex));
    VestiroEventsKeeper::shared().logEvent(EventName::editProcessCancel,
                                           EventParameters{{"itemId", variantId(vm.tappedIndex).value_or("")}});
}

// ---------------------------------------------------------------- the strip

int EditEffectVC::numberOfItems(ui::CollectionView&, int) { return static_cast<int>(viewModel()->effects.size()); }

std::shared_ptr<ui::CollectionViewCell> EditEffectVC::cellForItem(ui::CollectionView& collectionView,
                                                                  const ui::IndexPath& indexPath) {
    auto cell = std::dynamic_pointer_cast<EditCollectionCell>(
        collectionView.dequeueReusableCell(EditCollectionCell::kReuseIdentifier, indexPath));
    const int r = indexPath.item;
    // A row the list no longer has gets a plain empty cell, so a list that shrinks during a layout
    // does not lead to an invalid index.
    if (!cell || !hasEffect(r))
        return ui::View::make<ui::CollectionViewCell>();
    const auto& vm = *viewModel();
    const auto& effect = vm.effects[r];
    // The tag is set before the thumbnail load starts, because the load's callback compares it
    // with the row it was made for.
    cell->setTag(r);
    // A reused cell still holds another effect's thumbnail; it is cleared so that it does not show
    // while the new one loads.
    if (auto image = cell->imgView.lock())
        image->setImage(ui::Image());
    if (auto title = cell->lblTitle.lock())
        title->setText(effect.name);
    std::weak_ptr<EditCollectionCell> weakCell = cell;
    QuorVestiroCore::loadWebImage(effect.thumbnailAddress(vm.itemBaseUrlPath), [weakCell, r](std::optional<gfx::Image> image) {
        auto cell = weakCell.lock();
        // A reused cell shows another row by now.
        if (!cell || !image || cell->tag() != r)
            return;
        if (auto view = cell->imgView.lock())
            view->setImage(ui::Image(*image));
    });
    const bool selected = vm.selectedIndex == r;
    // The layer takes a plain colour, so the named one is resolved for the cell's appearance at
    // this moment. Unselected rows get a clear border in its place.
    cell->layer()->setBorderColor(selected ? namedColorOr("VestiroMainColor").resolved(cell->traitCollection().appearance())
                                           : gfx::Color::clear());
    if (auto badge = cell->redrawView.lock())
        badge->setHidden(!selected);
    return cell;
}

// A tap has three meanings. On the current effect it makes the picture again; on another effect
// with a stored result it shows that result without a request; on any other it starts an apply.
void EditEffectVC::didSelectItem(ui::CollectionView& collectionView, const ui::IndexPath& indexPath) {
    collectionView.deselectItem(indexPath, false);
    const int r = indexPath.item;
    if (!hasEffect(r))
        return;
    auto& vm = *viewModel();
    const auto id = variantId(r);
    if (id)
        VestiroEditKeeper::shared().itemIds.set({*id});
    closeSkinPanel();
    // tappedIndex also stays on an effect whose apply was cancelled or failed, so tapping that
    // effect again starts it anew.
    if (r == vm.tappedIndex) {
        restartApply();
        VestiroEventsKeeper::shared().logEvent(EventName::editItemRegenerate, EventParameters{{"itemId", id.value_or("")}});
        return;
    }
    VestiroEventsKeeper::shared().logEvent(EventName::editItemClicked, EventParameters{{"itemId", id.value_or("")}});
    // Must be set before the branches below, since both showEffectedImage and restartApply work on
    // tappedIndex.
    vm.tappedIndex = r;
    if (vm.effectResults.contains(r)) {
        showEffectedImage();
        setSaveButton(true);
    } else {
        restartApply();
    }
    collectionView.scrollToItem(indexPath, ui::ScrollPosition::centeredHorizontally, true);
}

// ---------------------------------------------------------------- warnings

void EditEffectVC::popToRoot() {
    if (auto* navigation = navigationController())
        navigation->popToRootViewController(true);
}

void EditEffectVC::leave() {
    // Leaving ends the job: nothing of it reaches the dashboard later.
    viewModel()->cancelApply();
    // A timer left running could still call showEffectedImage while the screen is being popped.
    if (hudTimer)
        hudTimer->invalidate();
    if (timerProgressBar)
        timerProgressBar->invalidate();
    popToRoot();
    VestiroEventsKeeper::shared().logEvent(EventName::editExit);
}

// Acts on the first button of a warning. A missing or unknown id is ignored, and so is a known
// warning without a case below.
void EditEffectVC::firstButtonClicked(const std::optional<std::string>& warningId) {
    if (!warningId)
        return;
    const auto warning = quorWarningFromRawValue(*warningId);
    if (!warning)
        return;
    auto& vm = *viewModel();
    switch (*warning) {
    case QuorWarning::discardEdit: leave(); return;
    case QuorWarning::noInternetAIEffect:
    case QuorWarning::errorAIEffect:
    case QuorWarning::vpnError:
        // canReapply is false without a list or once the service has lost the job; applying would
        // then fail again, so the job is started from the upload URL.
        if (vm.canReapply())
            restartApply();
        else
            retryJobFromUpload();
        return;
    case QuorWarning::aiEffectUseLimit:
    // A used-up limit or a restriction is not helped by a retry, so the screen is left.
    case QuorWarning::restrictionError: popToRoot(); return;
    case QuorWarning::noFace:
    // The photo itself is the trouble here, so another one is asked for. The warning for an
    // unreadable photo also arrives as noFace.
    case QuorWarning::faceTooFar: photoSequence->presentSourceSheet(); return;
    case QuorWarning::cameraNotAllowed: openURLIfPossible(kOpenSettingsURLString); return;
    case QuorWarning::invalidAuth:
        // The flag is set only when the settings page could be opened; the activation observer
        // then retries as the person comes back.
        if (openURLIfPossible(kDateTimeSettingsURL))
            appSettingsOppened = true;
        return;
    default: return;
    }
}

// For these two warnings the second button gives up and returns to the start. The second button of
// any other warning, such as discardEdit, leaves the editor as it is.
void EditEffectVC::secondButtonClicked(const std::optional<std::string>& warningId) {
    if (warningId && (*warningId == rawValue(QuorWarning::errorAIEffect) || *warningId == rawValue(QuorWarning::invalidAuth)))
        popToRoot();
}

} // namespace QuorAIEditorFlow
