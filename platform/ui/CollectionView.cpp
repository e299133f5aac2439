/*
 * Shows the items of a data source as recycled cells, placed by an exchangeable layout. Counts are
 * cached, the layout prepares its attributes from them, and updateVisible compares the attributes
 * that meet the visible rectangle with the cells on screen, recycling and creating to match.
 * Reloading and invalidating mostly set flags; the work happens in the next layout pass, or at
 * once where layoutIfNeeded is called. Edits are collected as updates that move the visible cells
 * and the selection to their new index paths. Two layouts are provided: one flows items into
 * lines, the other repeats groups and can give a section its own sideways scroller.
 */
#include "ui/CollectionView.hpp"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <stdexcept>

#include "dispatch/DispatchQueue.hpp"
#include "ui/controls/Control.hpp"

namespace ui {

// ---- reusable views --------------------------------------------------------

LayoutAttributes CollectionReusableView::preferredLayoutAttributesFitting(const LayoutAttributes& attributes) {
    // The base view accepts what the layout proposes. Cells override this to answer with the size
    // their content needs.
    return attributes;
}

CollectionViewCell::CollectionViewCell() : CollectionViewCell(gfx::Rect{}) {}

CollectionViewCell::CollectionViewCell(const gfx::Rect& frame) : CollectionReusableView(frame) {
    contentView_ = std::make_shared<View>(bounds());
}

const std::shared_ptr<View>& CollectionViewCell::contentView() {
    // The content view cannot be attached in the constructor, because no shared pointer owns the
    // cell yet at that point. The first call after construction attaches it, so code in this class
    // goes through this accessor when it needs the view in the hierarchy.
    if (!contentView_->superview() && !weak_from_this().expired()) addSubview(contentView_);
    return contentView_;
}

// Attaches the content view first and then inserts the backgrounds beneath it: the plain one at
// index 0 and the selected one right above it. The selected background is in the hierarchy just
// while the cell is selected or highlighted.
void CollectionViewCell::layoutSubviews() {
    (void)contentView();
    CollectionReusableView::layoutSubviews();
    if (backgroundView) {
        if (backgroundView->superview().get() != this) insertSubview(backgroundView, 0);
        backgroundView->setFrame(bounds());
    }
    if (selectedBackgroundView) {
        if (selected_ || highlighted_) {
            if (selectedBackgroundView->superview().get() != this) insertSubview(selectedBackgroundView, backgroundView ? 1 : 0);
            selectedBackgroundView->setFrame(bounds());
        } else {
            selectedBackgroundView->removeFromSuperview();
        }
    }
    // A content view that takes part in constraints itself gets its frame from them; setting it
    // here would work against that.
    if (contentView_->translatesAutoresizingMaskIntoConstraints()) contentView_->setFrame(bounds());
}

LayoutAttributes CollectionViewCell::preferredLayoutAttributesFitting(const LayoutAttributes& attributes) {
    auto a = attributes;
    auto size = contentView()->systemLayoutSizeFitting({0, 0});
    // The measured size is taken when both sides are positive. A content view that fits to 120 by
    // 0 keeps the size the layout proposed.
    if (size.width > 0 && size.height > 0) a.frame.size = size;
    return a;
}

// ---- layout base -----------------------------------------------------------

std::optional<std::vector<LayoutAttributes>> CollectionViewLayout::layoutAttributesForElements(const gfx::Rect&) const {
    // No answer counts as no elements: updateVisible replaces it with an empty list.
    return std::nullopt;
}
std::optional<LayoutAttributes> CollectionViewLayout::layoutAttributesForItem(const IndexPath&) const { return std::nullopt; }
std::optional<LayoutAttributes> CollectionViewLayout::layoutAttributesForSupplementaryView(const std::string&, const IndexPath&) const {
    return std::nullopt;
}
// By default a layout survives scrolling and resizing; subclasses that depend on the size override
// this.
bool CollectionViewLayout::shouldInvalidateLayoutForBoundsChange(const gfx::Rect&) const { return false; }
InvalidationContext CollectionViewLayout::invalidationContextForBoundsChange(const gfx::Rect&) const {
    return InvalidationContext{};
}
void CollectionViewLayout::invalidateLayout(const InvalidationContext&) {
    // Just marks the layout stale. The new prepare runs from prepareLayoutIfNeeded, so several
    // invalidations before the next layout pass cost one preparation. The context is not looked at
    // here, so the whole layout is rebuilt.
    valid_ = false;
    if (collectionView_) collectionView_->setNeedsLayout();
}

// ---- flow layout -----------------------------------------------------------

void CollectionViewFlowLayout::prepare() {
    // The old results go before the check for a collection view, so a detached layout ends up
    // empty and not stale.
    all_.clear();
    items_.clear();
    contentSize_ = {};
    auto* cv = collectionView();
    if (!cv) return;
    auto* del = cv->collectionDelegate();
    const bool vertical = scrollDirection == ScrollDirection::vertical;
    const auto adj = cv->adjustedContentInset();
    // Along: the scrolling axis; across: the axis lines fill.
    const double across = vertical ? cv->bounds().width() - adj.left - adj.right : cv->bounds().height() - adj.top - adj.bottom;
    double along = 0;
    for (int s = 0; s < cv->numberOfSections(); ++s) {
        // Each measure is asked of the delegate per section, and the layout's own property stands
        // in when there is no delegate or it gives no value.
        const auto inset = del ? del->insetForSection(*cv, s).value_or(sectionInset) : sectionInset;
        const double lineSpacing = del ? del->minimumLineSpacingForSection(*cv, s).value_or(minimumLineSpacing) : minimumLineSpacing;
        const double itemSpacing = del ? del->minimumInteritemSpacingForSection(*cv, s).value_or(minimumInteritemSpacing)
                                       : minimumInteritemSpacing;
        const auto header = del ? del->referenceSizeForHeader(*cv, s).value_or(headerReferenceSize) : headerReferenceSize;
        const auto footer = del ? del->referenceSizeForFooter(*cv, s).value_or(footerReferenceSize) : footerReferenceSize;
        const double headerAlong = vertical ? header.height : header.width;
        // A header without extent along the scrolling axis gets no element, so no view is
        // requested for it.
        if (headerAlong > 0) {
            LayoutAttributes h{IndexPath{s, 0}, ElementCategory::supplementaryView, elementKindSectionHeader};
            // Headers span the full cross axis and ignore the section inset, which is applied
            // after them.
            h.frame = vertical ? gfx::Rect{0, along, across, headerAlong} : gfx::Rect{along, 0, headerAlong, across};
            all_.push_back(h);
        }
        along += headerAlong + (vertical ? inset.top : inset.left);
        const double lead = vertical ? inset.left : inset.top;
        // The length a line may fill. With 390 across and insets of 16 on both sides, lead is 16
        // and room is 358.
        const double room = across - lead - (vertical ? inset.right : inset.bottom);
        struct Line { std::vector<std::pair<int, gfx::Size>> items; double extent = 0; double thickness = 0; };
        std::vector<Line> lines;
        const int n = cv->numberOfItems(s);
        for (int i = 0; i < n; ++i) {
            IndexPath ip{s, i};
            gfx::Size size = itemSize;
            // The delegate's size comes first. Failing that, an estimated size makes the layout
            // measure a cell, and without an estimate itemSize is used as it stands.
            if (auto d = del ? del->sizeForItem(*cv, ip) : std::nullopt) size = *d;
            else if (estimatedItemSize == automaticSize || (estimatedItemSize.width > 0 && estimatedItemSize.height > 0)) {
                LayoutAttributes probe{ip};
                probe.frame.size = estimatedItemSize == automaticSize ? itemSize : estimatedItemSize;
                // Measuring takes a cell from the data source for each item without a delegate
                // size, including items far off screen, so preparing a long list this way costs in
                // proportion to its length.
                if (auto* src = cv->dataSource()) {
                    if (auto cell = src->cellForItem(*cv, ip)) size = cell->preferredLayoutAttributesFitting(probe).frame.size;
                }
            }
            const double a = vertical ? size.width : size.height;
            const double t = vertical ? size.height : size.width;
            // A line breaks when the next item and its gap no longer fit; the tiny tolerance keeps
            // rounding from breaking a line that fits exactly. With room 358, items of 100 and
            // gaps of 10, the extents are 100, 210 and 320, and a fourth item would need 430, so
            // it starts a new line. An item wider than the room still gets a line of its own.
            if (lines.empty() || (!lines.back().items.empty() && lines.back().extent + itemSpacing + a > room + 1e-9))
                lines.push_back({});
            auto& line = lines.back();
            line.extent += (line.items.empty() ? 0 : itemSpacing) + a;
            line.thickness = std::max(line.thickness, t);
            line.items.push_back({i, size});
        }
        for (std::size_t l = 0; l < lines.size(); ++l) {
            auto& line = lines[l];
            // A full line shares its leftover room among the gaps. In the case of three items of
            // 100 in 358, 38 is left over, each of the two gaps grows from 10 to 29, and the last
            // item ends exactly at the trailing edge. A single item has no gap to widen and stays
            // at the leading edge.
            double spacing = itemSpacing;
            // Full lines spread their items across; the last line packs from the leading edge.
            if (l + 1 < lines.size() && line.items.size() > 1)
                spacing = itemSpacing + (room - line.extent) / static_cast<double>(line.items.size() - 1);
            double pos = lead;
            for (auto& [i, size] : line.items) {
                const double a = vertical ? size.width : size.height;
                const double t = vertical ? size.height : size.width;
                // Items thinner than their line are centred in it: an item 50 thick in a line of
                // 80 starts 15 in.
                const double off = along + (line.thickness - t) / 2;
                LayoutAttributes attr{IndexPath{s, i}};
                attr.frame = vertical ? gfx::Rect{pos, off, size.width, size.height} : gfx::Rect{off, pos, size.width, size.height};
                // The position is noted before the push, so it names the entry about to be added.
                // It differs from the item number because headers, footers and other sections
                // share all_.
                items_[attr.indexPath] = all_.size();
                all_.push_back(attr);
                pos += a + spacing;
            }
            // Line spacing goes between lines and not after the last one, where the section inset
            // follows.
            along += line.thickness + (l + 1 < lines.size() ? lineSpacing : 0);
        }
        along += vertical ? inset.bottom : inset.right;
        const double footerAlong = vertical ? footer.height : footer.width;
        if (footerAlong > 0) {
            LayoutAttributes f{IndexPath{s, 0}, ElementCategory::supplementaryView, elementKindSectionFooter};
            f.frame = vertical ? gfx::Rect{0, along, across, footerAlong} : gfx::Rect{along, 0, footerAlong, across};
            all_.push_back(f);
            along += footerAlong;
        }
    }
    contentSize_ = vertical ? gfx::Size{across, along} : gfx::Size{along, across};
}

// Scans the prepared elements in order. The answer holds a list even when nothing intersects,
// unlike the base class, which gives no value.
std::optional<std::vector<LayoutAttributes>> CollectionViewFlowLayout::layoutAttributesForElements(const gfx::Rect& rect) const {
    std::vector<LayoutAttributes> out;
    for (auto& a : all_)
        if (a.frame.intersects(rect)) out.push_back(a);
    return out;
}

std::optional<LayoutAttributes> CollectionViewFlowLayout::layoutAttributesForItem(const IndexPath& ip) const {
    auto it = items_.find(ip);
    if (it == items_.end()) return std::nullopt;
    return all_[it->second];
}

std::optional<LayoutAttributes> CollectionViewFlowLayout::layoutAttributesForSupplementaryView(const std::string& kind,
                                                                                               const IndexPath& ip) const {
    // Matches by kind and section; the item part of the index path is ignored, since a section has
    // at most one header and one footer here.
    for (auto& a : all_)
        if (a.category == ElementCategory::supplementaryView && a.elementKind == kind && a.indexPath.section == ip.section) return a;
    return std::nullopt;
}

bool CollectionViewFlowLayout::shouldInvalidateLayoutForBoundsChange(const gfx::Rect& newBounds) const {
    auto* cv = collectionView();
    // Scrolling changes the origin of the bounds and leaves the prepared lines valid. A new size
    // changes the room for lines, so it calls for a new preparation.
    return !cv || cv->bounds().size != newBounds.size;
}

// ---- compositional layout --------------------------------------------------

double CollectionLayoutDimension::resolve(gfx::Size container) const {
    // Fractions are taken of the container given: 0.5 of a width of 390 is 195. An estimated
    // dimension is used like an absolute one; nothing is measured here. A fractional width may
    // serve as a height, which gives squares.
    switch (kind) {
    case Kind::absolute:
    case Kind::estimated: return value;
    case Kind::fractionalWidth: return value * container.width;
    case Kind::fractionalHeight: return value * container.height;
    }
    return value;
}

// A single section becomes a provider that ignores its arguments, so prepare has one path for both
// constructors and each section of the data source gets the same description.
CollectionViewCompositionalLayout::CollectionViewCompositionalLayout(CollectionLayoutSection section)
    : provider_([section](int, gfx::Size) { return section; }) {}
CollectionViewCompositionalLayout::CollectionViewCompositionalLayout(SectionProvider provider) : provider_(std::move(provider)) {}

void CollectionViewCompositionalLayout::prepare() {
    all_.clear();
    items_.clear();
    orthogonal_.clear();
    auto* cv = collectionView();
    if (!cv) return;
    const auto adj = cv->adjustedContentInset();
    const double width = cv->bounds().width() - adj.left - adj.right;
    // The area left after the adjusted insets. Providers receive it, so they can choose a
    // different arrangement for a narrow or a wide view.
    const gfx::Size visible{width, cv->bounds().height() - adj.top - adj.bottom};
    double y = 0;
    for (int s = 0; s < cv->numberOfSections(); ++s) {
        const CollectionLayoutSection section = provider_(s, visible);
        // Group widths resolve against what the section's side insets leave, while heights resolve
        // against the full visible height.
        const gfx::Size inner{width - section.contentInsets.left - section.contentInsets.right, visible.height};
        const gfx::Size groupSize = section.group.layoutSize.resolve(inner);
        const auto& g = section.group;
        const int n = cv->numberOfItems(s);
        const bool ortho = section.orthogonalScrollingBehavior != OrthogonalScrollingBehavior::none;
        const double top = y + section.contentInsets.top;
        double gx = section.contentInsets.left, gy = top;
        int item = 0;
        double sectionRight = gx;
        while (item < n) {
            // One group: its subitems (repeated when counted) in its axis.
            const gfx::Size groupInner{groupSize.width - g.contentInsets.left - g.contentInsets.right,
                                       groupSize.height - g.contentInsets.top - g.contentInsets.bottom};
            // Counted groups have a fixed number of places, at least one. For the others this
            // number just tells whether there are subitems at all.
            const std::size_t slots = g.count ? static_cast<std::size_t>(std::max(1, *g.count)) : g.subitems.size();
            // Without subitems no item could be placed and the outer loop would not advance, so it
            // ends here.
            if (slots == 0 || g.subitems.empty()) break;
            const bool across = g.axis == CollectionLayoutGroup::Axis::horizontal;
            const double extent = across ? groupInner.width : groupInner.height;
            double pos = 0;
            // k counts places in this group while item runs on through the section. The first
            // place is filled without a fitting test, so each group takes at least one item and
            // the outer loop makes progress even when a subitem is larger than its group.
            for (std::size_t k = 0; item < n; ++k, ++item) {
                if (g.count && k >= slots) break;
                // Counted groups repeat their first subitem; the others cycle through the list, so
                // two subitems alternate for as long as they fit.
                const auto& sub = g.subitems[g.count ? 0 : k % g.subitems.size()];
                gfx::Size size = sub.layoutSize.resolve(groupInner);
                if (g.count) {
                    // Counted groups divide their extent evenly.
                    const double spacing = g.interItemSpacing * static_cast<double>(slots - 1);
                    if (across) size.width = (groupInner.width - spacing) / static_cast<double>(slots);
                    else size.height = (groupInner.height - spacing) / static_cast<double>(slots);
                }
                // Subitems repeat while they fit the group.
                if (k > 0 && pos + (across ? size.width : size.height) > extent + 1e-6) break;
                // The frame uses the position before it is advanced. With two half-width subitems
                // in a group 300 wide and no gap, the starts are 0 and 150, and a third would
                // reach 450 and opens the next group.
                gfx::Rect frame = across ? gfx::Rect{gx + g.contentInsets.left + pos, gy + g.contentInsets.top, size.width, size.height}
                                         : gfx::Rect{gx + g.contentInsets.left, gy + g.contentInsets.top + pos, size.width, size.height};
                pos += (across ? size.width : size.height) + g.interItemSpacing;
                LayoutAttributes a{IndexPath{s, item}};
                // The subitem's insets shrink the finished frame and do not affect pos, so
                // neighbours keep their places and the insets appear as space around each item.
                a.frame = frame.inset(sub.contentInsets);
                items_[a.indexPath] = all_.size();
                all_.push_back(a);
            }
            // The right edge of the latest group without the spacing behind it, so the content of
            // a sideways section ends right after its last group.
            sectionRight = gx + groupSize.width;
            if (ortho) gx += groupSize.width + section.interGroupSpacing;
            else gy += groupSize.height + section.interGroupSpacing;
        }
        double bottom;
        if (ortho) {
            bottom = top + groupSize.height;
            // The band covers the full width of the view at this height, paired with the width of
            // its content. Items of such a section keep their x in the band's content and their y
            // in the collection view, which updateVisible and placeElement rely on.
            orthogonal_[s] = {gfx::Rect{0, top, cv->bounds().width(), groupSize.height}, sectionRight + section.contentInsets.right};
        } else {
            // Each group added its spacing behind it, and the last one is taken back: two groups
            // of 100 with spacing 10 advance gy by 220, and the section ends at 210.
            bottom = n > 0 ? gy - section.interGroupSpacing : gy;
        }
        y = bottom + section.contentInsets.bottom;
    }
    contentSize_ = {width, y};
}

std::optional<std::vector<LayoutAttributes>> CollectionViewCompositionalLayout::layoutAttributesForElements(const gfx::Rect& rect) const {
    std::vector<LayoutAttributes> out;
    for (auto& a : all_) {
        auto o = orthogonal_.find(a.indexPath.section);
        // Orthogonal sections answer by their band; the collection view picks within it.
        if (o != orthogonal_.end() ? o->second.first.intersects(rect) : a.frame.intersects(rect)) out.push_back(a);
    }
    return out;
}

std::optional<LayoutAttributes> CollectionViewCompositionalLayout::layoutAttributesForItem(const IndexPath& ip) const {
    auto it = items_.find(ip);
    if (it == items_.end()) return std::nullopt;
    return all_[it->second];
}

bool CollectionViewCompositionalLayout::shouldInvalidateLayoutForBoundsChange(const gfx::Rect& newBounds) const {
    auto* cv = collectionView();
    return !cv || cv->bounds().size != newBounds.size;
}

// Gives the band's frame and its content width, or nothing for a section that scrolls with the
// rest of the view.
std::optional<std::pair<gfx::Rect, double>> CollectionViewCompositionalLayout::orthogonalSection(int section) const {
    auto it = orthogonal_.find(section);
    if (it == orthogonal_.end()) return std::nullopt;
    return it->second;
}

// ---- collection view -------------------------------------------------------

namespace {
// The scroller of a section that scrolls across the collection view.
class OrthogonalScroller : public ScrollView {
public:
    explicit OrthogonalScroller(CollectionView* owner) : owner_(owner) {
        alwaysBounceHorizontal = true;
        showsHorizontalScrollIndicator = false;
        setContentInsetAdjustmentBehavior(ContentInsetAdjustmentBehavior::never);
    }
    std::string className() const override { return "_UICollectionViewOrthogonalScrollerEmbeddedScrollView"; }
    void setBounds(const gfx::Rect& b) override {
        // Scrolling the band moves the origin of its bounds, and the owner then has to bring in
        // other cells. The old origin must be compared before the base call overwrites it. A mere
        // change of size asks for nothing.
        const bool moved = b.origin != bounds().origin;
        ScrollView::setBounds(b);
        if (moved && owner_) owner_->setNeedsLayout();
    }
    // A plain pointer, since the owner holds the scroller and a shared one would form a cycle.
    CollectionView* owner_;
};
}  // namespace

CollectionView::CollectionView(const gfx::Rect& frame, std::shared_ptr<CollectionViewLayout> layout) : ScrollView(frame) {
    // Goes through the setter so that a null layout becomes a flow layout; the methods below count
    // on layout_ being set.
    setCollectionViewLayout(std::move(layout));
    tap_ = std::make_shared<TapGestureRecognizer>([this](GestureRecognizer& g) { handleTap(g); });
    // Views inside the cells still receive their touches when the tap is recognized.
    tap_->cancelsTouchesInView = false;
    // Where the finger went down (a finished tap no longer tracks its touch).
    tap_->shouldReceiveTouch = [this](GestureRecognizer&, const Touch& touch) {
        touchPoint_ = touch.location(this);
        // A control inside a cell takes its own taps; the cell is not selected.
        for (auto v = touch.view.lock(); v && v.get() != this; v = v->superview())
            if (auto control = std::dynamic_pointer_cast<Control>(v); control && control->isEnabled())
                return false;
        // A disabled control does not end the walk, so a tap on one can still select the cell
        // around it.
        return true;
    };
    addGestureRecognizer(tap_);
}

CollectionView::~CollectionView() {
    // The layout is shared and may outlive the view, so its plain back pointer has to be cleared.
    if (layout_) layout_->collectionView_ = nullptr;
}

void CollectionView::setDataSource(std::weak_ptr<CollectionViewDataSource> source) {
    dataSource_ = std::move(source);
    reloadData();
}

void CollectionView::setDelegate(std::weak_ptr<CollectionViewDelegate> delegate) {
    delegate_ = delegate;
    ScrollView::setDelegate(std::weak_ptr<ScrollViewDelegate>(delegate));
    // The flow layout takes sizes, insets and spacings from the delegate, so what was prepared
    // with the old one is stale.
    if (layout_) layout_->invalidateLayout();
}

void CollectionView::setCollectionViewLayout(std::shared_ptr<CollectionViewLayout> layout) {
    // The old layout is detached first, so that later invalidations of it no longer reach this
    // view. Setting the same layout again also works, since the pointer is restored two lines
    // down.
    if (layout_) layout_->collectionView_ = nullptr;
    layout_ = layout ? std::move(layout) : std::make_shared<CollectionViewFlowLayout>();
    layout_->collectionView_ = this;
    layout_->invalidateLayout();
}

void CollectionView::registerCell(const std::string& identifier, CellFactory factory) {
    cellFactories_[identifier] = std::move(factory);
}

void CollectionView::registerSupplementaryView(const std::string& kind, const std::string& identifier, SupplementaryFactory factory) {
    supplementaryFactories_[{kind, identifier}] = std::move(factory);
}

std::shared_ptr<CollectionViewCell> CollectionView::dequeueReusableCell(const std::string& identifier, const IndexPath& indexPath) {
    (void)indexPath;
    // Recycled cells are taken from the end of the queue, and just those get prepareForReuse; a
    // new cell comes straight from its factory. The queues hold the common base type and are
    // shared with supplementary views, hence the cast.
    auto& queue = reuse_[identifier];
    if (!queue.empty()) {
        auto cell = std::dynamic_pointer_cast<CollectionViewCell>(queue.back());
        queue.pop_back();
        if (cell) {
            cell->prepareForReuse();
            return cell;
        }
    }
    auto f = cellFactories_.find(identifier);
    // An identifier without a usable factory is a programming error and throws, but not while a
    // recycled cell is at hand, since the queue is looked at first.
    if (f == cellFactories_.end() || !f->second)
        throw std::logic_error("could not dequeue a cell with identifier " + identifier +
                               ": register a cell class for the identifier first");
    auto cell = f->second();
    // The identifier is stamped on the cell so that enqueue can find the right queue later.
    cell->reuseIdentifier_ = identifier;
    ++created_;
    return cell;
}

std::shared_ptr<CollectionReusableView> CollectionView::dequeueReusableSupplementaryView(const std::string& kind, const std::string& identifier,
                                                                                         const IndexPath&) {
    // Kind and identifier together form the key, so the same identifier under two kinds uses two
    // queues. The view is stamped with this same key below.
    auto& queue = reuse_[kind + "/" + identifier];
    if (!queue.empty()) {
        auto v = queue.back();
        queue.pop_back();
        v->prepareForReuse();
        return v;
    }
    auto f = supplementaryFactories_.find({kind, identifier});
    if (f == supplementaryFactories_.end() || !f->second)
        throw std::logic_error("could not dequeue a view of kind " + kind + " with identifier " + identifier +
                               ": register a class for the kind and identifier first");
    auto v = f->second();
    v->reuseIdentifier_ = kind + "/" + identifier;
    return v;
}

void CollectionView::enqueue(const std::shared_ptr<CollectionReusableView>& view) {
    view->removeFromSuperview();
    // A view without an identifier did not come from a dequeue call. It leaves the screen and is
    // not kept for reuse.
    if (!view->reuseIdentifier_.empty()) reuse_[view->reuseIdentifier_].push_back(view);
}

int CollectionView::numberOfItems(int section) const {
    // Answers from the cached counts; an index outside them gives 0 and does not ask the data
    // source.
    if (section < 0 || section >= static_cast<int>(counts_.size())) return 0;
    return counts_[section];
}

void CollectionView::loadCounts() {
    counts_.clear();
    auto src = dataSource_.lock();
    // Negative numbers count as 0. Without a data source the counts stay empty but still pass as
    // loaded, so the view is simply empty.
    if (src) {
        const int sections = std::max(0, src->numberOfSections(*this));
        for (int s = 0; s < sections; ++s) counts_.push_back(std::max(0, src->numberOfItems(*this, s)));
    }
    countsLoaded_ = true;
}

void CollectionView::reloadData() {
    // Takes the visible views off screen at once, telling the delegate before each cell is
    // recycled. Counting and creating wait for the next layout pass, which finds countsLoaded_
    // cleared and the layout stale.
    auto d = delegate_.lock();
    for (auto& [ip, cell] : visible_) {
        if (d) d->didEndDisplayingCell(*this, *cell, ip);
        enqueue(cell);
    }
    visible_.clear();
    for (auto& [k, v] : visibleSupplementary_) enqueue(v);
    visibleSupplementary_.clear();
    countsLoaded_ = false;
    layout_->invalidateLayout();
    setNeedsLayout();
}

// This and the editing methods below just describe the change; applyUpdates either stores it for
// an open batch or carries it out at once.
void CollectionView::reloadItems(const std::vector<IndexPath>& items) {
    std::vector<Update> u;
    for (auto& ip : items) u.push_back({Update::reloadItem, ip, ip});
    applyUpdates(std::move(u));
}
void CollectionView::reloadSections(const std::set<int>& sections) {
    std::vector<Update> u;
    for (int s : sections) u.push_back({Update::reloadSection, {s, 0}, {}});
    applyUpdates(std::move(u));
}
void CollectionView::insertItems(const std::vector<IndexPath>& items) {
    std::vector<Update> u;
    for (auto& ip : items) u.push_back({Update::insertItem, ip, {}});
    applyUpdates(std::move(u));
}
void CollectionView::deleteItems(const std::vector<IndexPath>& items) {
    std::vector<Update> u;
    for (auto& ip : items) u.push_back({Update::deleteItem, ip, {}});
    applyUpdates(std::move(u));
}
void CollectionView::insertSections(const std::set<int>& sections) {
    std::vector<Update> u;
    for (int s : sections) u.push_back({Update::insertSection, {s, 0}, {}});
    applyUpdates(std::move(u));
}
void CollectionView::deleteSections(const std::set<int>& sections) {
    std::vector<Update> u;
    for (int s : sections) u.push_back({Update::deleteSection, {s, 0}, {}});
    applyUpdates(std::move(u));
}
void CollectionView::moveItem(const IndexPath& from, const IndexPath& to) { applyUpdates({{Update::move, from, to}}); }

void CollectionView::performBatchUpdates(const std::function<void()>& updates, std::function<void(bool)> completion) {
    // Batches may be nested: edits gather in pending_ until the outermost call ends and applies
    // them together, so the data source is checked against their sum.
    ++batchDepth_;
    try {
        if (updates) updates();
    } catch (...) {
        // If the callback throws, the depth is restored and the gathered edits are dropped before
        // the exception goes on; otherwise they would leak into the next batch.
        --batchDepth_;
        pending_.clear();
        throw;
    }
    if (--batchDepth_ == 0) {
        auto all = std::move(pending_);
        // A moved-from vector has no specified content, so it is emptied explicitly.
        pending_.clear();
        applyUpdates(std::move(all));
    }
    if (completion) {
        // The completion runs later on the main queue and must not keep the view alive. Its
        // argument tells whether the view still exists by then.
        std::weak_ptr<View> weak = shared();
        dispatch::DispatchQueue::main().async([weak, completion = std::move(completion)] { completion(weak.lock() != nullptr); });
    }
}

void CollectionView::applyUpdates(std::vector<Update> updates) {
    if (batchDepth_ > 0) {
        pending_.insert(pending_.end(), updates.begin(), updates.end());
        return;
    }
    if (!countsLoaded_) {
        // Nothing shown yet: the data source's numbers are the truth.
        loadCounts();
        layout_->invalidateLayout();
        return;
    }
    // Kept aside because loadCounts overwrites the counts, and both the checks and the mapping
    // need the old numbers.
    const auto old = counts_;
    // Section moves: old section index to new (or -1 when deleted).
    std::set<int> delSec, insSec, reloadSec;
    std::map<int, std::set<int>> delItems, insItems;   // old / new index spaces
    std::set<IndexPath> reloadItems;
    // Deletions and reloads name places before the update, insertions name places after it. The
    // sets also fold duplicates, so deleting the same item twice counts once.
    for (auto& u : updates) {
        switch (u.kind) {
        case Update::deleteSection: delSec.insert(u.a.section); break;
        case Update::insertSection: insSec.insert(u.a.section); break;
        case Update::reloadSection: reloadSec.insert(u.a.section); break;
        case Update::deleteItem: delItems[u.a.section].insert(u.a.item); break;
        case Update::insertItem: insItems[u.a.section].insert(u.a.item); break;
        case Update::reloadItem: reloadItems.insert(u.a); break;
        case Update::move:
            // A move is a deletion at the old place plus an insertion at the new one, so the
            // item's cell is recycled and requested again.
            delItems[u.a.section].insert(u.a.item);
            insItems[u.b.section].insert(u.b.item);
            break;
        }
    }
    auto mapSection = [&](int s) -> int {
        if (delSec.count(s)) return -1;
        // Takes off the deleted sections in front and then steps over insertions in ascending
        // order. Old section 3 with 1 deleted and 0 and 2 inserted goes to 2, then 3, then 4. The
        // ascending order of the set matters, since each step can bring the next insertion into
        // range.
        int n = s - static_cast<int>(std::count_if(delSec.begin(), delSec.end(), [&](int d) { return d < s; }));
        for (int i : insSec)
            if (i <= n) ++n;
        return n;
    };
    auto mapItem = [&](int oldSection, int newSection, int item) -> int {
        // The same steps within one section: deletions are looked up by the old section and
        // insertions by the new one. Item 5 with item 2 deleted and one inserted at 0 goes to 4
        // and back to 5.
        auto& del = delItems[oldSection];
        if (del.count(item)) return -1;
        int n = item - static_cast<int>(std::count_if(del.begin(), del.end(), [&](int d) { return d < item; }));
        for (int i : insItems[newSection])
            if (i <= n) ++n;
        return n;
    };
    loadCounts();
    // The data source must agree with the updates, as the platform insists.
    const int expectedSections = static_cast<int>(old.size() - delSec.size() + insSec.size());
    if (expectedSections != numberOfSections())
        throw std::logic_error("invalid update: the number of sections after the update (" + std::to_string(numberOfSections()) +
                               ") must equal the number before (" + std::to_string(old.size()) + ") plus inserted minus deleted");
    for (int s = 0; s < static_cast<int>(old.size()); ++s) {
        int ns = mapSection(s);
        // A deleted section has no successor to check, and a reloaded one may change its count
        // freely. Inserted sections are not visited, as the loop runs over the old ones.
        if (ns < 0 || reloadSec.count(s)) continue;
        int expected = old[s] - static_cast<int>(delItems[s].size()) + static_cast<int>(insItems[ns].size());
        if (expected != numberOfItems(ns))
            throw std::logic_error("invalid update: the number of items in section " + std::to_string(ns) + " after the update (" +
                                   std::to_string(numberOfItems(ns)) + ") must equal the number before (" + std::to_string(old[s]) +
                                   ") plus inserted minus deleted");
    }
    auto d = delegate_.lock();
    // Collected in a new map, because changing keys in place could overwrite a cell whose own turn
    // has not come yet.
    std::map<IndexPath, std::shared_ptr<CollectionViewCell>> moved;
    for (auto& [ip, cell] : visible_) {
        int ns = mapSection(ip.section);
        // Reloaded items and sections are treated like deleted ones here, so their cells are
        // recycled and updateVisible asks the data source for them again.
        int ni = ns < 0 || reloadSec.count(ip.section) || reloadItems.count(ip) ? -1 : mapItem(ip.section, ns, ip.item);
        if (ni < 0) {
            if (d) d->didEndDisplayingCell(*this, *cell, ip);
            enqueue(cell);
        } else {
            moved[{ns, ni}] = cell;
        }
    }
    visible_ = std::move(moved);
    // The selection follows its items to their new places and is dropped for deleted ones. Unlike
    // the cells, it survives a reload, since reloads are not consulted here.
    std::set<IndexPath> sel;
    for (auto& ip : selected_) {
        int ns = mapSection(ip.section);
        if (ns < 0) continue;
        int ni = mapItem(ip.section, ns, ip.item);
        if (ni >= 0) sel.insert({ns, ni});
    }
    selected_ = std::move(sel);
    // Headers and footers are keyed by index paths that may now mean another section, so they are
    // recycled and requested anew.
    for (auto& [k, v] : visibleSupplementary_) enqueue(v);
    visibleSupplementary_.clear();
    layout_->invalidateLayout();
    // Lays out at once, so the cells match the new data when the editing call returns.
    layoutIfNeeded();
}

void CollectionView::prepareLayoutIfNeeded() {
    // Counts come first, because prepare asks for the sections and items.
    if (!countsLoaded_) loadCounts();
    if (!layout_->valid_) {
        // Marked valid before preparing: if something invalidates the layout during prepare, the
        // flag falls again and the next pass prepares anew.
        layout_->valid_ = true;
        layout_->prepare();
        setContentSize(layout_->collectionViewContentSize());
    }
}

std::optional<LayoutAttributes> CollectionView::layoutAttributesForItem(const IndexPath& indexPath) {
    prepareLayoutIfNeeded();
    auto a = layout_->layoutAttributesForItem(indexPath);
    // The layout works left to right; callers receive the frame as it is shown.
    if (a)
        a->frame = mirroredIfFlipped(a->frame);
    return a;
}

gfx::Rect CollectionView::mirroredIfFlipped(const gfx::Rect& rect) const {
    if (!layout_ || !layout_->flipsHorizontallyInOppositeLayoutDirection() ||
        effectiveUserInterfaceLayoutDirection() != UserInterfaceLayoutDirection::rightToLeft)
        return rect;
    // Mirrors within the larger of content and bounds. In a width of 400, a rectangle from 20 to
    // 120 moves to 280 to 380. Mirroring twice gives back the original, so updateVisible uses this
    // function in both directions.
    const double width = std::max(contentSize().width, bounds().width());
    return {{width - rect.maxX(), rect.origin.y}, rect.size};
}

void CollectionView::setBounds(const gfx::Rect& b) {
    // The layout is asked before the base call, because it compares the new size with bounds(),
    // which must still be the old ones.
    if (layout_ && layout_->valid_ && b != bounds() && layout_->shouldInvalidateLayoutForBoundsChange(b))
        layout_->invalidateLayout(layout_->invalidationContextForBoundsChange(b));
    const bool moved = b != bounds();
    ScrollView::setBounds(b);
    if (moved) setNeedsLayout();
}

void CollectionView::setFrame(const gfx::Rect& frame) {
    // A new frame can change the size as well, so the question is put here too, with the scroll
    // origin kept.
    const gfx::Rect b{bounds().origin, frame.size};
    if (layout_ && layout_->valid_ && b.size != bounds().size && layout_->shouldInvalidateLayoutForBoundsChange(b))
        layout_->invalidateLayout(layout_->invalidationContextForBoundsChange(b));
    ScrollView::setFrame(frame);
    setNeedsLayout();
}

void CollectionView::layoutSubviews() {
    ScrollView::layoutSubviews();
    // Scrolling requests a layout pass through setBounds, and that pass ends up here, which is how
    // cells come and go.
    updateVisible();
}

View& CollectionView::hostFor(int section) {
    auto it = orthogonal_.find(section);
    return it != orthogonal_.end() ? *it->second : *this;
}

void CollectionView::placeElement(View& view, const LayoutAttributes& a, View& host) {
    gfx::Rect frame = a.frame;
    // Frames are in the collection view's coordinates, while a band's cells live inside its
    // scroller. With the band at y 300, a cell at y 310 is placed at 10.
    if (&host != this) frame = frame.offsetBy(-host.frame().origin.x, -host.frame().origin.y);
    // Placed without animation, so a recycled cell does not glide over from its former place.
    View::performWithoutAnimation([&] {
        // The transform is cleared before the bounds and center are set and applied last, so the
        // geometry is given for the untransformed view.
        view.setTransform(gfx::AffineTransform::identity());
        view.setBounds({{0, 0}, frame.size});
        view.setCenter({frame.midX(), frame.midY()});
        view.setTransform(a.transform);
        view.setAlpha(a.alpha);
        view.setHidden(a.hidden);
        view.layer()->setZPosition(a.zIndex);
    });
    if (auto* r = dynamic_cast<CollectionReusableView*>(&view)) r->apply(a);
    if (view.superview().get() != &host) host.addSubview(view.shared());
}

std::shared_ptr<CollectionViewCell> CollectionView::makeCell(const IndexPath& ip) {
    auto src = dataSource_.lock();
    // Without a data source there is no cell and the caller skips the item; a data source that
    // returns none breaks its contract and throws.
    if (!src) return nullptr;
    auto cell = src->cellForItem(*this, ip);
    if (!cell) throw std::logic_error("the data source returned no cell for item " + std::to_string(ip.item) + " of section " +
                                      std::to_string(ip.section));
    return cell;
}

void CollectionView::updateVisible() {
    // Measuring, data source and delegate calls can lead back here while the maps are being
    // changed, so a nested call returns at once. The small guard object clears the flag on
    // leaving, including when makeCell throws.
    if (inUpdate_) return;
    inUpdate_ = true;
    struct Reset { bool& f; ~Reset() { f = false; } } reset{inUpdate_};
    prepareLayoutIfNeeded();
    // Scrollers of orthogonal sections.
    std::map<int, std::shared_ptr<ScrollView>> scrollers;
    if (auto* comp = dynamic_cast<CollectionViewCompositionalLayout*>(layout_.get())) {
        for (int s = 0; s < numberOfSections(); ++s) {
            auto o = comp->orthogonalSection(s);
            if (!o) continue;
            auto it = orthogonal_.find(s);
            // An existing scroller is kept for its section so that its scroll position survives
            // the pass.
            std::shared_ptr<ScrollView> sc = it != orthogonal_.end() ? it->second : std::make_shared<OrthogonalScroller>(this);
            sc->setFrame(o->first);
            sc->setContentSize({o->second, o->first.height()});
            if (sc->superview().get() != this) addSubview(sc);
            scrollers[s] = sc;
        }
    }
    for (auto& [s, sc] : orthogonal_)
        if (!scrollers.count(s)) sc->removeFromSuperview();
    orthogonal_ = std::move(scrollers);
    // Remembers which offsets these cells belong to; followOffset compares against them.
    shownOffset_ = bounds().origin;
    shownAcross_.clear();
    for (auto& [s, sc] : orthogonal_) shownAcross_[s] = sc->contentOffset();

    // The visible rectangle is mirrored into the layout's direction for the question, and the
    // frames in the answer are mirrored back.
    auto attrs = layout_->layoutAttributesForElements(mirroredIfFlipped(bounds())).value_or(std::vector<LayoutAttributes>{});
    for (auto& a : attrs)
        a.frame = mirroredIfFlipped(a.frame);
    std::map<IndexPath, LayoutAttributes> wanted;
    std::map<std::pair<std::string, IndexPath>, LayoutAttributes> wantedSupp;
    for (auto& a : attrs) {
        // A layout may describe more than the data source has; anything past the cached counts is
        // left out, so no cell is requested for it.
        if (a.indexPath.section >= numberOfSections()) continue;
        if (a.category == ElementCategory::supplementaryView) {
            wantedSupp[{a.elementKind, a.indexPath}] = a;
            continue;
        }
        if (a.indexPath.item >= numberOfItems(a.indexPath.section)) continue;
        if (auto it = orthogonal_.find(a.indexPath.section); it != orthogonal_.end()) {
            auto& sc = it->second;
            // The layout returns a sideways section's items by band, so the ones in view are
            // picked here, with x in the band's content and y in the collection view. At offset
            // 200 and width 390 the window spans 200 to 590, and an item from 0 to 180 is left
            // out.
            gfx::Rect window{sc->contentOffset().x, sc->frame().origin.y, sc->bounds().width(), sc->frame().height()};
            if (!a.frame.intersects(window)) continue;
        }
        wanted[a.indexPath] = a;
    }
    auto d = delegate_.lock();
    // Cells that leave are recycled before new ones are requested, so the data source can dequeue
    // them right away.
    for (auto it = visible_.begin(); it != visible_.end();) {
        if (wanted.count(it->first)) { ++it; continue; }
        if (d) d->didEndDisplayingCell(*this, *it->second, it->first);
        enqueue(it->second);
        it = visible_.erase(it);
    }
    for (auto& [ip, a] : wanted) {
        auto it = visible_.find(ip);
        std::shared_ptr<CollectionViewCell> cell;
        bool fresh = false;
        if (it != visible_.end()) cell = it->second;
        else {
            cell = makeCell(ip);
            if (!cell) continue;
            fresh = true;
            visible_[ip] = cell;
        }
        // Set in each pass, because a recycled cell may still carry the selection of its former
        // item.
        cell->setSelected(selected_.count(ip) != 0);
        placeElement(*cell, a, hostFor(ip.section));
        // The delegate hears of new cells after they were placed, so it can change them with their
        // frame and selection already set.
        if (fresh && d) d->willDisplayCell(*this, *cell, ip);
    }
    for (auto it = visibleSupplementary_.begin(); it != visibleSupplementary_.end();) {
        if (wantedSupp.count(it->first)) { ++it; continue; }
        enqueue(it->second);
        it = visibleSupplementary_.erase(it);
    }
    auto src = dataSource_.lock();
    // Views already shown are placed again with the new attributes; missing ones are requested,
    // and the data source may answer with none. They are hosted by the collection view itself,
    // outside the bands.
    for (auto& [key, a] : wantedSupp) {
        auto it = visibleSupplementary_.find(key);
        std::shared_ptr<CollectionReusableView> v;
        if (it != visibleSupplementary_.end()) v = it->second;
        else if (src) {
            v = src->viewForSupplementaryElement(*this, key.first, key.second);
            if (!v) continue;
            visibleSupplementary_[key] = v;
        }
        if (v) placeElement(*v, a, *this);
    }
}

void CollectionView::followOffset() const {
    // Queries may come after the offset changed and before the next layout pass. The cells are
    // then brought up to date first, except during an update, inside a batch or before the first
    // pass.
    if (inUpdate_ || batchDepth_ > 0 || !shownOffset_) return;
    bool moved = *shownOffset_ != bounds().origin;
    for (auto& [s, sc] : orthogonal_) {
        auto it = shownAcross_.find(s);
        moved = moved || it == shownAcross_.end() || it->second != sc->contentOffset();
    }
    // Collection views are only ever made as mutable objects, so bringing the cells along here is sound.
    if (moved) const_cast<CollectionView*>(this)->updateVisible();
}

std::vector<std::shared_ptr<CollectionViewCell>> CollectionView::visibleCells() const {
    followOffset();
    std::vector<std::shared_ptr<CollectionViewCell>> out;
    for (auto& [ip, c] : visible_) out.push_back(c);
    return out;
}

std::vector<IndexPath> CollectionView::indexPathsForVisibleItems() const {
    followOffset();
    std::vector<IndexPath> out;
    for (auto& [ip, c] : visible_) out.push_back(ip);
    return out;
}

std::shared_ptr<CollectionViewCell> CollectionView::cellForItem(const IndexPath& ip) const {
    followOffset();
    auto it = visible_.find(ip);
    // An item that is not on screen has no cell, so callers must expect null even for a valid
    // index path.
    return it == visible_.end() ? nullptr : it->second;
}

std::optional<IndexPath> CollectionView::indexPathForCell(const CollectionViewCell& cell) const {
    followOffset();
    for (auto& [ip, c] : visible_)
        if (c.get() == &cell) return ip;
    return std::nullopt;
}

std::optional<IndexPath> CollectionView::indexPathForItem(gfx::Point point) const {
    followOffset();
    for (auto& [ip, c] : visible_) {
        if (c->isHidden()) continue;
        // The point is converted into each cell's own coordinates, which accounts for the cell's
        // transform and for the scroll position of a band. Hidden cells cannot be hit.
        if (c->pointInside(c->convertFrom(point, this))) return ip;
    }
    return std::nullopt;
}

std::shared_ptr<CollectionReusableView> CollectionView::supplementaryView(const std::string& kind, const IndexPath& ip) const {
    followOffset();
    auto it = visibleSupplementary_.find({kind, ip});
    return it == visibleSupplementary_.end() ? nullptr : it->second;
}

// Selection from code: the delegate is not told, unlike in userSelect. No index path clears the
// selection, even where allowsSelection is off.
void CollectionView::selectItem(std::optional<IndexPath> ip, bool animated, unsigned scrollPosition) {
    if (!ip) {
        // Runs over a copy, since deselectItem erases from the set.
        for (auto s : std::set<IndexPath>(selected_)) deselectItem(s, animated);
        return;
    }
    if (!allowsSelection) return;
    if (!allowsMultipleSelection)
        for (auto s : std::set<IndexPath>(selected_))
            if (s != *ip) deselectItem(s, animated);
    selected_.insert(*ip);
    if (auto c = cellForItem(*ip)) c->setSelected(true);
    if (scrollPosition != ScrollPosition::none) scrollToItem(*ip, scrollPosition, animated);
}

void CollectionView::deselectItem(const IndexPath& ip, bool) {
    selected_.erase(ip);
    if (auto c = cellForItem(ip)) c->setSelected(false);
}

// Selection by a tap, reported to the delegate. With multiple selection, a second tap takes the
// item out again. Otherwise the delegate may refuse first, then the other items are deselected and
// reported, and the new item is reported last. In single selection, tapping the selected item
// reports it again.
void CollectionView::userSelect(const IndexPath& ip) {
    auto d = delegate_.lock();
    if (!allowsSelection) return;
    if (selected_.count(ip) && allowsMultipleSelection) {
        deselectItem(ip, true);
        if (d) d->didDeselectItem(*this, ip);
        return;
    }
    if (d && !d->shouldSelectItem(*this, ip)) return;
    if (!allowsMultipleSelection) {
        for (auto s : std::set<IndexPath>(selected_)) {
            if (s == ip) continue;
            deselectItem(s, true);
            if (d) d->didDeselectItem(*this, s);
        }
    }
    selected_.insert(ip);
    if (auto c = cellForItem(ip)) c->setSelected(true);
    if (d) d->didSelectItem(*this, ip);
}

void CollectionView::handleTap(GestureRecognizer& tap) {
    // A tap that lands while the view is moving does not select.
    if (tap.state() != GestureState::recognized || isDragging() || isDecelerating()) return;
    if (auto ip = indexPathForItem(touchPoint_)) userSelect(*ip);
}

void CollectionView::scrollToItem(const IndexPath& ip, unsigned position, bool animated) {
    auto a = layoutAttributesForItem(ip);
    if (!a) {
        std::cerr << "ui: scrollToItem: no item " << ip.item << " in section " << ip.section << "\n";
        return;
    }
    const gfx::Rect f = a->frame;
    if (auto it = orthogonal_.find(ip.section); it != orthogonal_.end()) {
        // Items of orthogonal sections scroll their own band.
        auto& sc = it->second;
        // Here x is a place in the band's own content. An item centred at 500 in a band 390 wide
        // asks for offset 305, which is then held within the band's limits. If several flags are
        // set, left comes before centre and centre before right.
        double x = sc->contentOffset().x;
        if (position & ScrollPosition::left) x = f.minX();
        else if (position & ScrollPosition::centeredHorizontally) x = f.midX() - sc->bounds().width() / 2;
        else if (position & ScrollPosition::right) x = f.maxX() - sc->bounds().width();
        sc->setContentOffset({std::clamp(x, sc->minimumContentOffset().x, sc->maximumContentOffset().x), 0}, animated);
    }
    gfx::Point p = contentOffset();
    const auto in = adjustedContentInset();
    // The part of the view not covered by insets; items are aligned to its edges and not to those
    // of the bounds.
    const double w = bounds().width() - in.left - in.right, h = bounds().height() - in.top - in.bottom;
    // For a sideways section the band has already handled the horizontal part, so just the
    // vertical one remains.
    if (!orthogonal_.count(ip.section)) {
        if (position & ScrollPosition::left) p.x = f.minX() - in.left;
        else if (position & ScrollPosition::centeredHorizontally) p.x = f.midX() - w / 2 - in.left;
        else if (position & ScrollPosition::right) p.x = f.maxX() - w - in.left;
    }
    // For example, bottom for an item ending at 1000, with a height of 800 and insets of 100 and
    // 50: h is 650 and the offset 250, so the free area spans 350 to 1000 and ends with the item.
    if (position & ScrollPosition::top) p.y = f.minY() - in.top;
    else if (position & ScrollPosition::centeredVertically) p.y = f.midY() - h / 2 - in.top;
    else if (position & ScrollPosition::bottom) p.y = f.maxY() - h - in.top;
    auto lo = minimumContentOffset(), hi = maximumContentOffset();
    // Held within the scrollable range, so asking for the last item at the top stops at the end of
    // the content.
    p = {std::clamp(p.x, lo.x, hi.x), std::clamp(p.y, lo.y, hi.y)};
    setContentOffset(p, animated);
    // Without animation the cells at the new position exist when this returns, so cellForItem can
    // find the item directly.
    if (!animated) layoutIfNeeded();
}

}  // namespace ui
