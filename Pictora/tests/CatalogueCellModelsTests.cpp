/*
 * Builds the editor's catalogue cell models from hand-made records and checks what they derive
 * from them. The models nest: a tab holds rows, a row holds a None cell followed by its filters,
 * and a filter holds its variants, with the chosen gender and the URL prefix handed down from the
 * top. Gender decides which rows, filters and icons appear, and an active deep link can move a
 * filter forward. The link router and the current locale are shared state, so a model reflects
 * what they held when it was built.
 */
#include "ShellSupport.hpp"

#include "Pictora/Editor/Models/CatalogueCellModels.hpp"
#include "QuorUtils/Extensions/StringExtensions.hpp"

#include <gtest/gtest.h>

using namespace Pictora;
using shelltest::ShellTest;

namespace {

FilterItem filter(std::string id, std::vector<std::string> variants, std::optional<std::int64_t> selected = 0,
                  std::vector<std::string> gender = {"male", "female"}, std::string type = "free") {
    FilterItem f;
    f.id = id;
    f.name = "Name " + id;
    f.type = std::move(type);
    f.gender = std::move(gender);
    f.variants = std::move(variants);
    f.selectedIndex = selected;
    // The folder in the path gives away which gender's icon a model picked.
    f.femaleIcon = "f/" + id + ".png";
    f.maleIcon = "m/" + id + ".png";
    return f;
}

Subcategory row(std::string id, std::vector<FilterItem> filters, bool multiselect = false,
                std::optional<bool> multiselectDefault = std::nullopt, std::optional<bool> tip = std::nullopt) {
    Subcategory s;
    s.id = id;
    s.name = "Row " + id;
    s.gender = {"male", "female"};
    s.multiselect = multiselect;
    s.multiselectDefault = multiselectDefault;
    s.multiselectTip = tip;
    s.filters = std::move(filters);
    // Only the female None icon is filled in, so the None cell's icon is checked for that gender.
    s.femaleNoneIcon = "f/none.png";
    return s;
}

std::vector<std::string> ids(const std::vector<std::shared_ptr<FilterCellVM>>& cells) {
    std::vector<std::string> out;
    for (const auto& c : cells)
        out.push_back(c->id);
    return out;
}

class CatalogueCellModelsTest : public ShellTest {};

} // namespace

TEST_F(CatalogueCellModelsTest, VariantsRunInReverseWithTheirCataloguePositionsAsTitles) {
    struct Case {
        std::vector<std::string> variants;
        std::optional<std::int64_t> selected;
        int expectedIndex;
        bool variantsHidden;
    };
    // With n variants, catalogue position p ends up at n − 1 − p: of three, 0 lands at 2 and 2 at
    // 0. A missing index counts as 0. Of two, 5 is first pulled back to 1 and lands at 0, while −1
    // becomes 0 and lands at 1. An empty list gives −1, which points at no item.
    for (const auto& c : std::vector<Case>{
             {{"a", "b", "c"}, 0, 2, false},
             {{"a", "b", "c"}, 2, 0, false},
             {{"a", "b", "c"}, std::nullopt, 2, false},
             {{"a"}, 0, 0, true},
             {{}, 0, -1, true},
             // A server index outside the list is kept inside it.
             {{"a", "b"}, 5, 0, false},
             {{"a", "b"}, -1, 1, false},
         }) {
        FilterCellVM cell(filter("x", c.variants, c.selected), Gender::Female, false, "https://cdn.test/");
        EXPECT_EQ(cell.selectedItemIndex, c.expectedIndex) << c.variants.size();
        EXPECT_EQ(cell.isVariantsHidden, c.variantsHidden);
        ASSERT_EQ(cell.itemModels.size(), c.variants.size());
        for (std::size_t k = 0; k < c.variants.size(); ++k) {
            // For a, b, c the first item is c with the title 3 and the last is a with the title 1,
            // so titles count from one in catalogue order while the list runs backwards.
            EXPECT_EQ(cell.itemModels[k]->id, c.variants[c.variants.size() - 1 - k]);
            EXPECT_EQ(cell.itemModels[k]->titleText, std::to_string(c.variants.size() - k));
        }
    }
}

