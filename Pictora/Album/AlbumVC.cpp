/*
 * Runs the photo-picking screen: a header with camera and album buttons, a tab strip, and grids
 * stacked over a skeleton of placeholders. Appearing checks library access; once it is granted,
 * the view model starts loading and publishes detection states, which handleDetectionState turns
 * into new batches, drawn photos, spinners and the empty text. The model's segmentIndex,
 * resultAssets and resultAssetsToDraw are the state shared by the grids and these steps. A picked
 * or captured photo goes through openEditor to a screen built by a registered maker. Queued
 * closures hold weak references, so late callbacks can find the screen gone.
 */
#include "Pictora/Album/AlbumVC.hpp"

#include "Pictora/Album/AlbumHelper.hpp"
#include "Pictora/Album/PhotoCell.hpp"
#include "Pictora/Home/DeviceModel.hpp"
#include "Pictora/Shell/DeeplinkRouter.hpp"
#include "Pictora/Shell/EventsModule.hpp"
#include "Pictora/Shell/GlobalKeeper.hpp"
#include "Pictora/Shell/ScreenCoordinator.hpp"
#include "Pictora/Shell/ThemeChanger.hpp"
#include "Pictora/Utilities/Images/ImageHelpers.hpp"
#include "Pictora/Views/ViewExtensions.hpp"
#include "QuorAnalytics/Gateway/AnalyticsManager.hpp"
#include "QuorUtils/Media/PhotoGalleryHelper.hpp"
#include "dispatch/DispatchQueue.hpp"
#include "media/Capture.hpp"
#include "media/VectorAnimation.hpp"
#include "photos/PhotoLibrary.hpp"
#include "ui/Layer.hpp"
#include "ui/NavigationController.hpp"
#include "ui/Presentation.hpp"
#include "ui/Resources.hpp"
#include "vision/FaceDetector.hpp"

#include <algorithm>
#include <cstdio>
#include <mutex>

