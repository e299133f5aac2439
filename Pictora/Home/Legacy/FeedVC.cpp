/*
 * Runs the legacy home page: feature cards, a self-advancing slider, two AI-mix banners, a cross
 * promotion and a photo strip, with floating buttons above. `loadView` builds the bare views,
 * `viewDidLoad` wires and fills them, and the layout callback sizes the scrolled content by hand.
 * Much of the setup is put off to a later turn of the main queue and holds the screen weakly.
 * Scrolling records the slider's row, from which the timer picks the next one. Each appearance
 * runs the start-up tasks: onboarding, the creating-job check, the tracking request and pending
 * deeplinks.
 */
#include "Pictora/Home/Legacy/FeedVC.hpp"

#include "Pictora/Album/AlbumVC.hpp"
#include "Pictora/Album/FeedAlbumVC.hpp"
#include "Pictora/Home/CrossPromo.hpp"
#include "Pictora/Home/DeviceModel.hpp"
#include "Pictora/Home/Legacy/FeedSliderCell.hpp"
#include "Pictora/Shell/DeeplinkRouter.hpp"
#include "Pictora/Shell/EventsModule.hpp"
#include "Pictora/Shell/GlobalKeeper.hpp"
#include "Pictora/Shell/Launch/LaunchEnvironment.hpp"
#include "Pictora/Shell/RemoteConfigHelper.hpp"
#include "Pictora/Shell/ThemeChanger.hpp"
#include "Pictora/Utilities/Images/ImageHelpers.hpp"
#include "Pictora/Views/ButtonLayout.hpp"
#include "Pictora/Views/CollectionLayouts.hpp"
#include "Pictora/Views/VideoPlayerViews.hpp"
#include "Pictora/Views/ViewExtensions.hpp"
#include "QuorAITrainedFlow/store/AITrainedFlowKeeper.hpp"
#include "QuorAITrainedFlow/store/AIVestiroResult.hpp"
#include "QuorAnalytics/Gateway/AnalyticsManager.hpp"
#include "QuorUtils/UI/UIKitExtensions.hpp"
#include "QuorUtils/UI/ViewHelpers.hpp"
#include "QuorVestiroCore/UI/CoreUIExtensions.hpp"
#include "QuorVestiroCore/Keepers/VestiroSessionKeeper.hpp"
#include "core/Bundle.hpp"
#include "core/UserDefaults.hpp"
#include "dispatch/DispatchQueue.hpp"
#include "dispatch/Timer.hpp"
#include "media/Capture.hpp"
#include "ui/Layer.hpp"
#include "ui/NavigationController.hpp"
#include "ui/Presentation.hpp"
#include "ui/Resources.hpp"
#include "ui/Screen.hpp"
#include "ui/ScrollView.hpp"
#include "ui/Storyboard.hpp"
#include "ui/UserNotifications.hpp"
#include "ui/controls/ImageView.hpp"
#include "ui/controls/Label.hpp"
#include "ui/controls/PageControl.hpp"
#include "ui/controls/StackView.hpp"

#include <cmath>
#include <cstdio>
#include <mutex>
#include <random>