TEST_F(CatalogueCellModelsTest, FilterAndNoneCellsStartAsTheCatalogueSays) {
    FilterCellVM male(filter("grey", {"g"}), Gender::Male, false, "https://cdn.test/p");
    ASSERT_TRUE(male.iconImageUrl);
    // The prefix has no closing slash and none is added, so p runs straight into m/grey.png.
    EXPECT_EQ(male.iconImageUrl->absoluteString(), "https://cdn.test/pm/grey.png") << "plain concatenation";
    EXPECT_EQ(male.type, FilterType::free);
    EXPECT_FALSE(male.isSelected);
    EXPECT_TRUE(male.isSelectOptionViewHidden);

    EXPECT_EQ(FilterCellVM(filter("p", {"p"}, 0, {"male"}, "pro"), Gender::Male, false, "").type, FilterType::pro);
    // Types are matched by exact case; one that isn't recognised, like this capitalised spelling,
    // falls back to free.
    EXPECT_EQ(FilterCellVM(filter("p", {"p"}, 0, {"male"}, "Pro"), Gender::Male, false, "").type, FilterType::free);

    FilterCellVM none("", Gender::Female, "");
    EXPECT_FALSE(none.iconImageUrl) << "no prefix and no icon";
    EXPECT_EQ(FilterCellVM("", Gender::Female, "https://cdn.test/").iconImageUrl->absoluteString(),
              "https://cdn.test/");
    EXPECT_EQ(none.type, FilterType::none);
    // The None cell starts out selected, unlike a filter, since nothing has been chosen yet.
    EXPECT_TRUE(none.isSelected);
    EXPECT_EQ(none.titleText, "None");
    EXPECT_TRUE(none.itemModels.empty());
}

TEST_F(CatalogueCellModelsTest, MarksFollowMultiselectAppliedAndDeselectable) {
    FilterCellVM cell(filter("x", {"a"}), Gender::Female, true, "");
    EXPECT_FALSE(cell.isSelectOptionViewHidden) << "multiselect shows the empty choice mark";
    cell.isAppliedTickIsHidden = false;
    cell.updateSelectOptionView(true);
    EXPECT_TRUE(cell.isSelectOptionViewHidden) << "an applied filter shows its tick instead";
    // Turning multiselect off hides the mark whatever the tick says, so it stays hidden here for a
    // different reason than above.
    cell.updateSelectOptionView(false);
    EXPECT_TRUE(cell.isSelectOptionViewHidden);

    // For an ordinary filter this mark needs both conditions: applied and not deselectable.
    // Dropping the first hides it again below.
    cell.isApplied = true;
    cell.isDeselectable = false;
    cell.updateUndeselectableView();
    EXPECT_FALSE(cell.isUndeselectableViewHidden);
    cell.isApplied = false;
    cell.updateUndeselectableView();
    EXPECT_TRUE(cell.isUndeselectableViewHidden);

    // A catalogue item of kind "none" behaves as the None cell in both.
    FilterCellVM kindNone(filter("n", {"n"}, 0, {"female"}, "none"), Gender::Female, true, "");
    EXPECT_TRUE(kindNone.isSelectOptionViewHidden);
    kindNone.updateUndeselectableView();
    EXPECT_FALSE(kindNone.isUndeselectableViewHidden) << "the None rule: hidden = not deselectable";
    kindNone.isDeselectable = false;
    kindNone.updateUndeselectableView();
    EXPECT_TRUE(kindNone.isUndeselectableViewHidden);
    EXPECT_EQ(kindNone.id, "n");
}

TEST_F(CatalogueCellModelsTest, RowsTakeTheirMultiselectFlagsOnlyWhenMultiselectIsOffered) {
    // The record asks for the default and the tip, but without multiselect itself neither is taken
    // over.
    SubcategoryCellVM off(row("r", {}, false, true, true), Gender::Female, "");
    EXPECT_FALSE(off.isAvailableForMultiselect);
    EXPECT_FALSE(off.isMultiselectActivated);
    EXPECT_FALSE(off.isMultiselectActiveDefault);
    EXPECT_FALSE(off.isMultiselectTipAvailable);

    SubcategoryCellVM on(row("r", {filter("a", {"a"})}, true, true, std::nullopt), Gender::Female, "");
    EXPECT_TRUE(on.isMultiselectActivated);
    EXPECT_TRUE(on.isMultiselectActiveDefault);
    EXPECT_FALSE(on.isMultiselectTipAvailable);
    // Two cells from one filter: the None cell comes first, so the filter is at index 1.
    ASSERT_EQ(on.itemModels.size(), 2u);
    EXPECT_FALSE(on.itemModels[1]->isSelectOptionViewHidden) << "filters start in the row's mode";

    auto record = row("r", {filter("m1", {"a"}, 0, {"male"}), filter("m2", {"a"}, 0, {"male"})});
    // Only exact lower-case names count as genders. "Female" and "other" are dropped and the
    // remaining two keep their order. Both filters are for men, so the female row keeps none of
    // them.
    record.gender = {"male", "Female", "female", "other"};
    SubcategoryCellVM female(record, Gender::Female, "");
    EXPECT_EQ(ids(female.itemModels), (std::vector<std::string>{""})) << "only the None cell";
    EXPECT_EQ(female.genders, (std::vector<Gender>{Gender::Male, Gender::Female}));
    EXPECT_EQ(female.itemModels[0]->iconImageUrl->absoluteString(), "f/none.png");
}

