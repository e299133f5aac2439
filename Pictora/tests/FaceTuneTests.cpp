// The face-tune catalogue and the reshape screen's model: the tool table, the
// category order, the face finder's filter and flip, and the selection accessors.

#include "AlbumSupport.hpp"

#include "Pictora/FaceTune/ReshapeVC.hpp"
#include "Pictora/FaceTune/ReshapeVM.hpp"
#include "Pictora/FaceTune/TuneToolManager.hpp"
#include "dispatch/Testing.hpp"

#include <gtest/gtest.h>

#include <unordered_set>

using namespace Pictora;
using Sculptmesh::DeformTool;

namespace {
// The portrait's sides at which its face box is some 245 and some 190 pixels wide.
constexpr int kRulePortraitSide = 1300;
constexpr int kBelowRulePortraitSide = 1000;
} // namespace

// Checks the catalogue twice, grouped and flat, against one table. The table's row order is part
// of the check, so reordering tools inside a category fails just as a missing tool does.
TEST(TuneToolManager, TheCatalogueHoldsThirteenToolsInFiveCategories) {
    const auto groups = TuneToolManager::buildTools();
    ASSERT_EQ(groups.size(), 5u);
    struct Row {
        DeformTool tool;
        const char* title;
        FaceTuneCategory category;
    };
    const std::vector<Row> expected{
        {DeformTool::eyeSize, "Size", FaceTuneCategory::eye},
        {DeformTool::eyeTilt, "Tilt", FaceTuneCategory::eye},
        {DeformTool::eyeDistance, "Distance", FaceTuneCategory::eye},
        {DeformTool::eyebrowThickness, "Thickness", FaceTuneCategory::eyebrow},
        {DeformTool::eyebrowLift, "Lift", FaceTuneCategory::eyebrow},
        {DeformTool::eyebrowTilt, "Tilt", FaceTuneCategory::eyebrow},
        {DeformTool::eyebrowShape, "Shape", FaceTuneCategory::eyebrow},
        {DeformTool::noseScale, "Scale", FaceTuneCategory::nose},
        {DeformTool::noseBridgeWidth, "Width", FaceTuneCategory::nose},
        {DeformTool::noseLift, "Lift", FaceTuneCategory::nose},
        {DeformTool::lipSize, "Size", FaceTuneCategory::lips},
        {DeformTool::lipSmile, "Smile", FaceTuneCategory::lips},
        {DeformTool::jawSize, "Size", FaceTuneCategory::jaw},
    };
    // k runs on through all the groups while g counts the groups, so the first eyebrow tool is
    // compared with row 3 of the table and must carry categoryIndex 1.
    std::size_t k = 0;
    for (std::size_t g = 0; g < groups.size(); ++g)
        for (const FaceTool& tool : groups[g]) {
            // Fatal, because a fourteenth tool would otherwise read past the end of the table on
            // the next lines.
            ASSERT_LT(k, expected.size());
            EXPECT_EQ(tool.tool, expected[k].tool) << k;
            EXPECT_EQ(tool.title, expected[k].title) << k;
            EXPECT_EQ(tool.category, expected[k].category) << k;
            EXPECT_EQ(tool.categoryIndex, static_cast<int>(g)) << k;
            EXPECT_EQ(tool.currentValue, 0.f);
            EXPECT_FALSE(tool.isChanged);
            ++k;
        }
    // The loop alone would pass on a catalogue that stops short; this catches the rows that were
    // never reached.
    EXPECT_EQ(k, expected.size());

    // The flat list keeps the same order but leaves each tool bare: no title, and categoryIndex 0
    // throughout. The jaw tool at position 12 therefore has index 0 here and 4 in the grouped
    // catalogue.
    const auto flat = TuneToolManager::allTools();
    ASSERT_EQ(flat.size(), 13u);
    for (std::size_t i = 0; i < flat.size(); ++i) {
        EXPECT_EQ(flat[i].tool, expected[i].tool);
        EXPECT_FALSE(flat[i].title);
        EXPECT_EQ(flat[i].category, expected[i].category);
        EXPECT_EQ(flat[i].categoryIndex, 0);
    }
    EXPECT_EQ(imageName(FaceTuneCategory::eyebrow), "eyebrow");
}

