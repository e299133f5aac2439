/*
 * Drives scroll views, collection views and tables with simulated touches on a clock the test
 * moves itself, and checks offsets, callback order, item frames and cell reuse. A test places one
 * view in a Host, shows it through the Driver, then drags, taps or sets an offset and reads the
 * result. Delegates and data sources here record what they are told or serve numbered items, so a
 * cell's text reveals which item it shows. Expected positions follow by arithmetic from the view's
 * frame, the item sizes and the spacing, so changing one of these means working the numbers out
 * again.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "ui/CollectionView.hpp"
#include "ui/ScrollView.hpp"
#include "ui/TableView.hpp"
#include "ui/controls/Button.hpp"
#include "ui/controls/Label.hpp"
#include "ui/testing/Driver.hpp"

using namespace ui;
namespace uitest = ui::testing;

namespace {

// Keeps the callbacks in arrival order. Runs of didScroll or didZoom shrink to one entry, so the
// expected sequence does not depend on how many steps a drag or pinch is split into.
struct Recorder : ScrollViewDelegate {
    std::vector<std::string> calls;
    std::shared_ptr<View> zoomView;
    void scrollViewWillBeginDragging(ScrollView&) override { calls.push_back("willBeginDragging"); }
    void scrollViewWillEndDragging(ScrollView&, gfx::Point, gfx::Point&) override { calls.push_back("willEndDragging"); }
    // The flag is folded into the recorded name, so a comparison of names also checks whether
    // deceleration was announced.
    void scrollViewDidEndDragging(ScrollView&, bool d) override { calls.push_back(d ? "didEndDragging+decelerate" : "didEndDragging"); }
    void scrollViewWillBeginDecelerating(ScrollView&) override { calls.push_back("willBeginDecelerating"); }
    void scrollViewDidEndDecelerating(ScrollView&) override { calls.push_back("didEndDecelerating"); }
    void scrollViewDidScroll(ScrollView&) override {
        if (calls.empty() || calls.back() != "didScroll") calls.push_back("didScroll");
    }
    // Null until a test sets zoomView, which leaves the scroll view with nothing to zoom.
    std::shared_ptr<View> viewForZooming(ScrollView&) override { return zoomView; }
    void scrollViewWillBeginZooming(ScrollView&, View*) override { calls.push_back("willBeginZooming"); }
    void scrollViewDidZoom(ScrollView&) override {
        if (calls.empty() || calls.back() != "didZoom") calls.push_back("didZoom");
    }
    void scrollViewDidEndZooming(ScrollView&, View*, double) override { calls.push_back("didEndZooming"); }
};

// Set content before the controller is shown: viewDidLoad adds what is there at that moment and
// does not look again.
struct Host : ViewController {
    std::shared_ptr<View> content;
    void viewDidLoad() override {
        if (content) view()->addSubview(content);
    }
};

}  // namespace

TEST(ScrollView, FlickReportsInThePlatformOrderAndDeceleratesOnTheClock) {
    ui::testing::Driver driver;
    auto scroll = std::make_shared<ScrollView>(gfx::Rect{0, 100, 390, 400});
    // Without this the safe area would be added to the insets and shift the offset limits the test
    // relies on.
    scroll->setContentInsetAdjustmentBehavior(ContentInsetAdjustmentBehavior::never);
    scroll->setContentSize({390, 3000});
    auto rec = std::make_shared<Recorder>();
    scroll->setDelegate(rec);
    auto screen = std::make_shared<Host>();
    screen->content = scroll;
    driver.show(screen);

    // The finger covers 200 points in 0.1 seconds, about 2000 points a second, which is fast
    // enough for the content to coast on after the release.
    driver.drag({200, 450}, {200, 250}, 0.1, 5);
    ASSERT_GE(rec->calls.size(), 4u);
    EXPECT_EQ(rec->calls[0], "willBeginDragging");
    EXPECT_EQ(rec->calls[1], "didScroll");
    const std::vector<std::string> end{"willEndDragging", "didEndDragging+decelerate", "willBeginDecelerating"};
    EXPECT_EQ(std::vector<std::string>(rec->calls.begin() + 2, rec->calls.begin() + 5), end);
    EXPECT_TRUE(scroll->isDecelerating());
    const double released = scroll->contentOffset().y;
    // The bound is looser than the 200 points the finger moved, so the test does not fix how much
    // of the drag reaches the offset.
    EXPECT_GT(released, 150);
    // Time passes only as the driver advances it; three seconds are enough for the coasting to
    // stop.
    driver.advance(3);
    EXPECT_FALSE(scroll->isDecelerating());
    EXPECT_EQ(rec->calls.back(), "didEndDecelerating");
    EXPECT_GT(scroll->contentOffset().y, released);
    // Content height less view height, 2600, is the furthest resting offset.
    EXPECT_LE(scroll->contentOffset().y, 3000 - 400);
}

TEST(ScrollView, SlowDragEndsWithoutDecelerationAndClampsAtTheEdges) {
    ui::testing::Driver driver;
    auto scroll = std::make_shared<ScrollView>(gfx::Rect{0, 100, 390, 400});
    scroll->setContentInsetAdjustmentBehavior(ContentInsetAdjustmentBehavior::never);
    scroll->setContentSize({390, 600});
    // With bouncing off, the offset has to stop at the edge during the drag instead of running
    // past it and springing back.
    scroll->bounces = false;
    auto rec = std::make_shared<Recorder>();
    scroll->setDelegate(rec);
    auto screen = std::make_shared<Host>();
    screen->content = scroll;
    driver.show(screen);
    // Far past the end, then held still before lifting.
    driver.drag({200, 450}, {200, 50}, 1.0, 20);
    driver.touch(TouchPhase::moved, {200, 50});
    driver.advance(0.5);
    driver.touch(TouchPhase::ended, {200, 50});
    // The limit is 600 - 400 = 200, half of the 400 points the finger travelled.
    EXPECT_DOUBLE_EQ(scroll->contentOffset().y, 200);
    // The recorder writes this bare name only when the decelerate flag is false.
    EXPECT_NE(std::find(rec->calls.begin(), rec->calls.end(), "didEndDragging"), rec->calls.end());
}

TEST(ScrollView, AdjustedInsetAndPagingAndZoom) {
    ui::testing::Driver driver;
    auto scroll = std::make_shared<ScrollView>(gfx::Rect{0, 0, 390, 844});
    scroll->setContentSize({390 * 3, 844});
    auto screen = std::make_shared<Host>();
    screen->content = scroll;
    driver.show(screen);
    // The safe area adds to the vertical insets under the automatic behaviour.
    EXPECT_EQ(scroll->adjustedContentInset().top, 47);
    // No content insets were set, so 47 and 34 are purely the safe area of the driver's screen.
    EXPECT_EQ(scroll->adjustedContentInset().bottom, 34);
    scroll->setContentInsetAdjustmentBehavior(ContentInsetAdjustmentBehavior::never);
    EXPECT_EQ(scroll->adjustedContentInset().top, 0);

    scroll->isPagingEnabled = true;
    // Dragging 150 points is less than half of a 390-point page, and rounding that offset to the
    // nearest page would give 0. Landing on 390 shows that the movement at release counts too.
    driver.drag({300, 400}, {150, 400}, 0.6, 10);
    driver.advance(2);
    EXPECT_DOUBLE_EQ(scroll->contentOffset().x, 390);

    auto rec = std::make_shared<Recorder>();
    rec->zoomView = View::make(gfx::Rect{0, 0, 200, 100});
    scroll->addSubview(rec->zoomView);
    // Attached after the paging part, so none of those callbacks land in the record.
    scroll->setDelegate(rec);
    scroll->setMinimumZoomScale(0.5);
    scroll->setMaximumZoomScale(4);
    ASSERT_TRUE(scroll->pinchGestureRecognizer());
    // Zooming scales the view's frame from 200 by 100 to 400 by 200, and the content size follows
    // it, replacing the three-page width set earlier.
    scroll->setZoomScale(2);
    EXPECT_EQ(scroll->contentSize(), (gfx::Size{400, 200}));
    EXPECT_EQ(rec->zoomView->frame(), (gfx::Rect{0, 0, 400, 200}));
    // Out-of-range scales are limited to the maximum instead of being refused.
    scroll->setZoomScale(10);
    EXPECT_DOUBLE_EQ(scroll->zoomScale(), 4);
    scroll->setContentOffset({0, 0});
    scroll->setZoomScale(1);
    // Setting the scale by code may have recorded calls too; clearing them makes front() the first
    // call of the pinch.
    rec->calls.clear();
    // The spread grows from 50 to 100, a ratio of 2, so a scale of 1 should end near 2. The
    // tolerance leaves room for the part of the spread used up before the gesture is recognized.
    driver.pinch({100, 300}, 50, 100, 0.3, 6);
    EXPECT_EQ(rec->calls.front(), "willBeginZooming");
    EXPECT_EQ(rec->calls.back(), "didEndZooming");
    EXPECT_NEAR(scroll->zoomScale(), 2, 0.3);
}

namespace {

class NumberCell : public CollectionViewCell {
public:
    NumberCell() {
        label = std::make_shared<Label>();
        label->setTextAlignment(gfx::TextAlignment::center);
        setBackgroundColor(gfx::Color::hex(0x5B8DEF));
    }
    void layoutSubviews() override {
        CollectionViewCell::layoutSubviews();
        // Layout runs many times in a cell's life; the check adds the label on the first pass and
        // leaves it in place afterwards.
        if (label->superview() != contentView()) contentView()->addSubview(label);
        label->setFrame(contentView()->bounds());
    }
    void prepareForReuse() override { ++reuses; }
    std::shared_ptr<Label> label;
    int reuses = 0;
};

// One object is both data source and delegate. Tests edit sections directly and then have to tell
// the collection view, because nothing here announces a change.
struct Numbers : CollectionViewDataSource, CollectionViewDelegate {
    // Starts as one empty section, which SetUp relies on when it appends to sections[0].
    std::vector<std::vector<int>> sections{{}};
    std::vector<IndexPath> selected, displayed;
    int numberOfSections(CollectionView&) override { return static_cast<int>(sections.size()); }
    int numberOfItems(CollectionView&, int s) override { return static_cast<int>(sections[s].size()); }
    std::shared_ptr<CollectionViewCell> cellForItem(CollectionView& cv, const IndexPath& ip) override {
        // Works only for an identifier registered beforehand. The text is set on each request,
        // because a reused cell still carries its former number.
        auto cell = cv.dequeue<NumberCell>("n", ip);
        cell->label->setText(std::to_string(sections[ip.section][ip.item]));
        return cell;
    }
    void didSelectItem(CollectionView&, const IndexPath& ip) override { selected.push_back(ip); }
    void willDisplayCell(CollectionView&, CollectionViewCell&, const IndexPath& ip) override { displayed.push_back(ip); }
    // Optional hook that runs inside the scroll callback, letting a test query the collection view
    // before the next layout pass.
    std::function<void()> onScroll;
    void scrollViewDidScroll(ScrollView&) override {
        if (onScroll) onScroll();
    }
};

// Gives an empty string for a null cell, another cell type or a label without text, so a missing
// cell shows up as a failed comparison and not a crash.
std::string text(const std::shared_ptr<CollectionViewCell>& cell) {
    auto n = std::dynamic_pointer_cast<NumberCell>(cell);
    return n && n->label->text() ? *n->label->text() : "";
}

// A hundred items of 100 by 100 in a 390-point-wide view make three columns and 34 rows, the last
// holding one item. Rows start at 10 + 110 * row.
struct CollectionFixture : ::testing::Test {
    ui::testing::Driver driver;
    std::shared_ptr<CollectionViewFlowLayout> flow = std::make_shared<CollectionViewFlowLayout>();
    std::shared_ptr<CollectionView> cv;
    std::shared_ptr<Numbers> data = std::make_shared<Numbers>();
    void SetUp() override {
        flow->itemSize = {100, 100};
        flow->minimumLineSpacing = 10;
        flow->minimumInteritemSpacing = 10;
        flow->sectionInset = {10, 10, 10, 10};
        // Each item's number equals its index, so until a test edits the data a cell's text is
        // also its position.
        for (int i = 0; i < 100; ++i) data->sections[0].push_back(i);
        cv = std::make_shared<CollectionView>(gfx::Rect{0, 0, 390, 844}, flow);
        cv->setContentInsetAdjustmentBehavior(ContentInsetAdjustmentBehavior::never);
        cv->setBackgroundColor(gfx::Color::whiteColor());
        // Has to come before the view is shown, as the first layout already asks the data source
        // for cells.
        cv->registerCell<NumberCell>("n");
        cv->setDataSource(data);
        cv->setDelegate(data);
        auto screen = std::make_shared<Host>();
        screen->content = cv;
        driver.show(screen);
    }
};

}  // namespace

TEST_F(CollectionFixture, FlowLayoutSpreadsFullRowsAndReusesCellsWhileScrolling) {
    // Three of 100 in 370 points: the spare 40 goes between them.
    EXPECT_EQ(cv->cellForItem({0, 0})->frame(), (gfx::Rect{10, 10, 100, 100}));
    // Three items leave 370 - 300 = 70 points, 35 for each of the two gaps: 10 + 100 + 35 = 145,
    // then 280. A fourth item would need 430 with minimum gaps, so it wraps.
    EXPECT_EQ(cv->cellForItem({0, 1})->frame(), (gfx::Rect{145, 10, 100, 100}));
    EXPECT_EQ(cv->cellForItem({0, 2})->frame(), (gfx::Rect{280, 10, 100, 100}));
    EXPECT_EQ(cv->cellForItem({0, 3})->frame().origin.y, 120);
    // 34 rows of 110 less the last gap, plus the insets.
    EXPECT_DOUBLE_EQ(cv->contentSize().height, 10 + 34 * 110 - 10 + 10);
    const auto firstScreen = cv->cellsCreated();
    // Eight rows of three; a ninth would start at 890, below the 844-point view.
    EXPECT_EQ(cv->visibleCells().size(), 24u);   // rows starting at 10...780

    // Settling after each step lets cells that scrolled away be collected and handed out again
    // before the next move.
    for (int step = 1; step <= 30; ++step) {
        cv->setContentOffset({0, step * 100.0});
        driver.settle();
    }
    // Two rows of slack: at some offsets the view cuts across nine rows, not eight, so it needs
    // more cells than the first screen did. Without reuse the count would grow with every new row.
    EXPECT_LE(cv->cellsCreated(), firstScreen + 6);
    auto visible = cv->indexPathsForVisibleItems();
    ASSERT_FALSE(visible.empty());
    // The last offset, 3000, lies beyond the scrolling limit of 3750 - 844 = 2906 and is kept as
    // set. At 2906 row 26, which ends at 2970, would still show and the first item would be 78.
    EXPECT_EQ(visible.front().item, 81);   // row 27 starts at 2980
    EXPECT_EQ(text(cv->cellForItem(visible.front())), "81");
    EXPECT_EQ(cv->cellForItem({0, 0}), nullptr);
    std::filesystem::path out = std::filesystem::path(PICTORA_BINARY_DIR) / "test-output" / "ui" / "collection-scrolled.png";
    EXPECT_TRUE(driver.renderToPNG(out, 1));
    EXPECT_TRUE(std::filesystem::exists(out));
}

TEST_F(CollectionFixture, BatchUpdatesMoveCellsAndSelectionAndCheckTheDataSource) {
    cv->selectItem(IndexPath{0, 5}, false, ScrollPosition::none);
    auto cell5 = cv->cellForItem({0, 5});
    bool completed = false;
    // The data changes inside the block together with the calls that describe it. The numbers go
    // from 0, 1, 2, 3 to 0, 2, 3 and then 1000, 0, 2, 3, and the total stays at 100.
    cv->performBatchUpdates([&] {
        data->sections[0].erase(data->sections[0].begin() + 1);   // 1
        data->sections[0].insert(data->sections[0].begin(), 1000);
        cv->deleteItems({{0, 1}});
        cv->insertItems({{0, 0}});
    }, [&](bool finished) { completed = finished; });
    // Completion waits for the driver to run the update; it is not called before
    // performBatchUpdates returns.
    EXPECT_FALSE(completed);
    driver.settle();
    EXPECT_TRUE(completed);
    EXPECT_EQ(text(cv->cellForItem({0, 0})), "1000");
    EXPECT_EQ(text(cv->cellForItem({0, 1})), "0");
    EXPECT_EQ(text(cv->cellForItem({0, 2})), "2");
    // Item 5 lost one before it and gained one: it stays at 5 with its cell.
    EXPECT_EQ(cv->indexPathsForSelectedItems(), (std::vector<IndexPath>{IndexPath{0, 5}}));
    // Comparing pointers shows that the very same cell was carried over, not a fresh one with
    // equal content.
    EXPECT_EQ(cv->cellForItem({0, 5}), cell5);

    // The source now has 99 items while the view knows of 100. Announcing one insertion calls for
    // 101, so the mismatch has to throw.
    data->sections[0].pop_back();
    EXPECT_THROW(cv->insertItems({{0, 3}}), std::logic_error);
    // Reading the counts afresh brings view and data back into agreement; the section insert below
    // would otherwise start from stale numbers.
    cv->reloadData();
    driver.settle();

    data->sections.push_back({7, 8});
    cv->insertSections({1});
    EXPECT_EQ(cv->numberOfSections(), 2);
    EXPECT_EQ(cv->numberOfItems(1), 2);
    EXPECT_THROW(cv->dequeueReusableCell("missing", {0, 0}), std::logic_error);
}

TEST_F(CollectionFixture, TapSelectsAndScrollToItemPositions) {
    ASSERT_TRUE(driver.tap(*cv->cellForItem({0, 4})));
    EXPECT_EQ(data->selected, (std::vector<IndexPath>{IndexPath{0, 4}}));
    EXPECT_TRUE(cv->cellForItem({0, 4})->isSelected());
    // Selection is single here: tapping item 7 drops item 4 from the view's selection.
    ASSERT_TRUE(driver.tap(*cv->cellForItem({0, 7})));
    EXPECT_EQ(cv->indexPathsForSelectedItems(), (std::vector<IndexPath>{IndexPath{0, 7}}));

    // 50 / 3 gives row 16, which starts at 10 + 16 * 110 = 1770.
    const double y50 = cv->layoutAttributesForItem({0, 50})->frame.minY();   // row 16
    cv->scrollToItem({0, 50}, ScrollPosition::top, false);
    EXPECT_DOUBLE_EQ(cv->contentOffset().y, y50);
    cv->scrollToItem({0, 50}, ScrollPosition::centeredVertically, false);
    // The item's middle, 1820, is placed at half the view height, giving 1398.
    EXPECT_DOUBLE_EQ(cv->contentOffset().y, y50 + 50 - 422);
    cv->scrollToItem({0, 50}, ScrollPosition::bottom, false);
    // The item's lower edge, 1870, meets the bottom of the view, giving 1026.
    EXPECT_DOUBLE_EQ(cv->contentOffset().y, y50 + 100 - 844);
    // Item 99 starts at 3640, too far down to reach the top, so the offset stops at 3750 - 844 =
    // 2906. Scrolling to an item respects the limit that a directly set offset may pass.
    cv->scrollToItem({0, 99}, ScrollPosition::top, false);
    EXPECT_DOUBLE_EQ(cv->contentOffset().y, cv->contentSize().height - 844);
    EXPECT_NE(cv->cellForItem({0, 99}), nullptr);
}

TEST_F(CollectionFixture, LookupsInAScrollHandlerAnswerForTheNewOffset) {
    // What a handler sees before the next layout pass: rows start at 10 + 110 * row.
    struct Seen {
        std::optional<IndexPath> firstVisible, underTopLeft, ofCell;
        std::string text;
        std::size_t cells = 0;
    };
    std::vector<Seen> seen;
    // Runs during setContentOffset, so each record holds the answers given before cells have been
    // laid out for the new offset.
    data->onScroll = [&] {
        Seen s;
        auto visible = cv->indexPathsForVisibleItems();
        if (!visible.empty()) s.firstVisible = visible.front();
        const auto offset = cv->contentOffset();
        // Twenty points in from the corner falls inside a first-column item at both offsets: y =
        // 1070 is in row 9 (1000 to 1100) and y = 150 in row 1 (120 to 220).
        s.underTopLeft = cv->indexPathForItem({offset.x + 20, offset.y + 20});
        if (s.underTopLeft) {
            auto cell = cv->cellForItem(*s.underTopLeft);
            s.text = text(cell);
            // Going from point to path to cell and back to a path checks that the lookups agree
            // with one another.
            if (cell) s.ofCell = cv->indexPathForCell(*cell);
        }
        s.cells = cv->visibleCells().size();
        seen.push_back(s);
    };
    cv->setContentOffset({0, 1050});   // row 9 in view
    cv->setContentOffset({0, 130});    // and back to row 1, still without a layout pass
    // One callback per offset change. The loop below indexes both records, so a wrong count has to
    // stop the test here.
    ASSERT_EQ(seen.size(), 2u);
    // Rows 9 to 17, then 1 to 8.
    for (auto [i, item, cells] : {std::tuple{0, 27, 27u}, std::tuple{1, 3, 24u}}) {
        SCOPED_TRACE(i);
        EXPECT_EQ(seen[i].firstVisible, (IndexPath{0, item}));
        EXPECT_EQ(seen[i].underTopLeft, (IndexPath{0, item}));
        EXPECT_EQ(seen[i].ofCell, (IndexPath{0, item}));
        EXPECT_EQ(seen[i].text, std::to_string(item));
        EXPECT_EQ(seen[i].cells, cells);
    }
    // Row 0 ends at 110, above the offset of 130, so its cells are gone even though no layout pass
    // has run.
    EXPECT_EQ(cv->cellForItem({0, 0}), nullptr);
    EXPECT_EQ(text(cv->cellForItem({0, 3})), "3");
}

TEST_F(CollectionFixture, AButtonInACellTakesItsTapWithoutSelectingTheCell) {
    auto cell = cv->cellForItem({0, 1});
    auto button = View::make<Button>(ButtonType::custom);
    // Covers just the top right corner of the 100-point cell and lies in its content view, so a
    // touch there could go to either the button or the cell.
    button->setFrame({60, 0, 40, 40});
    int taps = 0;
    button->addTarget(ControlEvent::touchUpInside, [&] { ++taps; });
    cell->contentView()->addSubview(button);
    ASSERT_TRUE(driver.tap(*button));
    EXPECT_EQ(taps, 1);
    EXPECT_TRUE(data->selected.empty());
    // The same spot is tapped again with only the enabled state changed, so the selection that
    // follows comes from the cell getting the touch.
    button->setEnabled(false);
    ASSERT_TRUE(driver.tap(*button));
    EXPECT_EQ(data->selected, (std::vector<IndexPath>{IndexPath{0, 1}})) << "a disabled control lets the cell take it";
}

TEST(CollectionView, CompositionalLayoutSizesAndScrollsSectionsAcross) {
    ui::testing::Driver driver;
    auto data = std::make_shared<Numbers>();
    data->sections = {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {10, 11, 12, 13}};
    // Called with a section index and answers with that section's layout: a strip that scrolls
    // sideways for the first, a two-column grid for the other.
    auto layout = std::make_shared<CollectionViewCompositionalLayout>([](int section, gfx::Size) {
        // Half the group's width and its full height, so a full-width group holds two of these
        // side by side.
        CollectionLayoutItem item{{CollectionLayoutDimension::fractionalWidth(0.5), CollectionLayoutDimension::fractionalHeight(1)}};
        CollectionLayoutSection s;
        if (section == 0) {
            s.group = CollectionLayoutGroup::horizontal(
                {CollectionLayoutDimension::absolute(150), CollectionLayoutDimension::absolute(100)},
                {{{CollectionLayoutDimension::fractionalWidth(1), CollectionLayoutDimension::fractionalHeight(1)}}});
            s.interGroupSpacing = 10;
            s.contentInsets = {0, 16, 0, 16};
            // The section scrolls sideways by itself and takes up one group's height, 100 points,
            // however many items it has.
            s.orthogonalScrollingBehavior = OrthogonalScrollingBehavior::continuous;
        } else {
            s.group = CollectionLayoutGroup::horizontal(
                {CollectionLayoutDimension::fractionalWidth(1), CollectionLayoutDimension::absolute(80)}, {item});
            s.contentInsets = {20, 0, 0, 0};
        }
        return s;
    });
    auto cv = std::make_shared<CollectionView>(gfx::Rect{0, 0, 390, 844}, layout);
    cv->setContentInsetAdjustmentBehavior(ContentInsetAdjustmentBehavior::never);
    cv->registerCell<NumberCell>("n");
    cv->setDataSource(data);
    auto screen = std::make_shared<Host>();
    screen->content = cv;
    driver.show(screen);

    // The second section begins below the 100-point strip and its own top inset of 20. Item 3 is
    // the right half of the second row: x = 195, y = 120 + 80.
    EXPECT_EQ(cv->layoutAttributesForItem({1, 0})->frame, (gfx::Rect{0, 120, 195, 80}));
    EXPECT_EQ(cv->layoutAttributesForItem({1, 3})->frame, (gfx::Rect{195, 200, 195, 80}));
    EXPECT_DOUBLE_EQ(cv->contentSize().height, 280);
    // The first section shows what fits across: 16 + 160 * 2 + 150 > 390.
    EXPECT_EQ(cv->cellForItem({0, 2})->frame().origin.x, 16 + 320);
    // Item 3 would start at 16 + 3 * 160 = 496, outside the 390-point width, so it has no cell.
    EXPECT_EQ(cv->cellForItem({0, 3}), nullptr);
    // Reaching item 9 has to move the strip's own offset, since the collection's offset covers the
    // vertical direction here.
    cv->scrollToItem({0, 9}, ScrollPosition::right, false);
    driver.settle();
    EXPECT_NE(cv->cellForItem({0, 9}), nullptr);
    EXPECT_EQ(cv->cellForItem({0, 0}), nullptr);
    EXPECT_EQ(cv->contentOffset().y, 0);   // the collection itself did not move
}

namespace {
// Fifty rows in which the first is taller, so that the position of the others depends on a height
// given per row.
struct Rows : TableViewDataSource, TableViewDelegate {
    std::vector<IndexPath> selected;
    int numberOfRows(TableView&, int) override { return 50; }
    std::shared_ptr<TableViewCell> cellForRow(TableView& t, const IndexPath& ip) override {
        auto cell = t.dequeueReusableTableCell("row", ip);
        cell->textLabel()->setText("Row " + std::to_string(ip.row()));
        return cell;
    }
    std::optional<double> heightForRow(TableView&, const IndexPath& ip) override {
        // An empty result leaves the row at the table's own height, 44 in the frames checked
        // below.
        return ip.row() == 0 ? std::optional<double>(88) : std::nullopt;
    }
    void didSelectRow(TableView&, const IndexPath& ip) override { selected.push_back(ip); }
};
}  // namespace

TEST(TableView, FullWidthRowsDequeuedByIdentifierAndReused) {
    ui::testing::Driver driver;
    auto table = std::make_shared<TableView>(gfx::Rect{0, 0, 390, 844});
    table->setContentInsetAdjustmentBehavior(ContentInsetAdjustmentBehavior::never);
    table->registerCell<TableViewCell>("row");
    auto rows = std::make_shared<Rows>();
    table->setTableDataSource(rows);
    table->setTableDelegate(rows);
    auto screen = std::make_shared<Host>();
    screen->content = table;
    driver.show(screen);
    EXPECT_EQ(table->cellForRow({0, 0})->frame(), (gfx::Rect{0, 0, 390, 88}));
    EXPECT_EQ(table->cellForRow({0, 1})->frame(), (gfx::Rect{0, 88, 390, 44}));
    // One row of 88 and 49 of 44 make 2244.
    EXPECT_EQ(table->contentSize().height, 88 + 49 * 44);
    const auto made = table->cellsCreated();
    table->scrollToItem({0, 49}, ScrollPosition::bottom, false);
    driver.settle();
    EXPECT_EQ(table->cellForRow({0, 49})->textLabel()->text(), "Row 49");
    // The top screen shows 19 rows because the first is tall, the bottom one 20. The allowance of
    // two covers that difference, and the rest have to be reused cells.
    EXPECT_LE(table->cellsCreated(), made + 2);
    // Row 45 starts at 88 + 44 * 44 = 2024, which is 624 points down the screen at the final
    // offset of 1400, so it can be tapped.
    ASSERT_TRUE(driver.tap(*table->cellForRow({0, 45})));
    EXPECT_EQ(rows->selected, (std::vector<IndexPath>{IndexPath{0, 45}}));
}