namespace Pictora {

namespace {

// Height the header shrinks to while the photos scroll; scrollViewDidScroll also swaps the buttons
// to the side-by-side layout there.
constexpr double kCollapsedHeader = 45;
// Points the header grows or shrinks per scroll callback, not per point scrolled.
constexpr double kHeaderStep = 10;
constexpr double kTabStripHeight = 42;
// A tab's padding around its title, and the least it gives up to fit the strip.
constexpr double kTabPadding = 60;
constexpr double kLeastTabPadding = 16;
constexpr double kTabSpacing = 8;
constexpr double kTabInset = 12;
// Marks the width constraint made in makeTabButton so that the layout pass can find and adjust it;
// both must use this name.
constexpr const char* kTabWidth = "albumTabWidth";

// The tab's width: its title and padding.
ui::ConstraintPtr tabWidth(const ui::View& tab) {
    for (const auto& constraint : tab.constraints())
        if (constraint->identifier() == kTabWidth)
            return constraint;
    return nullptr;
}
constexpr double kGridGap = 3;
// Placeholders shown while few or no photos are known: four rows of three.
constexpr int kSkeletonCells = 12;
constexpr double kTouchLock = 1.0;

// Guards both makers, which are set and read through static methods. pushEditor copies them under
// the lock and calls the copy after releasing it, so a maker may itself use these setters without
// deadlocking.
std::mutex gMakersMutex;
AlbumVC::EditorMaker gEditorMaker;
AlbumVC::ReshapeMaker gReshapeMaker;

void log(EventName event, std::optional<Parameters> params = std::nullopt) {
    EventsModule::shared().log(event, params, 0, true);
}

// Indexed by tab: 0 Recommended, 1 Selfies, 2 Favorites. The strings are also the lookup keys for
// ui::localized, so rewording one changes its key.
const std::vector<std::string>& emptyTexts() {
    static const std::vector<std::string> texts = {
        "There is no photo with face or sufficient resolution in your gallery. Continue with the Camera to take a "
        "great a selfie!",
        "Once you have selfies in your gallery, they will appear here!",
        "Once you have photos marked as favorite in your gallery, they will appear here!"};
    return texts;
}

gfx::DynamicColor spinnerColor() {
    auto theme = ThemeChanger::shared().currentTheme;
    return gfx::DynamicColor(theme == ThemeTypes::DARK ? gfx::Color::white(1) : gfx::Color::black());
}

// Template rendering lets the tint color paint the icon, so one image serves both themes. A
// missing resource gives nothing, and the callers fall back to an empty image.
std::optional<ui::Image> templateImage(std::string_view name) {
    auto image = ui::Image::named(name);
    if (!image)
        return std::nullopt;
    return image->withRenderingMode(ui::ImageRenderingMode::alwaysTemplate);
}

} // namespace

void AlbumVC::setEditorMaker(EditorMaker maker) {
    std::lock_guard lock(gMakersMutex);
    gEditorMaker = std::move(maker);
}

void AlbumVC::setReshapeMaker(ReshapeMaker maker) {
    std::lock_guard lock(gMakersMutex);
    gReshapeMaker = std::move(maker);
}

AlbumVC::EditorMaker AlbumVC::editorMaker() {
    std::lock_guard lock(gMakersMutex);
    return gEditorMaker;
}

AlbumVC::AlbumVC() = default;

// The observer's closure holds just a weak reference, but the registration itself would remain in
// the shared library if it were not removed here.
AlbumVC::~AlbumVC() {
    if (libraryObserver_)
        photos::PhotoLibrary::shared().unregisterChangeObserver(libraryObserver_);
}

// Closures that may outlive the screen capture this instead of the raw pointer and lock it when
// they run.
std::weak_ptr<AlbumVC> AlbumVC::weakSelf() { return std::static_pointer_cast<AlbumVC>(sharedController()); }

// ---------------------------------------------------------------- views

void AlbumVC::loadView() {
    ui::ViewController::loadView();
    view()->setAccessibilityIdentifier("albumScreen");
    // The container comes first because the grids and the tab strip add themselves to it. The
    // permission panel is built last, so it lies above the rest when shown.
    actionContainer = ui::View::make<ui::View>();
    actionContainer->setAccessibilityIdentifier("albumActionContainer");
    view()->addSubview(actionContainer);
    buildHeader();
    buildGrids();
    buildTabs();
    buildPermissionViews();
    viewsBuilt_ = true;
}

void AlbumVC::buildHeader() {
    buttonsView = ui::View::make<ui::View>();
    auto makeHeaderButton = [&](const char* identifier) {
        auto button = ui::View::make<BaseButton>();
        button->setAccessibilityIdentifier(identifier);
        button->layer()->setCornerRadius(16);
        button->titleLabel()->setFont(ui::fontNamed("Prompt-Medium", 15));
        buttonsView->addSubview(button);
        return button;
    };
    cameraBtn = makeHeaderButton("albumCameraButton");
    albumBtn = makeHeaderButton("albumPickerButton");
    view()->addSubview(buttonsView);
}

void AlbumVC::buildTabs() {
    albumListView = ui::View::make<ui::View>();
    albumListView->setAccessibilityIdentifier("albumListView");
    albumScrollView = ui::View::make<ui::ScrollView>();
    albumScrollView->showsHorizontalScrollIndicator = false;
    stackView = ui::View::make<ui::StackView>();
    stackView->setAxis(ui::LayoutAxis::horizontal);
    stackView->setDistribution(ui::StackViewDistribution::fill);
    stackView->setSpacing(kTabSpacing);
    albumScrollView->addSubview(stackView);
    albumListView->addSubview(albumScrollView);
    actionContainer->addSubview(albumListView);

    const std::pair<const char*, const char*> tabs[] = {
        {"Recommended", "recommended"}, {"Selfies", "selfies"}, {"Favorites", "favorites"}};
    // The position i is the model's segmentIndex, the key into its albums and the index into
    // emptyTexts, so reordering this table means changing those too. The second name goes into
    // identifiers and events and is not localized.
    for (int i = 0; i < 3; ++i) {
        auto button = makeTabButton(ui::localized(tabs[i].first));
        button->setAccessibilityIdentifier(std::string("albumTab.") + tabs[i].second);
        std::string name = tabs[i].second;
        auto weak = weakSelf();
        button->addTarget(ui::ControlEvent::touchUpInside, [weak, i, name] {
            if (auto self = weak.lock())
                self->tabTapped(i, name);
        });
        stackView->addArrangedSubview(button);
        if (i == 0)
            recommendedBtn = button;
    }
    if (isRightToLeftLanguage())
        albumScrollView->setTransform(gfx::AffineTransform::makeScale(-1, 1));

    // Takes the same frame as the tab strip in the layout pass. showAccessLevel shows one or the
    // other, depending on whether library access is limited.
    settingsView = ui::View::make<ui::View>();
    settingsView->setAccessibilityIdentifier("albumSettingsStrip");
    settingsView->setHidden(true);
    changeSettingsBtn = ui::View::make<ui::Button>();
    changeSettingsBtn->setAccessibilityIdentifier("albumChangeSettings");
    changeSettingsBtn->setTitle(ui::localized("Change Settings"));
    changeSettingsBtn->titleLabel()->setNumberOfLines(0);
    changeSettingsBtn->titleLabel()->setFont(ui::fontNamed("Prompt-Medium", isCompactDeviceModel() ? 11 : 13));
    settingsImgView = ui::View::make<ui::ImageView>();
    settingsImgView->setContentMode(ui::ContentMode::scaleAspectFit);
    settingsView->addSubview(changeSettingsBtn);
    settingsView->addSubview(settingsImgView);
    auto weak = weakSelf();
    changeSettingsBtn->addTarget(ui::ControlEvent::touchUpInside, [weak] {
        if (auto self = weak.lock())
            self->changeSettingsTapped();
    });
    actionContainer->addSubview(settingsView);
}

std::shared_ptr<BaseButton> AlbumVC::makeTabButton(const std::string& title) {
    auto button = ui::View::make<BaseButton>();
    button->setTitle(title);
    button->setTitleColor(role(ThemeRole::onLightPrimary));
    button->titleLabel()->setNumberOfLines(0);
    button->titleLabel()->setTextAlignment(gfx::TextAlignment::center);
    button->titleLabel()->setFont(ui::fontNamed("Prompt-Medium", 13));
    button->setBackgroundColor(palette(ThemePalette::AppPrimary, 0.2));
    button->layer()->setCornerRadius(10);
    button->setContentEdgeInsets({5, 5, 5, 5});
    // A measuring width of 1000 leaves the title room to stay on one line, so the result is its
    // natural width.
    const double width = button->titleLabel()->measure(1000).width + kTabPadding;
    // Just below required, so the constraint yields where a required one disagrees. The layout
    // pass later replaces its constant with the padding that fits the window.
    QuorUtils::equal(button->widthAnchor(), width, ui::LayoutPriority::required - 1)->setIdentifier(kTabWidth);
    button->setExclusiveTouch(true);
    return button;
}

void AlbumVC::buildGrids() {
    auto make = [&](const char* identifier) {
        auto grid = ui::View::make<ui::CollectionView>(gfx::Rect{}, std::make_shared<ui::CollectionViewFlowLayout>());
        grid->setAccessibilityIdentifier(identifier);
        grid->setBackgroundColor(std::nullopt);
        actionContainer->addSubview(grid);
        return grid;
    };
    // Order is depth: the skeleton lies underneath and shows through the two real grids, whose
    // backgrounds are clear, until their cells cover it. The photos grid starts hidden because the
    // screen opens on the face grid.
    skeletCollectionView = make("albumSkeletonGrid");
    photosCollectionView = make("albumPhotosGrid");
    faceCollectionView = make("albumFaceGrid");
    photosCollectionView->setHidden(true);

    noPhotosView = ui::View::make<ui::View>();
    noPhotosView->setAccessibilityIdentifier("albumEmptyView");
    noPhotosView->setHidden(true);
    // It lies over the grid's first row: taps go through to the photos.
    noPhotosView->setUserInteractionEnabled(false);
    noPhotosLbl = ui::View::make<ui::Label>();
    noPhotosLbl->setNumberOfLines(0);
    noPhotosLbl->setTextAlignment(gfx::TextAlignment::center);
    noPhotosLbl->setFont(ui::fontNamed("Prompt-Regular", 15));
    noPhotosView->addSubview(noPhotosLbl);
    actionContainer->addSubview(noPhotosView);

    // Lies above the grids to fade their top edge, with interaction off so that touches reach the
    // photos beneath.
    gradientView = ui::View::make<ui::View>();
    gradientView->setUserInteractionEnabled(false);
    actionContainer->addSubview(gradientView);

    deeplinkSnackView = DeeplinkSnackView::loaded();
    deeplinkSnackView->setHidden(true);
    view()->addSubview(deeplinkSnackView);
}

void AlbumVC::buildPermissionViews() {
    permissionContainerView = ui::View::make<ui::View>();
    permissionContainerView->setAccessibilityIdentifier("albumPermissionView");
    permissionAlertView = ui::View::make<ui::VisualEffectView>();
    permissionAlertView->setBackgroundColor(std::nullopt);
    folderView = ui::View::make<ui::View>();
    permissionMessageText = ui::View::make<ui::Label>();
    permissionMessageText->setNumberOfLines(0);
    permissionMessageText->setTextAlignment(gfx::TextAlignment::center);
    permissionMessageText->setFont(ui::fontNamed("Prompt-Regular", 15));
    permissionMessageText->setAccessibilityIdentifier("albumPermissionText");
    permissionMessageText->setText(ui::localized("Allow access to your photos to pick one to edit."));
    allowBtn = ui::View::make<BaseButton>();
    allowBtn->setAccessibilityIdentifier("albumAllowButton");
    allowBtn->setTitle(ui::localized("Continue"));
    allowBtn->setTitleColor(palette(ThemePalette::OnPrimary));
    allowBtn->setBackgroundColor(palette(ThemePalette::AppPrimary));
    allowBtn->layer()->setCornerRadius(22);
    allowBtn->titleLabel()->setFont(ui::fontNamed("Prompt-Medium", 15));
    const auto& content = permissionAlertView->contentView();
    content->addSubview(folderView);
    content->addSubview(permissionMessageText);
    content->addSubview(allowBtn);
    permissionContainerView->addSubview(permissionAlertView);
    view()->addSubview(permissionContainerView);
    // Hidden until access is known.
    permissionContainerView->setHidden(true);
    permissionAlertView->setHidden(true);
}

std::shared_ptr<ui::CollectionViewLayout> AlbumVC::makeGridLayout() {
    // Two gaps between three columns: a grid 390 wide gives (390 - 6) / 3 = 128 points a side. The
    // width is read from the photos grid whichever grid the layout is for, so that grid must
    // already have its frame.
    const double side = (photosCollectionView->bounds().size.width - 2 * kGridGap) / 3;
    ui::CollectionLayoutItem item{{ui::CollectionLayoutDimension::absolute(side),
                                   ui::CollectionLayoutDimension::fractionalHeight(1)}};
    auto group = ui::CollectionLayoutGroup::horizontal(
        {ui::CollectionLayoutDimension::fractionalWidth(1), ui::CollectionLayoutDimension::absolute(side)}, {item});
    group.count = 3;
    group.interItemSpacing = kGridGap;
    ui::CollectionLayoutSection section{group};
    section.interGroupSpacing = kGridGap;
    return std::make_shared<ui::CollectionViewCompositionalLayout>(section);
}

// Places the views by hand from top to bottom, starting from buttonsHeight. Code that changes the
// header height or shows or hides a strip therefore calls setNeedsLayout and leaves the frames to
// this pass, which runs often and has to give the same result when repeated.
void AlbumVC::viewDidLayoutSubviews() {
    BaseVC::viewDidLayoutSubviews();
    const auto bounds = view()->bounds();
    const double top = view()->safeAreaInsets().top;
    const double width = bounds.size.width;
    const double headerHeight = buttonsHeight;
    buttonsView->setFrame({{0, top}, {width, headerHeight}});
    // Margins left, right and between: at width 390 each button is (390 - 48) / 2 = 171 wide, and
    // the second starts at 203.
    const double buttonWidth = (width - 3 * 16) / 2;
    // Clamped so that a header lower than its 16 points of margin cannot give a negative height.
    const double buttonHeight = std::max(0.0, headerHeight - 16);
    cameraBtn->setFrame({{16, 8}, {buttonWidth, buttonHeight}});
    albumBtn->setFrame({{32 + buttonWidth, 8}, {buttonWidth, buttonHeight}});

    const double below = top + headerHeight;
    actionContainer->setFrame({{0, below}, {width, bounds.size.height - below}});
    const double stripHeight = kTabStripHeight;
    albumListView->setFrame({{0, 0}, {width, stripHeight}});
    albumScrollView->setFrame(albumListView->bounds());
    // Every tab shows whole on a narrow window: the padding shrinks before the strip has to scroll.
    std::vector<double> titles;
    std::vector<ui::ConstraintPtr> widths;
    for (const auto& tab : stackView->arrangedSubviews())
        if (auto* button = dynamic_cast<ui::Button*>(tab.get())) {
            titles.push_back(button->titleLabel()->measure(1000).width);
            widths.push_back(tabWidth(*button));
        }
    // The size is raised to 1 before subtracting, since an unsigned 0 - 1 would wrap to a huge
    // gap.
    const double gaps = kTabSpacing * static_cast<double>(std::max<std::size_t>(titles.size(), 1) - 1);
    double free = width - 2 * kTabInset - gaps;
    for (double title : titles)
        free -= title;
    // Shares the room left after insets, gaps and titles. At width 390 with titles totalling 200,
    // 390 - 24 - 16 - 200 = 150 gives 50 a tab. At 320 with 240 of titles the share is 13.3,
    // raised to 16; the content is then 328 wide and the strip scrolls.
    const double padding =
        titles.empty() ? kTabPadding
                       : std::clamp(free / static_cast<double>(titles.size()), kLeastTabPadding, kTabPadding);
    double stackWidth = gaps;
    for (std::size_t i = 0; i < titles.size(); ++i) {
        stackWidth += titles[i] + padding;
        if (widths[i])
            widths[i]->setConstant(titles[i] + padding);
    }
    stackView->setFrame({{kTabInset, 5}, {stackWidth, stripHeight - 10}});
    albumScrollView->setContentSize({stackWidth + 2 * kTabInset, stripHeight});
    settingsView->setFrame({{0, 0}, {width, stripHeight}});
    changeSettingsBtn->setFrame({{12, 0}, {width - 48, stripHeight}});
    settingsImgView->setFrame({{width - 32, (stripHeight - 16) / 2}, {16, 16}});

    const bool stripShown = !albumListView->isHidden() || !settingsView->isHidden();
    const double gridTop = stripShown ? stripHeight : 0;
    const gfx::Rect gridFrame{{0, gridTop}, {width, std::max(0.0, actionContainer->bounds().size.height - gridTop)}};
    // The photos grid first: every grid's layout takes its width.
    for (const auto& grid : {photosCollectionView, faceCollectionView, skeletCollectionView}) {
        // A new layout is made just for a change of width. The header collapses in small steps
        // during a scroll, and replacing the layout in those passes would be work for nothing, as
        // the cell size depends on width alone.
        const bool resized = grid->frame().size.width != gridFrame.size.width;
        grid->setFrame(gridFrame);
        if (resized)
            grid->setCollectionViewLayout(makeGridLayout());
    }
    noPhotosView->setFrame({{24, gridTop + 40}, {width - 48, 160}});
    noPhotosLbl->setFrame(noPhotosView->bounds());
    gradientView->setFrame({{0, gridTop}, {width, 16}});
    // The gradient takes its frame from the view's bounds, so it is redrawn after they are set.
    drawGridFade();

    deeplinkSnackView->setFrame({{16, bounds.size.height - view()->safeAreaInsets().bottom - 96}, {width - 32, 80}});

    permissionContainerView->setFrame({{0, below}, {width, bounds.size.height - below}});
    permissionAlertView->setFrame(permissionContainerView->bounds());
    permissionAlertView->contentView()->setFrame(permissionAlertView->bounds());
    folderView->setFrame({{(width - 180) / 2, 40}, {180, 180}});
    permissionMessageText->setFrame({{32, 240}, {width - 64, 90}});
    // The button's width follows its title, which showSettingsMode changes, so it is measured
    // again in each pass.
    permContinueBtnWidth = allowBtn->intrinsicContentSize().width + 40;
    allowBtn->setFrame({{(width - permContinueBtnWidth) / 2, 350}, {permContinueBtnWidth, 44}});
    if (animationView)
        animationView->setFrame(folderView->bounds());
    if (limitedIndicator)
        limitedIndicator->setCenter({faceCollectionView->bounds().size.width / 2,
                                     faceCollectionView->bounds().size.height / 2});
    if (indicator && recommendedBtn)
        indicator->setCenter({recommendedBtn->bounds().size.width - 16, recommendedBtn->bounds().size.height / 2});
}

// ---------------------------------------------------------------- life cycle

void AlbumVC::viewDidLoad() {
    BaseVC::viewDidLoad();
    // The face search of this road finds the detector loaded rather than waiting seconds for it.
    vision::preloadModelsInBackground();
    viewModel()->forReshape = forReshape;
    // Gives the grids their frames now; makeGridLayout below reads the photos grid's width, which
    // has to be set by then.
    view()->layoutIfNeeded();
    // An unset flag counts as on, so the grids with the user's photos are kept out of session
    // recordings unless the flag is explicitly false.
    if (GlobalKeeper::shared().uxCamEnabled.value_or(true)) {
        QuorAnalytics::occludeFromSessionRecording(faceCollectionView.get());
        QuorAnalytics::occludeFromSessionRecording(photosCollectionView.get());
    }
    allowBtn->titleLabel()->setTextAlignment(gfx::TextAlignment::center);
    auto self = std::static_pointer_cast<AlbumVC>(sharedController());
    for (const auto& grid : {photosCollectionView, faceCollectionView, skeletCollectionView}) {
        grid->allowsMultipleSelection = false;
        grid->registerCell<PhotoCell>("PhotoCell");
        grid->registerCell<PhotoPlusCell>("PhotoPlusCell");
        grid->setCollectionViewLayout(makeGridLayout());
        // One controller serves the three grids; its data source and delegate methods tell them
        // apart by address.
        grid->setDataSource(std::static_pointer_cast<ui::CollectionViewDataSource>(self));
        grid->setDelegate(std::static_pointer_cast<ui::CollectionViewDelegate>(self));
        grid->reloadData();
    }
    // Subscriptions: the filter's progress, and the tab strip's visibility.
    auto weak = weakSelf();
    disposeBag.push_back(viewModel()->detectionState.sink([weak](const AlbumVM::DetectionState& state) {
        if (auto screen = weak.lock())
            screen->handleDetectionState(state);
    }));
    // The value is used as shown: true displays the tab strip and false hides it, and writers such
    // as showAccessLevel follow that sense. The layout pass is needed because the top of the grids
    // depends on the strip.
    disposeBag.push_back(viewModel()->albumListHidden.sink([weak](const bool& shown) {
        dispatch::DispatchQueue::main().async([weak, shown] {
            if (auto screen = weak.lock()) {
                screen->albumListView->setHidden(!shown);
                screen->view()->setNeedsLayout();
            }
        });
    }));
    // Actions.
    allowBtn->addTarget(ui::ControlEvent::touchUpInside, [weak] {
        if (auto screen = weak.lock())
            screen->allowTapped();
    });
    deeplinkSnackView->okButton->addTarget(ui::ControlEvent::touchUpInside, [weak] {
        if (auto screen = weak.lock())
            screen->okButtonInDeeplinkSnackViewTapped();
    });
    cameraBtn->addTarget(ui::ControlEvent::touchUpInside, [weak] {
        if (auto screen = weak.lock())
            screen->cameraTapped();
    });
    albumBtn->addTarget(ui::ControlEvent::touchUpInside, [weak] {
        if (auto screen = weak.lock())
            screen->albumTapped();
    });
    if (navigationController()) {
        backButton = makeBackButton([weak] {
            if (auto screen = weak.lock())
                screen->backTapped();
        });
        navigationItem()->setLeftBarButtonItems({backButton});
    } else {
        backButton = nullptr;
    }
    setTitle(ui::localized("photos_toolbar"));
}

void AlbumVC::viewWillAppear(bool animated) {
    BaseVC::viewWillAppear(animated);
    // After this appearance pass, once the buttons have their images.
    dispatch::DispatchQueue::main().async([weak = weakSelf()] {
        if (auto screen = weak.lock())
            screen->layoutHeaderButtons(true);
    });
    // albumRefreshed is set once access is granted, so returning from the editor does not load the
    // library again. Until then each appearance rereads the status, which picks up a change made
    // in the settings. Passing false keeps an appearance from prompting.
    if (!albumRefreshed)
        authorizeLibrary(false);
    applyColors();
    showDeeplinkSnackIfNeeded();
}

void AlbumVC::viewDidAppear(bool animated) {
    BaseVC::viewDidAppear(animated);
    log(EventName::myGalleryView);
}

void AlbumVC::viewWillDisappear(bool animated) {
    BaseVC::viewWillDisappear(animated);
    saveFaceCache();
}

void AlbumVC::viewDidDisappear(bool animated) {
    BaseVC::viewDidDisappear(animated);
    // Allows a picker result again; pickerDidFinish sets this flag to ignore a second callback.
    processOpened = false;
}

// One gradient at a time: the page's background at the top fading to nothing,
// in the colours of the appearance shown (a gradient's colours are fixed).
void AlbumVC::drawGridFade() {
    // Walks a copy of the list, since removing a layer changes the sublayers being iterated.
    for (auto layer : std::vector(gradientView->layer()->sublayers()))
        if (std::dynamic_pointer_cast<ui::GradientLayer>(layer))
            layer->removeFromSuperlayer();
    auto gradient = ui::GradientLayer::make();
    const auto background = palette(ThemePalette::Background).resolved(view()->traitCollection().appearance());
    // The same colour, clear: fading to clear white or black would tint the middle.
    gradient->setColors({background, background.withAlpha(0)});
    gradient->setStartPoint({0, 0});
    gradient->setEndPoint({0, 1});
    gradient->setFrame(gradientView->bounds());
    gradientView->layer()->insertSublayer(gradient, 0);
}

void AlbumVC::traitCollectionDidChange(const ui::TraitCollection& previous) {
    BaseVC::traitCollectionDidChange(previous);
    if (previous.appearance() != view()->traitCollection().appearance())
        drawGridFade();
}

void AlbumVC::applyColors() {
    view()->setBackgroundColor(palette(ThemePalette::Background));
    permissionMessageText->setTextColor(palette(ThemePalette::OnBg));
    noPhotosLbl->setTextColor(palette(ThemePalette::OnBg));
    changeSettingsBtn->setTitleColor(palette(ThemePalette::OnBg));
    settingsImgView->setImage(templateImage("expand-arrow").value_or(ui::Image()));
    settingsImgView->setTintColor(palette(ThemePalette::OnBg));
    // Titles and icons are set here, not in buildHeader, so this must run before
    // layoutHeaderButtons measures them; viewWillAppear queues that step for a later turn of the
    // main queue.
    const std::pair<std::shared_ptr<BaseButton>, std::pair<const char*, const char*>> buttons[] = {
        {cameraBtn, {"photos_camera_button", "camera-icon"}}, {albumBtn, {"photos_album_button", "album-icon"}}};
    for (const auto& [button, names] : buttons) {
        button->setTitle(ui::localized(names.first));
        button->setTitleColor(palette(ThemePalette::OnBg));
        button->setImage(templateImage(names.second).value_or(ui::Image()));
        button->setTintColor(palette(ThemePalette::OnBg));
        button->setBackgroundColor(palette(ThemePalette::Surface));
    }
}

void AlbumVC::layoutHeaderButtons(bool stacked) {
    for (const auto& button : {albumBtn, cameraBtn}) {
        button->setExclusiveTouch(true);
        addShadow(*button, gfx::Color{0, 0, 0, 0.16}, false, {0, 4}, 1, 2);
        if (stacked) {
            // Image above the title.
            auto image = button->currentImage();
            const double imageHeight = image ? image->size().height : 0;
            const double titleHeight = button->titleLabel()->intrinsicContentSize().height;
            const double titleWidth = button->titleLabel()->intrinsicContentSize().width;
            const double imageWidth = image ? image->size().width : 0;
            // Insets are top, left, bottom, right. With a 24 x 24 icon and a title 60 wide and 18
            // high, the image gets {-18, 0, 0, -60} and the title {0, -24, -24, 0}: each part
            // gives up the space reserved for the other, so both can center and move apart
            // vertically.
            button->setImageEdgeInsets({-titleHeight, 0, 0, -titleWidth});
            button->setTitleEdgeInsets({0, -imageWidth, -imageHeight, 0});
        } else if (isRightToLeftLanguage()) {
            button->setImageEdgeInsets({0, 10, 0, 0});
            button->setTitleEdgeInsets({0, 0, 0, 10});
        } else {
            button->setImageEdgeInsets({0, 0, 0, 10});
            button->setTitleEdgeInsets({0, 10, 0, 0});
        }
    }
    addShadow(*allowBtn, gfx::Color{0, 0, 0, 0.16}, false, {0, 4}, 1, 2);
}

// ---------------------------------------------------------------- tabs and grids

void AlbumVC::tabTapped(int index, const std::string& name) {
    selectTab(index);
    log(EventName::photosAlbumListClick, Parameters{{"album", name}});
}

// Switches the shown grid and loads its album. The index changes at once, while hiding and showing
// the grids waits for the main queue; methods called in between already see the new tab.
void AlbumVC::selectTab(int tab) {
    auto& model = *viewModel();
    // Tapping the current tab just returns it to the top, without another fetch.
    if (tab == model.segmentIndex) {
        resetScrollAndHeader();
        return;
    }
    model.segmentIndex = tab;
    auto weak = weakSelf();
    dispatch::DispatchQueue::main().async([weak, tab] {
        if (auto screen = weak.lock()) {
            screen->photosCollectionView->setHidden(tab == 0);
            screen->faceCollectionView->setHidden(tab != 0);
        }
    });
    resetScrollAndHeader();
    updateTabButtons();
    auto selectAlbum = [weak, tab] {
        auto screen = weak.lock();
        if (!screen)
            return;
        auto& vm = *screen->viewModel();
        auto album = vm.albums.find(tab);
        // Without an album under this tab the selection is cleared and the fetch still runs, so
        // the previous tab's album does not stay selected.
        vm.selectedAlbum = album == vm.albums.end() ? std::nullopt : std::optional(album->second);
        vm.fetchSelectedAlbum();
    };
    // Recommended selects its album within this call; the other tabs wait 0.05 seconds, which lets
    // the queued grid swap run before the fetch.
    if (tab == 0)
        selectAlbum();
    else
        dispatch::DispatchQueue::main().asyncAfter(0.05, selectAlbum);
    // Makes handleDetectionState stop the Recommended spinner about a second later.
    model.detectionState = AlbumVM::DetectionState::finished;
}

void AlbumVC::resetScrollAndHeader() {
    auto weak = weakSelf();
    // Scrolling to 0 does not restore the header by itself: scrollViewDidScroll acts on offsets
    // below or above 0 and leaves the height alone at 0. The second step therefore sets the full
    // height, 0.1 seconds later so that the grids have moved first.
    dispatch::DispatchQueue::main().async([weak] {
        auto screen = weak.lock();
        if (!screen)
            return;
        for (const auto& grid : {screen->faceCollectionView, screen->photosCollectionView, screen->skeletCollectionView})
            grid->setContentOffset({grid->contentOffset().x, 0});
        screen->view()->layoutIfNeeded();
    });
    dispatch::DispatchQueue::main().asyncAfter(0.1, [weak] {
        auto screen = weak.lock();
        if (!screen)
            return;
        screen->buttonsHeight = screen->topButtonFirstHeight;
        screen->view()->setNeedsLayout();
        screen->view()->layoutIfNeeded();
        screen->layoutHeaderButtons(true);
    });
}

void AlbumVC::updateTabButtons() {
    // An index of -1 matches no button and leaves the tabs in their pale color.
    const int selected = viewModel()->segmentIndex;
    int i = 0;
    for (const auto& sub : stackView->arrangedSubviews()) {
        if (auto button = std::dynamic_pointer_cast<BaseButton>(sub)) {
            const bool on = i == selected;
            button->setBackgroundColor(palette(ThemePalette::AppPrimary, on ? 1 : 0.2));
            button->setTitleColor(on ? palette(ThemePalette::OnPrimary) : role(ThemeRole::onLightPrimary));
        }
        ++i;
    }
}

void AlbumVC::reloadCurrentGrid() {
    auto& model = *viewModel();
    if (model.segmentIndex != 0) {
        photosCollectionView->reloadData();
        // These tabs count as empty when there is no fetch result at all; Recommended below goes
        // by the number of items.
        noPhotosView->setHidden(model.fetchResults.has_value());
    } else {
        faceCollectionView->reloadData();
        // Until the first search has been judged, zero items can mean that it is still running, so
        // the empty view is left as it is.
        if (detectionFirstNoPhotosChecked)
            noPhotosView->setHidden(model.numberOfItems() > 0);
    }
    setEmptyText();
}

void AlbumVC::setEmptyText() {
    // Brings an index of -1 to 0, so the Recommended text stands in before a tab is chosen.
    const int tab = std::clamp(viewModel()->segmentIndex, 0, 2);
    noPhotosLbl->setText(ui::localized(emptyTexts()[static_cast<std::size_t>(tab)]));
}

int AlbumVC::numberOfItems(ui::CollectionView& grid, int) {
    const int n = viewModel()->numberOfItems();
    // At least 12 placeholders while photos arrive; beyond that the counts match, which lets
    // scrollViewDidScroll keep both grids at the same offset.
    return &grid == skeletCollectionView.get() ? std::max(n, kSkeletonCells) : n;
}

std::shared_ptr<ui::CollectionViewCell> AlbumVC::cellForItem(ui::CollectionView& grid, const ui::IndexPath& indexPath) {
    auto& model = *viewModel();
    const int i = indexPath.item;
    // The skeleton under the grid keeps a placeholder there: a second tile would double the one on top.
    if (model.isLimitedPermission && i == 0 && model.segmentIndex == 0 && &grid != skeletCollectionView.get())
        return grid.dequeueReusableCell("PhotoPlusCell", indexPath);
    auto dequeued = grid.dequeueReusableCell("PhotoCell", indexPath);
    auto cell = std::dynamic_pointer_cast<PhotoCell>(dequeued);
    if (!cell)
        return dequeued ? dequeued : ui::View::make<ui::CollectionViewCell>();
    // The thumbnail is asked at the cell's size, known from the layout before the cell is placed.
    if (auto attributes = grid.layoutAttributesForItem(indexPath))
        cell->setFrame(attributes->frame);
    if (&grid == skeletCollectionView.get() || model.numberOfItems() == 0) {
        cell->clearImage();
        return cell;
    }
    // With limited access item 0 is the add tile, so item 1 is photo 0. The range checks below
    // turn an item the lists do not cover into a blank cell; k can be -1 and is tested before the
    // cast to an unsigned type.
    const int k = model.isLimitedPermission ? i - 1 : i;
    if (&grid == faceCollectionView.get()) {
        if (k >= 0 && static_cast<std::size_t>(k) < model.resultAssetsToDraw.size())
            cell->configure(model.resultAssetsToDraw[static_cast<std::size_t>(k)]);
        else
            cell->clearImage();
    } else if (&grid == photosCollectionView.get()) {
        if (model.fetchResults && k >= 0 && static_cast<std::size_t>(k) < model.fetchResults->count())
            cell->configure((*model.fetchResults)[static_cast<std::size_t>(k)]);
        else
            cell->clearImage();
    }
    return cell;
}

// Lets the header collapse from 12 items up. A shorter grid has little to scroll, so its header
// keeps the height it has.
void AlbumVC::scrollViewWillBeginDragging(ui::ScrollView&) { photosDragging = viewModel()->numberOfItems() > 11; }

void AlbumVC::scrollViewDidScroll(ui::ScrollView& scrollView) {
    // The skeleton's own callbacks stop here; setting its offset below would otherwise bring the
    // call back round.
    if (&scrollView != photosCollectionView.get() && &scrollView != faceCollectionView.get())
        return;
    const double y = scrollView.contentOffset().y;
    skeletCollectionView->setContentOffset({skeletCollectionView->contentOffset().x, y});
    if (!photosDragging)
        return;
    double h = buttonsHeight;
    // Pulling above the top grows the header and scrolling into the photos shrinks it, 10 points
    // per callback. Going down from 50, max gives 45 instead of 40. The button arrangement changes
    // on the next callback after the limit is reached, when there is no more height to change.
    if (y < 0) {
        if (h >= topButtonFirstHeight) {
            layoutHeaderButtons(true);
            h = topButtonFirstHeight;
        } else {
            h = std::min(topButtonFirstHeight, h + kHeaderStep);
        }
    } else if (y > 0) {
        if (h <= kCollapsedHeader) {
            layoutHeaderButtons(false);
            h = kCollapsedHeader;
        } else {
            h = std::max(kCollapsedHeader, h - kHeaderStep);
        }
    }
    if (h != buttonsHeight) {
        buttonsHeight = h;
        view()->setNeedsLayout();
    }
}

// ---------------------------------------------------------------- access

void AlbumVC::checkPhotoAuthorization(photos::AuthorizationStatus status, bool request,
                                      std::function<void(bool)> completion) {
    using photos::AuthorizationStatus;
    auto& model = *viewModel();
    // Set before the status is examined, because the add tile and the index shift in the grids
    // depend on it.
    model.isLimitedPermission = status == AuthorizationStatus::limited;
    auto weak = weakSelf();
    switch (status) {
    case AuthorizationStatus::restricted:
    case AuthorizationStatus::denied:
        // From here on the allow button leads to the settings page, since a refusal is not asked
        // about again on this screen.
        openSettingsForAllowAccess = true;
        showPermissionView(true);
        permissionMessageText->setText(ui::localized(
            "Change your settings to allow storage permissions to reach and choose your photos quickly."));
        dispatch::DispatchQueue::main().async([weak] {
            if (auto screen = weak.lock())
                screen->showSettingsMode();
        });
        if (completion)
            completion(false);
        return;
    case AuthorizationStatus::notDetermined:
        openSettingsForAllowAccess = false;
        showPermissionView(true);
        // Shows the panel and waits for the user; the completion is not called in this case.
        if (!request)
            return;
        log(EventName::photoAccessView);
        photos::PhotoLibrary::shared().requestAuthorization(
            photos::AccessLevel::readWrite, [weak, completion](AuthorizationStatus answer) {
                if (auto screen = weak.lock())
                    screen->photoAuthorizationAnswered(answer, completion);
            });
        return;
    case AuthorizationStatus::authorized:
    case AuthorizationStatus::limited:
        dispatch::DispatchQueue::main().async([weak, status] {
            if (auto screen = weak.lock())
                screen->showAccessLevel(status);
        });
        // A set token means already registered. startObservingLibrary makes the same check, so
        // whichever runs first registers and photoLibraryDidChange is not called twice per change.
        if (!libraryObserver_) {
            libraryObserver_ = photos::PhotoLibrary::shared().registerChangeObserver([weak](const photos::Change& change) {
                if (auto screen = weak.lock())
                    screen->photoLibraryDidChange(change);
            });
        }
        model.authStatus = status;
        openSettingsForAllowAccess = true;
        albumRefreshed = true;
        showPermissionView(false);
        if (completion)
            completion(true);
        return;
    }
}

void AlbumVC::photoAuthorizationAnswered(photos::AuthorizationStatus status, std::function<void(bool)> completion) {
    using photos::AuthorizationStatus;
    const char* result = status == AuthorizationStatus::denied       ? "no"
                         : status == AuthorizationStatus::authorized ? "all"
                         : status == AuthorizationStatus::limited    ? "limit"
                                                                     : nullptr;
    // Restricted and undecided answers have no word and are not logged.
    if (result)
        log(EventName::photoAccessAnswer, Parameters{{"result", result}});
    auto weak = weakSelf();
    // Back on the main queue, the answer goes through the same switch as a status known from the
    // start. With request false an undecided answer cannot prompt again.
    dispatch::DispatchQueue::main().async([weak, status, completion] {
        if (auto screen = weak.lock())
            screen->checkPhotoAuthorization(status, false, completion);
    });
}

// Entry point for both an appearance and the allow button. A granted status continues through
// afterAuthorization to startObservingLibrary and the first load; other statuses leave the
// permission panel in charge.
void AlbumVC::authorizeLibrary(bool request) {
    auto weak = weakSelf();
    checkPhotoAuthorization(photos::PhotoLibrary::shared().authorizationStatus(photos::AccessLevel::readWrite), request,
                            [weak](bool granted) {
                                if (auto screen = weak.lock())
                                    screen->afterAuthorization(granted, [weak] {
                                        if (auto s = weak.lock())
                                            s->startObservingLibrary();
                                    });
                            });
}

void AlbumVC::afterAuthorization(bool granted, std::function<void()> then) {
    if (!granted)
        return;
    // The delay gives the queued panel and strip changes time to run before loading begins.
    dispatch::DispatchQueue::main().asyncAfter(0.3, std::move(then));
}

void AlbumVC::startObservingLibrary() {
    if (!libraryObserver_) {
        auto weak = weakSelf();
        libraryObserver_ = photos::PhotoLibrary::shared().registerChangeObserver([weak](const photos::Change& change) {
            if (auto screen = weak.lock())
                screen->photoLibraryDidChange(change);
        });
    }
    viewModel()->startLoading();
}

void AlbumVC::showPermissionView(bool show) {
    auto weak = weakSelf();
    // The panel and the action container with grids and tabs swap places, so one of them is hidden
    // at a time. Hiding the panel also drops the animation, which addFolderAnimation builds afresh
    // next time.
    dispatch::DispatchQueue::main().async([weak, show] {
        auto screen = weak.lock();
        if (!screen)
            return;
        screen->permissionContainerView->setHidden(!show);
        screen->permissionAlertView->setHidden(!show);
        screen->actionContainer->setHidden(show);
        if (show)
            screen->addFolderAnimation();
        else if (screen->animationView) {
            screen->animationView->removeFromSuperview();
            screen->animationView.reset();
        }
    });
}

void AlbumVC::addFolderAnimation() {
    // The panel can be shown again while it is already up, and a second animation must not be
    // stacked on the first.
    if (animationView)
        return;
    auto animation = media::LottieAnimation::named("folder");
    animationView = ui::View::make<media::LottieAnimationView>(animation);
    animationView->setAccessibilityIdentifier("albumFolderAnimation");
    animationView->setFrame(folderView->bounds());
    animationView->setContentMode(media::LottieContentMode::scaleAspectFit);
    animationView->setLoopMode(media::LottieLoopMode::loop);
    folderView->addSubview(animationView);
    animationView->play();
}

void AlbumVC::showSettingsMode() {
    allowBtn->setTitle(ui::localized("Change Settings"));
    permContinueBtnWidth = allowBtn->intrinsicContentSize().width + 40;
    viewModel()->albumListHidden = false;
    settingsView->setHidden(false);
    view()->setNeedsLayout();
}

void AlbumVC::showAccessLevel(photos::AuthorizationStatus status) {
    const bool limited = status == photos::AuthorizationStatus::limited;
    // Limited access shows the settings strip instead of the tabs; full access does the reverse.
    viewModel()->albumListHidden = !limited;
    settingsView->setHidden(!limited);
    view()->setNeedsLayout();
}

void AlbumVC::allowTapped() {
    log(EventName::photosAllowClick);
    // checkPhotoAuthorization decides this flag: false while the user can still be asked, true
    // once an answer exists.
    if (openSettingsForAllowAccess) {
        openSettings();
        return;
    }
    authorizeLibrary(true);
}

void AlbumVC::openSettings() {
    if (openApplicationSettings())
        log(EventName::photosSettingsClick);
}

void AlbumVC::changeSettingsTapped() {
    auto weak = weakSelf();
    dispatch::DispatchQueue::main().async([weak] {
        if (auto screen = weak.lock()) {
            screen->openSettings();
            log(EventName::photosChangeSetClick);
        }
    });
}

void AlbumVC::cameraTapped() {
    auto weak = weakSelf();
    // The answer passed in is ignored and the status read again, so a refusal leads to the alert
    // and a permission to the camera. When the status is already decided, the completion runs
    // before this call returns and thus before the click is logged.
    checkCameraAuthorization(media::CaptureDevice::authorizationStatus(), true, EventName::camAccessView,
                             EventName::camAccessAnswer, [weak](bool) {
        if (auto screen = weak.lock())
            screen->cameraAuthorizationAnswered();
    });
    log(EventName::photosCameraClick);
}

void AlbumVC::cameraAuthorizationAnswered() {
    switch (media::CaptureDevice::authorizationStatus()) {
    case ui::AuthorizationStatus::authorized:
    case ui::AuthorizationStatus::notDetermined: openCamera(); break;
    case ui::AuthorizationStatus::restricted:
    case ui::AuthorizationStatus::denied: showCameraDeniedAlert(); break;
    }
}

void AlbumVC::openCamera() {
    auto picker = std::make_shared<photos::ImagePickerController>();
    // This screen receives the captured photo in pickerDidFinish, as it does for the library
    // picker, and tells the two apart by source type.
    picker->delegate = std::static_pointer_cast<photos::ImagePickerControllerDelegate>(
        std::static_pointer_cast<AlbumVC>(sharedController()));
    picker->allowsEditing = false;
    picker->mediaTypes = {"public.image"};
    picker->sourceType = photos::ImagePickerSourceType::camera;
    picker->cameraDevice = photos::ImagePickerCameraDevice::front;
    picker->cameraFlashMode = photos::ImagePickerCameraFlashMode::automatic;
    picker->cameraCaptureMode = photos::ImagePickerCameraCaptureMode::photo;
    picker->showsCameraControls = true;
    ui::present(sharedController(), picker, true);
}

void AlbumVC::showCameraDeniedAlert() { presentCameraDeniedAlert(sharedController()); }

void AlbumVC::albumTapped() { openPhotoPicker(); }

void AlbumVC::openPhotoPicker() {
    presentLibraryPicker(sharedController(), std::static_pointer_cast<photos::ImagePickerControllerDelegate>(
                                                 std::static_pointer_cast<AlbumVC>(sharedController())));
    log(EventName::photosAlbumClick);
}

// ---------------------------------------------------------------- detection progress

void AlbumVC::handleDetectionState(AlbumVM::DetectionState state) {
    auto& model = *viewModel();
    auto weak = weakSelf();
    // start and resume drive the filter: start asks for a batch, and resume either draws the
    // photos found since or asks for the next batch. isWaitingForAssets marks a batch under way
    // and is set before detectNextBatch, so that a second request is not started beside it.
    switch (state) {
    case AlbumVM::DetectionState::initial:
        dispatch::DispatchQueue::main().async([weak] {
            if (auto screen = weak.lock()) {
                // The state can come more than once; a spinner that exists is kept.
                if (!screen->indicator)
                    screen->makeRecommendedIndicator();
                screen->makeLimitedIndicator();
            }
        });
        return;
    case AlbumVM::DetectionState::start:
        // The filter fills the Recommended grid, so that tab is brought forward first.
        selectTab(0);
        if (!model.detectionFetchResults) {
            // A library without images: nothing to wait for, and the empty view is decided now.
            model.isWaitingForAssets = false;
            firstPhotosDrawn();
            return;
        }
        model.isWaitingForAssets = true;
        model.detectNextBatch(model.counterLimit);
        return;
    case AlbumVM::DetectionState::resume: {
        const auto drawn = model.resultAssetsToDraw.size();
        const auto found = model.resultAssets.size();
        // Fewer found than drawn: the two lists are out of step, as after a reset, and there is
        // nothing to append.
        if (found < drawn)
            return;
        // Nothing new to draw. The next batch is asked for right away, so the search goes on
        // without the user having to scroll.
        if (found == drawn) {
            if (!model.isWaitingForAssets) {
                model.isWaitingForAssets = true;
                model.detectNextBatch(model.counterLimit);
            }
            return;
        }
        // Limited access redraws the whole list instead of inserting: the add tile shifts items by
        // one against the list positions drawFoundPhotos uses as paths.
        if (model.isLimitedPermission) {
            dispatch::DispatchQueue::main().async([weak] {
                if (auto screen = weak.lock())
                    screen->startIndicator(screen->limitedIndicator);
            });
            dispatch::DispatchQueue::main().asyncAfter(0.1, [weak] {
                if (auto screen = weak.lock())
                    screen->showLimitedPhotos();
            });
            return;
        }
        // Both lengths are captured here so that drawFoundPhotos can tell whether the lists still
        // match when it runs. On another tab nothing is drawn now; the finds stay in resultAssets,
        // where a later resume can pick them up.
        if (model.segmentIndex == 0)
            model.newFacesQueue.async([weak, found, drawn] {
                dispatch::DispatchQueue::main().async([weak, found, drawn] {
                    if (auto screen = weak.lock())
                        screen->drawFoundPhotos(found, drawn);
                });
            });
        return;
    }
    case AlbumVM::DetectionState::finished: {
        // The end of the library with nothing drawn decides the empty view too.
        const bool reachedEnd = model.detectionFetchResults &&
                                model.detectingFetchIndex >= model.detectionFetchResults->count() &&
                                !model.isWaitingForAssets;
        // The end is judged from the state at this moment, while the spinner stops a second later,
        // so a quick search still shows it for a while. resultAssets is read after the wait, as
        // photos may have come in by then.
        dispatch::DispatchQueue::global().asyncAfter(1.0, [weak, reachedEnd] {
            dispatch::DispatchQueue::main().async([weak, reachedEnd] {
                auto screen = weak.lock();
                if (!screen)
                    return;
                screen->stopRecommendedIndicator();
                if (reachedEnd && !screen->detectionFirstNoPhotosChecked &&
                    screen->viewModel()->resultAssets.empty())
                    screen->firstPhotosDrawn();
            });
        });
        return;
    }
    case AlbumVM::DetectionState::photosChanged:
        dispatch::DispatchQueue::main().async([weak] {
            if (auto screen = weak.lock())
                screen->reloadCurrentGrid();
        });
        return;
    }
}

void AlbumVC::drawFoundPhotos(std::size_t found, std::size_t drawn) {
    auto& model = *viewModel();
    // The lists may have been reset, or these photos drawn, since this step was queued.
    if (model.resultAssets.size() < found || model.resultAssetsToDraw.size() != drawn || drawn > found)
        return;
    const auto before = model.resultAssetsToDraw.size();
    // With 12 drawn and 18 found, positions 12 to 17 are appended and the same numbers become the
    // item paths. Paths equal list positions because limited mode, with its tile at 0, is drawn by
    // showLimitedPhotos instead.
    model.resultAssetsToDraw.insert(model.resultAssetsToDraw.end(),
                                    model.resultAssets.begin() + static_cast<std::ptrdiff_t>(drawn),
                                    model.resultAssets.begin() + static_cast<std::ptrdiff_t>(found));
    std::vector<ui::IndexPath> items;
    for (auto i = before; i < model.resultAssetsToDraw.size(); ++i)
        items.push_back(ui::IndexPath::forItem(static_cast<int>(i), 0));
    auto weak = weakSelf();
    faceCollectionView->performBatchUpdates(
        [this, before, items] {
            // The first photos reload the section; later ones are inserted, so the cells already
            // shown stay put.
            if (before != 0)
                faceCollectionView->insertItems(items);
            else
                faceCollectionView->reloadSections({0});
        },
        [weak](bool) {
            if (auto screen = weak.lock())
                screen->firstPhotosDrawn();
        });
    skeletCollectionView->reloadData();
}

// Ends the first search: it runs after a drawing, and also when there was nothing to draw. The
// first call decides whether the empty text shows; later calls can just hide it.
void AlbumVC::firstPhotosDrawn() {
    if (indicator)
        stopRecommendedIndicator();
    if (detectionFirstNoPhotosChecked) {
        // Faces found after the empty text was shown take its place.
        if (viewModel()->segmentIndex == 0 && viewModel()->numberOfItems() > 0)
            noPhotosView->setHidden(true);
        return;
    }
    detectionFirstNoPhotosChecked = true;
    // An index of -1 counts as Recommended, whose grid is the one on screen before a tab is
    // chosen.
    if (viewModel()->segmentIndex == 0 || viewModel()->segmentIndex == -1) {
        noPhotosView->setHidden(viewModel()->numberOfItems() > 0);
        setEmptyText();
    }
}

void AlbumVC::showLimitedPhotos() {
    auto& model = *viewModel();
    // Takes the full list in one go, so running twice gives the same result and no positions have
    // to match.
    model.resultAssetsToDraw = model.resultAssets;
    faceCollectionView->reloadData();
    skeletCollectionView->reloadData();
    if (detectionFirstNoPhotosChecked && model.segmentIndex == 0 && model.numberOfItems() > 0)
        noPhotosView->setHidden(true);
    if (limitedIndicator)
        limitedIndicator->stopAnimating();
}

void AlbumVC::willDisplayCell(ui::CollectionView& grid, ui::CollectionViewCell&, const ui::IndexPath& indexPath) {
    if (&grid != faceCollectionView.get())
        return;
    const auto& model = *viewModel();
    // The add tile counts as an item: 5 photos in limited mode make 6 items, and the last path is
    // 5. Showing the last cell is the signal to search further.
    const auto count = model.resultAssetsToDraw.size() + (model.isLimitedPermission ? 1 : 0);
    if (static_cast<std::size_t>(indexPath.item) + 1 != count)
        return;
    auto weak = weakSelf();
    // Waits until the display callback has returned, since the request can end up changing the
    // grid that is calling.
    dispatch::DispatchQueue::main().async([weak] {
        if (auto screen = weak.lock())
            screen->requestMoreRecommended();
    });
}

void AlbumVC::requestMoreRecommended() {
    auto& model = *viewModel();
    // A batch already under way is not doubled, but the spinner starts in either case to show that
    // more may be coming.
    if (!model.isWaitingForAssets) {
        model.isWaitingForAssets = true;
        model.detectNextBatch(model.counterLimit);
    }
    startIndicator(indicator);
}

void AlbumVC::makeRecommendedIndicator() {
    indicator = ui::View::make<ui::ActivityIndicatorView>();
    indicator->setAccessibilityIdentifier("albumRecommendedSpinner");
    indicator->setFrame({{0, 0}, {10, 10}});
    indicator->setAlpha(0.5);
    indicator->setColor(spinnerColor());
    indicator->setHidesWhenStopped(true);
    recommendedBtn->addSubview(indicator);
    indicator->setCenter({recommendedBtn->bounds().size.width - 16, recommendedBtn->bounds().size.height / 2});
}

void AlbumVC::makeLimitedIndicator() {
    if (limitedIndicator || !viewModel()->isLimitedPermission)
        return;
    limitedIndicator = ui::View::make<ui::ActivityIndicatorView>();
    limitedIndicator->setAccessibilityIdentifier("albumLimitedSpinner");
    limitedIndicator->setFrame({{0, 0}, {24, 24}});
    limitedIndicator->setAlpha(0.5);
    limitedIndicator->setColor(spinnerColor());
    limitedIndicator->setHidesWhenStopped(true);
    faceCollectionView->addSubview(limitedIndicator);
}

void AlbumVC::startIndicator(const std::shared_ptr<ui::ActivityIndicatorView>& spinner) {
    if (!spinner || spinner->isAnimating())
        return;
    spinner->setHidden(false);
    spinner->startAnimating();
}

void AlbumVC::stopRecommendedIndicator() {
    if (!indicator || !indicator->isAnimating())
        return;
    indicator->setHidden(true);
    indicator->stopAnimating();
}

void AlbumVC::photoLibraryDidChange(const photos::Change& change) {
    auto& model = *viewModel();
    if (!model.fetchResults) {
        // Recommended over a library that had no image (a limited selection left empty):
        // the first images chosen start the filter.
        if (model.segmentIndex != 0 || model.albums.count(0))
            return;
        model.storeAlbums(QuorUtils::PhotoGalleryHelper::fetchNonEmptyAlbums(
            photos::AssetCollectionType::smartAlbum, {photos::AssetCollectionSubtype::smartAlbumUserLibrary,
                                                      photos::AssetCollectionSubtype::smartAlbumSelfPortraits,
                                                      photos::AssetCollectionSubtype::smartAlbumFavorites}));
        auto library = model.albums.find(0);
        if (library == model.albums.end())
            return;
        restartRecommended(QuorUtils::PhotoGalleryHelper::fetchImages(library->second, 0));
        return;
    }
    auto details = change.changeDetails(*model.fetchResults);
    if (!details)
        return;
    // The result is compared by size: an edit to a photo, or one added while another is removed,
    // does not restart anything.
    if (details->fetchResultAfterChanges.count() == details->fetchResultBeforeChanges.count())
        return;
    model.storeAlbums(QuorUtils::PhotoGalleryHelper::fetchNonEmptyAlbums(
        photos::AssetCollectionType::smartAlbum,
        {photos::AssetCollectionSubtype::smartAlbumUserLibrary, photos::AssetCollectionSubtype::smartAlbumSelfPortraits,
         photos::AssetCollectionSubtype::smartAlbumFavorites}));
    if (model.segmentIndex != 0) {
        // The album is looked up again after storeAlbums, as the change may have emptied it; the
        // selection is then cleared.
        auto album = model.albums.find(model.segmentIndex);
        model.selectedAlbum = album == model.albums.end() ? std::nullopt : std::optional(album->second);
        model.fetchSelectedAlbum();
        return;
    }
    auto weak = weakSelf();
    // Restarting changes the grid, so it goes to the main queue with its own copy of the new
    // result.
    dispatch::DispatchQueue::main().async([weak, after = details->fetchResultAfterChanges] {
        if (auto screen = weak.lock())
            screen->restartRecommended(after);
    });
}

void AlbumVC::restartRecommended(photos::FetchResult<photos::Asset> after) {
    auto& model = *viewModel();
    // The drawn list is emptied and the grid reloaded before the model gets the new result, so the
    // grid does not ask for photos by old positions.
    model.resultAssetsToDraw.clear();
    faceCollectionView->reloadData();
    auto weak = weakSelf();
    // The empty update is used for its completion, which continues once the grid has dealt with
    // the reload. The state is set last, as the start case begins a batch and needs the model
    // restarted by then.
    faceCollectionView->performBatchUpdates([] {}, [weak, after](bool) {
        auto screen = weak.lock();
        if (!screen)
            return;
        auto& vm = *screen->viewModel();
        vm.fetchResults = after;
        vm.restartDetection(after);
        vm.detectionState = AlbumVM::DetectionState::start;
    });
}

void AlbumVC::saveFaceCache() { viewModel()->saveFaceCache(); }

// ---------------------------------------------------------------- pick and hand-over

void AlbumVC::lockTouchesForPick() {
    view()->setUserInteractionEnabled(false);
    auto weak = weakSelf();
    // Blocks a second pick for one second while the full-size photo is being asked for. The lock
    // ends by the clock, whether or not a photo came, so a failed request cannot leave the screen
    // frozen.
    dispatch::DispatchQueue::main().asyncAfter(kTouchLock, [weak] {
        if (auto screen = weak.lock())
            screen->view()->setUserInteractionEnabled(true);
    });
}

void AlbumVC::didSelectItem(ui::CollectionView& grid, const ui::IndexPath& indexPath) {
    lockTouchesForPick();
    auto& model = *viewModel();
    const int i = indexPath.item;
    if (model.isLimitedPermission && i == 0 && model.segmentIndex == 0) {
        // The tile leads to the system's photo selection instead of the editor; a changed
        // selection reaches this screen as a library change.
        QuorUtils::PhotoGalleryHelper::presentLimitedLibraryPicker(this);
        log(EventName::photosSelectMoreClick);
        return;
    }
    // The photo picked, to say why it cannot be opened when it cannot.
    std::optional<photos::Asset> asset;
    const int k = model.isLimitedPermission ? i - 1 : i;
    // Resolved at the moment of the tap, since the lists may change before the picture arrives.
    if (&grid == faceCollectionView.get() && k >= 0 && static_cast<std::size_t>(k) < model.resultAssetsToDraw.size())
        asset = model.resultAssetsToDraw[static_cast<std::size_t>(k)];
    else if (&grid == photosCollectionView.get() && model.fetchResults && k >= 0 &&
             static_cast<std::size_t>(k) < model.fetchResults->count())
        asset = (*model.fetchResults)[static_cast<std::size_t>(k)];
    auto weak = weakSelf();
    auto picked = [weak, asset](std::optional<gfx::Image> image) {
        auto screen = weak.lock();
        if (!screen)
            return;
        if (!image) {
            if (asset)
                photos::presentUnreadablePhotoAlert(screen->sharedController(), photos::unreadablePhotoReason(*asset));
            return;
        }
        screen->openEditor(image, false, EditorCameFrom::customGallery);
        EventsModule::shared().imgSrc = EventsModule::PhotoSource::customGallery;
        log(EventName::photosPhotoClick);
    };
    if (&grid == faceCollectionView.get()) {
        model.fullSizeImageAtRecommendedIndex(model.isLimitedPermission ? i - 1 : i, picked);
    } else if (&grid == photosCollectionView.get()) {
        model.fullSizeImage(i, picked);
    } else {
        EventsModule::shared().imgSrc = EventsModule::PhotoSource::customGallery;
        log(EventName::photosPhotoClick);
    }
}

void AlbumVC::pickerDidFinish(photos::ImagePickerController& picker, const photos::ImagePickerInfo& info) {
    // Set at the first result and cleared when this screen disappears, so a picker reporting twice
    // opens a single editor.
    if (processOpened)
        return;
    const auto& image = info.editedImage ? info.editedImage : info.originalImage;
    processOpened = true;
    const bool isCamera = info.sourceType == photos::ImagePickerSourceType::camera;
    auto weak = weakSelf();
    // The editor is opened from the dismissal's completion, because pushing while the picker is
    // still on screen would overlap two transitions. The closure holds its own copy of the image.
    ui::dismiss(picker.sharedController(), true, [weak, image, isCamera] {
        if (auto screen = weak.lock())
            screen->openEditor(image, isCamera, EditorCameFrom::nativeGallery);
    });
}

void AlbumVC::pickerDidCancel(photos::ImagePickerController& picker) { ui::dismiss(picker.sharedController(), true); }

void AlbumVC::openEditor(const std::optional<gfx::Image>& image, bool isCamera, EditorCameFrom cameFrom) {
    if (!image)
        return;
    prepareForEditor(photoWork, *image, [weak = weakSelf(), isCamera, cameFrom](std::optional<gfx::Image> upright) {
        auto screen = weak.lock();
        if (screen && upright)
            screen->pushEditor(*upright, isCamera, cameFrom);
    });
}

void AlbumVC::pushEditor(const gfx::Image& upright, bool isCamera, EditorCameFrom cameFrom) {
    auto* navigation = navigationController();
    if (!navigation)
        return;
    EditorMaker editorMaker;
    ReshapeMaker reshapeMaker;
    {
        std::lock_guard lock(gMakersMutex);
        editorMaker = gEditorMaker;
        reshapeMaker = gReshapeMaker;
    }
    std::shared_ptr<ui::ViewController> next;
    // The same album serves two flows: face tune gets just the picture, while the editor also
    // learns where it came from.
    if (forReshape) {
        if (reshapeMaker)
            next = reshapeMaker(upright);
    } else if (editorMaker) {
        next = editorMaker(upright, cameFrom, isCamera);
        // Marked after the screen exists, so a failed hand-over does not label the source.
        if (next && DeeplinkRouter::shared().isDeeplinkActive)
            EventsModule::shared().imgFrom = "deeplink";
    }
    // Reached when no maker was registered or the maker gave nothing; the user stays on the album.
    if (!next) {
        std::fprintf(stderr, "Pictora: no %s screen to hand the picked photo to\n",
                     forReshape ? "face tune" : "editor");
        return;
    }
    navigation->pushViewController(next, false);
}

void AlbumVC::backTapped() {
    // The deeplink is ended even when there is no navigation stack to pop.
    DeeplinkRouter::shared().exitDeeplink(DeeplinkExitReason::photosBack);
    if (auto* navigation = navigationController())
        navigation->popViewController(true);
}

void AlbumVC::showDeeplinkSnackIfNeeded() {
    // Starts hidden at each appearance and comes back through show, once the link's details call
    // for it.
    deeplinkSnackView->setHidden(true);
    auto& router = DeeplinkRouter::shared();
    if (!router.isDeeplinkActive || !router.sourceUrlString)
        return;
    const auto& link = *router.sourceUrlString;
    if (queryItemValue(link, "maleFilterId") && queryItemValue(link, "femaleFilterId"))
        return;
    auto weak = weakSelf();
    auto show = [weak] {
        if (auto screen = weak.lock())
            screen->deeplinkSnackView->setHidden(false);
    };
    // A link with a single-gender filter is configured at once; others wait for the router's
    // signal, and the sink checks again that the snack has not been confirmed meanwhile.
    if (router.hasSingleGenderFilter() && !isDeeplinkSnackViewShown) {
        deeplinkSnackView->configure(show);
        return;
    }
    disposeBag.push_back(router.didSnackViewParamtersDone.receiveOn(dispatch::DispatchQueue::main())
                             .sink([weak, show](const bool& done) {
                                 auto screen = weak.lock();
                                 if (screen && done && !screen->isDeeplinkSnackViewShown)
                                     screen->deeplinkSnackView->configure(show);
                             }));
}

void AlbumVC::okButtonInDeeplinkSnackViewTapped() {
    // Remembered by this screen because showDeeplinkSnackIfNeeded runs at each appearance and
    // would otherwise bring the confirmed snack back.
    isDeeplinkSnackViewShown = true;
    deeplinkSnackView->setHidden(true);
}

} // namespace Pictora
