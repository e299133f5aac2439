/*
 * Runs a two-row strip of photos over a skeleton strip, together with the access request that
 * comes before it and the hand-over to the editor after it. Once access is granted, all images are
 * fetched and the view model runs detection on them. Each completed detection state moves new
 * finds from resultAssets to resultAssetsToDraw, the list the cells are built from. Displaying the
 * last cell asks for the next batch. Picks from the strip, the camera and the system picker meet
 * in handOver. Callbacks hold the screen weakly, and view work they start is queued on the main
 * queue.
 */
#include "Pictora/Album/FeedAlbumVC.hpp"

#include "Pictora/Album/AlbumHelper.hpp"
#include "Pictora/Album/AlbumVC.hpp"
#include "Pictora/Album/PhotoCell.hpp"
#include "Pictora/Home/DeviceModel.hpp"
#include "Pictora/Shell/EventsModule.hpp"
#include "Pictora/Shell/GlobalKeeper.hpp"
#include "Pictora/Shell/ScreenCoordinator.hpp"
#include "Pictora/Shell/ThemeChanger.hpp"
#include "Pictora/Utilities/Images/ImageHelpers.hpp"
#include "Pictora/Views/ViewExtensions.hpp"
#include "QuorAnalytics/Gateway/AnalyticsManager.hpp"
#include "QuorUtils/Media/PhotoGalleryHelper.hpp"
#include "QuorUtils/UI/ViewHelpers.hpp"
#include "dispatch/DispatchQueue.hpp"
#include "media/Capture.hpp"
#include "ui/Layer.hpp"
#include "ui/NavigationController.hpp"
#include "ui/Presentation.hpp"
#include "ui/Resources.hpp"
#include "ui/Screen.hpp"

#include <cstdio>

