/*
 * Declares a scrolling view of reusable cells together with the layouts, data source and delegate
 * it works with. The data source supplies counts and views, a layout answers with a frame for each
 * element, and the view keeps the elements on show in maps keyed by index path. Layouts compute in
 * prepare() and then answer const queries from what it stored, so prepare() has to run before the
 * queries mean anything. The view shares ownership of its layout but holds its data source and
 * delegate weakly, so the caller must keep those two alive. Views that leave the screen can be
 * pooled by string and handed out again through the dequeue methods.
 */
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "ui/IndexPath.hpp"
#include "ui/ScrollView.hpp"

namespace ui {

// Declared ahead because the layout stores a pointer to the view, and the data source and delegate
// take references to it, before the class is defined.
class CollectionView;

enum class ElementCategory { cell, supplementaryView };
// Inline, so every translation unit that includes this header shares one string object instead of
// breaking the one-definition rule.
inline const std::string elementKindSectionHeader = "UICollectionElementKindSectionHeader";
inline const std::string elementKindSectionFooter = "UICollectionElementKindSectionFooter";

// Where one element of a collection view goes.
struct CollectionViewLayoutAttributes {
    IndexPath indexPath;
    ElementCategory category = ElementCategory::cell;
    std::string elementKind{}; // supplementary views only
    gfx::Rect frame{};
    gfx::AffineTransform transform = gfx::AffineTransform::identity();
    double alpha = 1;
    int zIndex = 0;
    bool hidden = false;
    // Derived from the frame on each call, so it cannot drift from it: a frame at {10, 20} sized
    // 50 by 50 gives {35, 45}. The transform is not taken into account.
    gfx::Point center() const { return {frame.midX(), frame.midY()}; }
    gfx::Size size() const { return frame.size; }
};
using LayoutAttributes = CollectionViewLayoutAttributes;

// A reusable element: cells and supplementary views.
class CollectionReusableView : public View {
public:
    using View::View;
    std::string className() const override { return "UICollectionReusableView"; }
    const std::string& reuseIdentifier() const { return reuseIdentifier_; }
    virtual void prepareForReuse() {}
    virtual void apply(const LayoutAttributes&) {}
    // Self-sizing: the attributes with the size the view wants.
    virtual LayoutAttributes preferredLayoutAttributesFitting(const LayoutAttributes& attributes);

private:
    // There is no setter for the identifier; this friendship is what lets the collection view
    // stamp it on a view. Until then it is empty.
    friend class CollectionView;
    std::string reuseIdentifier_;
};

class CollectionViewCell : public CollectionReusableView {
public:
    CollectionViewCell();
    explicit CollectionViewCell(const gfx::Rect& frame);
    std::string className() const override { return "UICollectionViewCell"; }
    // Subviews join once the cell is owned.
    const std::shared_ptr<View>& contentView();
    // Called for its side effect: the accessor runs on joining a superview even if nobody has
    // asked for the content view. An override that skips the base version loses this.
    void didMoveToSuperview() override { (void)contentView(); }
    bool isSelected() const { return selected_; }
    // The flag is private, so an override has to call this version or isSelected() keeps reporting
    // the old state. setHighlighted() works the same way.
    virtual void setSelected(bool selected) { selected_ = selected; }
    bool isHighlighted() const { return highlighted_; }
    virtual void setHighlighted(bool highlighted) { highlighted_ = highlighted; }
    // Plain public pointers: assigning one runs no code in the cell, so a new background has no
    // effect until something reads the field.
    std::shared_ptr<View> backgroundView, selectedBackgroundView;
    void layoutSubviews() override;
    LayoutAttributes preferredLayoutAttributesFitting(const LayoutAttributes& attributes) override;

private:
    std::shared_ptr<View> contentView_;
    bool selected_ = false, highlighted_ = false;
};

// An aggregate with defaults, so a caller names just the flags it wants to change. A context built
// with only invalidateEverything set still has invalidateFlowLayoutAttributes true and the other
// two false.
struct InvalidationContext {
    bool invalidateEverything = false;
    bool invalidateDataSourceCounts = false;
    bool invalidateFlowLayoutDelegateMetrics = false;
    bool invalidateFlowLayoutAttributes = true;
    void setInvalidateFlowLayoutDelegateMetrics(bool value) { invalidateFlowLayoutDelegateMetrics = value; }
};

// Places the elements of a collection view. Subclasses override prepare(),
// the content size and the attributes queries.
class CollectionViewLayout {
public:
    virtual ~CollectionViewLayout() = default;
    // A plain pointer that owns nothing and starts null. The view already holds the layout by
    // shared pointer, so a shared pointer back would form a cycle and neither would be freed.
    // Check it before use in a layout not yet attached to a view.
    CollectionView* collectionView() const { return collectionView_; }