TEST_F(CatalogueCellModelsTest, TheLinkedFilterComesFirstInItsRowForTheGender) {
    auto record = row("tones", {filter("a", {"a"}), filter("b", {"b"}), filter("c", {"c"})});
    auto& router = DeeplinkRouter::shared();
    DeeplinkFilter link;
    link.subCategoryId = "tones";
    link.filterId = "c";
    // The second argument sets the link's reach: with 1 it counts for female models only, with 2,
    // further down, for male ones too.
    router.setFilterParameters(link, 1);
    ASSERT_TRUE(router.isDeeplinkActive);

    // The linked filter moves up to just behind the None cell, and a and b keep their order after
    // it.
    EXPECT_EQ(ids(SubcategoryCellVM(record, Gender::Female, "").itemModels),
              (std::vector<std::string>{"", "c", "a", "b"}));
    EXPECT_EQ(ids(SubcategoryCellVM(record, Gender::Male, "").itemModels),
              (std::vector<std::string>{"", "a", "b", "c"}))
        << "the link names a female filter only";
    FilterCellVM female(filter("c", {"c"}), Gender::Female, false, "");
    FilterCellVM male(filter("c", {"c"}), Gender::Male, false, "");
    EXPECT_TRUE(female.isDeeplinkFilter());
    EXPECT_FALSE(male.isDeeplinkFilter());

    DeeplinkFilter feed = link;
    feed.filterId = "b";
    router.setFilterParameters(feed, 2);
    EXPECT_TRUE(FilterCellVM(filter("b", {"b"}), Gender::Male, false, "").isDeeplinkFilter())
        << "the feed's target counts for every gender";

    // The link's parameters stay set; clearing the flag alone is enough to bring the catalogue
    // order back.
    router.isDeeplinkActive = false;
    EXPECT_EQ(ids(SubcategoryCellVM(record, Gender::Female, "").itemModels),
              (std::vector<std::string>{"", "a", "b", "c"}));
}

TEST_F(CatalogueCellModelsTest, TabsKeepTheirRowsForTheGenderAndUpperCaseTheirNames) {
    SuperCategory tab;
    tab.id = "colour";
    tab.name = "colour istanbul";
    tab.gender = {"female"};
    auto maleRow = row("m", {});
    maleRow.gender = {"male"};
    tab.subcategories = {row("both", {}), maleRow};
    SuperCategoryCellVM female(tab, Gender::Female, "");
    EXPECT_EQ(female.titleText, "COLOUR ISTANBUL");
    ASSERT_EQ(female.itemModels.size(), 1u);
    EXPECT_EQ(female.itemModels[0]->id, "both");
    // The male tab keeps both rows because the first one lists both genders. The tab's own gender
    // list, female only, does not filter its rows.
    EXPECT_EQ(SuperCategoryCellVM(tab, Gender::Male, "").itemModels.size(), 2u);

    // Upper-casing follows the current locale: Turkish turns i into a dotted capital İ, the two
    // bytes C4 B0 in UTF-8. Under the earlier locale the same name gave a plain I.
    core::Locale::setCurrent(core::Locale("tr_TR"));
    EXPECT_EQ(SuperCategoryCellVM(tab, Gender::Female, "").titleText, "COLOUR \xC4\xB0STANBUL");
    // Upper-casing can lengthen a text: ß becomes SS, so six letters turn into seven.
    EXPECT_EQ(QuorUtils::uppercased("straße", std::nullopt), "STRASSE");
}
