// The animated-video style catalogue: which source wins, how it is narrowed
// to the first person, and the rules of the selection.

#include "QuorAITrainedFlow/flow/FaceSwapKeeper.hpp"
#include "QuorAITrainedFlow/selection/SelectStyleVM.hpp"
#include "QuorVestiroCore/tests/CoreFixture.hpp"

using namespace QuorAITrainedFlow;

namespace {

// The entries differ in what the narrowing looks at: several skins, another skin, the same skin
// twice, an empty list and no list at all. m3 shows that a repeated skin still offers the style
// once, while m4 and m5 match none of the people below. One female entry has no id and is still
// listed.
constexpr const char* kCatalogue = R"({
  "baseUrl": "https://cdn.example/motion/",
  "m_styles": [
    {"id": "m1", "title": "Drift", "skins": ["black skin", "caucasian skin"], "sample": "m1.jpg", "sample_video": "m1.mp4"},
    {"id": "m2", "title": "Spin", "skins": ["porcelain skin"]},
    {"id": "m3", "title": "Twice", "skins": ["black skin", "black skin"], "sample_url": "unused"},
    {"id": "m4", "title": "None", "skins": []},
    {"id": "m5", "title": "Missing"}
  ],
  "f_styles": [
    {"id": "f1", "skins": ["black skin"]},
    {"id": "f2", "skins": ["porcelain skin", "black skin"]},
    {"skins": ["porcelain skin"]},
    {"id": "f4", "skins": ["moderate brown skin"]}
  ]
})";

std::vector<std::string> ids(const std::optional<std::vector<QuorVestiroCore::AnimateDiffSelection>>& styles) {
    std::vector<std::string> all;
    if (styles)
        for (const auto& s : *styles)
            all.push_back(s.id.value_or("<none>"));
    return all;
}

} // namespace

// Works on the view model without a screen. person() sets whom the catalogue is narrowed to, and
// load() then runs a fresh view model against the sources in place. The keeper is shared by the
// whole process, so it is reset both before and after each test.
class SelectStyleTest : public QuorVestiroCore::testing::CoreTest {
protected:
    SelectStyleTest() { FaceSwapKeeper::shared().reset(); }
    ~SelectStyleTest() override { FaceSwapKeeper::shared().reset(); }

    // Replaces whoever was there, so the new person is the first one, the one the narrowing goes
    // by.
    void person(std::optional<std::string> gender, std::optional<std::string> skin) {
        auto& people = FaceSwapKeeper::shared().people;
        people.clear();
        people.push_back(std::make_shared<FaceSwapPerson>(std::move(gender), std::move(skin), std::nullopt,
                                                          std::nullopt, std::map<std::string, gfx::Size>{}));
    }

    // A screen's view model after loading, with the states it published.
    std::shared_ptr<SelectStyleVM> load(int* published = nullptr) {
        // The subscription comes before loadSelections(), or states published during the load
        // would be missed. The count is read as soon as that call returns, so it covers what was
        // published by then.
        auto vm = std::make_shared<SelectStyleVM>();
        // On the heap, because the subscription lives in the view model's bag and outlasts this
        // function.
        auto count = std::make_shared<int>(0);
        vm->state.sink([count](const std::shared_ptr<const QuorVestiroCore::ViewState>& s) {
            if (auto v = dynamic_cast<const QuorVestiroCore::EnumViewState<SelectStyleViewState>*>(s.get()))
                *count += v->value == SelectStyleViewState::gotItems;
        }).store(vm->disposeBag);
        vm->loadSelections();
        if (published)
            *published = *count;
        return vm;
    }
};

TEST_F(SelectStyleTest, TheRemoteCatalogueWinsAndTheResourceFileStandsInForIt) {
    writeMainResource("animateDiff_selections.json", kCatalogue);
    person("male", "black skin");
    int published = 0;
    auto fromFile = load(&published);
    EXPECT_EQ(published, 1);
    EXPECT_EQ(fromFile->itemBaseUrlPath, "https://cdn.example/motion/");
    EXPECT_EQ(ids(fromFile->styleList), (std::vector<std::string>{"m1", "m3"}));

    // The file stays in place and a remote document without a base address is set beside it. The
    // empty base below shows that the two are not mixed: the file's address does not fill the gap.
    QuorVestiroCore::AnimateDiffSelectionData remote;
    remote.m_styles = std::vector<QuorVestiroCore::AnimateDiffSelection>{{"r1", "Remote", std::vector<std::string>{"black skin"}, {}, {}, {}}};
    QuorVestiroCore::VestiroSessionKeeper::shared().animateDiffSelections.set(remote);
    auto fromRemote = load(&published);
    EXPECT_EQ(published, 1);
    EXPECT_EQ(fromRemote->itemBaseUrlPath, "") << "no base address";
    EXPECT_EQ(ids(fromRemote->styleList), std::vector<std::string>{"r1"});
    // The file's f1 would suit her, yet it is not consulted while a remote document exists.
    person("female", "black skin");
    EXPECT_FALSE(load()->styleList) << "a document without the female list offers her nothing";

    // Neither source, or a file that does not decode: nothing at all.
    QuorVestiroCore::VestiroSessionKeeper::shared().animateDiffSelections.set(std::nullopt);
    // Valid JSON with the wrong type in one field is enough for the whole document to be turned
    // down.
    writeMainResource("animateDiff_selections.json", R"({"m_styles": "not a list"})");
    auto broken = load(&published);
    EXPECT_EQ(published, 0);
    EXPECT_FALSE(broken->selectionsData);
    std::filesystem::remove(dir_.path() / "animateDiff_selections.json");
    EXPECT_FALSE(load(&published)->selectionsData);
    EXPECT_EQ(published, 0);
}