    virtual void prepare() {}
    virtual gfx::Size collectionViewContentSize() const { return {}; }
    // Nothing when the layout cannot answer.
    virtual std::optional<std::vector<LayoutAttributes>> layoutAttributesForElements(const gfx::Rect& rect) const;
    virtual std::optional<LayoutAttributes> layoutAttributesForItem(const IndexPath& indexPath) const;
    virtual std::optional<LayoutAttributes> layoutAttributesForSupplementaryView(const std::string& kind, const IndexPath& indexPath) const;

    virtual bool shouldInvalidateLayoutForBoundsChange(const gfx::Rect& newBounds) const;
    virtual InvalidationContext invalidationContextForBoundsChange(const gfx::Rect& newBounds) const;
    virtual void invalidateLayout(const InvalidationContext& context);
    // Not virtual: it forwards to the overload taking a context, so a subclass needs to override
    // just that one to see both kinds of call. Such an override hides this shorter form when
    // called through the subclass type, unless a using declaration brings it back.
    void invalidateLayout() { invalidateLayout(InvalidationContext{.invalidateEverything = true}); }
    // False for a new layout. The flag is private, so subclasses cannot set it; this class and the
    // collection view alone can.
    bool isValid() const { return valid_; }

    // Whether a collection view laid out right to left shows this layout mirrored.
    virtual bool flipsHorizontallyInOppositeLayoutDirection() const { return false; }

    // Where scrolling comes to rest.
    virtual gfx::Point targetContentOffset(gfx::Point proposed, gfx::Point velocity) const { (void)velocity; return proposed; }
    // Independent of the overload with a velocity; neither calls the other by default. The
    // collection view's restingContentOffset() uses the one with a velocity, so overriding this
    // one alone does not change where that path comes to rest.
    virtual gfx::Point targetContentOffset(gfx::Point proposed) const { return proposed; }

private:
    friend class CollectionView;
    CollectionView* collectionView_ = nullptr;
    bool valid_ = false;
};

enum class ScrollDirection { vertical, horizontal };
// Negative sides cannot be a real size, which keeps this marker apart from zero, the value that
// turns estimation off.
inline constexpr gfx::Size automaticSize{-1, -1};

// Rows of items that wrap into lines, section by section, with headers and footers.
class CollectionViewFlowLayout : public CollectionViewLayout {
public:
    // This and the metrics below are plain fields, so assigning them leaves isValid() as it was.
    // Call invalidateLayout() after changing one on a layout already in use.
    ScrollDirection scrollDirection = ScrollDirection::vertical;
    gfx::Size itemSize{50, 50};
    // Zero: off; automaticSize: cells size themselves.
    gfx::Size estimatedItemSize;
    double minimumLineSpacing = 10;
    double minimumInteritemSpacing = 10;
    gfx::EdgeInsets sectionInset;
    gfx::Size headerReferenceSize, footerReferenceSize;

