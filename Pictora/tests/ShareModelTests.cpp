// The share screen's model: its input, share clicks, the saved-photo events
// and one event per applied filter, a second apart.

#include "ShellSupport.hpp"

#include "Pictora/Share/ShareFullVM.hpp"
#include "Pictora/Shell/EventsModule.hpp"
#include "Pictora/Shell/GlobalKeeper.hpp"
#include "core/UserDefaults.hpp"
#include "gfx/testing/Bitmaps.hpp"
#include "rx/Subjects.hpp"

#include <gtest/gtest.h>

using namespace Pictora;

namespace {

// Derives the remaining fields from the arguments: filter "f1" gets subcategory "sub-f1", and an
// odd index means multiselect, so 0 gives false and 3 gives true. For -1 the remainder is -1 in
// C++, which gives false as well.
AppliedAction action(std::string filterId, std::string variantId, int filterIndex) {
    AppliedAction a;
    a.faceId = "face-1";
    a.filterId = std::move(filterId);
    a.variantId = std::move(variantId);
    a.subcategoryId = "sub-" + a.filterId;
    a.superCategoryId = "sup-1";
    a.filterType = "pro";
    a.filterIndex = filterIndex;
    a.isMultiselect = filterIndex % 2 == 1;
    return a;
}

gfx::Image photo() { return gfx::testing::solidImage(40, 30, gfx::Color::rgba(0.2, 0.4, 0.6)); }

class ShareModelTest : public shelltest::ShellTest {
protected:
    // Delivery has two stages: the events module hands over what it has queued, then the clock
    // runs the work that is due. Reading the sink earlier could miss events. The copies keep the
    // order of the log and cover the whole test so far, so counts add up.
    std::vector<shelltest::Call> events(const std::string& name) {
        EventsModule::drain();
        clock.runUntilIdle();
        std::vector<shelltest::Call> out;
        for (auto& call : sink->of("event"))
            if (call.name == name)
                out.push_back(call);
        return out;
    }
    // Everything logged and posted so far has been delivered.
    void settle() {
        EventsModule::drain();
        clock.runUntilIdle();
    }
    // The model keeps this very record and not a copy. Tests change the record and build another
    // model from it.
    std::shared_ptr<ShareFullVM> model(std::shared_ptr<ShareFullViewModelData> data) {
        auto vm = std::make_shared<ShareFullVM>();
        vm->setup(data);
        return vm;
    }
};

// An editor model as the hand-over reads it.
struct EditorModel {
    // While this holds no image, the hand-over returns null and commits nothing.
    rx::Published<std::optional<gfx::Image>> editedImage{std::nullopt};
    bool isThereUnsavedChanges = false;
    // Set by the first hand-over. From then on an unedited photo no longer counts as something to
    // save.
    bool savedBasePhoto = false;
    std::vector<AppliedAction> allAppliedsHistory;
    TotalAppliedAction totalAppliedAction;
    EditorCameFrom cameFrom = EditorCameFrom::customGallery;
    // Actions applied but not yet committed; they reach the total only through
    // commitAppliedActions.
    std::vector<AppliedAction> pending;
    int commits = 0;
    // Moves the pending actions to the end of the total and empties the list, so a second call
    // adds nothing twice. The counter lets a test show that no commit took place.
    void commitAppliedActions() {
        ++commits;
        for (auto& a : pending)
            totalAppliedAction.actions.push_back(a);
        pending.clear();
    }
};

} // namespace

TEST_F(ShareModelTest, SetupCopiesTheRecordAndAbsentEventsBecomeEmpty) {
    auto data = std::make_shared<ShareFullViewModelData>();
    data->image = photo();
    data->cameFrom = EditorCameFrom::reshape;
    data->events = Parameters{{"flow", "reshape"}};
    data->isThereUnsavedChanges = false;
    auto vm = model(data);
    EXPECT_EQ(vm->data, data);
    EXPECT_EQ(vm->image->size(), photo().size());
    EXPECT_EQ(vm->cameFrom, EditorCameFrom::reshape);
    EXPECT_EQ(vm->eventParams, (Parameters{{"flow", "reshape"}}));
    EXPECT_FALSE(vm->isThereUnsavedChanges);
    EXPECT_FALSE(vm->assetID);

    // Absent events must become an empty map, so later code can add parameters without checking
    // for a missing one.
    data->events.reset();
    EXPECT_TRUE(model(data)->eventParams.empty());
    EXPECT_TRUE(ShareFullVM().isThereUnsavedChanges) << "a model without input saves";
}