namespace Pictora {

namespace {

// Serves both as the cap on the strip's height and as the height of one column, so the two stay in
// step. Two photos share it, 124 points each.
constexpr double kStripHeight = 248;
// Twelve cells make six columns of two, twice the three columns that fit the strip's width.
constexpr int kSkeletonCells = 12;

// Events logged in this file go through here, so they share the same last two arguments.
void log(EventName event, std::optional<Parameters> params = std::nullopt) {
    EventsModule::shared().log(event, params, 0, true);
}

// Carries no content, so cellForItem can return it straight after dequeuing, without a configure
// step.
class SkeletonCell : public BaseCollectionCell {
public:
    using BaseCollectionCell::BaseCollectionCell;
    void setupViews() override { contentView()->setBackgroundColor(palette(ThemePalette::Surface)); }
};

} // namespace

// ---------------------------------------------------------------- cell

PhotoLibCollectionCell::~PhotoLibCollectionCell() {
    // The picture callback holds the cell weakly and would do nothing by now. Cancelling spares
    // the work of loading a picture that has no cell.
    if (imageRequestID)
        photos::ImageManager::defaultManager().cancelImageRequest(*imageRequestID);
}

void PhotoLibCollectionCell::setupViews() {
    photoImageView = ui::View::make<ui::ImageView>();
    photoImageView->setContentMode(ui::ContentMode::scaleAspectFill);
    // Aspect fill scales the picture until it covers the cell, so the longer side runs past the
    // edge and has to be clipped.
    photoImageView->setClipsToBounds(true);
    // This colour is what the cell shows until its picture arrives.
    contentView()->setBackgroundColor(palette(ThemePalette::Surface));
    QuorUtils::addSubview(*contentView(), photoImageView, QuorUtils::LayoutEdgeInsets::zero());
}

void PhotoLibCollectionCell::configure(const photos::Asset& asset) {
    if (imageRequestID)
        photos::ImageManager::defaultManager().cancelImageRequest(*imageRequestID);
    // Marks this call's picture. If the cell is set up for one photo as generation 1 and then for
    // another as generation 2, a late callback for the first still carries 1, fails the comparison
    // and is dropped.
    const auto generation = ++generation_;
    // The request is made in pixels while the frame is in points. A cell of 129 by 124 points at
    // scale 3 asks for 387 by 372 pixels. The frame must therefore be set before configure is
    // called.
    const double scale = ui::Screen::main().scale();
    std::weak_ptr<PhotoLibCollectionCell> weak =
        std::static_pointer_cast<PhotoLibCollectionCell>(shared_from_this());
    imageRequestID = requestImage(asset, false, false, photos::ImageRequestResizeMode::exact,
                                  photos::ImageRequestDeliveryMode::highQualityFormat, photos::ContentMode::aspectFill,
                                  true, {frame().size.width * scale, frame().size.height * scale},
                                  [weak, generation](gfx::Image picture) {
                                      auto self = weak.lock();
                                      if (self && self->generation_ == generation && self->photoImageView)
                                          self->photoImageView->setImage(ui::Image(picture));
                                  });
}

void PhotoLibCollectionCell::prepareForReuse() {
    BaseCollectionCell::prepareForReuse();
    // Cancelling may come too late for a picture already on its way, so the generation is raised
    // as well. The old picture is cleared so that it can't show under the next photo.
    if (imageRequestID)
        photos::ImageManager::defaultManager().cancelImageRequest(*imageRequestID);
    imageRequestID.reset();
    ++generation_;
    if (photoImageView)
        photoImageView->setImage(ui::Image());
}

// ---------------------------------------------------------------- screen

FeedAlbumVC::FeedAlbumVC() : isSmall(isCompactDeviceModel()) {}

FeedAlbumVC::~FeedAlbumVC() {
    // Zero means that no observer was registered, which is the case when access was never granted
    // to this screen.
    if (libraryObserver_)
        photos::PhotoLibrary::shared().unregisterChangeObserver(libraryObserver_);
}

// Queued blocks and stored callbacks take this pointer, so they neither keep the screen alive nor
// touch it once it is gone.
std::weak_ptr<FeedAlbumVC> FeedAlbumVC::weakSelf() { return std::static_pointer_cast<FeedAlbumVC>(sharedController()); }

void FeedAlbumVC::loadView() {
    ui::ViewController::loadView();
    view()->setAccessibilityIdentifier("feedAlbumScreen");
    auto makeStrip = [&](const char* identifier) {
        auto strip = ui::View::make<ui::CollectionView>(gfx::Rect{}, std::make_shared<ui::CollectionViewFlowLayout>());
        strip->setAccessibilityIdentifier(identifier);
        strip->setClipsToBounds(true);
        view()->addSubview(strip);
        return strip;
    };
    // Order matters: the skeleton strip is added first and lies below, the photo strip covers it,
    // and the permission view comes on top.
    skeletCollectionView = makeStrip("feedSkeletonStrip");
    photoLibCollectionView = makeStrip("feedPhotoStrip");
    // Without a background, the skeleton cells show through wherever no photo cell has been drawn
    // yet.
    photoLibCollectionView->setBackgroundColor(std::nullopt);
    permissionContainerView = ui::View::make<ui::View>();
    permissionAlertView = ui::View::make<ui::View>();
    permissionMessageText = ui::View::make<ui::Label>();
    permissionMessageText->setNumberOfLines(0);
    permissionMessageText->setTextAlignment(gfx::TextAlignment::center);
    permissionMessageText->setText(ui::localized("Allow access to your photos to pick one to edit."));
    allowBtn = ui::View::make<BaseButton>();
    allowBtn->setAccessibilityIdentifier("feedAllowButton");
    allowBtn->setTitle(ui::localized("Continue"));
    allowBtn->setTitleColor(palette(ThemePalette::AppPrimary));
    // Half of the 40-point height set in viewDidLayoutSubviews, which gives the button fully round
    // ends.
    allowBtn->layer()->setCornerRadius(20);
    permissionAlertView->addSubview(permissionMessageText);
    permissionAlertView->addSubview(allowBtn);
    permissionContainerView->addSubview(permissionAlertView);
    // Stays hidden until an access check finds that access is missing, so it doesn't flash up for
    // a user who has already granted it.
    permissionContainerView->setHidden(true);
    view()->addSubview(permissionContainerView);
}

std::shared_ptr<ui::CollectionViewLayout> FeedAlbumVC::makeStripLayout() {
    // Both strips get their layout from the photo strip's width, so its frame has to be set first.
    const double width = photoLibCollectionView->bounds().size.width;
    ui::CollectionLayoutItem item{{ui::CollectionLayoutDimension::fractionalWidth(1),
                                   ui::CollectionLayoutDimension::fractionalHeight(0.5)},
                                  {1, 1, 1, 1}};
    // For a strip 390 points wide, the insets leave 388 and each column is about 129.3 wide. The
    // max keeps the width from going negative before the first layout, when the bounds may still
    // be zero.
    const gfx::EdgeInsets insets{1, 1, 1, 1};
    // Columns of two photos side by side, three of them with the section's insets
    // filling the strip's width (a third of the whole ran the third past the edge).
    auto column = ui::CollectionLayoutGroup::vertical(
        {ui::CollectionLayoutDimension::absolute(std::max(0.0, width - insets.left - insets.right) / 3),
         ui::CollectionLayoutDimension::absolute(kStripHeight)},
        {item});
    column.count = 2;
    ui::CollectionLayoutSection section{column};
    section.contentInsets = insets;
    // The columns scroll sideways without snapping to column edges.
    section.orthogonalScrollingBehavior = ui::OrthogonalScrollingBehavior::continuous;
    return std::make_shared<ui::CollectionViewCompositionalLayout>(section);
}

void FeedAlbumVC::viewDidLoad() {
    BaseVC::viewDidLoad();
    auto self = std::static_pointer_cast<FeedAlbumVC>(sharedController());
    photoLibCollectionView->registerCell<PhotoLibCollectionCell>("PhotoLibCollectionCell");
    photoLibCollectionView->registerCell<PhotoPlusCell>("PhotoPlusCell");
    photoLibCollectionView->setDataSource(std::static_pointer_cast<ui::CollectionViewDataSource>(self));
    photoLibCollectionView->setDelegate(std::static_pointer_cast<ui::CollectionViewDelegate>(self));
    // No delegate is set on the skeleton strip below, so taps and display callbacks are wired up
    // for the photo strip alone.
    photoLibCollectionView->bounces = false;
    skeletCollectionView->registerCell<SkeletonCell>("skeletCell");
    skeletCollectionView->setDataSource(std::static_pointer_cast<ui::CollectionViewDataSource>(self));
    auto weak = weakSelf();
    allowBtn->addTarget(ui::ControlEvent::touchUpInside, [weak] {
        if (auto screen = weak.lock())
            screen->allowTapped();
    });
    // An unset flag counts as on, so the photos are hidden from session recordings unless the flag
    // is explicitly false.
    if (GlobalKeeper::shared().uxCamEnabled.value_or(true))
        QuorAnalytics::occludeFromSessionRecording(photoLibCollectionView.get());
}

void FeedAlbumVC::viewWillAppear(bool animated) {
    BaseVC::viewWillAppear(animated);
    // Set once access is found granted. Until then each appearance checks again, which picks up
    // access granted in the settings in the meantime. The check passes false, so merely appearing
    // doesn't raise the prompt.
    if (albumRefreshed)
        return;
    authorizeLibrary(false);
}

void FeedAlbumVC::viewDidLayoutSubviews() {
    BaseVC::viewDidLayoutSubviews();
    const auto bounds = view()->bounds();
    // The strip is at most 248 points high and shrinks with a lower view: a height of 600 gives
    // 248, a height of 200 gives 200.
    const gfx::Rect strip{{0, 0}, {bounds.size.width, std::min(bounds.size.height, kStripHeight)}};
    // The photo strip comes first because makeStripLayout reads its bounds, also for the skeleton
    // strip's layout.
    for (const auto& s : {photoLibCollectionView, skeletCollectionView}) {
        // Compared before the new frame is set. The column width depends on the strip's width
        // alone, so a pass that leaves the width unchanged keeps the existing layout.
        const bool resized = s->frame().size.width != strip.size.width;
        s->setFrame(strip);
        if (resized)
            s->setCollectionViewLayout(makeStripLayout());
    }
    permissionContainerView->setFrame(bounds);
    permissionAlertView->setFrame(bounds);
    permissionMessageText->setFrame({{16, 40}, {bounds.size.width - 32, 80}});
    allowBtn->setFrame({{(bounds.size.width - 180) / 2, 140}, {180, 40}});
    applyStyle();
    applyColors();
}

void FeedAlbumVC::applyStyle() {
    const double radius = isSmall ? 25 : 28;
    for (const auto& s : {photoLibCollectionView, skeletCollectionView}) {
        s->layer()->setCornerRadius(radius);
        // Rounds the two left corners only, so the strip's right edge stays square.
        s->layer()->setMaskedCorners(ui::layerMinXMinYCorner | ui::layerMinXMaxYCorner);
    }
    allowBtn->layer()->setBorderWidth(1);
    addShadow(*allowBtn, gfx::Color{0, 0, 0, 0.25}, false, {0, 1}, 1, 2);
}

void FeedAlbumVC::applyColors() {
    view()->setBackgroundColor(palette(ThemePalette::Background));
    permissionMessageText->setTextColor(palette(ThemePalette::OnBg));
    allowBtn->layer()->setBorderColor(gfx::DynamicColor(gfx::Color{0, 0, 0, 0}));
}

void FeedAlbumVC::viewWillDisappear(bool animated) {
    BaseVC::viewWillDisappear(animated);
    viewModel()->saveFaceCache();
}

void FeedAlbumVC::viewDidDisappear(bool animated) {
    BaseVC::viewDidDisappear(animated);
    // Reopens pickerDidFinish for the next pick once this screen has given way to another.
    processOpened = false;
}

void FeedAlbumVC::observeLibrary() {
    // Both the access check and afterAuthorization call this, and the stored id turns the second
    // call into a no-op. A second registration would overwrite the id and leave the first observer
    // without a way to be removed.
    if (libraryObserver_)
        return;
    auto weak = weakSelf();
    libraryObserver_ = photos::PhotoLibrary::shared().registerChangeObserver([weak](const photos::Change& change) {
        if (auto screen = weak.lock())
            screen->photoLibraryDidChange(change);
    });
}

void FeedAlbumVC::checkPhotoAuthorization(photos::AuthorizationStatus status, bool request,
                                          std::function<void(bool)> completion) {
    using photos::AuthorizationStatus;
    // Set before anything else because the item count and the mapping from cell to photo both
    // depend on it.
    viewModel()->isLimitedPermission = status == AuthorizationStatus::limited;
    switch (status) {
    case AuthorizationStatus::restricted:
    case AuthorizationStatus::denied:
        // A refusal is already on record, so the button should lead to the settings instead of
        // asking again.
        openSettingsForAllowAccess = true;
        showPermissionView(true);
        if (completion)
            completion(false);
        return;
    case AuthorizationStatus::authorized:
    case AuthorizationStatus::limited:
        observeLibrary();
        openSettingsForAllowAccess = true;
        albumRefreshed = true;
        showPermissionView(false);
        if (completion)
            completion(true);
        return;
    case AuthorizationStatus::notDetermined: {
        // Nothing has been decided yet, so the button can still raise the prompt. Without a
        // request the function ends here and the completion is not run.
        openSettingsForAllowAccess = false;
        showPermissionView(true);
        if (!request)
            return;
        log(EventName::feedAccessView);
        auto weak = weakSelf();
        photos::PhotoLibrary::shared().requestAuthorization(
            photos::AccessLevel::readWrite, [weak, completion](AuthorizationStatus answer) {
                // Restricted and notDetermined give a null result, and no answer event is logged
                // for them.
                const char* result = answer == AuthorizationStatus::denied       ? "no"
                                     : answer == AuthorizationStatus::authorized ? "all"
                                     : answer == AuthorizationStatus::limited    ? "limit"
                                                                                 : nullptr;
                if (result)
                    log(EventName::feedAccessAnswer, Parameters{{"result", result}});
                // The answer goes through this same function again, on the main queue because it
                // changes views. Passing false for the request keeps an undecided answer from
                // raising the prompt in a loop.
                dispatch::DispatchQueue::main().async([weak, answer, completion] {
                    if (auto screen = weak.lock())
                        screen->checkPhotoAuthorization(answer, false, completion);
                });
            });
        return;
    }
    }
}

void FeedAlbumVC::authorizeLibrary(bool request) {
    auto weak = weakSelf();
    // The path is check, completion, afterAuthorization, then fetchAllPhotos. Each step takes the
    // screen weakly, so the chain ends quietly if the screen goes away while the prompt is open.
    checkPhotoAuthorization(photos::PhotoLibrary::shared().authorizationStatus(photos::AccessLevel::readWrite), request,
                            [weak](bool granted) {
                                if (auto screen = weak.lock())
                                    screen->afterAuthorization(granted, [weak] {
                                        if (auto s = weak.lock())
                                            s->fetchAllPhotos();
                                    });
                            });
}

void FeedAlbumVC::afterAuthorization(bool granted, std::function<void()> then) {
    if (!granted)
        return;
    // The observer was registered by the access check already; it is registered once.
    observeLibrary();
    // The follow-up runs on the main queue 0.3 seconds later, not within this call. After a
    // refusal it doesn't run at all.
    dispatch::DispatchQueue::main().asyncAfter(0.3, std::move(then));
}

void FeedAlbumVC::showPermissionView(bool show) {
    auto weak = weakSelf();
    // The change lands on a later turn of the main queue. Queued calls run in order, so the last
    // one decides what is visible.
    dispatch::DispatchQueue::main().async([weak, show] {
        if (auto screen = weak.lock()) {
            screen->photoLibCollectionView->setHidden(show);
            screen->permissionContainerView->setHidden(!show);
            screen->permissionAlertView->setHidden(!show);
        }
    });
}

void FeedAlbumVC::allowTapped() {
    log(EventName::feedAllowClick);
    // The flag comes from the latest access check: true after a recorded decision, false while the
    // question is still open.
    if (openSettingsForAllowAccess) {
        openApplicationSettings();
        return;
    }
    authorizeLibrary(true);
}

void FeedAlbumVC::fetchAllPhotos() {
    photos::FetchOptions options;
    options.sortDescriptors = {{"creationDate", false}};
    viewModel()->fetchResults = photos::PhotoLibrary::shared().fetchAssets(photos::MediaType::image, options);
    viewModel()->restartDetection();
    // The strip draws resultAssetsToDraw, not the fetch result, so fetched photos appear only as
    // detection delivers them. With limited access the plus cell is there at once. As the last
    // item, it also triggers the first request for a batch when it is displayed.
    photoLibCollectionView->reloadData();
}

void FeedAlbumVC::stateChanged(const ViewState& state) {
    auto* feed = dynamic_cast<const FeedAlbumViewState*>(&state);
    if (!feed || feed->kind != FeedAlbumViewState::Kind::faceDetectionCompleted)
        return;
    auto& model = *viewModel();
    const auto drawn = model.resultAssetsToDraw.size();
    const auto found = model.resultAssets.size();
    // Fewer finds than drawn photos means there is no new tail to append.
    if (found < drawn)
        return;
    // The batch brought nothing new, so no new last cell will be displayed to ask for more. The
    // next batch has to be requested from here, unless one is already awaited.
    if (found == drawn) {
        if (!model.isWaitingForAssets) {
            model.isWaitingForAssets = true;
            model.detectNextBatch(model.batchSize());
        }
        return;
    }
    auto weak = weakSelf();
    // The counts are captured now and checked again in drawFoundPhotos, since the lists can change
    // before the block runs.
    dispatch::DispatchQueue::main().async([weak, found, drawn, limited = model.isLimitedPermission] {
        auto screen = weak.lock();
        if (!screen)
            return;
        if (limited)
            screen->showLimitedPhotos();
        else
            screen->drawFoundPhotos(found, drawn);
    });
}

void FeedAlbumVC::drawFoundPhotos(std::size_t found, std::size_t drawn) {
    auto& model = *viewModel();
    // Drops an outdated block. If two blocks were queued with the same drawn count, the first one
    // grows the list and the second no longer matches, so no photo is inserted twice.
    if (model.resultAssets.size() < found || model.resultAssetsToDraw.size() != drawn)
        return;
    // With 8 drawn and 11 found, entries 8 to 10 are appended and index paths 8, 9 and 10
    // inserted. The list has to grow before the batch update, because the collection view expects
    // the new item count to match the insertions.
    model.resultAssetsToDraw.insert(model.resultAssetsToDraw.end(),
                                    model.resultAssets.begin() + static_cast<std::ptrdiff_t>(drawn),
                                    model.resultAssets.begin() + static_cast<std::ptrdiff_t>(found));
    std::vector<ui::IndexPath> items;
    for (auto i = drawn; i < found; ++i)
        items.push_back(ui::IndexPath::forItem(static_cast<int>(i), 0));
    photoLibCollectionView->performBatchUpdates([this, items] { photoLibCollectionView->insertItems(items); });
}

void FeedAlbumVC::showLimitedPhotos() {
    auto& model = *viewModel();
    // Takes over the whole list and reloads. The plus cell shifts each photo by one place, so the
    // index paths built in drawFoundPhotos would not fit here.
    model.resultAssetsToDraw = model.resultAssets;
    photoLibCollectionView->reloadData();
}

int FeedAlbumVC::numberOfItems(ui::CollectionView& strip, int) {
    if (&strip == skeletCollectionView.get())
        return kSkeletonCells;
    const auto& model = *viewModel();
    // Limited access adds one item for the plus cell: 7 drawn photos make 8 items.
    return static_cast<int>(model.resultAssetsToDraw.size()) + (model.isLimitedPermission ? 1 : 0);
}

std::shared_ptr<ui::CollectionViewCell> FeedAlbumVC::cellForItem(ui::CollectionView& strip,
                                                                 const ui::IndexPath& indexPath) {
    if (&strip == skeletCollectionView.get())
        return strip.dequeueReusableCell("skeletCell", indexPath);
    const auto& model = *viewModel();
    const int item = indexPath.item;
    if (model.isLimitedPermission && item == 0)
        return strip.dequeueReusableCell("PhotoPlusCell", indexPath);
    auto cell = std::dynamic_pointer_cast<PhotoLibCollectionCell>(strip.dequeueReusableCell("PhotoLibCollectionCell", indexPath));
    if (!cell)
        return ui::View::make<ui::CollectionViewCell>();
    // The frame is set before configure, which works out the size of the requested picture from
    // it.
    if (auto attributes = strip.layoutAttributesForItem(indexPath))
        cell->setFrame(attributes->frame);
    // Undoes the shift made by the plus cell: with limited access, item 3 shows photo 2. The range
    // check leaves the cell without a picture if the list has become shorter.
    const int k = model.isLimitedPermission ? item - 1 : item;
    if (k >= 0 && static_cast<std::size_t>(k) < model.resultAssetsToDraw.size())
        cell->configure(model.resultAssetsToDraw[static_cast<std::size_t>(k)]);
    return cell;
}

void FeedAlbumVC::willDisplayCell(ui::CollectionView& strip, ui::CollectionViewCell&, const ui::IndexPath& indexPath) {
    // With 9 photos and the plus cell there are 10 items, and item 9 triggers the request. The
    // request is queued so that the model isn't driven from inside the strip's display pass.
    if (&strip != photoLibCollectionView.get() || indexPath.item != numberOfItems(strip, 0) - 1)
        return;
    auto weak = weakSelf();
    dispatch::DispatchQueue::main().async([weak] {
        if (auto screen = weak.lock())
            screen->requestNextBatch();
    });
}

void FeedAlbumVC::requestNextBatch() {
    auto& model = *viewModel();
    // The same flag guards the request in stateChanged, so scrolling and an empty batch can't both
    // start one.
    if (model.isWaitingForAssets)
        return;
    model.isWaitingForAssets = true;
    model.detectNextBatch(model.batchSize());
}

void FeedAlbumVC::didSelectItem(ui::CollectionView& strip, const ui::IndexPath& indexPath) {
    // Taps are ignored for one second, so a quick second tap doesn't open a second editor. The
    // timer lifts the block, so the early returns below need no cleanup.
    view()->setUserInteractionEnabled(false);
    auto weak = weakSelf();
    dispatch::DispatchQueue::main().asyncAfter(1.0, [weak] {
        if (auto screen = weak.lock())
            screen->view()->setUserInteractionEnabled(true);
    });
    if (&strip != photoLibCollectionView.get())
        return;
    strip.deselectItem(indexPath, false);
    auto& model = *viewModel();
    if (model.isLimitedPermission && indexPath.item == 0) {
        QuorUtils::PhotoGalleryHelper::presentLimitedLibraryPicker(this);
        return;
    }
    // The cell may be missing, for example when it is off screen. The pick then goes on without a
    // request id.
    auto cell = std::dynamic_pointer_cast<PhotoLibCollectionCell>(strip.cellForItem(indexPath));
    const int k = model.isLimitedPermission ? indexPath.item - 1 : indexPath.item;
    if (k < 0 || static_cast<std::size_t>(k) >= model.resultAssetsToDraw.size())
        return;
    const auto& asset = model.resultAssetsToDraw[static_cast<std::size_t>(k)];
    // Read at the time of the tap, because the cell may be reused for another photo before the
    // large picture arrives.
    std::optional<photos::ImageRequestID> cellRequest = cell ? cell->imageRequestID : std::nullopt;
    // Asks for the photo at its own pixel size. The cell's picture is sized for the strip and
    // would be too small to edit.
    requestImage(asset, false, false, photos::ImageRequestResizeMode::exact,
                 photos::ImageRequestDeliveryMode::highQualityFormat, photos::ContentMode::aspectFit, true,
                 {double(asset.pixelWidth), double(asset.pixelHeight)}, [weak, cellRequest](gfx::Image picture) {
                     auto screen = weak.lock();
                     if (!screen)
                         return;
                     GlobalKeeper::shared().assetRequestId = cellRequest;
                     EventsModule::shared().imgSrc = EventsModule::PhotoSource::customGallery;
                     log(EventName::feedGalleryClick);
                     screen->handOver(picture, false, EditorCameFrom::feed);
                 });
}

void FeedAlbumVC::handOver(const std::optional<gfx::Image>& image, bool isCamera, EditorCameFrom cameFrom) {
    if (!image)
        return;
    // An empty result from the preparation ends the hand-over here, and no editor is pushed.
    prepareForEditor(photoWork, *image, [weak = weakSelf(), isCamera, cameFrom](std::optional<gfx::Image> upright) {
        auto screen = weak.lock();
        if (screen && upright)
            screen->pushEditor(*upright, isCamera, cameFrom);
    });
}

void FeedAlbumVC::pushEditor(const gfx::Image& upright, bool isCamera, EditorCameFrom cameFrom) {
    auto maker = AlbumVC::editorMaker();
    // Both an unset maker and a maker that returns null end up as a null editor, handled in one
    // place below.
    auto editor = maker ? maker(upright, cameFrom, isCamera) : nullptr;
    if (!editor) {
        std::fprintf(stderr, "Pictora: no editor screen to hand the picked photo to\n");
        return;
    }
    EventsModule::shared().imgFrom = "feed";
    auto* navigation = navigationController();
    // When this screen is embedded as a child and has no navigation controller of its own, the
    // editor goes onto the parent's.
    if (!navigation && parent())
        navigation = parent()->navigationController();
    if (navigation)
        navigation->pushViewController(editor, false);
}

void FeedAlbumVC::cameraTapped() {
    log(EventName::feedCameraClick);
    auto weak = weakSelf();
    // The completion ignores its bool, because cameraAuthorizationAnswered reads the status again
    // and decides from that.
    checkCameraAuthorization(media::CaptureDevice::authorizationStatus(), true, EventName::feedCamAccessView,
                             EventName::feedCamAccessAnswer, [weak](bool) {
        if (auto screen = weak.lock())
            screen->cameraAuthorizationAnswered();
    });
}

void FeedAlbumVC::cameraAuthorizationAnswered() {
    auto status = media::CaptureDevice::authorizationStatus();
    // An undecided status also opens the camera screen. Denied and restricted lead to the alert.
    if (status == ui::AuthorizationStatus::authorized || status == ui::AuthorizationStatus::notDetermined)
        openCamera();
    else
        showCameraDeniedAlert();
}

void FeedAlbumVC::openCamera() {
    auto picker = std::make_shared<photos::ImagePickerController>();
    // Two casts are needed: the delegate interface is a base of FeedAlbumVC but not of the
    // controller type, so the pointer has to pass through FeedAlbumVC first.
    picker->delegate = std::static_pointer_cast<photos::ImagePickerControllerDelegate>(
        std::static_pointer_cast<FeedAlbumVC>(sharedController()));
    picker->sourceType = photos::ImagePickerSourceType::camera;
    picker->cameraDevice = photos::ImagePickerCameraDevice::front;
    picker->cameraFlashMode = photos::ImagePickerCameraFlashMode::automatic;
    picker->cameraCaptureMode = photos::ImagePickerCameraCaptureMode::photo;
    EventsModule::shared().imgSrc = EventsModule::PhotoSource::camera;
    ui::present(sharedController(), picker, true);
}

void FeedAlbumVC::showCameraDeniedAlert() { presentCameraDeniedAlert(sharedController()); }

void FeedAlbumVC::albumTapped() { openPhotoPicker(); }

void FeedAlbumVC::openPhotoPicker() {
    log(EventName::feedAlbumClick);
    // The screen is its own delegate here too, so a library pick comes back through
    // pickerDidFinish just like a camera photo.
    presentLibraryPicker(sharedController(), std::static_pointer_cast<photos::ImagePickerControllerDelegate>(
                                                 std::static_pointer_cast<FeedAlbumVC>(sharedController())));
}

void FeedAlbumVC::pickerDidFinish(photos::ImagePickerController& picker, const photos::ImagePickerInfo& info) {
    // A picker may report more than once before it is gone. The first result sets the flag and
    // later ones are dropped until this screen has disappeared.
    if (processOpened)
        return;
    // An edited picture wins over the original. The lambda below captures its own copy, so the
    // picture outlives the picker's info.
    const auto& image = info.editedImage ? info.editedImage : info.originalImage;
    processOpened = true;
    // Camera and library photos both go on as nativeGallery, and this flag is what tells them
    // apart.
    const bool isCamera = info.sourceType == photos::ImagePickerSourceType::camera;
    auto weak = weakSelf();
    // The hand-over waits for the dismissal to finish, so the editor isn't pushed while the picker
    // still covers the screen.
    ui::dismiss(picker.sharedController(), true, [weak, image, isCamera] {
        if (auto screen = weak.lock())
            screen->handOver(image, isCamera, EditorCameFrom::nativeGallery);
    });
}

void FeedAlbumVC::pickerDidCancel(photos::ImagePickerController& picker) { ui::dismiss(picker.sharedController(), true); }

void FeedAlbumVC::photoLibraryDidChange(const photos::Change& change) {
    auto& model = *viewModel();
    if (!model.fetchResults)
        return;
    auto details = change.changeDetails(*model.fetchResults);
    // Only a different photo count restarts the strip. A change that keeps the count, such as an
    // edit to one photo, is passed over.
    if (!details || details->fetchResultAfterChanges.count() == model.fetchResults->count())
        return;
    model.resultAssetsToDraw.clear();
    photoLibCollectionView->reloadData();
    auto weak = weakSelf();
    // The empty batch update is there for its completion, which runs after the reload above has
    // been processed. Only then is the new result stored and detection started again, so new finds
    // are added to an emptied strip.
    photoLibCollectionView->performBatchUpdates([] {}, [weak, after = details->fetchResultAfterChanges](bool) {
        if (auto screen = weak.lock()) {
            screen->viewModel()->fetchResults = after;
            screen->viewModel()->restartDetection();
        }
    });
}

} // namespace Pictora