    // The one place that can rebuild the stored attributes. The queries below are const and the
    // storage is not mutable, so they can answer only from the last run.
    void prepare() override;
    gfx::Size collectionViewContentSize() const override { return contentSize_; }
    std::optional<std::vector<LayoutAttributes>> layoutAttributesForElements(const gfx::Rect& rect) const override;
    std::optional<LayoutAttributes> layoutAttributesForItem(const IndexPath& indexPath) const override;
    std::optional<LayoutAttributes> layoutAttributesForSupplementaryView(const std::string& kind, const IndexPath& indexPath) const override;
    bool shouldInvalidateLayoutForBoundsChange(const gfx::Rect& newBounds) const override;

private:
    std::vector<LayoutAttributes> all_;
    // Maps an item to its position in all_. Positions survive the vector growing, where pointers
    // would not, but any reordering or removal in all_ means rebuilding this map too.
    std::map<IndexPath, std::size_t> items_;
    gfx::Size contentSize_;
};

// Dimensions of compositional layouts.
struct CollectionLayoutDimension {
    enum class Kind { absolute, fractionalWidth, fractionalHeight, estimated } kind = Kind::absolute;
    double value = 0;
    static CollectionLayoutDimension absolute(double v) { return {Kind::absolute, v}; }
    static CollectionLayoutDimension fractionalWidth(double v) { return {Kind::fractionalWidth, v}; }
    static CollectionLayoutDimension fractionalHeight(double v) { return {Kind::fractionalHeight, v}; }
    static CollectionLayoutDimension estimated(double v) { return {Kind::estimated, v}; }
    // Takes the whole container rather than one side, since the kind decides which side counts, if
    // any.
    double resolve(gfx::Size container) const;
};
struct CollectionLayoutSize {
    CollectionLayoutDimension widthDimension, heightDimension;
    // Both dimensions see the full container, so a height may be a fraction of the width. With
    // fractionalWidth(0.5) for both in a 300 by 600 container, the result is a 150 by 150 square.
    gfx::Size resolve(gfx::Size container) const { return {widthDimension.resolve(container), heightDimension.resolve(container)}; }
};
struct CollectionLayoutItem {
    CollectionLayoutSize layoutSize;
    gfx::EdgeInsets contentInsets{};
};
struct CollectionLayoutGroup {
    enum class Axis { horizontal, vertical } axis = Axis::horizontal;
    CollectionLayoutSize layoutSize;
    std::vector<CollectionLayoutItem> subitems;
    // Repeats the first subitem this many times when set.
    std::optional<int> count;
    double interItemSpacing = 0;
    gfx::EdgeInsets contentInsets;
    static CollectionLayoutGroup horizontal(CollectionLayoutSize size, std::vector<CollectionLayoutItem> items) { return along(Axis::horizontal, size, std::move(items)); }
    static CollectionLayoutGroup vertical(CollectionLayoutSize size, std::vector<CollectionLayoutItem> items) { return along(Axis::vertical, size, std::move(items)); }

private:
    // Shared by both factories, which differ only in the axis. The count, spacing and insets keep
    // their defaults, so set them on the returned group.
    static CollectionLayoutGroup along(Axis axis, CollectionLayoutSize size, std::vector<CollectionLayoutItem> items) {
        CollectionLayoutGroup group;
        group.axis = axis;
        group.layoutSize = size;
        group.subitems = std::move(items);
        return group;
    }
};
enum class OrthogonalScrollingBehavior { none, continuous };
struct CollectionLayoutSection {
    CollectionLayoutGroup group;
    gfx::EdgeInsets contentInsets{};
    double interGroupSpacing = 0;
    OrthogonalScrollingBehavior orthogonalScrollingBehavior = OrthogonalScrollingBehavior::none;
};

// Sections of groups of items sized absolutely or as fractions of their container.
// Sections that scroll orthogonally lay their groups out in one line across.
class CollectionViewCompositionalLayout : public CollectionViewLayout {
public:
    using SectionProvider = std::function<CollectionLayoutSection(int section, gfx::Size container)>;
    explicit CollectionViewCompositionalLayout(CollectionLayoutSection section);
    // The provider receives the section number and the container size, so sections can differ from
    // each other and adapt to the space available.
    explicit CollectionViewCompositionalLayout(SectionProvider provider);
    void prepare() override;
    gfx::Size collectionViewContentSize() const override { return contentSize_; }
    std::optional<std::vector<LayoutAttributes>> layoutAttributesForElements(const gfx::Rect& rect) const override;
    // Supplementary views are not overridden here, so queries for them get the base class's
    // answer.
    std::optional<LayoutAttributes> layoutAttributesForItem(const IndexPath& indexPath) const override;
    bool shouldInvalidateLayoutForBoundsChange(const gfx::Rect& newBounds) const override;
    // The frame of a section that scrolls orthogonally, and its content width.
    std::optional<std::pair<gfx::Rect, double>> orthogonalSection(int section) const;

private:
    SectionProvider provider_;
    std::vector<LayoutAttributes> all_;
    std::map<IndexPath, std::size_t> items_;
    // Keyed by section number: the frame the section takes up, then the width of the content
    // scrolled inside it. This is the pair orthogonalSection() returns.
    std::map<int, std::pair<gfx::Rect, double>> orthogonal_;
    gfx::Size contentSize_;
};

class CollectionViewDataSource {
public:
    virtual ~CollectionViewDataSource() = default;
    // One section unless overridden. The item count and the cell have no default, so a data source
    // has to provide both.
    virtual int numberOfSections(CollectionView&) { return 1; }
    virtual int numberOfItems(CollectionView&, int section) = 0;
    virtual std::shared_ptr<CollectionViewCell> cellForItem(CollectionView&, const IndexPath& indexPath) = 0;
    virtual std::shared_ptr<CollectionReusableView> viewForSupplementaryElement(CollectionView&, const std::string& kind,
                                                                                const IndexPath& indexPath) {
        (void)kind; (void)indexPath;
        // Null stands for no view, so a source without headers or footers need not override this.
        return nullptr;
    }
};

// Extends the scroll delegate, so one object can receive both scrolling and selection events.
// Every method added here has a default, so override just what is needed.
class CollectionViewDelegate : public ScrollViewDelegate {
public:
    virtual bool shouldSelectItem(CollectionView&, const IndexPath&) { return true; }
    virtual void didSelectItem(CollectionView&, const IndexPath&) {}
    virtual void didDeselectItem(CollectionView&, const IndexPath&) {}
    virtual void willDisplayCell(CollectionView&, CollectionViewCell&, const IndexPath&) {}
    virtual void didEndDisplayingCell(CollectionView&, CollectionViewCell&, const IndexPath&) {}
    // Flow layout metrics; nothing: the layout's own.
    virtual std::optional<gfx::Size> sizeForItem(CollectionView&, const IndexPath&) { return std::nullopt; }
    virtual std::optional<gfx::EdgeInsets> insetForSection(CollectionView&, int) { return std::nullopt; }
    // An empty optional and zero differ: returning nothing leaves a flow layout's default spacing
    // of 10 in force, while returning 0 asks for lines that may touch.
    virtual std::optional<double> minimumLineSpacingForSection(CollectionView&, int) { return std::nullopt; }
    virtual std::optional<double> minimumInteritemSpacingForSection(CollectionView&, int) { return std::nullopt; }
    virtual std::optional<gfx::Size> referenceSizeForHeader(CollectionView&, int) { return std::nullopt; }
    virtual std::optional<gfx::Size> referenceSizeForFooter(CollectionView&, int) { return std::nullopt; }
};

struct ScrollPosition {
    // Each value is its own bit, so a vertical and a horizontal position can be combined: top |
    // left is 1 | 8 = 9. The enum is unscoped so that the result converts to the unsigned
    // parameter of scrollToItem() and selectItem().
    enum : unsigned { none = 0, top = 1, centeredVertically = 2, bottom = 4, left = 8, centeredHorizontally = 16, right = 32 };
};

// A scrolling grid of reusable cells placed by a layout.
class CollectionView : public ScrollView {
public:
    CollectionView(const gfx::Rect& frame, std::shared_ptr<CollectionViewLayout> layout);
    ~CollectionView() override;
    std::string className() const override { return "UICollectionView"; }