TEST_F(ShareModelTest, AShareClickNamesThePlatformAndAnUnknownTagKeepsTheLastOne) {
    auto vm = model(std::make_shared<ShareFullViewModelData>());
    const std::vector<std::pair<int, std::string>> table{
        {0, "fb"}, {1, "ins"}, {2, "wp"}, {3, "tiktok"}, {4, "capcut"}, {5, "native"}};
    for (const auto& [tag, name] : table) {
        vm->logShareClick(tag);
        EXPECT_EQ(vm->eventParams.at("platform"), name);
    }
    vm->logShareClick(2);
    // Tag 9 is not in the table. The click is still logged, under the "wp" left by the click
    // before it.
    vm->logShareClick(9);
    EXPECT_EQ(vm->eventParams.at("platform"), "wp");
    settle();
    auto clicks = events("shareClick");
    // Six clicks from the table and the two after it, the unknown tag included.
    ASSERT_EQ(clicks.size(), 8u);
    EXPECT_EQ(clicks.back().parameters.at("platform"), "wp");
    EXPECT_FALSE(clicks.back().parameters.contains("imgId")) << "no image parameters";
}

TEST_F(ShareModelTest, AppliedFiltersAreLoggedOneASecondInListOrder) {
    EventsModule::shared().imgId = "img-7";
    auto data = std::make_shared<ShareFullViewModelData>();
    // Placement is the index plus one: 0 is logged as "1" and 3 as "4". The odd index also makes
    // the second action multiselect.
    data->appliedActionsList = std::vector{action("f1", "v1", 0), action("f2", "", 3)};
    auto vm = model(data);
    vm->startAppliedFilterEvents();
    settle();
    EXPECT_TRUE(events("appSavedFilter").empty()) << "nothing before the first second";
    // Delivering what is due does not move time on, so an event appears only after a full second
    // has been added here.
    clock.advance(1.0);
    settle();
    ASSERT_EQ(events("appSavedFilter").size(), 1u);
    auto first = events("appSavedFilter")[0].parameters;
    EXPECT_EQ(first.at("filterId"), "f1");
    EXPECT_EQ(first.at("variantId"), "v1");
    EXPECT_EQ(first.at("subCatId"), "sub-f1");
    EXPECT_EQ(first.at("supCatId"), "sup-1");
    EXPECT_EQ(first.at("filterType"), "pro");
    EXPECT_EQ(first.at("multiselect"), "false");
    EXPECT_EQ(first.at("filterPlacement"), "1");
    EXPECT_EQ(first.at("imgId"), "img-7") << "image parameters";
    clock.advance(1.0);
    settle();
    ASSERT_EQ(events("appSavedFilter").size(), 2u);
    EXPECT_EQ(events("appSavedFilter")[1].parameters.at("filterPlacement"), "4");
    EXPECT_EQ(events("appSavedFilter")[1].parameters.at("multiselect"), "true");
    // Five more seconds bring nothing: the events stop at the end of the list and do not start
    // over.
    clock.advance(5.0);
    settle();
    EXPECT_EQ(events("appSavedFilter").size(), 2u);

    // An empty list or none at all logs nothing.
    data->appliedActionsList = std::vector<AppliedAction>{};
    model(data)->startAppliedFilterEvents();
    data->appliedActionsList.reset();
    model(data)->startAppliedFilterEvents();
    // Three seconds is long enough for a first event to have come, so the unchanged count shows
    // that neither model logged one.
    clock.advance(3.0);
    settle();
    EXPECT_EQ(events("appSavedFilter").size(), 2u);
}

TEST_F(ShareModelTest, AnActionWithoutAFilterIdStillGivesEveryParameter) {
    // A null action is allowed and gives no parameters, unlike a blank action, which gives all of
    // them with empty values.
    auto params = ShareFullVM::eventParameters(nullptr);
    EXPECT_TRUE(params.empty());
    auto blank = action("", "", -1);
    params = ShareFullVM::eventParameters(&blank);
    // Filter, variant, subcategory, supercategory, type, multiselect and placement. The index of
    // -1 becomes placement "0".
    EXPECT_EQ(params.size(), 7u);
    EXPECT_EQ(params.at("filterId"), "");
    EXPECT_EQ(params.at("filterPlacement"), "0");
}

