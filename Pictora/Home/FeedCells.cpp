/*
 * Builds, lays out and fills the cells of the home feed: a two-column grid of tiles, a sideways
 * list with three rows to a column, and a wide card with a picture, a clip or a before-and-after
 * pair. A bind function hands a section to a cell; the two list cells store it and serve it to
 * their inner collection view as its data source. Pictures arrive later through the cache or a
 * download, and a cell's tag tells whether it still shows the entry that asked, so the tag must be
 * set before loading starts. The nibs have to be registered before the lists create their cells.
 */
#include "Pictora/Home/FeedCells.hpp"

#include "Pictora/Home/BeforeAfterView.hpp"
#include "Pictora/Shell/GlobalKeeper.hpp"
#include "Pictora/Shell/RemoteConfigHelper.hpp"
#include "Pictora/Shell/ThemeChanger.hpp"
#include "Pictora/Views/ViewExtensions.hpp"
#include "QuorVestiroCore/UI/CoreUIExtensions.hpp"
#include "Pictora/Views/VideoPlayerViews.hpp"
#include "core/Data.hpp"
#include "dispatch/DispatchQueue.hpp"
#include "gfx/Codec.hpp"
#include "imagecache/ImageManager.hpp"
#include "ui/Resources.hpp"
#include "ui/Screen.hpp"
#include "ui/Storyboard.hpp"
#include "ui/controls/Button.hpp"
#include "ui/controls/ImageView.hpp"
#include "ui/controls/Label.hpp"

#include <cmath>
#include <limits>