    void setDataSource(std::weak_ptr<CollectionViewDataSource> source);
    void setDelegate(std::weak_ptr<CollectionViewDelegate> delegate);
    // Null when no source was set or it has been destroyed. The temporary shared pointer ends with
    // this call, so the result does not keep the source alive; use it at once and do not store it.
    CollectionViewDataSource* dataSource() const { return dataSource_.lock().get(); }
    CollectionViewDelegate* collectionDelegate() const { return delegate_.lock().get(); }

    // Returns a reference to the view's own pointer, which changes when the layout is replaced.
    // Copy it to hold on to the present layout.
    const std::shared_ptr<CollectionViewLayout>& collectionViewLayout() const { return layout_; }
    void setCollectionViewLayout(std::shared_ptr<CollectionViewLayout> layout);

    // Registration by reuse identifier; dequeuing an unregistered one is a programming error.
    using CellFactory = std::function<std::shared_ptr<CollectionViewCell>()>;
    using SupplementaryFactory = std::function<std::shared_ptr<CollectionReusableView>()>;
    void registerCell(const std::string& identifier, CellFactory factory);
    // T must derive from CollectionViewCell and be constructible through View::make without
    // arguments. Nothing is built at registration, only when the factory is called.
    template <class T>
    void registerCell(const std::string& identifier) { registerCell(identifier, [] { return View::make<T>(); }); }
    // Kind and identifier form the key together, so a header and a footer can use the same
    // identifier with different factories.
    void registerSupplementaryView(const std::string& kind, const std::string& identifier, SupplementaryFactory factory);
    std::shared_ptr<CollectionViewCell> dequeueReusableCell(const std::string& identifier, const IndexPath& indexPath);
    std::shared_ptr<CollectionReusableView> dequeueReusableSupplementaryView(const std::string& kind, const std::string& identifier,
                                                                             const IndexPath& indexPath);
    template <class T>
    std::shared_ptr<T> dequeue(const std::string& identifier, const IndexPath& indexPath) {
        // Null if the registered factory makes a cell of another type. The cell has been dequeued
        // by then all the same, so a null here does not mean nothing was taken.
        return std::dynamic_pointer_cast<T>(dequeueReusableCell(identifier, indexPath));
    }
    // Cells made by factories so far (reuse keeps this low).
    std::size_t cellsCreated() const { return created_; }