TEST_F(ShareModelTest, SavedPhotoEventsFirstSaveOnceAppSaveEachTimeAndTheConversionFeatures) {
    auto data = std::make_shared<ShareFullViewModelData>();
    data->events = Parameters{{"source", "editor"}};
    // The empty variant of the second action is deliberate: its feature key has to come from the
    // filter id instead.
    data->appliedActionsList = std::vector{action("f1", "v1", 0), action("f2", "", 1)};
    model(data)->logPhotoSaved();
    settle();
    // The flag is kept both in memory and in the defaults. It is what holds back a second
    // firstSave event further down.
    EXPECT_TRUE(GlobalKeeper::shared().firstSave);
    EXPECT_TRUE(defaults().boolValue("firstSave"));
    ASSERT_EQ(events("firstSave").size(), 1u);
    EXPECT_EQ(events("firstSave")[0].parameters.at("source"), "editor");
    ASSERT_EQ(events("appSave").size(), 1u);
    auto convert = events("app_convert");
    ASSERT_EQ(convert.size(), 1u);
    EXPECT_EQ(convert[0].parameters.at("feature_v1"), true);
    EXPECT_EQ(convert[0].parameters.at("feature_f2"), true) << "the filter id stands in for an empty variant";
    EXPECT_EQ(convert[0].parameters.at("filterId"), "f1") << "the first action's parameters";
    // Seven parameters of the first action plus one feature flag for each of the two actions.
    EXPECT_EQ(convert[0].parameters.size(), 9u) << "no image or user parameters";

    // A face-tune result: no features, and firstSave is not logged again.
    auto tune = std::make_shared<ShareFullViewModelData>();
    tune->events = Parameters{{"flow", "reshape"}};
    tune->cameFrom = EditorCameFrom::reshape;
    model(tune)->logPhotoSaved();
    settle();
    EXPECT_EQ(events("firstSave").size(), 1u);
    ASSERT_EQ(events("appSave").size(), 2u);
    EXPECT_EQ(events("appSave")[1].parameters.at("flow"), "reshape");
    ASSERT_EQ(events("app_convert").size(), 2u);
    // This record has no list of applied actions, so the conversion is still logged but carries
    // nothing.
    EXPECT_TRUE(events("app_convert")[1].parameters.empty());
}

TEST_F(ShareModelTest, TheEditorsRecordSavesOnTheFirstShareOnly) {
    EditorModel editor;
    EXPECT_EQ(makeShareData(editor), nullptr) << "no edited image";
    // Without an image the hand-over returns before it commits, so pending actions would stay
    // pending.
    EXPECT_EQ(editor.commits, 0);

    editor.editedImage = photo();
    auto first = makeShareData(editor);
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->isThereUnsavedChanges) << "nothing applied and the photo never saved";
    EXPECT_EQ(first->cameFrom, EditorCameFrom::customGallery);
    EXPECT_FALSE(first->events);
    EXPECT_TRUE(editor.savedBasePhoto);
    // Nothing changed in between except savedBasePhoto, which the first hand-over set; that alone
    // turns the answer to false.
    auto second = makeShareData(editor);
    ASSERT_TRUE(second);
    EXPECT_FALSE(second->isThereUnsavedChanges);

    // Applied actions are committed into the record.
    editor.pending = {action("f1", "v1", 0)};
    // The history gets the same action as the pending list, yet the record must hold it once. It
    // arrives there by way of the commit.
    editor.allAppliedsHistory = editor.pending;
    editor.isThereUnsavedChanges = true;
    auto third = makeShareData(editor);
    EXPECT_TRUE(third->isThereUnsavedChanges);
    ASSERT_TRUE(third->appliedActionsList);
    EXPECT_EQ(*third->appliedActionsList, std::vector{action("f1", "v1", 0)});
    // The hand-over takes over the unsaved state: the record carries it and the editor's own flag
    // is cleared.
    EXPECT_FALSE(editor.isThereUnsavedChanges);
}
