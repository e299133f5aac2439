/*
 * Declares a table as a specialized collection view, with row-based protocols in place of the
 * item-based ones. A private adapter sits between the two: the collection view asks it, and it
 * asks the table's data source and delegate. The table holds both of these weakly, so their owner
 * must keep them alive for as long as rows are wanted.
 */
#pragma once

#include <memory>
#include <optional>

#include "ui/CollectionView.hpp"

namespace ui {

class Label;
class TableView;

class TableViewCell : public CollectionViewCell {
public:
    using CollectionViewCell::CollectionViewCell;
    std::string className() const override { return "UITableViewCell"; }
    // Made on first use.
    const std::shared_ptr<Label>& textLabel();
    void layoutSubviews() override;

private:
    // Null until textLabel() is first called, so cells with their own content carry no unused
    // label.
    std::shared_ptr<Label> textLabel_;
};

class TableViewDataSource {
public:
    virtual ~TableViewDataSource() = default;
    virtual int numberOfSections(TableView&) { return 1; }
    virtual int numberOfRows(TableView&, int section) = 0;
    virtual std::shared_ptr<TableViewCell> cellForRow(TableView&, const IndexPath& indexPath) = 0;
};

class TableViewDelegate : public ScrollViewDelegate {
public:
    // Returning nullopt falls back to the table's rowHeight for that row, so a delegate can
    // override just some rows.
    virtual std::optional<double> heightForRow(TableView&, const IndexPath&) { return std::nullopt; }
    virtual void didSelectRow(TableView&, const IndexPath&) {}
};

// Rows of full-width cells, one below the other, in sections.
class TableView : public CollectionView {
public:
    explicit TableView(const gfx::Rect& frame);
    std::string className() const override { return "UITableView"; }
    // Read whenever a row's size is asked for; assigning it does not itself invalidate the layout.
    double rowHeight = 44;

    void setTableDataSource(std::weak_ptr<TableViewDataSource> source);
    void setTableDelegate(std::weak_ptr<TableViewDelegate> delegate);
    // The temporary owner from lock() ends with this call, so the pointer is valid only while
    // someone else owns the source: use it at once and do not store it. Null when unset or gone.
    TableViewDataSource* tableDataSource() const { return source_.lock().get(); }
    TableViewDelegate* tableDelegate() const { return delegate_.lock().get(); }

    std::shared_ptr<TableViewCell> dequeueReusableTableCell(const std::string& identifier, const IndexPath& indexPath);
    std::shared_ptr<TableViewCell> cellForRow(const IndexPath& indexPath) const;
    int numberOfRows(int section) const { return numberOfItems(section); }
    void selectRow(const IndexPath& indexPath, bool animated) { selectItem(indexPath, animated, ScrollPosition::none); }

private:
    class Adapter;
    std::shared_ptr<Adapter> adapter_;
    std::weak_ptr<TableViewDataSource> source_;
    std::weak_ptr<TableViewDelegate> delegate_;
};

}  // namespace ui
