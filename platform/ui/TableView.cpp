/*
 * Builds a table on top of a collection view with a gapless flow layout. The base class talks to
 * an Adapter, which forwards each question and event to the table's own data source and delegate,
 * looked up anew on every call. Because those are held weakly, the adapter answers with zero
 * counts, null cells or the default height once they are gone. Cells add their label lazily and
 * place it during layout.
 */
#include "ui/TableView.hpp"

#include <stdexcept>

#include "ui/controls/Label.hpp"

namespace ui {

const std::shared_ptr<Label>& TableViewCell::textLabel() {
    if (!textLabel_) {
        textLabel_ = std::make_shared<Label>();
        // The label has no superview yet; the requested layout pass attaches and sizes it in
        // layoutSubviews().
        setNeedsLayout();
    }
    return textLabel_;
}

void TableViewCell::layoutSubviews() {
    CollectionViewCell::layoutSubviews();
    if (textLabel_) {
        // Runs on every layout pass, so the label is added only when it is not already in the
        // content view.
        if (textLabel_->superview() != contentView()) contentView()->addSubview(textLabel_);
        textLabel_->setFrame(contentView()->bounds().inset({0, 16, 0, 16}));
    }
}

// Speaks the collection view's protocols for the table's own.
class TableView::Adapter : public CollectionViewDataSource, public CollectionViewDelegate {
public:
    explicit Adapter(TableView* table) : table_(table) {}
    int numberOfSections(CollectionView&) override {
        auto* s = table_->tableDataSource();
        return s ? s->numberOfSections(*table_) : 0;
    }
    int numberOfItems(CollectionView&, int section) override {
        auto* s = table_->tableDataSource();
        return s ? s->numberOfRows(*table_, section) : 0;
    }
    std::shared_ptr<CollectionViewCell> cellForItem(CollectionView&, const IndexPath& ip) override {
        auto* s = table_->tableDataSource();
        return s ? s->cellForRow(*table_, ip) : nullptr;
    }
    std::optional<gfx::Size> sizeForItem(CollectionView&, const IndexPath& ip) override {
        auto* d = table_->tableDelegate();
        const auto in = table_->adjustedContentInset();
        // The delegate's height wins; without a delegate, or when it returns nullopt, rowHeight
        // applies. The width is what the insets leave: a table 400 wide with 10 on each side gives
        // rows 380 wide.
        const double h = d ? d->heightForRow(*table_, ip).value_or(table_->rowHeight) : table_->rowHeight;
        return gfx::Size{table_->bounds().width() - in.left - in.right, h};
    }
    void didSelectItem(CollectionView&, const IndexPath& ip) override {
        if (auto* d = table_->tableDelegate()) d->didSelectRow(*table_, ip);
    }
    // Scrolling callbacks go to the table's delegate.
    void scrollViewDidScroll(ScrollView& s) override { if (auto* d = table_->tableDelegate()) d->scrollViewDidScroll(s); }
    void scrollViewWillBeginDragging(ScrollView& s) override { if (auto* d = table_->tableDelegate()) d->scrollViewWillBeginDragging(s); }
    void scrollViewDidEndDragging(ScrollView& s, bool dec) override { if (auto* d = table_->tableDelegate()) d->scrollViewDidEndDragging(s, dec); }
    void scrollViewDidEndDecelerating(ScrollView& s) override { if (auto* d = table_->tableDelegate()) d->scrollViewDidEndDecelerating(s); }

private:
    TableView* table_;
};

// The layout is made inside the initializer because the base constructor needs it before this body
// runs. Zero spacing makes rows touch.
TableView::TableView(const gfx::Rect& frame) : CollectionView(frame, [] {
    auto flow = std::make_shared<CollectionViewFlowLayout>();
    flow->minimumLineSpacing = 0;
    flow->minimumInteritemSpacing = 0;
    return flow;
}()) {
    // The table owns the adapter, which points back with a raw pointer, so the two form no
    // ownership cycle.
    adapter_ = std::make_shared<Adapter>(this);
    CollectionView::setDataSource(adapter_);
    CollectionView::setDelegate(adapter_);
}

void TableView::setTableDataSource(std::weak_ptr<TableViewDataSource> source) {
    source_ = std::move(source);
    // Rows on show came from the previous source, so they are all asked for again.
    reloadData();
}

void TableView::setTableDelegate(std::weak_ptr<TableViewDelegate> delegate) {
    delegate_ = std::move(delegate);
    // Row heights may come from the delegate, so sizes must be computed afresh; the rows
    // themselves are not reloaded here.
    collectionViewLayout()->invalidateLayout();
}

std::shared_ptr<TableViewCell> TableView::dequeueReusableTableCell(const std::string& identifier, const IndexPath& indexPath) {
    // The cast yields null when the identifier was registered with another cell class, which is
    // reported as a programming error.
    auto cell = std::dynamic_pointer_cast<TableViewCell>(dequeueReusableCell(identifier, indexPath));
    if (!cell) throw std::logic_error("the cell registered for identifier " + identifier + " is not a table view cell");
    return cell;
}

std::shared_ptr<TableViewCell> TableView::cellForRow(const IndexPath& indexPath) const {
    // Null when the collection view returns no cell for the path, or one that is not a table view
    // cell.
    return std::dynamic_pointer_cast<TableViewCell>(cellForItem(indexPath));
}

}  // namespace ui