TEST(TuneToolManager, CategoriesAreWorkedOutOnceAndThenKept) {
    // No tools are set on this manager, so loadCategories() has to build the catalogue itself; the
    // check on tools() below shows that it also keeps what it built.
    TuneToolManager manager;
    const auto categories = manager.loadCategories();
    ASSERT_TRUE(categories);
    EXPECT_EQ(*categories, (std::vector{FaceTuneCategory::eye, FaceTuneCategory::eyebrow, FaceTuneCategory::nose,
                                        FaceTuneCategory::lips, FaceTuneCategory::jaw}));
    EXPECT_EQ(manager.tools(), TuneToolManager::buildTools()) << "built on the way";

    // Cached: a different catalogue afterwards does not change the answer until it is replaced.
    TuneToolManager empty;
    // Groups without tools yield an empty list, not a missing value, and the default catalogue is
    // not built in their place. categories() then returns that same empty list, so "worked out,
    // none found" stays distinct from "not worked out yet".
    empty.setTools({{}, {}});
    EXPECT_EQ(empty.loadCategories(), std::vector<FaceTuneCategory>{});
    EXPECT_EQ(empty.categories(), std::vector<FaceTuneCategory>{});

    // First occurrence wins, across groups.
    TuneToolManager mixed;
    auto tools = TuneToolManager::buildTools();
    // The groups now run lips, eyebrow, nose, eye, jaw, which is the order expected back.
    std::swap(tools[0], tools[3]);
    // A lips tool at the end of the eyebrow group. Lips was already met in group 0, so it must not
    // be listed a second time.
    tools[1].push_back(tools[0].front());
    mixed.setTools(tools);
    EXPECT_EQ(mixed.loadCategories(), (std::vector{FaceTuneCategory::lips, FaceTuneCategory::eyebrow,
                                                   FaceTuneCategory::nose, FaceTuneCategory::eye,
                                                   FaceTuneCategory::jaw}));
}

TEST(TuneToolManager, LoadingTwiceLeavesAFreshCatalogueAndItsCategories) {
    dispatch::testing::ManualTime time;
    auto manager = std::make_shared<TuneToolManager>();
    // The second call must replace the first one's result, not append to it. The tools are
    // compared straight after the calls, while the categories are waited for under the manual
    // clock.
    manager->loadTools();
    manager->loadTools();
    EXPECT_EQ(manager->tools(), TuneToolManager::buildTools());
    ASSERT_TRUE(time.runUntil([&] { return manager->categories().has_value(); }));
    EXPECT_EQ(manager->categories()->size(), 5u);
}

TEST(TuneToolManager, FaceToolsCompareAndHashByAllSixFields) {
    const FaceTool base = TuneToolManager::buildTools()[0][0];
    // Each copy differs from base in one field only, so an equality that skipped the value, the
    // mark or the title would fail on exactly one of the checks below.
    FaceTool valued = base, marked = base, untitled = base;
    valued.currentValue = 10;
    marked.isChanged = true;
    untitled.title.reset();
    EXPECT_NE(base, valued);
    EXPECT_NE(base, marked);
    EXPECT_NE(base, untitled);
    EXPECT_EQ(base, TuneToolManager::buildTools()[0][0]);
    // Five entries go in, base twice, and four remain: the repeated base collapses and the three
    // variants stay apart.
    std::unordered_set<FaceTool> set{base, valued, marked, untitled, base};
    EXPECT_EQ(set.size(), 4u);

    EXPECT_EQ(flowSegmentFromString("reshape"), FlowSegment::reshape);
    EXPECT_EQ(flowSegmentFromString("fullPhoto"), FlowSegment::fullPhoto);
    // The match is case-sensitive, and unknown or empty text gives no segment, not a default one.
    EXPECT_FALSE(flowSegmentFromString("Reshape"));
    EXPECT_FALSE(flowSegmentFromString(""));
    EXPECT_EQ(toString(FlowSegment::reshape), "reshape");
}

TEST(ReshapeVM, TheFaceFinderKeepsLargeFacesFlippedAndClippedInTheDetectorsOrder) {
    const gfx::Size photo{1000, 800};
    const std::vector<gfx::Rect> detected{
        {600, 100, 250, 250}, // second in the list, kept second
        {100, 300, 150, 180}, // too small
        {-20, -30, 201, 50},  // wide enough; past the left and bottom edges
        {300, 300, 200, 200}, // exactly 200: dropped
    };
    // Only the width decides, it must exceed 200, and it is measured before clipping: the third
    // face is 50 high and ends up 181 wide, yet stays. The flip takes y to 800 - (y + height), so
    // the first face gets 800 - (100 + 250) = 450. The third gets 800 - (-30 + 50) = 780, and of
    // its 50 rows only 20 fit below 800.
    const auto kept = ReshapeVM::keptFaces(detected, photo);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0], (gfx::Rect{600, 800 - 350, 250, 250}));
    // Bottom edge at the photo's height, left edge at 0.
    EXPECT_EQ(kept[1], (gfx::Rect{0, 780, 181, 20}));
}

