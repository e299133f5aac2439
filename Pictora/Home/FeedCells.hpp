#pragma once

#include "Pictora/Home/FeedData.hpp"
#include "ui/CollectionView.hpp"
#include "ui/LayoutConstraint.hpp"

#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace ui {
class Button;
class ImageView;
class Label;
} // namespace ui

namespace gfx {
class Image;
}

namespace Pictora {

class BeforeAfterView;
class VideoPlayerView2;

// How the feed's list cells hand a tapped entry to the home screen.
class FeedOperationDelegate {
public:
    virtual ~FeedOperationDelegate() = default;
    virtual void didSelect(const PictoraFeedItem& feedItem) = 0;
};

// A feature tile of the tool grid: picture and title.
class FeaturedItemCell : public ui::CollectionViewCell {
public:
    using ui::CollectionViewCell::CollectionViewCell;
    static constexpr const char* reuseIdentifier = "FeaturedItemCell";
    std::string className() const override { return "FeaturedItemCell"; }

    std::shared_ptr<ui::Label> lblTitle;
    std::shared_ptr<ui::ImageView> imageView;

    void configure(const PictoraFeedItem& item, int index);
    void didMake() override;
    void layoutSubviews() override;
};

// The tool grid of an appTools section: two tiles a row.
class FeedFeaturedHCell : public ui::CollectionViewCell,
                          public ui::CollectionViewDataSource,
                          public ui::CollectionViewDelegate {
public:
    using ui::CollectionViewCell::CollectionViewCell;
    static constexpr const char* reuseIdentifier = "FeedFeaturedHCell";
    std::string className() const override { return "FeedFeaturedHCell"; }

    std::shared_ptr<ui::CollectionView> collectionView;
    // Weak: the home screen owns the list that owns this cell.
    std::weak_ptr<FeedOperationDelegate> operationDelegate;
    std::optional<PictoraFeedSection> feedSection;

    void configure(const std::optional<PictoraFeedSection>& section);

    int numberOfItems(ui::CollectionView&, int section) override;
    std::shared_ptr<ui::CollectionViewCell> cellForItem(ui::CollectionView&, const ui::IndexPath& indexPath) override;
    std::optional<gfx::Size> sizeForItem(ui::CollectionView&, const ui::IndexPath&) override;
    void didSelectItem(ui::CollectionView&, const ui::IndexPath& indexPath) override;

    void didMake() override;
    void layoutSubviews() override;
};

// One row of a three-row list: picture, title, second line and a try button.
class FeedHorizontal3RowItem : public ui::CollectionViewCell {
public:
    using ui::CollectionViewCell::CollectionViewCell;
    static constexpr const char* reuseIdentifier = "FeedHorizontal3RowItem";
    std::string className() const override { return "FeedHorizontal3RowItem"; }

    std::shared_ptr<ui::Label> lblTitle;
    std::shared_ptr<ui::Label> lblSubtitle;
    std::shared_ptr<ui::ImageView> imageView;
    std::shared_ptr<ui::Button> btnTry;
    ui::ConstraintPtr btnTryNowWidthConstraint;

    void configure(const PictoraFeedItem& item, int index);
    void didMake() override;
    void layoutSubviews() override;
};

// A horizontal3Row section: its title above rows three to a column, snapping
// column by column.
class FeedHorizontal3RowCell : public ui::CollectionViewCell,
                               public ui::CollectionViewDataSource,
                               public ui::CollectionViewDelegate {
public:
    using ui::CollectionViewCell::CollectionViewCell;
    static constexpr const char* reuseIdentifier = "FeedHorizontal3RowCell";
    std::string className() const override { return "FeedHorizontal3RowCell"; }

    std::shared_ptr<ui::Label> lblSectionTitle;
    std::shared_ptr<ui::CollectionView> collectionView;
    std::weak_ptr<FeedOperationDelegate> operationDelegate;
    std::optional<PictoraFeedSection> section;
    // Where the list scrolled to sideways, kept for the section the cell shows
    // now: a reused cell must not carry another section's offset.
    std::function<void(double)> offsetScrolled;

    void configure(const std::optional<PictoraFeedSection>& section);

    int numberOfItems(ui::CollectionView&, int section) override;
    std::shared_ptr<ui::CollectionViewCell> cellForItem(ui::CollectionView&, const ui::IndexPath& indexPath) override;
    void didSelectItem(ui::CollectionView&, const ui::IndexPath& indexPath) override;
    void scrollViewWillEndDragging(ui::ScrollView& scrollView, gfx::Point velocity,
                                   gfx::Point& targetContentOffset) override;
    void scrollViewDidScroll(ui::ScrollView& scrollView) override;

    void didMake() override;
    void layoutSubviews() override;
};

// Where a released three-row list comes to rest: the x of the new target
// offset, from the list's bounds, the proposed target, the current offset,
// the content width, the horizontal release velocity and the layout.
double snappedTargetX(const ui::CollectionViewLayout& layout, const gfx::Rect& bounds, double proposedX,
                      double offsetX, double contentWidth, double velocityX);

// The wide card of a wideCard section: picture, looping clip or
// before-and-after reveal, with title, description and a try button.
class FeedCollectionWideCell : public ui::CollectionViewCell {
public:
    using ui::CollectionViewCell::CollectionViewCell;
    static constexpr const char* reuseIdentifier = "FeedCollectionWideCell";
    std::string className() const override { return "FeedCollectionWideCell"; }

    std::shared_ptr<ui::Label> lblSectionTitle;
    std::shared_ptr<ui::View> cardView;
    std::shared_ptr<ui::ImageView> imgView;
    std::shared_ptr<ui::View> gradientView;
    std::shared_ptr<ui::Label> lblTitle;
    std::shared_ptr<ui::Label> lblDescription;
    std::shared_ptr<ui::Button> btnTryNow;
    std::shared_ptr<VideoPlayerView2> videoView;
    std::shared_ptr<BeforeAfterView> beforeAfterView;
    ui::ConstraintPtr btnTryNowWidthConstraint;

    void setupUI();
    void didMake() override;
    void layoutSubviews() override;
};

// The bindings the home screen applies to a section's dequeued cell.
void bindFeaturedSection(FeedFeaturedHCell& cell, const PictoraFeedSection& section,
                         const std::shared_ptr<FeedOperationDelegate>& delegate);
// The list starts at `offsets[sectionIndex]` (its start when none) and keeps
// that entry up to date as it scrolls.
using FeedRowOffsets = std::map<int, double>;
void bindHorizontal3RowSection(FeedHorizontal3RowCell& cell, const PictoraFeedSection& section,
                               const std::shared_ptr<FeedOperationDelegate>& delegate, int sectionIndex,
                               const std::shared_ptr<FeedRowOffsets>& offsets);
void bindWideCardSection(const std::shared_ptr<FeedCollectionWideCell>& cell, const PictoraFeedSection& section,
                         int sectionIndex);

// The texts the cells show: a key's localized text, or nothing for an empty one.
std::string feedLocalized(const std::string& key);

// The image at `url` from the image cache, or downloaded and cached, decoded
// no larger than needed to cover `pixelSize`; the completion runs on the main
// queue with nothing after a failure.
void loadFeedImage(const core::URL& url, gfx::Size pixelSize, std::function<void(std::optional<gfx::Image>)> completion);

// The feed's cells, registered by reuse identifier as nibs.
void registerFeedCellNibs();
void unregisterFeedCellNibs();

} // namespace Pictora