    // Reads the stored counts without asking the data source, so it is 0 until they have been
    // loaded.
    int numberOfSections() const { return static_cast<int>(counts_.size()); }
    int numberOfItems(int section) const;

    void reloadData();
    void reloadItems(const std::vector<IndexPath>& items);
    void reloadSections(const std::set<int>& sections);
    void insertItems(const std::vector<IndexPath>& items);
    void deleteItems(const std::vector<IndexPath>& items);
    void insertSections(const std::set<int>& sections);
    void deleteSections(const std::set<int>& sections);
    void moveItem(const IndexPath& from, const IndexPath& to);
    // Updates inside run as one; completion(true) once the new layout is in place.
    void performBatchUpdates(const std::function<void()>& updates, std::function<void(bool)> completion = nullptr);

    bool allowsSelection = true;
    bool allowsMultipleSelection = false;
    void selectItem(std::optional<IndexPath> indexPath, bool animated, unsigned scrollPosition);
    void deselectItem(const IndexPath& indexPath, bool animated);
    // A copy in index path order, not the order of selection, because the set is sorted. Changing
    // the selection while looping over the result is therefore fine.
    std::vector<IndexPath> indexPathsForSelectedItems() const { return {selected_.begin(), selected_.end()}; }

    void scrollToItem(const IndexPath& indexPath, unsigned scrollPosition, bool animated);

    std::vector<std::shared_ptr<CollectionViewCell>> visibleCells() const;
    std::vector<IndexPath> indexPathsForVisibleItems() const;
    std::shared_ptr<CollectionViewCell> cellForItem(const IndexPath& indexPath) const;
    std::optional<IndexPath> indexPathForCell(const CollectionViewCell& cell) const;
    std::optional<IndexPath> indexPathForItem(gfx::Point point) const;
    std::shared_ptr<CollectionReusableView> supplementaryView(const std::string& kind, const IndexPath& indexPath) const;
    std::optional<LayoutAttributes> layoutAttributesForItem(const IndexPath& indexPath);