TEST(ReshapeVM, AFaceOfMoreThanTwoHundredPixelsIsFoundInALargePortrait) {
    // The detector is set on the class, not on an instance, so the test installs the default one
    // itself and does not depend on what was set before.
    ReshapeVM::setFaceDetector(ReshapeVM::defaultFaceDetector());
    // A 1400-pixel photo whose face box is some 240 pixels wide: within the rule.
    const auto found = ReshapeVM::facesIn(albumtest::smallPortrait(1400, 1400, kRulePortraitSide), false);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_GT(found[0].width(), 200);
    EXPECT_LT(found[0].width(), 280);
    // Below the rule: not taken.
    EXPECT_TRUE(ReshapeVM::facesIn(albumtest::smallPortrait(1400, 1400, kBelowRulePortraitSide), false).empty());
}

TEST(ReshapeVM, SelectionAccessorsStayInBounds) {
    ReshapeVM vm;
    // A new model already holds one group before any catalogue is given to it, and with no tool
    // selected there is no catalogue index.
    EXPECT_EQ(vm.faceTools.size(), 1u);
    EXPECT_FALSE(vm.selectedToolCatalogueIndex());
    vm.faceTools = TuneToolManager::buildTools();
    vm.toolCategories = *TuneToolManager().loadCategories();

    // The five categories sit at 0 to 4, so 5 is the first position out of range.
    vm.selectedCatIndexPath = ui::IndexPath::forItem(5, 0);
    EXPECT_FALSE(vm.currentCategoryTools());
    // Category 3 is lips, which has two tools, so row 2 is one past its end while the category
    // itself is valid.
    vm.selectedCatIndexPath = ui::IndexPath::forItem(3, 0);
    vm.selectedIndexPath = ui::IndexPath::forItem(2, 0);
    EXPECT_FALSE(vm.currentTool());
    const auto before = vm.faceTools;
    // An eye tool is written on purpose: if the write landed anywhere in the lips group, the
    // comparison with the copy would show it.
    vm.setCurrentTool(vm.faceTools[0][0]);
    EXPECT_EQ(vm.faceTools, before) << "a write out of range changes nothing";

    vm.selectedIndexPath = ui::IndexPath::forItem(1, 0);
    // This is a copy, so marking it changes nothing in the model until setCurrentTool() writes it
    // back to group 3, row 1.
    FaceTool smile = *vm.currentTool();
    EXPECT_EQ(smile.tool, DeformTool::lipSmile);
    smile.isChanged = true;
    vm.setCurrentTool(smile);
    EXPECT_TRUE(vm.faceTools[3][1].isChanged);
    EXPECT_FALSE(vm.selectedTool) << "writing the list leaves the selection";

    // The index counts across groups: three eye tools take 0 to 2, four eyebrow tools take 3 to 6
    // with Shape last, and the single jaw tool closes the list at 12.
    for (auto [tool, index] : {std::pair{DeformTool::eyeSize, 0}, {DeformTool::eyebrowShape, 6}, {DeformTool::jawSize, 12}}) {
        vm.selectedTool = FaceTool{tool};
        EXPECT_EQ(vm.selectedToolCatalogueIndex(), index);
    }

    // The selected row when it belongs to the category, else the category's first, else 0.
    EXPECT_EQ(vm.toolRow(3), 1);
    // Row 7 is beyond the two lips tools, so the answer falls back to the first lips tool, at row
    // 0.
    vm.selectedIndexPath = ui::IndexPath::forItem(7, 0);
    EXPECT_EQ(vm.toolRow(3), 0);
    EXPECT_EQ(vm.toolRow(0), 0) << "no eye tool in the lips list";
}

TEST(ReshapeVC, ThePickedFaceIsTheLibrarysFaceItOverlapsMost) {
    const std::vector<gfx::Rect> library{{520, 120, 300, 320}, {40, 100, 280, 330}};
    // The picked box shares 280 by 290 pixels with the second face and none with the first, so the
    // result is that face's index in the list, 1.
    EXPECT_EQ(ReshapeVC::matchingFace(library, {30, 90, 300, 300}), 1);
    EXPECT_EQ(ReshapeVC::matchingFace(library, {500, 80, 340, 340}), 0);
    // No overlap: the nearest centre.
    EXPECT_EQ(ReshapeVC::matchingFace(library, {900, 100, 50, 50}), 0);
    // With no faces to choose from there is no index at all, so callers must check before using
    // the result.
    EXPECT_FALSE(ReshapeVC::matchingFace({}, {0, 0, 10, 10}));
}