namespace Pictora {

namespace {

constexpr double kTileHeight = 82;
constexpr double kTileRowSpacing = 8;
// Used for both the item height and the list height, so exactly three rows fit: 3 * 76 = 228
// points.
constexpr double kRowHeight = 76;
constexpr double kWideShadeHeight = 96;

double screenWidth() { return ui::Screen::main().bounds().width(); }

// The item's media address from the held document's base.
std::optional<core::URL> address(const std::optional<std::string>& path) {
    if (!path)
        return std::nullopt;
    // With no feed held, an empty document stands in, so mediaAddress still gets a valid reference
    // to work on.
    const auto& feed = RemoteConfigHelper::shared().homeFeedData;
    return mediaAddress(feed ? *feed : PictoraFeedData{}, path);
}

ui::Image shown(const gfx::Image& image, bool mirrored) {
    ui::Image picture(image);
    return mirrored ? picture.imageFlippedForRightToLeftLayoutDirection() : picture;
}

// The pixels `view` shows a picture in: its own size once laid out, else its
// cell's, else the screen's width.
gfx::Size shownPixelSize(const ui::View& cell, const ui::View& view) {
    // A view that has not been through layout has no size yet. A side under one point counts as no
    // size, and the last resort is a square as wide as the screen.
    auto size = view.bounds().size;
    if (size.width < 1 || size.height < 1)
        size = cell.bounds().size;
    if (size.width < 1 || size.height < 1)
        size = {screenWidth(), screenWidth()};
    const double scale = ui::Screen::main().scale();
    // Turns points into whole pixels, rounding up so the picture is not short of the view: 66.5
    // points at scale 3 are 199.5, hence 200.
    return {std::ceil(size.width * scale), std::ceil(size.height * scale)};
}

// Loads the item's picture into the view, unless the cell moved on to another entry.
void loadPicture(const std::shared_ptr<ui::View>& cell, const std::shared_ptr<ui::ImageView>& view,
                 const PictoraFeedItem& item, int index, bool mirrored, std::function<void()> onShown = nullptr) {
    // An item without an address starts no load and leaves the view as the caller set it, which is
    // blank in the callers here.
    auto url = address(item.sample);
    if (!url)
        return;
    // Weak references let a cell go away while its picture is still on the way; the completion
    // then does nothing.
    std::weak_ptr<ui::View> weakCell = cell;
    std::weak_ptr<ui::ImageView> weakView = view;
    loadFeedImage(*url, shownPixelSize(*cell, *view),
                  [weakCell, weakView, index, mirrored, onShown](std::optional<gfx::Image> image) {
        auto owner = weakCell.lock();
        auto target = weakView.lock();
        // The index was captured when the load began. If the cell has since been reused, its tag
        // differs and the late picture is dropped; a failed load ends here too, without calling
        // onShown.
        if (!image || !owner || !target || owner->tag() != index)
            return;
        target->setImage(shown(*image, mirrored));
        if (onShown)
            onShown();
    });
}

std::shared_ptr<ui::Label> makeLabel(double size, const char* weight, int lines) {
    auto label = ui::View::make<ui::Label>();
    // The weight is glued to the family name, so it has to be the exact suffix of a font, as in
    // "Inter-SemiBold".
    label->setFont(ui::fontNamed(std::string("Inter-") + weight, size));
    label->setNumberOfLines(lines);
    return label;
}

std::shared_ptr<ui::Button> makeTryButton() {
    auto button = ui::View::make<ui::Button>();
    button->setTitle(ui::localized("pictora_home_card_title_try"));
    button->titleLabel()->setFont(ui::fontNamed("Inter-SemiBold", 13));
    button->setTitleColor(role(ThemeRole::onPrimary));
    button->setBackgroundColor(role(ThemeRole::primary));
    // Half of the 28 points that both layouts give the button as height, so its ends are round.
    button->layer()->setCornerRadius(14);
    button->setContentEdgeInsets({0, 12, 0, 12});
    return button;
}

// A key that is present wins outright, and the plain text is used only without one. With neither,
// the result is empty and clears the label.
std::optional<std::string> rowText(const std::optional<std::string>& key, const std::optional<std::string>& text) {
    if (key)
        return feedLocalized(*key);
    return text;
}

} // namespace

std::string feedLocalized(const std::string& key) { return ui::localized(key); }

// Looks in the cache first and downloads on a miss. The key is built from the address together
// with the options, which carry the pixel size, and the same key serves the lookup and the store.
// Failure reaches the completion as an empty optional.
void loadFeedImage(const core::URL& url, gfx::Size pixelSize,
                   std::function<void(std::optional<gfx::Image>)> completion) {
    auto& manager = imagecache::ImageManager::shared();
    const imagecache::DownloadOptions options{pixelSize};
    auto key = manager.cacheKey(url, options);
    auto download = [url, key, options, completion] {
        imagecache::ImageManager::shared().imageDownloader().downloadImage(
            url, options, [key, completion](std::optional<gfx::Image> image, std::optional<core::Data> data,
                                   std::optional<imagecache::ImageError> error, bool) {
                // A download is kept only if it came with a picture, without an error and with a
                // key to file it under.
                if (image && !error && key)
                    imagecache::ImageManager::shared().imageCache().store(*image, data, *key,
                                                                          imagecache::ImageCacheType::all);
                // An error outweighs a picture delivered along with it, so callers need to test
                // just the optional.
                completion(error ? std::nullopt : image);
            });
    };
    // Without a key there is nothing to look up or store, so the cache is passed over.
    if (!key)
        return download();
    manager.imageCache().queryImage(*key, gfx::DecodeOptions{pixelSize}, [download, completion](
                                                  std::optional<gfx::Image> image, imagecache::ImageCacheType) {
        if (image)
            return completion(image);
        download();
    });
}

// ---------------------------------------------------------------- tiles

void FeaturedItemCell::didMake() {
    ui::CollectionViewCell::didMake();
    imageView = ui::View::make<ui::ImageView>();
    // Filling the frame lets the picture spill over its edges, so clipping is needed for it to
    // stay inside the rounded corners.
    imageView->setContentMode(ui::ContentMode::scaleAspectFill);
    imageView->setClipsToBounds(true);
    imageView->layer()->setCornerRadius(10);
    lblTitle = makeLabel(14, "SemiBold", 2);
    lblTitle->setTextColor(palette(ThemePalette::OnBg));
    contentView()->setBackgroundColor(palette(ThemePalette::Surface));
    contentView()->layer()->setCornerRadius(14);
    contentView()->setClipsToBounds(true);
    contentView()->addSubview(imageView);
    contentView()->addSubview(lblTitle);
}

void FeaturedItemCell::layoutSubviews() {
    ui::CollectionViewCell::layoutSubviews();
    const auto b = contentView()->bounds();
    // The picture is a square with 8 points of margin. In a tile 82 high the side is 66, so left
    // to right it spans 8 to 74 and the title starts at 86, leaving a gap of 12 and ending 8 short
    // of the far edge. Right to left mirrors the same figures.
    const double side = b.height() - 16;
    const bool rtl = isRightToLeftLanguage();
    imageView->setFrame({rtl ? b.width() - 8 - side : 8, 8, side, side});
    lblTitle->setFrame({rtl ? 8 : side + 20, 0, b.width() - side - 28, b.height()});
}

void FeaturedItemCell::configure(const PictoraFeedItem& item, int index) {
    const bool rtl = isRightToLeftLanguage();
    // Blanks the tile at once, since the new picture may come late or not at all.
    imageView->setImage(ui::Image());
    lblTitle->setTextAlignment(rtl ? gfx::TextAlignment::right : gfx::TextAlignment::left);
    // A reused tile shows nothing of the entry it showed before.
    if (item.title && !item.title->empty() && item.localizationId) {
        // A translation that comes back empty gives way to the item's own title. Without both a
        // title and a key the label is cleared instead.
        auto text = feedLocalized(*item.localizationId);
        lblTitle->setText(text.empty() ? *item.title : text);
    } else {
        lblTitle->setText(std::nullopt);
    }
    // The tag must already equal index, or the finished picture would be discarded. The picture
    // itself is flipped in right-to-left languages, along with the layout.
    loadPicture(std::static_pointer_cast<ui::View>(shared_from_this()), imageView, item, index, rtl);
}

void FeedFeaturedHCell::didMake() {
    ui::CollectionViewCell::didMake();
    auto layout = std::make_shared<ui::CollectionViewFlowLayout>();
    layout->minimumLineSpacing = kTileRowSpacing;
    layout->minimumInteritemSpacing = 8;
    layout->sectionInset = {6, 16, 6, 16};
    collectionView = ui::View::make<ui::CollectionView>(gfx::Rect{}, layout);
    // The grid does not scroll by itself, so the cell must be tall enough to show its rows; tiles
    // below its edge cannot be reached.
    collectionView->setScrollEnabled(false);
    contentView()->addSubview(collectionView);
}

void FeedFeaturedHCell::layoutSubviews() {
    ui::CollectionViewCell::layoutSubviews();
    collectionView->setFrame(contentView()->bounds());
}

void FeedFeaturedHCell::configure(const std::optional<PictoraFeedSection>& newSection) {
    // Stored before reloadData, because the data source methods read the section from here.
    feedSection = newSection;
    collectionView->setBackgroundColor(gfx::Color::clear());
    collectionView->registerCell(FeaturedItemCell::reuseIdentifier, [] {
        return std::static_pointer_cast<ui::CollectionViewCell>(ui::Nib(FeaturedItemCell::reuseIdentifier).instantiate());
    });
    // The cell is its own data source and delegate, and it has to be owned by a shared_ptr for
    // shared_from_this to work.
    auto self = std::dynamic_pointer_cast<FeedFeaturedHCell>(shared_from_this());
    collectionView->setDataSource(std::static_pointer_cast<ui::CollectionViewDataSource>(self));
    collectionView->setDelegate(std::static_pointer_cast<ui::CollectionViewDelegate>(self));
    collectionView->reloadData();
}

int FeedFeaturedHCell::numberOfItems(ui::CollectionView&, int) {
    // A missing section and a missing item list both count as an empty grid.
    return feedSection && feedSection->items ? static_cast<int>(feedSection->items->size()) : 0;
}

std::shared_ptr<ui::CollectionViewCell> FeedFeaturedHCell::cellForItem(ui::CollectionView& view,
                                                                       const ui::IndexPath& indexPath) {
    auto cell = view.dequeueReusableCell(FeaturedItemCell::reuseIdentifier, indexPath);
    // Set before configure, as the picture load compares this tag with the index when it finishes.
    cell->setTag(indexPath.item);
    auto tile = std::dynamic_pointer_cast<FeaturedItemCell>(cell);
    // The index is checked again against the stored section; one that no longer fits leaves the
    // cell unconfigured rather than reading past the end.
    if (tile && feedSection && feedSection->items && indexPath.item < static_cast<int>(feedSection->items->size()))
        tile->configure((*feedSection->items)[indexPath.item], indexPath.item);
    return cell;
}

std::optional<gfx::Size> FeedFeaturedHCell::sizeForItem(ui::CollectionView&, const ui::IndexPath&) {
    // Two tiles, the gap of 8 and the insets of 16 on both sides fill the width: on a screen of
    // 390 a tile is 175 wide, and 175 * 2 + 8 + 32 = 390. Changing the spacing or the insets in
    // didMake means changing the 40 here.
    return gfx::Size{(screenWidth() - 40) * 0.5, kTileHeight};
}

void FeedFeaturedHCell::didSelectItem(ui::CollectionView& view, const ui::IndexPath& indexPath) {
    // Clears the selection right away, so the tile does not stay selected after the tap.
    view.deselectItem(indexPath, false);
    if (!feedSection || !feedSection->items || indexPath.item >= static_cast<int>(feedSection->items->size()))
        return;
    // The delegate is held weakly; once it is gone, a tap has no effect.
    if (auto delegate = operationDelegate.lock())
        delegate->didSelect((*feedSection->items)[indexPath.item]);
}

// ---------------------------------------------------------------- three-row list

void FeedHorizontal3RowItem::didMake() {
    ui::CollectionViewCell::didMake();
    imageView = ui::View::make<ui::ImageView>();
    imageView->setContentMode(ui::ContentMode::scaleAspectFill);
    imageView->setClipsToBounds(true);
    imageView->layer()->setCornerRadius(10);
    lblTitle = makeLabel(15, "SemiBold", 1);
    lblTitle->setTextColor(palette(ThemePalette::OnBg));
    lblSubtitle = makeLabel(13, "Regular", 1);
    lblSubtitle->setTextColor(palette(ThemePalette::OnSurface60));
    btnTry = makeTryButton();
    // No action of its own: a touch goes through to the row.
    btnTry->setUserInteractionEnabled(false);
    // Measured after makeTryButton has set the title and insets, since both go into the width.
    // layoutSubviews reads the constant back when it places the button and the text.
    btnTryNowWidthConstraint = btnTry->widthAnchor().constraintEqualToConstant(btnTry->intrinsicContentSize().width);
    for (const auto& view : std::initializer_list<std::shared_ptr<ui::View>>{imageView, lblTitle, lblSubtitle, btnTry})
        contentView()->addSubview(view);
}

void FeedHorizontal3RowItem::layoutSubviews() {
    ui::CollectionViewCell::layoutSubviews();
    const auto b = contentView()->bounds();
    // In a row 76 high the picture is a square of 64 with 6 points above and below, and the text
    // starts 12 points beside it. The title spans 18 to 38 and the subtitle 40 to 58, so the two
    // lines sit around the middle.
    const double side = b.height() - 12;
    const double buttonWidth = btnTryNowWidthConstraint ? btnTryNowWidthConstraint->constant() : 56;
    const bool rtl = isRightToLeftLanguage();
    // The 36 is the gap of 12 beside the picture plus 24 before the button. A width of 342 with a
    // button of 56 leaves 342 - 64 - 56 - 36 = 186; the lower limit keeps a very narrow row from
    // getting a negative width.
    const double textWidth = std::max(0.0, b.width() - side - buttonWidth - 36);
    imageView->setFrame({rtl ? b.width() - side : 0, 6, side, side});
    btnTry->setFrame({rtl ? 0 : b.width() - buttonWidth, (b.height() - 28) / 2, buttonWidth, 28});
    const double textX = rtl ? buttonWidth + 12 : side + 12;
    lblTitle->setFrame({textX, b.height() / 2 - 20, textWidth, 20});
    lblSubtitle->setFrame({textX, b.height() / 2 + 2, textWidth, 18});
}

void FeedHorizontal3RowItem::configure(const PictoraFeedItem& item, int index) {
    const bool rtl = isRightToLeftLanguage();
    imageView->setImage(ui::Image());
    const auto alignment = rtl ? gfx::TextAlignment::right : gfx::TextAlignment::left;
    lblTitle->setTextAlignment(alignment);
    lblSubtitle->setTextAlignment(alignment);
    lblTitle->setText(rowText(item.localizationId, item.title));
    lblSubtitle->setText(rowText(item.subLocalizationId, item.subTitle));
    // The picture keeps its direction here: right to left moves it to the other side but does not
    // flip it, unlike in the tiles.
    loadPicture(std::static_pointer_cast<ui::View>(shared_from_this()), imageView, item, index, false);
}

void FeedHorizontal3RowCell::didMake() {
    ui::CollectionViewCell::didMake();
    lblSectionTitle = makeLabel(18, "SemiBold", 1);
    lblSectionTitle->setTextColor(palette(ThemePalette::OnBg));
    auto layout = std::make_shared<ui::CollectionViewFlowLayout>();
    layout->scrollDirection = ui::ScrollDirection::horizontal;
    // With sideways scrolling, line spacing is the gap between columns and interitem spacing the
    // gap between rows of one column. The latter must stay zero, or three rows would no longer fit
    // the list's height.
    layout->minimumLineSpacing = 8;
    layout->minimumInteritemSpacing = 0;
    layout->sectionInset = {0, 24, 0, 24};
    collectionView = ui::View::make<ui::CollectionView>(gfx::Rect{}, layout);
    collectionView->showsHorizontalScrollIndicator = false;
    // Three rows a column wherever the list sits: the screen's safe area,
    // which the page already keeps clear, takes no row away.
    collectionView->setContentInsetAdjustmentBehavior(ui::ContentInsetAdjustmentBehavior::never);
    contentView()->addSubview(lblSectionTitle);
    contentView()->addSubview(collectionView);
}

void FeedHorizontal3RowCell::layoutSubviews() {
    ui::CollectionViewCell::layoutSubviews();
    const auto b = contentView()->bounds();
    lblSectionTitle->setFrame({16, 8, b.width() - 32, 28});
    // The list is placed from the bottom edge with 12 points below it, the title from the top. The
    // title ends at 36, so a cell lower than 36 + 228 + 12 = 276 would make them overlap.
    const double listHeight = kRowHeight * 3;
    collectionView->setFrame({0, b.height() - listHeight - 12, b.width(), listHeight});
}

void FeedHorizontal3RowCell::configure(const std::optional<PictoraFeedSection>& newSection) {
    section = newSection;
    const double W = screenWidth();
    if (auto flow = std::dynamic_pointer_cast<ui::CollectionViewFlowLayout>(collectionView->collectionViewLayout())) {
        // A column is the screen less the 24-point insets on both sides. On a screen of 390 it is
        // 342 wide, and with gaps of 8 the columns start at 24, 374 and 724. The layout is
        // invalidated so that the new size takes hold.
        flow->itemSize = {W - 48, kRowHeight};
        flow->invalidateLayout();
    }
    collectionView->setBackgroundColor(gfx::Color::clear());
    collectionView->registerCell(FeedHorizontal3RowItem::reuseIdentifier, [] {
        return std::static_pointer_cast<ui::CollectionViewCell>(
            ui::Nib(FeedHorizontal3RowItem::reuseIdentifier).instantiate());
    });
    // A fling settles quickly on the column picked in scrollViewWillEndDragging.
    collectionView->decelerationRate = ui::ScrollView::fastDecelerationRate;
    auto self = std::dynamic_pointer_cast<FeedHorizontal3RowCell>(shared_from_this());
    collectionView->setDataSource(std::static_pointer_cast<ui::CollectionViewDataSource>(self));
    collectionView->setDelegate(std::static_pointer_cast<ui::CollectionViewDelegate>(self));
    collectionView->reloadData();
}

int FeedHorizontal3RowCell::numberOfItems(ui::CollectionView&, int) {
    return section && section->items ? static_cast<int>(section->items->size()) : 0;
}

std::shared_ptr<ui::CollectionViewCell> FeedHorizontal3RowCell::cellForItem(ui::CollectionView& view,
                                                                            const ui::IndexPath& indexPath) {
    auto cell = view.dequeueReusableCell(FeedHorizontal3RowItem::reuseIdentifier, indexPath);
    cell->setTag(indexPath.item);
    auto row = std::dynamic_pointer_cast<FeedHorizontal3RowItem>(cell);
    if (row && section && section->items && indexPath.item < static_cast<int>(section->items->size()))
        row->configure((*section->items)[indexPath.item], indexPath.item);
    return cell;
}

void FeedHorizontal3RowCell::didSelectItem(ui::CollectionView& view, const ui::IndexPath& indexPath) {
    view.deselectItem(indexPath, false);
    if (!section || !section->items || indexPath.item >= static_cast<int>(section->items->size()))
        return;
    if (auto delegate = operationDelegate.lock())
        delegate->didSelect((*section->items)[indexPath.item]);
}

void FeedHorizontal3RowCell::scrollViewDidScroll(ui::ScrollView& scrollView) {
    // The callback is empty while a section is being bound, so scrolling caused by the binding is
    // not reported.
    if (offsetScrolled)
        offsetScrolled(scrollView.contentOffset().x);
}

void FeedHorizontal3RowCell::scrollViewWillEndDragging(ui::ScrollView& scrollView, gfx::Point velocity,
                                                       gfx::Point& targetContentOffset) {
    const auto& layout = collectionView->collectionViewLayout();
    // Snapping counts on the columns of a flow layout; with another layout the proposed target
    // stands.
    if (!std::dynamic_pointer_cast<ui::CollectionViewFlowLayout>(layout))
        return;
    targetContentOffset.x = snappedTargetX(*layout, scrollView.bounds(), targetContentOffset.x,
                                           scrollView.contentOffset().x, scrollView.contentSize().width, velocity.x);
}

// Picks where a drag comes to rest from the release speed vx: near standstill, forward or
// backward. The caller passes the visible bounds as B, the proposed target as T, the current
// offset as O and the content width as C.
double snappedTargetX(const ui::CollectionViewLayout& layout, const gfx::Rect& B, double T, double O, double C,
                      double vx) {
    auto elements = [&](const gfx::Rect& rect) {
        return layout.layoutAttributesForElements(rect).value_or(std::vector<ui::LayoutAttributes>{});
    };
    if (std::abs(vx) <= 0.3) {
        auto in = elements(B);
        if (in.empty())
            return 0;
        const double middle = B.midX();
        const ui::LayoutAttributes* best = nullptr;
        // Looks for the element whose centre is closest to the middle of the visible area. The
        // rows of a column share one centre x, so it does not matter which of them is found first.
        for (const auto& a : in)
            if (!best || std::abs(a.center().x - middle) < std::abs(best->center().x - middle))
                best = &a;
        return best->frame.minX();
    }
    if (vx > 0.3) {
        const double M = C - (B.width() - 32);
        if (O >= M)
            return M;
        const ui::LayoutAttributes* best = nullptr;
        // Searches one screen width from the proposed target for the leftmost column starting
        // beyond the current offset. With columns at 24 and 374, O = 100 and T = 200, the first is
        // passed over and the second gives 374 - 24 = 350. The vector is named because best points
        // into it.
        const auto ahead = elements({T, 0, B.width(), B.height()});
        for (const auto& a : ahead)
            if (a.frame.minX() > O && (!best || a.center().x < best->center().x))
                best = &a;
        return best ? best->frame.minX() - 24 : M - 24;
    }
    // This start value stands if the strip holds no element, and the limit at the end turns it
    // into 0.
    double a = -24;
    const ui::LayoutAttributes* best = nullptr;
    // Going back, the strip is the screen width before the target and its rightmost column wins.
    // With B 390 wide and T = 400 it covers 10 to 400, which touches the columns at 24 and 374, so
    // the result is 350.
    auto strip = elements({T - B.width(), 0, B.width(), B.height()});
    for (const auto& e : strip)
        if (!best || e.center().x > best->center().x)
            best = &e;
    if (best)
        a = best->frame.minX() - 24;
    return a > 0 ? a : 0;
}

// ---------------------------------------------------------------- wide card

void FeedCollectionWideCell::didMake() {
    ui::CollectionViewCell::didMake();
    lblSectionTitle = makeLabel(18, "SemiBold", 1);
    lblSectionTitle->setTextColor(palette(ThemePalette::OnBg));
    cardView = ui::View::make();
    cardView->setBackgroundColor(palette(ThemePalette::Surface));
    cardView->layer()->setCornerRadius(16);
    cardView->setClipsToBounds(true);
    imgView = ui::View::make<ui::ImageView>();
    imgView->setContentMode(ui::ContentMode::scaleAspectFill);
    imgView->setClipsToBounds(true);
    videoView = ui::View::make<VideoPlayerView2>();
    // The clip and the before-and-after view start hidden, and the bind code reveals them when
    // their content is ready.
    videoView->setHidden(true);
    beforeAfterView = ui::View::make<BeforeAfterView>();
    beforeAfterView->setClipsToBounds(true);
    beforeAfterView->setHidden(true);
    gradientView = ui::View::make();
    gradientView->setUserInteractionEnabled(false);
    lblTitle = makeLabel(18, "Bold", 1);
    lblTitle->setTextColor(gfx::Color::whiteColor());
    lblDescription = makeLabel(13, "Regular", 2);
    lblDescription->setTextColor(gfx::Color{1, 1, 1, 0.85});
    btnTryNow = makeTryButton();
    btnTryNowWidthConstraint =
        btnTryNow->widthAnchor().constraintEqualToConstant(btnTryNow->intrinsicContentSize().width);
    // The order is the stacking order: the three media views at the back, the shade over them,
    // then the texts and the button. Adding a media view later in the list would cover the texts.
    for (const auto& view : std::initializer_list<std::shared_ptr<ui::View>>{
             imgView, videoView, beforeAfterView, gradientView, lblTitle, lblDescription, btnTryNow})
        cardView->addSubview(view);
    contentView()->addSubview(lblSectionTitle);
    contentView()->addSubview(cardView);
    // Runs last, because it needs the button and the gradient view to exist.
    setupUI();
}

void FeedCollectionWideCell::setupUI() {
    btnTryNow->setTitle(ui::localized("pictora_home_card_title_try"));
    auto shade = colorWithHexString("#191919");
    if (!shade)
        return;
    // Deep under the title and the description, whatever the picture (or none) behind them.
    shade->alpha = 0.9;
    // Runs before the first layout, when the view has no frame of its own, so a size is passed in.
    // Its height matches the one layoutSubviews gives the view.
    QuorVestiroCore::applyGradient(*gradientView, {gfx::Color::clear(), *shade, *shade}, GradientStyle::vertical(),
                                   {428, kWideShadeHeight});
}

void FeedCollectionWideCell::layoutSubviews() {
    ui::CollectionViewCell::layoutSubviews();
    const auto b = contentView()->bounds();
    const double W = b.width() - 32;
    // The card keeps a ratio of 343 to 204: a cell 375 wide gives W = 343 and H = 204.
    const double H = W * 204 / 343;
    // A hidden section title gives up its 36 points and the card moves to the top, so a change of
    // visibility needs a new layout pass.
    const double top = lblSectionTitle->isHidden() ? 0 : 36;
    lblSectionTitle->setFrame({16, 0, W, 28});
    cardView->setFrame({16, top, W, H});
    for (const auto& view : std::initializer_list<std::shared_ptr<ui::View>>{imgView, videoView, beforeAfterView})
        view->setFrame({0, 0, W, H});
    gradientView->setFrame({0, H - kWideShadeHeight, W, kWideShadeHeight});
    const double buttonWidth = btnTryNowWidthConstraint ? btnTryNowWidthConstraint->constant() : 64;
    btnTryNow->setFrame({W - 16 - buttonWidth, H - 16 - 28, buttonWidth, 28});
    // The 44 is made up of the left margin of 16, a gap of 12 before the button and the right
    // margin of 16. With W = 343 and a button of 64 the text is 235 wide, ending at 251 while the
    // button starts at 263.
    const double textWidth = std::max(0.0, W - buttonWidth - 44);
    lblTitle->setFrame({16, H - 60, textWidth, 22});
    lblDescription->setFrame({16, H - 36, textWidth, 20});
}

void bindFeaturedSection(FeedFeaturedHCell& cell, const PictoraFeedSection& section,
                         const std::shared_ptr<FeedOperationDelegate>& delegate) {
    cell.configure(section);
    // The cell does not keep the delegate alive, so the caller has to hold on to it as long as
    // taps should arrive.
    cell.operationDelegate = delegate;
}

void bindHorizontal3RowSection(FeedHorizontal3RowCell& cell, const PictoraFeedSection& section,
                               const std::shared_ptr<FeedOperationDelegate>& delegate, int sectionIndex,
                               const std::shared_ptr<FeedRowOffsets>& offsets) {
    // Detached first, so that nothing below moves the previous section's entry.
    cell.offsetScrolled = nullptr;
    if (section.title && !section.title->empty()) {
        cell.lblSectionTitle->setText(rowText(section.localizationId, section.title));
        cell.lblSectionTitle->setHidden(false);
    } else {
        cell.lblSectionTitle->setHidden(true);
    }
    cell.configure(section);
    cell.operationDelegate = delegate;
    // A section that has no stored offset starts at the beginning, which also undoes the position
    // left by the section shown before in this cell.
    double x = 0;
    if (offsets)
        if (auto kept = offsets->find(sectionIndex); kept != offsets->end())
            x = kept->second;
    // Comes after configure, so the offset is applied to the new section's items. The move is not
    // animated and the vertical offset stays as it is.
    cell.collectionView->setContentOffset({x, cell.collectionView->contentOffset().y}, false);
    // The cell does not keep the map of offsets alive; if it is gone, scrolling is simply not
    // recorded.
    std::weak_ptr<FeedRowOffsets> weak = offsets;
    cell.offsetScrolled = [weak, sectionIndex](double scrolled) {
        if (auto kept = weak.lock())
            (*kept)[sectionIndex] = scrolled;
    };
}

void bindWideCardSection(const std::shared_ptr<FeedCollectionWideCell>& cell, const PictoraFeedSection& section,
                         int sectionIndex) {
    // The card shows just the first item of the section. With no item it is still reset, so
    // nothing of the earlier section remains in its texts and pictures.
    std::optional<PictoraFeedItem> item;
    if (section.items && !section.items->empty())
        item = section.items->front();

    // Set before the loads below start, as their completions compare it with the index they
    // captured.
    cell->setTag(sectionIndex);
    cell->imgView->setImage(ui::Image());
    cell->videoView->tearDown();
    cell->beforeAfterView->setHidden(true);
    if (cell->beforeAfterView->imgViewBack)
        cell->beforeAfterView->imgViewBack->setImage(ui::Image());
    if (cell->beforeAfterView->imgViewFront)
        cell->beforeAfterView->imgViewFront->setImage(ui::Image());

    if (section.title && !section.title->empty() && section.localizationId) {
        auto text = feedLocalized(*section.localizationId);
        cell->lblSectionTitle->setText(text.empty() ? *section.title : text);
        cell->lblSectionTitle->setHidden(false);
    } else {
        cell->lblSectionTitle->setHidden(true);
    }
    cell->lblTitle->setText(item ? rowText(item->localizationId, item->title) : std::nullopt);
    cell->lblDescription->setText(item ? rowText(item->subLocalizationId, item->subTitle) : std::nullopt);
    const bool rtl = isRightToLeftLanguage();
    // The title may have been shown or hidden just above, which moves the card up or down.
    cell->setNeedsLayout();

    std::weak_ptr<FeedCollectionWideCell> weak = cell;
    auto before = item ? address(item->sample_before) : std::nullopt;
    auto after = item ? address(item->sample) : std::nullopt;
    // The pair needs both addresses. If one is missing, the card falls back to the single picture
    // and, where there is one, the clip.
    if (item && item->sample_before && before && after) {
        // Both pictures are loaded at the size the card shows them, then shown together.
        struct Pair {
            std::optional<gfx::Image> before, after;
            // Counts finished loads, failed ones included, so the second arrival decides whichever
            // way the two went. It is a plain int, so the two completions must not run at the same
            // time.
            int arrived = 0;
        };
        auto pair = std::make_shared<Pair>();
        auto show = [weak, pair, sectionIndex] {
            if (++pair->arrived < 2)
                return;
            auto self = weak.lock();
            // One failed picture is enough to keep the comparison hidden, as is a card that is
            // gone or was bound to another section meanwhile.
            if (!pair->before || !pair->after || !self || self->tag() != sectionIndex)
                return;
            auto& reveal = *self->beforeAfterView;
            // Preparation is done once per view and the flag survives reuse. It comes before the
            // two image views are used without a null check.
            if (!reveal.viewPrepared) {
                reveal.prepareView();
                reveal.viewPrepared = true;
            }
            // The picture from sample lies at the back and the one from sample_before in front.
            reveal.imgViewBack->setImage(ui::Image(*pair->after));
            reveal.imgViewFront->setImage(ui::Image(*pair->before));
            // The view is uncovered last, with both pictures in place and the animation started,
            // so no empty frame is seen.
            reveal.startRevealAnimation();
            reveal.setHidden(false);
        };
        // imgView stands in for the comparison view, as the layout gives both the same frame.
        const auto size = shownPixelSize(*cell, *cell->imgView);
        loadFeedImage(*before, size, [pair, show](std::optional<gfx::Image> image) {
            pair->before = std::move(image);
            show();
        });
        loadFeedImage(*after, size, [pair, show](std::optional<gfx::Image> image) {
            pair->after = std::move(image);
            show();
        });
    } else {
        // The picture is loaded even when there is a clip. The video view lies above the picture,
        // so the picture shows until the clip is uncovered.
        if (item)
            loadPicture(cell, cell->imgView, *item, sectionIndex, rtl, [weak] {
                if (auto self = weak.lock())
                    self->imgView->setHidden(false);
            });
        if (auto clip = item ? address(item->sample_video) : std::nullopt) {
            cell->videoView->configure(*clip, true, [weak, sectionIndex] {
                // Views are touched on the main queue. The checks sit inside the block because the
                // card may be rebound or its player removed before the block gets its turn.
                dispatch::DispatchQueue::main().async([weak, sectionIndex] {
                    auto self = weak.lock();
                    if (!self || self->tag() != sectionIndex || !self->videoView->queuePlayer)
                        return;
                    self->videoView->queuePlayer->play();
                    self->videoView->setHidden(false);
                });
            });
        }
    }

    cell->btnTryNow->setHidden(false);
    // The button takes no touches of its own, so a tap on it counts as a tap on the card.
    cell->btnTryNow->setUserInteractionEnabled(false);
    // The width is measured again for the current title. The layout pass requested above runs
    // later and reads this constant.
    cell->btnTryNowWidthConstraint->setConstant(cell->btnTryNow->intrinsicContentSize().width);
}

// Ties each reuse identifier to a factory. The lists' cell registrations create a ui::Nib by that
// name, so this has to run before a list asks for cells.
void registerFeedCellNibs() {
    ui::Nib::registerNib(FeaturedItemCell::reuseIdentifier, [] { return ui::View::make<FeaturedItemCell>(); });
    ui::Nib::registerNib(FeedFeaturedHCell::reuseIdentifier, [] { return ui::View::make<FeedFeaturedHCell>(); });
    ui::Nib::registerNib(FeedHorizontal3RowItem::reuseIdentifier,
                         [] { return ui::View::make<FeedHorizontal3RowItem>(); });
    ui::Nib::registerNib(FeedHorizontal3RowCell::reuseIdentifier,
                         [] { return ui::View::make<FeedHorizontal3RowCell>(); });
    ui::Nib::registerNib(FeedCollectionWideCell::reuseIdentifier,
                         [] { return ui::View::make<FeedCollectionWideCell>(); });
}

void unregisterFeedCellNibs() {
    // Must name the same five identifiers as registerFeedCellNibs, or an entry would stay
    // registered.
    for (const char* name : {FeaturedItemCell::reuseIdentifier, FeedFeaturedHCell::reuseIdentifier,
                             FeedHorizontal3RowItem::reuseIdentifier, FeedHorizontal3RowCell::reuseIdentifier,
                             FeedCollectionWideCell::reuseIdentifier})
        ui::Nib::unregister(name);
}

} // namespace Pictora