    void setBounds(const gfx::Rect& bounds) override;
    void setFrame(const gfx::Rect& frame) override;
    void layoutSubviews() override;

protected:
    gfx::Point restingContentOffset(gfx::Point proposed, gfx::Point velocity) const override {
        // Hands the decision to the layout, whose default returns the proposed offset unchanged.
        // The layout pointer is not checked, so the view must have one.
        return layout_->targetContentOffset(proposed, velocity);
    }

private:
    // Item and section changes share this one shape so that a batch can keep them in a single list
    // in the order they were made. A section change has to carry its number inside an index path.
    struct Update {
        enum Kind { insertItem, deleteItem, insertSection, deleteSection, reloadItem, reloadSection, move } kind;
        IndexPath a, b;
    };
    void loadCounts();
    // Takes its own list by value, so pending_ can be emptied or refilled while these updates are
    // being applied.
    void applyUpdates(std::vector<Update> updates);
    void prepareLayoutIfNeeded();
    void updateVisible();
    // Lookups between a scroll and the next layout pass answer for where the content is now.
    void followOffset() const;
    void enqueue(const std::shared_ptr<CollectionReusableView>& view);
    void handleTap(GestureRecognizer& tap);
    void userSelect(const IndexPath& ip);
    void placeElement(View& view, const LayoutAttributes& a, View& host);
    // The rectangle mirrored across the content when the layout flips here.
    gfx::Rect mirroredIfFlipped(const gfx::Rect& rect) const;
    View& hostFor(int section);
    std::shared_ptr<CollectionViewCell> makeCell(const IndexPath& ip);

    std::shared_ptr<CollectionViewLayout> layout_;
    std::weak_ptr<CollectionViewDataSource> dataSource_;
    std::weak_ptr<CollectionViewDelegate> delegate_;
    std::unordered_map<std::string, CellFactory> cellFactories_;
    std::map<std::pair<std::string, std::string>, SupplementaryFactory> supplementaryFactories_;
    // Cells and supplementary views are both stored as the base type, so a cell taken from here
    // must be cast back down.
    std::unordered_map<std::string, std::vector<std::shared_ptr<CollectionReusableView>>> reuse_;
    // Keys are positions, not identities: after an item is inserted at the front of a section, the
    // cell stored under item 0 belongs under item 1. Updates must rekey this map, and selected_ as
    // well. Being sorted, it yields cells in index path order.
    std::map<IndexPath, std::shared_ptr<CollectionViewCell>> visible_;
    // The kind is part of the key because a section's header and footer can have the same index
    // path.
    std::map<std::pair<std::string, IndexPath>, std::shared_ptr<CollectionReusableView>> visibleSupplementary_;
    std::map<int, std::shared_ptr<ScrollView>> orthogonal_;
    // One entry per section, holding its item count: {3, 0, 5} means three sections, the middle
    // one empty.
    std::vector<int> counts_;
    // Needed because an empty counts_ is ambiguous: it can mean nothing has been loaded yet, or
    // that the source reported no sections.
    bool countsLoaded_ = false;
    std::set<IndexPath> selected_;
    std::size_t created_ = 0;
    // A depth rather than a flag, so that the end of a nested batch can be told from the end of
    // the outermost one.
    int batchDepth_ = 0;
    std::vector<Update> pending_;
    std::shared_ptr<TapGestureRecognizer> tap_;
    bool inUpdate_ = false;
    // Offsets the visible cells were placed for (the collection's own and its sections' across).
    std::optional<gfx::Point> shownOffset_;
    // Kept per section because each section that scrolls across has an offset of its own, which
    // can change while the collection's stays put.
    std::map<int, gfx::Point> shownAcross_;
    gfx::Point touchPoint_;
};

}  // namespace ui