TEST_F(SelectStyleTest, TheStylesAreNarrowedToTheFirstPersonsGenderAndSkin) {
    writeMainResource("animateDiff_selections.json", kCatalogue);
    // An absent expected value means no list at all, an empty one a list in which nothing matched.
    // The gender must be exactly "male" to get the male list: "Male" with moderate brown skin
    // gives f4 from the female list, while "male" with the same skin gives an empty list. A person
    // without a skin gets no list.
    struct Case {
        std::optional<std::string> gender, skin;
        std::optional<std::vector<std::string>> expected;
    } cases[] = {
        {"male", "black skin", std::vector<std::string>{"m1", "m3"}},
        {"male", "porcelain skin", std::vector<std::string>{"m2"}},
        {"female", "porcelain skin", std::vector<std::string>{"f2", "<none>"}},
        {std::nullopt, "black skin", std::vector<std::string>{"f1", "f2"}},
        {"Male", "moderate brown skin", std::vector<std::string>{"f4"}},
        {"male", "moderate brown skin", std::vector<std::string>{}},
        {"female", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        person(c.gender, c.skin);
        int published = 0;
        auto vm = load(&published);
        // The state is published even when the list is empty or absent; it depends on the
        // catalogue having been read.
        EXPECT_EQ(published, 1);
        EXPECT_EQ(vm->styleList.has_value(), c.expected.has_value()) << c.gender.value_or("-") << c.skin.value_or("-");
        if (c.expected) {
            EXPECT_EQ(ids(vm->styleList), *c.expected) << c.gender.value_or("-") << c.skin.value_or("-");
        }
    }
    FaceSwapKeeper::shared().people.clear();
    EXPECT_FALSE(load()->styleList) << "no person";
}

TEST_F(SelectStyleTest, UpToFiveStylesAreChosenAndALoneStyleIsChosenForTheUser) {
    // A reference to the keeper's own set, so it shows each change the view model makes.
    auto& selected = FaceSwapKeeper::shared().selectedStyles;
    selected = {"left over"};
    auto vm = std::make_shared<SelectStyleVM>();
    vm->styleList = std::vector<QuorVestiroCore::AnimateDiffSelection>{};
    for (const char* id : {"a", "b", "c", "d", "e", "f"})
        vm->styleList->push_back({id, {}, {}, {}, {}, {}});
    // Index 6 is a style without an id, and with seven entries index 9 lies past the end.
    vm->styleList->push_back({});
    // The two calls do separate work: the first drops what was left over, the second chooses a
    // style if it is the only one. With seven on offer it chooses nothing.
    vm->clearSelection();
    vm->offerStyles();
    EXPECT_TRUE(selected.empty());
    for (std::size_t i = 0; i < 5; ++i)
        EXPECT_TRUE(vm->tapStyle(i));
    EXPECT_FALSE(vm->tapStyle(5)) << "a sixth";
    EXPECT_FALSE(vm->tapStyle(6)) << "no id";
    EXPECT_FALSE(vm->tapStyle(9));
    EXPECT_EQ(selected, (std::set<std::string>{"a", "b", "c", "d", "e"}));
    // True means the selection has changed, whether by adding or by taking out. Here b leaves,
    // which makes room for f.
    EXPECT_TRUE(vm->tapStyle(1));
    EXPECT_TRUE(vm->tapStyle(5));
    EXPECT_EQ(selected, (std::set<std::string>{"a", "c", "d", "e", "f"}));

    vm->styleList = std::vector<QuorVestiroCore::AnimateDiffSelection>{{"only", {}, {}, {}, {}, {}}};
    // Clears the five ids of the former list, which the new list does not contain.
    vm->clearSelection();
    vm->offerStyles();
    EXPECT_EQ(selected, std::set<std::string>{"only"});
    EXPECT_TRUE(vm->tapStyle(0));
    EXPECT_TRUE(selected.empty()) << "a style chosen for the user can be unchosen";
    EXPECT_TRUE(vm->tapStyle(0));
    EXPECT_EQ(selected, std::set<std::string>{"only"});
    vm->styleList = std::vector<QuorVestiroCore::AnimateDiffSelection>{{}};
    vm->clearSelection();
    vm->offerStyles();
    EXPECT_TRUE(selected.empty()) << "a lone style without an id cannot be chosen";
}