namespace Pictora {

namespace {

// How often the cards repeat, so that the slider seems endless: three cards give 300 rows, and row
// 7 shows card 7 % 3 = 1.
constexpr int kSliderRepeats = 100;
constexpr double kCarouselInterval = 4.0;
constexpr double kCardHeight = 110;
constexpr double kSliderHeight = 190;
constexpr double kBannerHeight = 190;
constexpr double kShadeHeight = 96;
constexpr double kBottomAreaHeight = 128;

// Guards `gEntryPoints`. Readers get a copy, so the functions in it run without the lock held and
// may set entry points themselves.
std::mutex gEntryPointsMutex;
FeedAIAvatarEntryPoints gEntryPoints;

void log(EventName event, std::optional<Parameters> params = std::nullopt) {
    EventsModule::shared().log(event, params, 0, true);
}

// Screen constants of the phone the window stands in for.
double screenWidth() { return ui::Screen::main().bounds().size.width; }
double screenHeight() { return ui::Screen::main().bounds().size.height; }
double screenMaxLength() { return std::max(screenWidth(), screenHeight()); }
bool isPhone() { return ui::Screen::main().userInterfaceIdiom() == ui::UserInterfaceIdiom::phone; }
bool isPhoneHeight812() { return isPhone() && screenHeight() == 812; }
// Compares real pixels, not points: 736 points at a scale of 3 make 2208. The height of 1920
// counts only on a phone.
bool isPlusPhoneScreen() {
    const double nativeHeight = screenHeight() * ui::Screen::main().scale();
    return nativeHeight == 2208 || (isPhone() && nativeHeight == 1920);
}

// Changes the size alone and keeps the font's other properties, such as the weight chosen when the
// button was made.
gfx::Font resized(const gfx::Font& font, double size) {
    auto copy = font;
    copy.size = size;
    return copy;
}

std::shared_ptr<ui::Label> makeLabel(const std::string& text, double size, int weight) {
    auto label = ui::View::make<ui::Label>();
    label->setText(text);
    label->setFont(gfx::Font::system(size, weight));
    label->setNumberOfLines(0);
    return label;
}

// The icon is a template image, so it takes the button's tint colour; a missing asset leaves a
// button with its title only.
std::shared_ptr<BaseButton> makeCardButton(const std::string& identifier, const std::string& title,
                                           const std::string& image) {
    auto button = ui::View::make<BaseButton>(ui::ButtonType::custom);
    button->setAccessibilityIdentifier(identifier);
    button->setTitle(title);
    button->titleLabel()->setFont(gfx::Font::system(14, gfx::FontWeight::semibold));
    if (auto icon = ui::Image::named(image))
        button->setImage(icon->withRenderingMode(ui::ImageRenderingMode::alwaysTemplate));
    return button;
}

// Has no title, icon or colours yet: `applyTheme` sets them, so that they follow the theme.
std::shared_ptr<BaseButton> makeBottomButton(const std::string& identifier) {
    auto button = ui::View::make<BaseButton>(ui::ButtonType::custom);
    button->setAccessibilityIdentifier(identifier);
    button->titleLabel()->setFont(gfx::Font::system(14, gfx::FontWeight::semibold));
    button->layer()->setCornerRadius(12);
    return button;
}

// A view holding `content` pinned to all its edges.
std::shared_ptr<ui::View> wrap(const std::shared_ptr<ui::View>& content) {
    auto holder = ui::View::make<ui::View>();
    QuorUtils::addSubview(*holder, content, QuorUtils::LayoutEdgeInsets::zero());
    return holder;
}

// The insets run top, left, bottom, right. An edge given as nothing stays unpinned, which lets a
// height constraint or the content decide that dimension.
void pin(const std::shared_ptr<ui::View>& view, ui::View& in, QuorUtils::LayoutEdgeInsets insets) {
    QuorUtils::addSubview(in, view, insets);
}

// The bar places custom views by their frame; the 24-point button keeps its constraints inside a holder.
std::shared_ptr<ui::BarButtonItem> makeBarButton(const std::shared_ptr<BaseButton>& button) {
    button->setContentHorizontalAlignment(isRightToLeftLanguage() ? ui::ContentHorizontalAlignment::right
                                                                  : ui::ContentHorizontalAlignment::left);
    QuorUtils::setSize(*button, {24, 24}, ui::LayoutPriority::required);
    auto holder = ui::View::make<ui::View>();
    QuorUtils::addSubview(*holder, button, QuorUtils::LayoutEdgeInsets::zero());
    holder->setFrame({0, 0, 24, 24});
    return ui::BarButtonItem::make(holder);
}

// A holder keeping the page's side margins around `content`.
std::shared_ptr<ui::View> padded(const std::shared_ptr<ui::View>& content) {
    auto holder = ui::View::make<ui::View>();
    pin(content, *holder, {0, 16, 0, 16});
    return holder;
}

// Returns null after printing the names, so callers must check the result. The names are printed
// with an explicit length because a string view need not end in a zero byte.
std::shared_ptr<ui::ViewController> instantiateScene(std::string_view storyboard, std::string_view identifier) {
    auto scene = ui::Storyboard::instantiate(storyboard, identifier);
    if (!scene)
        std::fprintf(stderr, "Pictora - no scene %.*s in storyboard %.*s\n", int(identifier.size()),
                     identifier.data(), int(storyboard.size()), storyboard.data());
    return scene;
}

// The same split as the dashboard's: the default kind and those after it are the questionnaire.
bool onboardingIsQuestionnaire(std::int64_t type) { return type >= RemoteConfigHelper::kDefaultOnboardingType; }

} // namespace

// ---------------------------------------------------------------- entry points

void FeedVC::setAIAvatarEntryPoints(FeedAIAvatarEntryPoints entryPoints) {
    std::lock_guard lock(gEntryPointsMutex);
    gEntryPoints = std::move(entryPoints);
}

FeedAIAvatarEntryPoints FeedVC::aiAvatarEntryPoints() {
    std::lock_guard lock(gEntryPointsMutex);
    return gEntryPoints;
}

// ---------------------------------------------------------------- lifecycle

FeedVC::FeedVC() : isSmall(isCompactDeviceModel()) {}

// The timer and the notification centre outlive this object unless told otherwise, so both
// registrations end here.
FeedVC::~FeedVC() {
    if (carouselTimer)
        carouselTimer->invalidate();
    if (didBecomeActiveToken_)
        core::NotificationCenter::defaultCenter().removeObserver(didBecomeActiveToken_);
}

// Callbacks that are stored or queued capture this instead of a strong pointer: the screen owns
// its buttons, timer and subscriptions, and a strong capture there would keep it alive in a cycle.
std::weak_ptr<FeedVC> FeedVC::weakSelf() { return std::static_pointer_cast<FeedVC>(sharedController()); }

// The base call comes first because `buildPage` adds its views to the view made there.
void FeedVC::loadView() {
    ui::ViewController::loadView();
    view()->setAccessibilityIdentifier("feedScreen");
    buildPage();
}

// Creates the views and their constraints only; actions come in `setupUI` and most colours in
// `applyTheme`. The order in which sections join the stack is their order down the page.
void FeedVC::buildPage() {
    auto root = view();
    // Two cards, the gap of 12 and margins of 16 on both sides fill the screen: at 390 wide a card
    // gets 173, and 2 × 173 + 12 + 32 = 390. The layout pass and the card gradients repeat this
    // formula, so the three must change together.
    const double cardWidth = (screenWidth() - 44) / 2;

    mainScrollView = ui::View::make<ui::ScrollView>();
    mainScrollView->setAccessibilityIdentifier("feedPage");
    // The top is already pinned to the safe area, so an automatic inset would push the content
    // down a second time.
    mainScrollView->setContentInsetAdjustmentBehavior(ui::ContentInsetAdjustmentBehavior::never);
    mainScrollView->showsVerticalScrollIndicator = false;
    mainScrollView->setTranslatesAutoresizingMaskIntoConstraints(false);
    root->addSubview(mainScrollView);
    auto safe = root->safeAreaLayoutGuide();
    ui::LayoutConstraint::activate({mainScrollView->topAnchor().constraintEqualTo(safe->topAnchor()),
                                    mainScrollView->bottomAnchor().constraintEqualTo(root->bottomAnchor()),
                                    mainScrollView->leadingAnchor().constraintEqualTo(root->leadingAnchor()),
                                    mainScrollView->trailingAnchor().constraintEqualTo(root->trailingAnchor())});
    // Gets no constraints to the scroll view; `viewDidLayoutSubviews` sets its frame and the
    // content size.
    pageView_ = ui::View::make<ui::View>();
    mainScrollView->addSubview(pageView_);
    pageStack_ = ui::View::make<ui::StackView>();
    pageStack_->setAxis(ui::LayoutAxis::vertical);
    pageStack_->setSpacing(14);
    // The bottom edge stays free, so the stack grows to the height of its sections. The layout
    // pass reads that height as the length of the page.
    pin(pageStack_, *pageView_, {0, 0, std::nullopt, 0});

    topLineView = ui::View::make<ui::View>();
    topLineView->heightAnchor().constraintEqualToConstant(1)->setActive(true);
    pageStack_->addArrangedSubview(topLineView);

    // Feature cards.
    selectFeatureLbl = makeLabel(ui::localized("Select a feature"), 18, gfx::FontWeight::bold);
    faceBtn = makeCardButton("feedFaceCard", ui::localized("Face Filters"), "editor-faces");
    cartoonBtn = makeCardButton("feedCartoonCard", ui::localized("cartoon"), "newPhoto");
    reshapeBtn = makeCardButton("feedReshapeCard", ui::localized("Reshape"), "eye");
    faceBtnView = wrap(faceBtn);
    cartoonBtnView = wrap(cartoonBtn);
    reshapeBtnView = wrap(reshapeBtn);
    topFeaturesStackView = ui::View::make<ui::StackView>();
    topFeaturesStackView->setAxis(ui::LayoutAxis::horizontal);
    topFeaturesStackView->setSpacing(12);
    for (const auto& card : {faceBtnView, cartoonBtnView, reshapeBtnView}) {
        card->layer()->setCornerRadius(16);
        card->setClipsToBounds(true);
        // Below required, so a hidden card can collapse.
        auto width = card->widthAnchor().constraintEqualToConstant(cardWidth);
        auto height = card->heightAnchor().constraintEqualToConstant(kCardHeight);
        width->setPriority(999);
        height->setPriority(999);
        ui::LayoutConstraint::activate({width, height});
        topFeaturesStackView->addArrangedSubview(card);
    }
    topFeaturesScrollView = ui::View::make<ui::ScrollView>();
    topFeaturesScrollView->showsHorizontalScrollIndicator = false;
    // Placed by frame as well: the layout pass works out its width from the number of cards that
    // are not hidden.
    topFeaturesScrollView->addSubview(topFeaturesStackView);
    topFeaturesScrollView->heightAnchor().constraintEqualToConstant(kCardHeight)->setActive(true);
    selectFeatureContainer = ui::View::make<ui::View>();
    auto featureStack = ui::StackView::make({padded(selectFeatureLbl), topFeaturesScrollView});
    featureStack->setAxis(ui::LayoutAxis::vertical);
    featureStack->setSpacing(10);
    pin(featureStack, *selectFeatureContainer, {0, 0, 0, 0});
    pageStack_->addArrangedSubview(selectFeatureContainer);

    // Slider.
    topFeaturesLbl = makeLabel(ui::localized("Top features"), 18, gfx::FontWeight::bold);
    pageStack_->addArrangedSubview(padded(topFeaturesLbl));
    feedCollectionView = ui::View::make<ui::CollectionView>(gfx::Rect{}, std::make_shared<ZoomFlowLayout>());
    feedCollectionView->setAccessibilityIdentifier("feedSlider");
    feedCollectionView->showsHorizontalScrollIndicator = false;
    feedCollectionView->setBackgroundColor(std::nullopt);
    feedCollectionView->heightAnchor().constraintEqualToConstant(kSliderHeight)->setActive(true);
    pageStack_->addArrangedSubview(feedCollectionView);
    pageControl = ui::View::make<ui::PageControl>();
    pageControl->setAccessibilityIdentifier("feedSliderPages");
    pageControl->heightAnchor().constraintEqualToConstant(20)->setActive(true);
    pageStack_->addArrangedSubview(pageControl);

    // AI-mix banners.
    auto makeBanner = [&](const char* identifier, std::shared_ptr<ui::View> media, std::shared_ptr<ui::View>& shade,
                          std::shared_ptr<ui::Label>& title, std::shared_ptr<ui::Label>& subtitle,
                          std::shared_ptr<ui::Button>& button) {
        // The shade, texts and button go back to the caller through the reference parameters, and
        // the banner itself is returned. Media, shade and texts are added in that order, so the
        // words lie over the darkened part of the picture.
        auto banner = ui::View::make<ui::View>();
        banner->setAccessibilityIdentifier(identifier);
        banner->layer()->setCornerRadius(16);
        banner->setClipsToBounds(true);
        banner->setBackgroundColor(gfx::Color::hex(0x2A2A2A));
        banner->heightAnchor().constraintEqualToConstant(kBannerHeight)->setActive(true);
        pin(media, *banner, QuorUtils::LayoutEdgeInsets::zero());
        shade = ui::View::make<ui::View>();
        shade->setUserInteractionEnabled(false);
        pin(shade, *banner, {std::nullopt, 0, 0, 0});
        shade->heightAnchor().constraintEqualToConstant(kShadeHeight)->setActive(true);
        title = makeLabel("", 18, gfx::FontWeight::bold);
        title->setTextColor(gfx::Color::whiteColor());
        subtitle = makeLabel("", 13, gfx::FontWeight::regular);
        subtitle->setTextColor(gfx::Color::white(1, 0.85));
        button = ui::View::make<ui::Button>(ui::ButtonType::custom);
        button->setTitle(ui::localized("Try now"));
        button->setTitleColor(gfx::Color::black());
        button->setBackgroundColor(gfx::Color::whiteColor());
        button->titleLabel()->setFont(gfx::Font::system(13, gfx::FontWeight::semibold));
        button->layer()->setCornerRadius(15);
        button->setContentEdgeInsets({6, 14, 6, 14});
        // The button is there for its looks: with its own touches off, a tap on it reaches the
        // banner, whose tap action opens the flow.
        button->setUserInteractionEnabled(false);
        auto texts = ui::StackView::make({title, subtitle});
        texts->setAxis(ui::LayoutAxis::vertical);
        texts->setSpacing(2);
        // The right inset of 110 keeps long texts clear of the button in the lower right corner.
        pin(texts, *banner, {std::nullopt, 14, 12, 110});
        pin(button, *banner, {std::nullopt, std::nullopt, 14, 14});
        auto holder = ui::View::make<ui::View>();
        pin(banner, *holder, {0, 16, 0, 16});
        pageStack_->addArrangedSubview(holder);
        return banner;
    };
    imgAiMix = ui::View::make<ui::ImageView>();
    imgAiMix->setContentMode(ui::ContentMode::scaleAspectFill);
    if (auto picture = ui::Image::named("feed-future-baby"))
        imgAiMix->setImage(*picture);
    viewAimix = makeBanner("feedAiMixBanner", imgAiMix, viewAimixBottomGradient, lblAiMixTitle, lblAiMixSubtitle,
                           btnTryAvatar);
    aiMixVideoPlayer = ui::View::make<VideoPlayerView2>();
    viewAiMixVideo = makeBanner("feedAiMixVideoBanner", aiMixVideoPlayer, viewAiMixVideoBottomGradient,
                                lblAiMixVideoTitle, lblAiMixVideoSubtitle, btnTryAiMixVideo);

    // Cross promotion.
    crossPromoView = ui::View::make<CrossPromoView>();
    crossPromoView->setAccessibilityIdentifier("feedCrossPromo");
    // Stays hidden until `setupUI` shows it and gives it a promotion.
    crossPromoView->setHidden(true);
    crossPromoView->heightAnchor().constraintEqualToConstant(76)->setActive(true);
    auto promoHolder = ui::View::make<ui::View>();
    pin(crossPromoView, *promoHolder, {0, 16, 0, 16});
    pageStack_->addArrangedSubview(promoHolder);

    // Photo strip with its buttons.
    quickAccessLbl = makeLabel(ui::localized("Quick access"), 18, gfx::FontWeight::bold);
    pageStack_->addArrangedSubview(padded(quickAccessLbl));
    cameraBtn = makeBottomButton("feedCameraButton");
    albumBtn = makeBottomButton("feedAlbumButton");
    buttonsView = ui::StackView::make({cameraBtn, albumBtn});
    std::static_pointer_cast<ui::StackView>(buttonsView)->setDistribution(ui::StackViewDistribution::fillEqually);
    std::static_pointer_cast<ui::StackView>(buttonsView)->setSpacing(12);
    buttonContainer = ui::View::make<ui::View>();
    pin(buttonsView, *buttonContainer, {0, 16, 0, 16});
    buttonContainer->heightAnchor().constraintEqualToConstant(48)->setActive(true);
    pageStack_->addArrangedSubview(buttonContainer);
    albumStackContainer = ui::View::make<ui::View>();
    albumContainer = ui::View::make<ui::View>();
    albumContainer->setAccessibilityIdentifier("feedAlbumContainer");
    pin(albumContainer, *albumStackContainer, QuorUtils::LayoutEdgeInsets::zero());
    // Ties the strip's height to its width: 390 wide gives 170 high. The constraint is kept in a
    // field because `updateAlbumLayout` swaps it for one with another ratio.
    albumRatioConstraint =
        albumContainer->heightAnchor().constraintEqualTo(albumStackContainer->widthAnchor(), 340.0 / 780.0, 0);
    albumRatioConstraint->setActive(true);
    pageStack_->addArrangedSubview(albumStackContainer);
    // Room under the strip so the floating buttons never cover it.
    auto tail = ui::View::make<ui::View>();
    tail->heightAnchor().constraintEqualToConstant(kBottomAreaHeight - 40)->setActive(true);
    pageStack_->addArrangedSubview(tail);
    for (const auto& label : {selectFeatureLbl, topFeaturesLbl, quickAccessLbl})
        label->setTextAlignment(gfx::TextAlignment::left);

    // Floating buttons over a fade at the bottom of the screen.
    gradientBottomContainer = ui::View::make<ui::View>();
    gradientBottomContainer->setAccessibilityIdentifier("feedBottomArea");
    // Added to the root after the scroll view, so it stays in place above the page while the page
    // moves beneath it.
    pin(gradientBottomContainer, *root, {std::nullopt, 0, 0, 0});
    gradientBottomContainer->heightAnchor().constraintEqualToConstant(kBottomAreaHeight)->setActive(true);
    cameraBtn2 = makeBottomButton("feedCameraButton2");
    albumBtn2 = makeBottomButton("feedAlbumButton2");
    auto bottomButtons = ui::StackView::make({cameraBtn2, albumBtn2});
    bottomButtons->setDistribution(ui::StackViewDistribution::fillEqually);
    bottomButtons->setSpacing(12);
    bottomButtonContainer = ui::View::make<ui::View>();
    pin(bottomButtons, *bottomButtonContainer, {0, 16, 0, 16});
    pin(bottomButtonContainer, *gradientBottomContainer, {std::nullopt, 0, 34, 0});
    bottomButtonContainer->heightAnchor().constraintEqualToConstant(48)->setActive(true);
}

// The order of the setup calls matters. `setupUI` finds out the reading direction that
// `setupSlider` needs, and the slider needs its cell class and data source before
// `fillSliderItems` reloads it.
void FeedVC::viewDidLoad() {
    BaseVC::viewDidLoad();
    auto weak = weakSelf();
    dispatch::DispatchQueue::main().async([weak] {
        auto self = weak.lock();
        if (!self)
            return;
        self->navigationItem()->setLeftBarButtonItem(nullptr);
        // Queued from inside a queued block, so it lands behind `finishSetup`, which `setupUI`
        // queues in the meantime. The strip is therefore embedded before its ratio is worked out.
        dispatch::DispatchQueue::main().async([weak] {
            if (auto self = weak.lock())
                self->updateAlbumLayout();
        });
        QuorVestiroCore::VestiroSessionKeeper::shared().sendPushTokenIfNeeded();
    });
    setupUI();
    setupAIMixVideo();
    setupSlider();
    fillSliderItems();
    startCarouselTimer();
    // Despite its name, the flag is true once the onboarding has been asked for:
    // `presentOnboarding` sets it, so false means it is still due.
    if (!GlobalKeeper::shared().showOnboarding)
        presentOnboarding();
    viewModel()->setupAIMixDeeplinks();
    navigationItem()->setRightBarButtonItems({settingsBtn(), historyBtn()});
    navigationItem()->setTitle("Pictora");
    view()->layoutIfNeeded();
    if (auto shade = colorWithHexString("#191919")) {
        // Deep under the title and the subtitle, whatever the picture behind them.
        const auto dark = shade->withAlpha(0.9);
        // The gradients get a fixed size, not the holders' bounds, so they do not depend on a
        // finished layout.
        for (const auto& holder : {viewAimixBottomGradient, viewAiMixVideoBottomGradient})
            QuorVestiroCore::applyGradient(*holder, {gfx::Color::clear(), dark, dark}, GradientStyle::vertical(),
                                           {428, kShadeHeight});
    }
}

void FeedVC::viewWillAppear(bool animated) {
    // A window may announce the screen before it asked for its view.
    loadViewIfNeeded();
    BaseVC::viewWillAppear(animated);
    auto& events = EventsModule::shared();
    // These describe the photo picked last; clearing them on return to the feed keeps old values
    // out of the events for the next photo.
    events.imgId.reset();
    events.maleCount.reset();
    events.femaleCount.reset();
    events.faceCount.reset();
    events.selectedFace.reset();
    auto weak = weakSelf();
    // Runs on the next turn, and on each appearance, so a theme changed on another screen shows
    // when the user comes back.
    dispatch::DispatchQueue::main().async([weak] {
        if (auto self = weak.lock())
            self->applyTheme();
    });
    navigationItem()->setLeftBarButtonItem(nullptr);
    if (shouldOpenPhotosFromShareVC) {
        // Cleared before the album opens, so returning from the album does not open it again.
        shouldOpenPhotosFromShareVC = false;
        openAlbum(false);
    }
    // One observer for the screen's life, however often it appears.
    if (!didBecomeActiveToken_) {
        didBecomeActiveToken_ = core::NotificationCenter::defaultCenter().addObserver(
            core::UIApplicationDidBecomeActiveNotification, nullptr, dispatch::DispatchQueue::main(),
            [weak](const core::Notification&) {
                if (auto self = weak.lock())
                    self->aiMixVideoPlayer->play();
            });
    }
    // Covers a return from another screen, while the observer above covers a return from the
    // background.
    aiMixVideoPlayer->play();
}

void FeedVC::viewDidAppear(bool animated) {
    BaseVC::viewDidAppear(animated);
    // An onboarding prepared before the view had a window is shown now, ahead of the other
    // start-up tasks.
    presentPendingOnboarding();
    if (GlobalKeeper::shared().showOnboarding)
        log(EventName::feedView);
    checkCreatingAIResult();
    requestTrackingPermission();
    handlePendingDeeplink();
}

void FeedVC::viewDidLayoutSubviews() {
    BaseVC::viewDidLayoutSubviews();
    // The page is as wide as the scroll view and as tall as its sections.
    const double width = mainScrollView->bounds().size.width;
    // The width is set first, because wrapped labels need it to find their height. A height of at
    // least 1 gives the page a usable frame on the first pass.
    if (pageView_->frame().size.width != width)
        pageView_->setFrame({0, 0, width, std::max(pageView_->frame().size.height, 1.0)});
    pageView_->layoutIfNeeded();
    const double height = pageStack_->frame().maxY();
    // Frames and content size are written only when they differ; writing them on each pass could
    // set off another pass without end.
    if (pageView_->frame().size.height != height) {
        pageView_->setFrame({0, 0, width, height});
        mainScrollView->setContentSize({width, height});
    }
    int shownCards = 0;
    for (const auto& card : topFeaturesStackView->arrangedSubviews())
        shownCards += card->isHidden() ? 0 : 1;
    // Hidden cards take no room. At 390 wide, three cards need 3 × 173 + 24 = 543, and the two
    // left after `finishSetup` hides one need 358; with the margins of 32 these make exactly 390,
    // so nothing is left to scroll.
    const double cardsWidth = shownCards * (screenWidth() - 44) / 2 + std::max(0, shownCards - 1) * 12;
    if (topFeaturesStackView->frame().size.width != cardsWidth) {
        topFeaturesStackView->setFrame({16, 0, cardsWidth, kCardHeight});
        topFeaturesScrollView->setContentSize({cardsWidth + 32, kCardHeight});
    }

    // Done once, on the first layout pass that finds cards; repeating it would pull the slider
    // back whenever the page is laid out.
    if (!carouselSet) {
        feedCollectionView->layoutIfNeeded();
        const int count = static_cast<int>(colletionItems.size());
        if (count > 0) {
            // Starts on the second round of cards, so the user can swipe backwards from the start:
            // with three cards that is row 3, which shows card 0 and page 0. The slider is laid
            // out just before, since scrolling to a row needs the rows' positions.
            feedCollectionView->scrollToItem({0, count}, ui::ScrollPosition::centeredHorizontally, false);
            selectedCarouselIndex = count;
            pageControl->setCurrentPage(count % count);
            carouselSet = true;
        }
    }
    styleFeatureCards();
    // The fade is sized from its container's current bounds, so it has to be made again when the
    // layout changes them.
    updateBottomGradient();
}

// ---------------------------------------------------------------- actions

void FeedVC::bottomActionTapped(const std::shared_ptr<ui::View>& sender) { handleBottomAction(sender); }
void FeedVC::navBarSettingsTapped() { presentSettings(); }
void FeedVC::navBarHistoryTapped() { showDashboard(); }
void FeedVC::myFutureBabyCardTapped() { openAIMix(); }
void FeedVC::aiMixVideoCardTapped() { openAIMixVideo(); }
void FeedVC::checkDeeplink() { handlePendingDeeplink(); }

// `presentSettings` has this run when its popover closes. The feed stays beneath a popover, so
// colours changed there are applied here without waiting for the next appearance.
void FeedVC::presentationControllerWillDismiss() {
    auto weak = weakSelf();
    dispatch::DispatchQueue::main().async([weak] {
        if (auto self = weak.lock()) {
            self->applyTheme();
            self->styleFeatureCards();
        }
    });
}

// ---------------------------------------------------------------- page

void FeedVC::setupUI() {
    // Dropping the old controller makes `embedFeedAlbum` create a new strip.
    feedAlbumVC.reset();
    // Fixed here for the later steps: the slider's setup, the page dots and the row arithmetic
    // while scrolling read this field.
    carouselReversed = isRightToLeftLanguage();
    auto weak = weakSelf();
    QuorUtils::addTapAction(faceBtn, [weak] {
        if (auto self = weak.lock())
            self->openFeatureCard("faceStudio");
    });
    QuorUtils::addTapAction(cartoonBtn, [weak] {
        if (auto self = weak.lock())
            self->openFeatureCard("cartoon");
    });
    QuorUtils::addTapAction(reshapeBtn, [weak] {
        if (auto self = weak.lock())
            self->openReshapeCard();
    });
    const double size = (isSmall || isPlusPhoneScreen() || isPhoneHeight812()) ? 12 : 14;
    if (auto title = cartoonBtn->title(ui::ControlState::normal); title && !title->empty()) {
        // Puts a capital at the start of each word: "old photo" becomes "Old Photo". Only the
        // letters a to z are changed, so the bytes of accented or non-Latin letters pass through
        // untouched.
        std::string capitalized = *title;
        bool start = true;
        for (auto& c : capitalized) {
            if (start && c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 'a' + 'A');
            start = c == ' ';
        }
        cartoonBtn->setTitle(capitalized);
    }
    for (const auto& card : {faceBtn, cartoonBtn, reshapeBtn}) {
        card->titleLabel()->setFont(resized(card->titleLabel()->font(), size));
        card->titleLabel()->setTextAlignment(gfx::TextAlignment::center);
        centerImageAndTitleVertically(*card, 5);
    }
    cameraBtn->titleLabel()->setFont(resized(cameraBtn->titleLabel()->font(), size));
    albumBtn->titleLabel()->setFont(resized(albumBtn->titleLabel()->font(), size));
    cameraBtn2->titleLabel()->setFont(resized(cameraBtn->titleLabel()->font(), size));
    albumBtn2->titleLabel()->setFont(resized(albumBtn->titleLabel()->font(), size));
    for (const auto& button : {cameraBtn, albumBtn, cameraBtn2, albumBtn2}) {
        button->setExclusiveTouch(true);
        auto sender = std::static_pointer_cast<ui::View>(button);
        // The button owns this handler, so a strong pointer to the button inside it would keep the
        // button alive for good.
        std::weak_ptr<ui::View> weakSender = sender;
        button->addTarget(ui::ControlEvent::touchUpInside, [weak, weakSender] {
            auto self = weak.lock();
            auto source = weakSender.lock();
            if (self && source)
                self->bottomActionTapped(source);
        });
    }
    // The whole banner takes the tap, including the area of its button, which ignores touches.
    QuorUtils::addTapAction(viewAimix, [weak] {
        if (auto self = weak.lock())
            self->myFutureBabyCardTapped();
    });
    QuorUtils::addTapAction(viewAiMixVideo, [weak] {
        if (auto self = weak.lock())
            self->aiMixVideoCardTapped();
    });
    if (isRightToLeftLanguage()) {
        selectFeatureLbl->setTextAlignment(gfx::TextAlignment::right);
        quickAccessLbl->setTextAlignment(gfx::TextAlignment::right);
    }
    crossPromoView->setHidden(false);
    crossPromoView->configure(currentCrossPromo());
    dispatch::DispatchQueue::main().async([weak] {
        if (auto self = weak.lock())
            self->finishSetup();
    });
    lblAiMixTitle->setText(ui::localized("Future Baby"));
    lblAiMixSubtitle->setText(ui::localized("Discover what your future baby will look like"));
    lblAiMixVideoTitle->setText(ui::localized("AI Video"));
    lblAiMixVideoSubtitle->setText(ui::localized("Watch yourself or your loved ones aging in seconds"));
}

// Runs a turn after `setupUI`, when the view is loaded and the slider is set up, so its settings
// for the page dots replace those made by `setupSlider`.
void FeedVC::finishSetup() {
    // The card is built and wired but not shown; the layout pass leaves it out when it counts
    // cards.
    cartoonBtnView->setHidden(true);
    pageControl->setCurrentPageIndicatorTintColor(palette(ThemePalette::OnBg, 1));
    pageControl->setPageIndicatorTintColor(palette(ThemePalette::OnBg, 0.7));
    pageControl->setTintColor(palette(ThemePalette::OnBg, 0.7));
    auto transform = gfx::AffineTransform::makeScale(0.9, 0.9);
    // A negative horizontal scale mirrors the dots, so they advance from right to left like the
    // cards. It replaces the plain mirroring of `setupSlider` and adds the reduction to 0.9.
    if (carouselReversed)
        transform = gfx::AffineTransform::makeScale(-0.9, 0.9);
    pageControl->setTransform(transform);
    albumContainer->setClipsToBounds(true);
    embedFeedAlbum();
    // One object is the delegate of both the page and the slider, so the scroll callbacks must
    // check which view is calling.
    mainScrollView->setDelegate(std::static_pointer_cast<ui::ScrollViewDelegate>(
        std::static_pointer_cast<ui::CollectionViewDelegate>(std::static_pointer_cast<FeedVC>(sharedController()))));
    // No scroll event has arrived yet, so the floating buttons get their first state from the
    // current offset.
    applyBottomAreaRule(mainScrollView->contentOffset().y);
    auto weak = weakSelf();
    dispatch::DispatchQueue::main().async([weak] {
        if (auto self = weak.lock())
            self->updateAlbumLayout();
    });
}

void FeedVC::setupAIMixVideo() {
    // Checked on the next turn: a window announces its root before it holds it.
    auto weak = weakSelf();
    dispatch::DispatchQueue::main().async([weak] {
        auto self = weak.lock();
        auto root = QuorUtils::rootViewController();
        if (!self || !root || !QuorUtils::topViewController(root))
            return;
        auto path = core::Bundle::main().path("aiMixVideo_aging", "MOV");
        // Without the clip in the bundle the banner keeps its dark background and texts, and its
        // tap still works.
        if (!path)
            return;
        self->aiMixVideoPlayer->configure(core::URL::fileURL(*path), true, nullptr);
        self->aiMixVideoPlayer->play();
    });
}

// Chooses between two arrangements. Where the page's own camera button is visible on a tall
// screen, the strip takes the larger ratio and the floating buttons are hidden; elsewhere the
// strip keeps the smaller ratio and the floating buttons stay. At 390 wide, that is a strip of
// 187.2 against 170.
void FeedVC::updateAlbumLayout() {
    if (!albumRatioConstraint)
        return;
    double multiplier = 340.0 / 780.0;
    bool showGradient = true;
    if (!isSmall && screenMaxLength() >= 896) {
        bool onScreen = true;
        // The button's frame is in its parent's coordinates, so the parent converts it to the
        // window's. The test looks at the top edge only: a button that starts just above the lower
        // end of the screen counts as visible.
        if (cameraBtn && cameraBtn->superview())
            onScreen = cameraBtn->superview()->convertToWindow(cameraBtn->frame().origin).y < screenHeight();
        if (onScreen) {
            multiplier = 0.48;
            showGradient = false;
        }
    }
    gradientBottomContainer->setHidden(!showGradient);
    // The multiplier of an existing constraint cannot be changed, so a copy takes its place. The
    // old one is switched off first, as two active ratios would conflict, and the field must then
    // hold the copy or the next call would switch off the wrong one.
    auto copy = withMultiplier(*albumRatioConstraint, multiplier);
    albumRatioConstraint->setActive(false);
    copy->setActive(true);
    albumRatioConstraint = copy;
    albumStackContainer->layoutIfNeeded();
    view()->setNeedsLayout();
}

void FeedVC::styleFeatureCards() {
    for (const auto& card : {faceBtn, cartoonBtn, reshapeBtn}) {
        card->setTitleColor(gfx::Color::whiteColor());
        card->setTintColor(gfx::Color::whiteColor());
    }
    // Uses the formula of the cards' width constraint and not their bounds, so the gradients fit
    // even before the cards are laid out.
    const double width = (screenWidth() - 44) / 2;
    // Every layout pass restyles the cards: the previous gradient goes first.
    // Both ends are deep enough for the white title.
    for (auto* layer : {&faceCardGradient_, &reshapeCardGradient_})
        if (*layer)
            (*layer)->removeFromSuperlayer();
    faceCardGradient_ = QuorVestiroCore::applyGradient(*faceBtnView, {colorWithHex("#BC2A8C"), colorWithHex("#C2410C")},
                                                       GradientStyle::horizontal(), {width, kCardHeight});
    reshapeCardGradient_ = QuorVestiroCore::applyGradient(
        *reshapeBtnView, {colorWithHex("#127A7A"), colorWithHex("#514EFF")}, GradientStyle::horizontal(),
        {width, kCardHeight});
}

// Reads the palette anew on each call and may run any number of times. It needs the views from
// `buildPage`.
void FeedVC::applyTheme() {
    const auto onPrimary = palette(ThemePalette::OnPrimary);
    view()->setBackgroundColor(palette(ThemePalette::Background));
    topLineView->setBackgroundColor(gfx::Color::clear());
    auto icon = [](const char* name) {
        auto image = ui::Image::named(name);
        // A missing asset gives an empty image, so the button shows its title alone.
        return image ? image->withRenderingMode(ui::ImageRenderingMode::alwaysTemplate) : ui::Image();
    };
    for (const auto& button : {cameraBtn, cameraBtn2}) {
        button->setTitle(ui::localized("photos_camera_button"));
        button->setTitleColor(onPrimary);
        button->setImage(icon("camera-icon"));
    }
    for (const auto& button : {albumBtn, albumBtn2}) {
        button->setTitle(ui::localized("photos_album_button"));
        button->setTitleColor(onPrimary);
        button->setImage(icon("album-icon"));
    }
    cameraBtn->setTintColor(onPrimary);
    albumBtn->setTintColor(onPrimary);
    cameraBtn->setBackgroundColor(palette(ThemePalette::AppPrimary));
    albumBtn->setBackgroundColor(palette(ThemePalette::AppPrimary));
    // The floating pair copies its colours from the page's pair, so those must be set first.
    cameraBtn2->setTintColor(cameraBtn->tintColor());
    cameraBtn2->setBackgroundColor(cameraBtn->backgroundColor());
    albumBtn2->setTintColor(albumBtn->tintColor());
    albumBtn2->setBackgroundColor(albumBtn->backgroundColor());
    const bool rtl = isRightToLeftLanguage();
    // Puts a gap of 10 between icon and title on the side where they meet: right of the icon and
    // left of the title normally, and the other way round for right-to-left languages.
    const double r = rtl ? 10 : 0;
    const double l = rtl ? 0 : 10;
    for (const auto& button : {cameraBtn, albumBtn, cameraBtn2, albumBtn2}) {
        button->setImageEdgeInsets({0, r, 0, l});
        button->setTitleEdgeInsets({0, l, 0, r});
        addShadow(*button, gfx::Color::black().withAlpha(0.25), false, {0, 1}, 1, 2);
    }
    updateBottomGradient();
}

// Each call inserts a new layer, so the previous one is taken out first; otherwise the fades would
// pile up and darken the area.
void FeedVC::updateBottomGradient() {
    if (bottomGradientLayer)
        bottomGradientLayer->removeFromSuperlayer();
    const auto base =
        ThemeChanger::shared().currentTheme == ThemeTypes::DARK ? gfx::Color::black() : gfx::Color::whiteColor();
    auto gradient = ui::GradientLayer::make();
    gradient->setFrame({{0, 0}, gradientBottomContainer->bounds().size});
    // The clear end is the base colour at zero opacity. Plain clear is a transparent black and
    // would put a grey band into the fade of a light theme.
    gradient->setColors({base.withAlpha(0), base});
    gradient->setStartPoint({0, 0});
    gradient->setEndPoint({0, 1});
    gradient->setCornerRadius(0);
    // Index 0 puts the fade behind the buttons in the same container.
    gradientBottomContainer->layer()->insertSublayer(gradient, 0);
    bottomGradientLayer = gradient;
}

// Creates the photo strip once and puts it into its container as a child controller. If the scene
// is missing or of another class, the strip stays empty and the camera and album buttons do
// nothing.
void FeedVC::embedFeedAlbum() {
    if (!feedAlbumVC) {
        auto scene = std::dynamic_pointer_cast<FeedAlbumVC>(ui::Storyboard::instantiate("FeedVC", "FeedAlbumVC"));
        if (!scene)
            return;
        feedAlbumVC = scene;
    }
    feedAlbumVC->willMoveToParent(this);
    // The view fills the container now and then follows it by its resizing mask, which matters
    // because `updateAlbumLayout` changes the container's height later.
    feedAlbumVC->view()->setFrame(albumContainer->bounds());
    feedAlbumVC->view()->setAutoresizingMask(ui::AutoresizingMask::flexibleWidth |
                                             ui::AutoresizingMask::flexibleHeight);
    albumContainer->addSubview(feedAlbumVC->view());
    addChild(feedAlbumVC);
    feedAlbumVC->didMoveToParent(this);
}

// The way to the album for the cards and the slider. It does nothing without a root controller
// that has a top one, or without a navigation controller, and it gives the caller no sign of that.
void FeedVC::pushAlbum(bool forReshape) {
    auto root = QuorUtils::rootViewController();
    if (!root || !QuorUtils::topViewController(root))
        return;
    auto album = QuorUtils::instantiate<AlbumVC>();
    // Set before the push, so the album knows its purpose when its view loads.
    album->forReshape = forReshape;
    if (auto* navigation = navigationController())
        navigation->pushViewController(album, true);
}

// The source is set after the push and replaces an earlier one. It is set, and the click logged,
// even when `pushAlbum` turned back early.
void FeedVC::openFeatureCard(const std::string& cardId) {
    pushAlbum(false);
    EventsModule::shared().imgFrom = cardId;
    log(EventName::feedCardClick, Parameters{{"cardId", cardId}});
}

void FeedVC::openReshapeCard() {
    openAlbum(true);
    EventsModule::shared().imgFrom = "reshape";
    log(EventName::feedCardClick, Parameters{{"cardId", "reshape"}});
}

void FeedVC::openAlbum(bool forReshape) { pushAlbum(forReshape); }

void FeedVC::handleBottomAction(const std::shared_ptr<ui::View>& sender) {
    if (!feedAlbumVC)
        return;
    // The page's button and its floating twin act the same, so either pointer counts; any other
    // sender opens the photo picker.
    const bool camera = sender == cameraBtn || sender == cameraBtn2;
    // The strong copy keeps the strip's controller alive until the queued block has run, even if
    // the feed goes away first.
    auto album = feedAlbumVC;
    dispatch::DispatchQueue::main().async([album, camera] {
        if (camera) {
            // The strip's camera entry logs the click, asks for access and opens the camera.
            album->cameraTapped();
        } else {
            album->openPhotoPicker();
        }
    });
}

void FeedVC::presentSettings() {
    auto settings = instantiateScene("SettingsVC", "SettingsVC");
    if (!settings)
        return;
    settings->modalPresentationStyle = ui::ModalPresentationStyle::popover;
    auto weak = weakSelf();
    // The popover may be closed after the feed is gone, so the handler holds the feed weakly.
    settings->popoverPresentationController()->didDismissPopover = [weak] {
        if (auto self = weak.lock())
            self->presentationControllerWillDismiss();
    };
    ui::present(sharedController(), settings, true);
    log(EventName::homeSttOpen);
}

// Replaces the whole navigation stack, so the feed does not stay beneath the dashboard and there
// is no way back to it by popping. The class name is checked before the swap, which leaves the
// stack as it was if another scene comes back.
void FeedVC::showDashboard() {
    auto dashboard = ui::Storyboard::instantiate("Dashboard", "DashboardVC");
    auto* navigation = navigationController();
    if (!dashboard || dashboard->className() != "DashboardVC" || !navigation)
        return;
    navigation->setViewControllers({dashboard}, false);
}

// Opens the flow only when its entry point is wired and the view model has a deeplink, which
// `viewDidLoad` asks it to set up. The click is logged and the history dot cleared in either case.
void FeedVC::openAIMix() {
    log(EventName::feedAiMixClick);
    if (auto start = aiAvatarEntryPoints().start; start && viewModel()->aiMixDeeplink)
        start(*viewModel()->aiMixDeeplink, sharedController());
    GlobalKeeper::shared().shouldShowDotOnHistory = false;
    setHistoryImage("vestiro_feedHistoryIcon");
}

// Differs from `openAIMix` in the deeplink alone; the event is the same, so the two banners cannot
// be told apart by it.
void FeedVC::openAIMixVideo() {
    log(EventName::feedAiMixClick);
    if (auto start = aiAvatarEntryPoints().start; start && viewModel()->aiMixVideoDeeplink)
        start(*viewModel()->aiMixVideoDeeplink, sharedController());
    GlobalKeeper::shared().shouldShowDotOnHistory = false;
    setHistoryImage("vestiro_feedHistoryIcon");
}

// Keeps one promotion group for the user: a stored group is used again, and without one a random
// pick is stored for the next time. A stored text that is no known group falls back to
// `beautyMakeup` and is left in the store as it is.
CrossPromo FeedVC::currentCrossPromo() {
    auto& keeper = GlobalKeeper::shared();
    CrossPromoGroup group = CrossPromoGroup::beautyMakeup;
    if (const auto& stored = keeper.ombreloCrossPromoGroup()) {
        group = core::fromString<CrossPromoGroup>(*stored).value_or(CrossPromoGroup::beautyMakeup);
    } else {
        static std::mt19937 engine{std::random_device{}()};
        // Both bounds are included, hence the size less one; the full size could index past the
        // end.
        std::uniform_int_distribution<std::size_t> pick(0, std::size(kAllCrossPromoGroups) - 1);
        group = kAllCrossPromoGroups[pick(engine)];
        keeper.setOmbreloCrossPromoGroup(std::string(core::toString(group)));
    }
    return CrossPromo(group);
}

// Made on first use and then kept, so later calls return the same bar item.
const std::shared_ptr<ui::BarButtonItem>& FeedVC::settingsBtn() {
    if (!settingsBtn_) {
        auto button = ui::View::make<BaseButton>(ui::ButtonType::custom);
        button->setAccessibilityIdentifier("feedSettingsButton");
        if (auto image = ui::Image::named("settings"))
            button->setImage(image->withRenderingMode(ui::ImageRenderingMode::alwaysTemplate));
        button->setTintColor(palette(ThemePalette::OnBg));
        auto weak = weakSelf();
        button->addTarget(ui::ControlEvent::touchUpInside, [weak] {
            if (auto self = weak.lock())
                self->navBarSettingsTapped();
        });
        settingsBtn_ = makeBarButton(button);
    }
    return settingsBtn_;
}

const std::shared_ptr<ui::BarButtonItem>& FeedVC::historyBtn() {
    if (!historyBtn_) {
        auto button = ui::View::make<BaseButton>(ui::ButtonType::custom);
        button->setAccessibilityIdentifier("feedHistoryButton");
        // The flag is read only when the button is first made; later changes of the picture go
        // through `setHistoryImage`.
        const char* name =
            GlobalKeeper::shared().shouldShowDotOnHistory ? "vestiro_feedHistoryIconDot" : "vestiro_feedHistoryIcon";
        if (auto image = ui::Image::named(name))
            button->setImage(*image);
        auto weak = weakSelf();
        button->addTarget(ui::ControlEvent::touchUpInside, [weak] {
            if (auto self = weak.lock())
                self->navBarHistoryTapped();
        });
        // Kept beside the bar item, since the item holds a wrapper view and does not give the
        // button back.
        historyButton_ = button;
        historyBtn_ = makeBarButton(button);
    }
    return historyBtn_;
}

void FeedVC::setHistoryImage(const std::string& name) {
    (void)historyBtn();
    // The call above makes sure the button exists, so a dot may be asked for before the navigation
    // bar is set up.
    auto button = historyButton_;
    if (!button)
        return;
    if (auto image = ui::Image::named(name))
        button->setImage(*image);
}

// Fades the floating buttons in near the top of the page and out further down.
void FeedVC::applyBottomAreaRule(double offsetY) {
    const double height = screenHeight();
    // On a screen 844 high the buttons fade out below an offset of about 70. A small device 667
    // high keeps them down to about 133.
    const bool nearTop = isSmall ? offsetY <= height / 5 : offsetY <= height / 12;
    const double target = nearTop ? 1 : 0;
    // This runs on each scroll event, so it leaves early unless the state changes.
    if (gradientBottomContainer->alpha() == target)
        return;
    auto weak = weakSelf();
    dispatch::DispatchQueue::main().async([weak, target] {
        auto self = weak.lock();
        if (!self)
            return;
        ui::View::animate(0.2, [self, target] {
            self->view()->layoutIfNeeded();
            // On small devices the page's own buttons fade the opposite way, so only one pair is
            // visible at a time.
            if (self->isSmall)
                self->buttonContainer->setAlpha(1 - target);
            self->gradientBottomContainer->setAlpha(target);
        });
    });
}

// ---------------------------------------------------------------- slider

void FeedVC::setupSlider() {
    feedCollectionView->registerCell<FeedSliderCell>(FeedSliderCell::reuseIdentifier);
    feedCollectionView->setCollectionViewLayout(std::make_shared<ZoomFlowLayout>());
    feedCollectionView->decelerationRate = ui::ScrollView::fastDecelerationRate;
    auto self = std::static_pointer_cast<FeedVC>(sharedController());
    // Both roles go to this screen: it supplies the cells and also hears of taps and scrolling.
    feedCollectionView->setDataSource(std::static_pointer_cast<ui::CollectionViewDataSource>(self));
    feedCollectionView->setDelegate(std::static_pointer_cast<ui::CollectionViewDelegate>(self));
    if (carouselReversed) {
        feedCollectionView->setSemanticContentAttribute(ui::SemanticContentAttribute::forceRightToLeft);
        pageControl->setTransform(gfx::AffineTransform::makeScale(-1, 1));
    }
}

// Of all the card kinds, only these three are shown. Their number also sets the row count, the
// page dots and the wrap-around, so other cards can be added here alone.
void FeedVC::fillSliderItems() {
    colletionItems = {FeedSliderItem::newEdit1, FeedSliderItem::newEdit2, FeedSliderItem::newEdit3};
    pageControl->setNumberOfPages(static_cast<int>(colletionItems.size()));
    feedCollectionView->reloadData();
}

void FeedVC::startCarouselTimer() {
    // Stopping the old timer first leaves at most one running; two would move the slider twice in
    // each interval.
    if (carouselTimer)
        carouselTimer->invalidate();
    // The timer holds the screen weakly, so a screen that goes away stops it.
    auto weak = weakSelf();
    carouselTimer = dispatch::Timer::scheduledTimer(kCarouselInterval, true, [weak](dispatch::Timer& timer) {
        if (auto self = weak.lock())
            self->timeIsUpMethod();
        else
            timer.invalidate();
    });
}

void FeedVC::timeIsUpMethod() { showNextSliderCard(); }

// Moves one row on without storing it: `scrollViewDidScroll` updates the index as the slider
// moves. After the last row, 299 with three cards, the next would be 300, so the timer stops there
// instead of jumping back.
void FeedVC::showNextSliderCard() {
    const int next = selectedCarouselIndex + 1;
    const int rows = static_cast<int>(colletionItems.size()) * kSliderRepeats;
    if (next == rows) {
        if (carouselTimer)
            carouselTimer->invalidate();
        return;
    }
    // The slider may not have loaded its rows yet, and a row it does not have must not be scrolled
    // to.
    if (feedCollectionView->numberOfSections() > 0 && next < feedCollectionView->numberOfItems(0))
        feedCollectionView->scrollToItem({0, next}, ui::ScrollPosition::centeredHorizontally, true);
}

int FeedVC::numberOfItems(ui::CollectionView&, int) {
    return static_cast<int>(colletionItems.size()) * kSliderRepeats;
}

std::shared_ptr<ui::CollectionViewCell> FeedVC::cellForItem(ui::CollectionView& collectionView,
                                                            const ui::IndexPath& indexPath) {
    auto dequeued = collectionView.dequeueReusableCell(FeedSliderCell::reuseIdentifier, indexPath);
    auto cell = std::dynamic_pointer_cast<FeedSliderCell>(dequeued);
    // The check for an empty list also protects the remainder below from a division by zero.
    if (!cell || colletionItems.empty())
        return ui::View::make<ui::CollectionViewCell>();
    const auto item = colletionItems[static_cast<std::size_t>(indexPath.item) % colletionItems.size()];
    cell->item = item;
    // A missing asset gives an empty picture, which also clears the one a reused cell showed
    // before.
    cell->imgView->setImage(ui::Image::named(imageName(item)).value_or(ui::Image()));
    return cell;
}

// A card is 80 percent of the screen wide, so its neighbours peek in. `scrollViewDidScroll`
// divides by the same width to find the row, so the two must change together.
std::optional<gfx::Size> FeedVC::sizeForItem(ui::CollectionView& collectionView, const ui::IndexPath&) {
    return gfx::Size{0.8 * screenWidth(), collectionView.bounds().size.height};
}

void FeedVC::didSelectItem(ui::CollectionView& collectionView, const ui::IndexPath& indexPath) {
    // Asks for the cell on screen and reads the card from it, so a row without a visible cell does
    // nothing.
    auto cell = std::dynamic_pointer_cast<FeedSliderCell>(collectionView.cellForItem(indexPath));
    if (!cell || !cell->item)
        return;
    const auto item = *cell->item;
    auto params = deeplinkParameters(item);
    auto weak = weakSelf();
    // The opening waits for the tap animation, so the card and its parameters are captured by
    // value: the cell may show another card by then.
    animateTap(cell, [weak, params, item] {
        if (params->flow == FlowSegment::reshape) {
            if (auto self = weak.lock()) {
                self->openSliderCardForReshape(item);
            } else {
                EventsModule::shared().imgFrom = "reshape";
                log(EventName::feedSliderClick, Parameters{{"imageId", imageName(item)}, {"isScrolled", false}});
            }
            return;
        }
        if (auto self = weak.lock())
            self->openSliderCard(*params);
    });
}

// Opens the album and records the card by its filter id. Cards that lead to a category have no
// filter id and are recorded with an empty text.
void FeedVC::openSliderCard(const FeedSliderDeeplinkParameters& params) {
    pushAlbum(false);
    const std::string filterId = params.filterId.value_or("");
    EventsModule::shared().imgFrom = filterId;
    log(EventName::feedSliderClick,
        Parameters{{"isScrolled", isSliderDragged}, {"imageId", filterId}, {"cardId", filterId}});
}

// Reshape cards are recorded by their picture's name, since they carry no filter id, and the album
// is told to open for reshaping.
void FeedVC::openSliderCardForReshape(FeedSliderItem item) {
    openAlbum(true);
    EventsModule::shared().imgFrom = "reshape";
    log(EventName::feedSliderClick, Parameters{{"imageId", imageName(item)}, {"isScrolled", isSliderDragged}});
}

// Serves two views and tells them apart by address: the page drives the floating buttons, the
// slider its row and page dot.
void FeedVC::scrollViewDidScroll(ui::ScrollView& scrollView) {
    if (&scrollView == mainScrollView.get()) {
        applyBottomAreaRule(scrollView.contentOffset().y);
        return;
    }
    if (&scrollView != feedCollectionView.get() || colletionItems.empty())
        return;
    const double width = 0.8 * screenWidth();
    const int count = static_cast<int>(colletionItems.size());
    // Cards count from the right in right-to-left languages, so the distance is taken from the
    // content's far end. At 390 wide a card is 312 and 300 rows make 93600. Normally an offset of
    // 897 gives 2.875, rounded to row 3. Mirrored, an offset of 92313 gives 4.125, rounded to 4.
    const double position = carouselReversed ? (scrollView.contentSize().width - scrollView.contentOffset().x) / width
                                             : scrollView.contentOffset().x / width;
    // The mirrored distance is measured to the far edge of the card, one card too many, so 4
    // becomes row 3.
    int index = static_cast<int>(std::round(position)) - (carouselReversed ? 1 : 0);
    // A bounce past either end must not give a row or page outside the slider.
    index = std::clamp(index, 0, count * kSliderRepeats - 1);
    selectedCarouselIndex = index;
    pageControl->setCurrentPage(index % count);
}

// Stops the timer so the slider does not move on under the user's finger; the end of the drag
// starts a full interval again.
void FeedVC::scrollViewWillBeginDragging(ui::ScrollView&) {
    isSliderDragged = true;
    if (carouselTimer)
        carouselTimer->invalidate();
}

void FeedVC::scrollViewWillEndDragging(ui::ScrollView&, gfx::Point, gfx::Point&) { startCarouselTimer(); }

// ---------------------------------------------------------------- start-up tasks

void FeedVC::presentOnboarding() {
    std::shared_ptr<ui::ViewController> onboarding;
    // The remote configuration picks the kind. The questionnaire gets its own navigation
    // controller because it has several steps to push, while the other is a single scene.
    if (onboardingIsQuestionnaire(RemoteConfigHelper::shared().onboardingType)) {
        if (auto welcome = instantiateScene("OnboardingQuestionnaire", "OnboardingQuestionnaireWelcomeVC"))
            onboarding = std::make_shared<ui::NavigationController>(welcome);
    } else {
        onboarding = instantiateScene("OnboardingSuperAlfaVC", "OnboardingSuperAlfaVC");
    }
    if (onboarding) {
        onboarding->modalPresentationStyle = ui::ModalPresentationStyle::fullScreen;
        onboarding->modalTransitionStyle = ui::ModalTransitionStyle::coverVertical;
        pendingOnboarding_ = onboarding;
        // A screen still loading is not in a window yet; it presents on appearing.
        if (isViewLoaded() && view()->window())
            presentPendingOnboarding();
    }
    // Set when the onboarding is asked for, not when the user finishes it, so loading the feed
    // again does not ask a second time. The stored value is written along with the one in memory.
    GlobalKeeper::shared().showOnboarding = true;
    core::UserDefaults::standard().set("showOnboarding", true);
}

void FeedVC::presentPendingOnboarding() {
    if (!pendingOnboarding_)
        return;
    // Taken out of the field before presenting, because the feed appears again once the onboarding
    // closes and would otherwise present it once more.
    auto onboarding = std::move(pendingOnboarding_);
    pendingOnboarding_.reset();
    ui::present(sharedController(), onboarding, false);
}

// Looks for a job still being created, raises the history dot and starts polling for its result.
// It runs on each appearance, so two fields remember what was done before.
void FeedVC::checkCreatingAIResult() {
    // A job found in the avatar store once it has read its lists, off the main thread.
    auto& store = QuorAITrainedFlow::AITrainedFlowKeeper::shared();
    if (!store.isLoaded()) {
        // The lists are not read yet, so the check starts over from the top once they are.
        store.whenLoaded([weak = weakSelf()] {
            if (auto self = weak.lock())
                self->checkCreatingAIResult();
        });
        return;
    }
    auto entryPoints = aiAvatarEntryPoints();
    // A wired search wins over the one from the launch environment. With neither, no job is found.
    auto find = entryPoints.findCreatingResult ? entryPoints.findCreatingResult
                                               : LaunchEnvironment::current().findCreatingResult;
    auto path = find ? find() : std::nullopt;
    if (!path) {
        // Forgetting the job lets the next one raise the dot again.
        lastCheckIsCreating = false;
        return;
    }
    auto weak = weakSelf();
    // The flag is set even if the screen is gone by the time the result arrives, so a history
    // button made later starts with the dot.
    auto raiseDot = [weak] {
        dispatch::DispatchQueue::main().async([weak] {
            GlobalKeeper::shared().shouldShowDotOnHistory = true;
            if (auto self = weak.lock())
                self->showHistoryDot();
        });
    };
    // Only the change from no job to a job raises the dot. While the same job goes on, a dot
    // cleared by opening an AI-mix banner is not put back on each return to the feed.
    if (!lastCheckIsCreating) {
        GlobalKeeper::shared().shouldShowDotOnHistory = true;
        dispatch::DispatchQueue::main().async([weak] {
            if (auto self = weak.lock())
                self->showHistoryDot();
        });
    }
    lastCheckIsCreating = true;
    // Polling starts once for this screen; a second start would report the same result twice.
    if (checkResultTimerStarted)
        return;
    // The kind the platform knows the job by: it answers nothing for another.
    const std::string operationType = QuorAITrainedFlow::operationTypeOf(path);
    if (entryPoints.startPolling)
        entryPoints.startPolling(operationType, [raiseDot](bool ready) {
            if (ready)
                raiseDot();
        });
    checkResultTimerStarted = true;
}

void FeedVC::requestTrackingPermission() {
    EventsModule::shared().attStatus = static_cast<std::int64_t>(QuorUtils::currentTrackingStatus());
    auto weak = weakSelf();
    // A chain of waits keeps the system's questions apart: tracking is asked after one second, and
    // notifications only half a second after the tracking answer has been dealt with.
    dispatch::DispatchQueue::global().asyncAfter(1.0, [weak] {
        if (auto self = weak.lock())
            self->requestTrackingAuthorization([] {
                dispatch::DispatchQueue::main().asyncAfter(0.5, [] {
                    // The keeper reads the notification settings itself and asks when undecided.
                    GlobalKeeper::shared().requestPushPermission();
                });
            });
    });
}

void FeedVC::requestTrackingAuthorization(std::function<void()> then) {
    // Read before the request, because the status changes with the answer. Undecided means the
    // system will show its question, and only then are the view and answer events logged.
    const bool wasAsked = QuorUtils::currentTrackingStatus() == ui::AuthorizationStatus::notDetermined;
    if (wasAsked)
        log(EventName::attPermView);
    auto weak = weakSelf();
    QuorUtils::requestTrackingAuthorization([weak, wasAsked, then](bool) {
        // The status is read again here, as it tells more than the yes or no handed to the
        // callback.
        if (auto self = weak.lock())
            self->handleTrackingAuthorization(QuorUtils::currentTrackingStatus(), wasAsked, then);
    });
}

void FeedVC::handleTrackingAuthorization(ui::AuthorizationStatus status, bool wasAsked, std::function<void()> then) {
    // The answer may come on any queue; the shared fields it writes are read on the main one.
    dispatch::DispatchQueue::main().async([status, wasAsked, then] {
        const bool authorized = status == ui::AuthorizationStatus::authorized;
        // The advertising identifier is stored only after consent; with any other answer the field
        // stays as it was.
        if (authorized)
            GlobalKeeper::shared().attIdfa = ui::advertisingIdentifier();
        QuorAnalytics::AnalyticsManager::shared().setAdvertiserTrackingEnabled(authorized);
        if (wasAsked)
            log(EventName::attPermAnswer, Parameters{{"result", authorized}});
        const auto value = static_cast<std::int64_t>(status);
        EventsModule::shared().attStatus = value;
        QuorAnalytics::AnalyticsManager::shared().setUserProperty("attStatus", std::to_string(value));
        log(EventName::attStatusCheck);
        // Comes last, so the next question starts after the answer is recorded and logged. An
        // empty function is allowed.
        if (then)
            then();
    });
}

// Deals with one thing at a time, in this order: a finished AI result, a deeplink, then shared
// images. The first that applies ends the call, and the rest wait for a later one.
void FeedVC::handlePendingDeeplink() {
    auto& router = DeeplinkRouter::shared();
    if (router.aiShowResultDeeplinked) {
        // Cleared before the dashboard opens, so the same result does not open it again.
        router.aiShowResultDeeplinked = false;
        showDashboard();
        return;
    }
    auto weak = weakSelf();
    if (router.isDeeplinkActive && !router.didDeeplinkFlowStarted) {
        // Set before returning to the root, since that can make the feed appear again and run this
        // method once more.
        router.didDeeplinkFlowStarted = true;
        log(EventName::deeplinkStart, router.eventParameters({}));
        router.returnToRoot([weak] {
            auto self = weak.lock();
            auto root = QuorUtils::rootViewController();
            if (!self || !root || !QuorUtils::topViewController(root))
                return;
            if (auto* navigation = self->navigationController())
                navigation->pushViewController(QuorUtils::instantiate<AlbumVC>(), true);
        });
        return;
    }
    // One subscription for the screen's life: later appearances find it in place.
    if (sharedImageSubscribed_)
        return;
    sharedImageSubscribed_ = true;
    // The subscription is kept in the bag, which holds it for as long as the screen lives. Images
    // shared later arrive here without another appearance.
    disposeBag.push_back(
        router.didSharedImageDone.publisher().receiveOn(dispatch::DispatchQueue::main()).sink([weak](const bool&) {
            if (!weak.lock())
                return;
            auto& r = DeeplinkRouter::shared();
            if (!r.isShareImageActive || r.didShareImageFlowStarted || !r.sharedImage)
                return;
            // Copied out of the router and captured by value, so the editor opens with this image
            // whatever the router holds when the return to the root is done.
            auto image = *r.sharedImage;
            r.startSharedImageFlow();
            r.returnToRoot([weak, image] {
                if (auto self = weak.lock())
                    self->openEditor(image);
            });
        }));
}

// Shrinks the image first and turns it upright second, which leaves fewer pixels to redraw. It
// gives up quietly if no image comes out or no editor maker is set.
void FeedVC::openEditor(const gfx::Image& sharedImage) {
    auto upright = normalizedOrientation(downscaledForEditor(sharedImage));
    if (!upright)
        return;
    auto maker = AlbumVC::editorMaker();
    auto editor = maker ? maker(*upright, EditorCameFrom::customGallery, false) : nullptr;
    if (!editor)
        return;
    // Marks the photo as external only while a deeplink is active; a plain shared image keeps the
    // source fields as they are.
    if (DeeplinkRouter::shared().isDeeplinkActive) {
        EventsModule::shared().imgFrom = "external";
        EventsModule::shared().imgSrc = EventsModule::PhotoSource::external;
    }
    if (auto* navigation = navigationController())
        navigation->pushViewController(editor, false);
}

void FeedVC::showHistoryDot() { setHistoryImage("vestiro_feedHistoryIconDot"); }

// ---------------------------------------------------------------- storyboard

void registerFeedStoryboard() {
    // Both scenes sit under one storyboard name. `embedFeedAlbum` asks for the second by these
    // exact strings, so this has to run before the feed is shown.
    ui::Storyboard::registerScene("FeedVC", "FeedVC", [] { return makeScreen<FeedVC>(); });
    ui::Storyboard::registerScene("FeedVC", "FeedAlbumVC", [] { return makeScreen<FeedAlbumVC>(); });
}

void unregisterFeedStoryboard() { ui::Storyboard::unregister("FeedVC"); }

} // namespace Pictora
