#include "ShellSupport.hpp"

#include "Pictora/ImageProcess/Models/ContentSubState.hpp"
#include "Pictora/Shell/ScreenCoordinator.hpp"
#include "rx/Subjects.hpp"
#include "ui/AlertController.hpp"
#include "ui/NavigationController.hpp"
#include "ui/Presentation.hpp"
#include "ui/Screen.hpp"
#include "ui/Storyboard.hpp"
#include "ui/controls/Button.hpp"
#include "ui/Window.hpp"

#include <gtest/gtest.h>

using namespace Pictora;
using shelltest::ShellTest;

namespace {

// Stand-ins for the editor screen, named as its types are so the maker finds
// its scene by class name.
enum class EditorCameFrom { feed, nativeGallery, customGallery, reshape };

class EditorVC;

// Takes a snapshot in bind() of the state the maker had reached, since that state can't be read
// back later.
class EditorVM {
public:
    std::optional<gfx::Image> sourceImage;
    EditorCameFrom cameFrom = EditorCameFrom::feed;
    bool isCamera = false;
    rx::Published<std::optional<gfx::Image>> editedImage{std::nullopt};

    // What bind() found.
    int binds = 0;
    // Starts as true, the opposite of what the test expects, so a bind() that finds no screen
    // fails the check instead of passing by default.
    bool viewLoadedAtBind = true;
    bool editedWasSourceAtBind = false;
    // Weak because the screen owns this model through model_; a shared pointer here would keep
    // both alive forever.
    std::weak_ptr<EditorVC> screen;

    void bind();
};

class EditorVC : public ui::ViewController {
public:
    EditorVC() {
        // The scene is made after the draft count and the ids were handled.
        auto& keeper = GlobalKeeper::shared();
        // Read in the constructor because the values after makeEditorVC returns would not show
        // whether they were set before or after the scene was made.
        draftsAtCreation = keeper.draftPhotoNumber;
        idsClearedAtCreation = !keeper.originalImageId && !keeper.overImageId;
    }
    // Lazy, as the base screen's is.
    const std::shared_ptr<EditorVM>& viewModel() {
        if (!model_) {
            model_ = std::make_shared<EditorVM>();
            model_->screen = std::static_pointer_cast<EditorVC>(sharedController());
            ++modelsMade;
        }
        return model_;
    }
    std::int64_t draftsAtCreation = 0;
    bool idsClearedAtCreation = false;
    int modelsMade = 0;

private:
    std::shared_ptr<EditorVM> model_;
};

void EditorVM::bind() {
    ++binds;
    if (auto s = screen.lock())
        viewLoadedAtBind = s->isViewLoaded();
    auto edited = editedImage.value();
    // Compares pixel storage, not colours, so an equal copy would not count. Stays false if either
    // image is empty.
    editedWasSourceAtBind = edited && sourceImage && edited->sharesPixelsWith(*sourceImage);
}

// These two are empty because only their type names matter: the scenes are looked up by them.
class OnboardingQuestionnaireAgeVC : public ui::ViewController {};
class OnboardingQuestionnaireGenderVC : public ui::ViewController {};

// Reports whatever class name it is given, so a test can build many distinct controllers without a
// type for each.
class Named : public ui::ViewController {
public:
    explicit Named(std::string name) : name_(std::move(name)) {}
    std::string className() const override { return name_; }

private:
    std::string name_;
};

std::shared_ptr<ui::ViewController> named(const std::string& name) { return std::make_shared<Named>(name); }

gfx::Image photo(gfx::Color color) {
    gfx::Bitmap bitmap(4, 4, gfx::PixelLayout::bgra8Premultiplied);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            bitmap.setColor(x, y, color);
    return gfx::Image(std::move(bitmap));
}

class ScreenCoordinatorTest : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        // Scene registration outlives a single test, so TearDown has to undo it. The profile is
        // saved because the action sheet test replaces it.
        ui::Storyboard::registerScene("EditorVC", "EditorVC", [] { return std::make_shared<EditorVC>(); });
        savedProfile = ui::Screen::main().profile();
    }
    // Cleanup sits here and not in the tests because a failed ASSERT leaves the test body early,
    // while TearDown still runs. The questionnaire storyboard is unregistered after every test,
    // even those that never registered it.
    void TearDown() override {
        ui::Storyboard::unregister("EditorVC");
        ui::Storyboard::unregister("OnboardingQuestionnaire");
        ui::Screen::main().setProfile(savedProfile);
        window.reset();
        ShellTest::TearDown();
    }
    // A key window of the current screen profile showing `root`.
    void show(std::shared_ptr<ui::ViewController> root) {
        // The size is taken now, so a test that wants another device must set the profile before
        // calling show().
        window = ui::Window::make(ui::Screen::main().bounds());
        if (root)
            window->setRootViewController(std::move(root));
        window->makeKeyAndVisible();
        window->layoutIfNeeded();
    }

    ui::DeviceProfile savedProfile;
    std::shared_ptr<ui::Window> window;
};

} // namespace

TEST_F(ScreenCoordinatorTest, EditorStartsCleanCountsADraftAndBindsOnceBeforeItsViewLoads) {
    auto& keeper = GlobalKeeper::shared();
    auto red = photo(gfx::Color::hex(0xFF0000));
    // The round number is also the expected draft count, 1 and then 2, so the count has to start
    // at zero. It also switches isCamera: false in round 1, true in round 2.
    for (int round = 1; round <= 2; ++round) {
        // Old ids are planted again in each round; otherwise the second round would find them
        // already empty and prove nothing.
        keeper.originalImageId = "image-of-an-earlier-job";
        keeper.overImageId = "result-of-an-earlier-job";
        auto editor = ScreenCoordinator::makeEditorVC<EditorVC>(red, EditorCameFrom::customGallery, round == 2);
        ASSERT_TRUE(editor);
        EXPECT_EQ(editor->draftsAtCreation, round);
        EXPECT_TRUE(editor->idsClearedAtCreation);
        EXPECT_FALSE(keeper.originalImageId);
        EXPECT_FALSE(keeper.overImageId);
        EXPECT_EQ(defaults().integer("draftPhotoNumber"), round);
        EXPECT_EQ(sink->property("draftPhotoNumber"), std::to_string(round));

        // Must come before viewModel() is called below, as that call would create a missing model
        // itself. A count of 1 here means the maker already did.
        EXPECT_EQ(editor->modelsMade, 1);
        const auto& model = editor->viewModel();
        EXPECT_EQ(model->binds, 1);
        EXPECT_FALSE(model->viewLoadedAtBind);
        EXPECT_TRUE(model->editedWasSourceAtBind);
        ASSERT_TRUE(model->sourceImage);
        EXPECT_TRUE(model->sourceImage->sharesPixelsWith(red));
        EXPECT_EQ(model->cameFrom, EditorCameFrom::customGallery);
        EXPECT_EQ(model->isCamera, round == 2);
        // Checked last, to show that neither binding nor reading the model loaded the view.
        EXPECT_FALSE(editor->isViewLoaded());
    }
}

TEST_F(ScreenCoordinatorTest, QuestionnaireScenesAreFoundByTheirTypeName) {
    auto& storyboard = Storyboard::onboardingQuestionnaire();
    EXPECT_EQ(&storyboard, &Storyboard::onboardingQuestionnaire());
    EXPECT_EQ(storyboard.name(), "OnboardingQuestionnaire");
    int made = 0;
    // The factory holds a reference to the local counter, so it must not be called once this test
    // has ended; TearDown unregisters it.
    ui::Storyboard::registerScene("OnboardingQuestionnaire", "OnboardingQuestionnaireAgeVC", [&] {
        ++made;
        return std::make_shared<OnboardingQuestionnaireAgeVC>();
    });
    // A scene whose class is not the one asked for.
    ui::Storyboard::registerScene("OnboardingQuestionnaire", "OnboardingQuestionnaireGenderVC",
                                  [] { return std::make_shared<OnboardingQuestionnaireAgeVC>(); });
    auto age = storyboard.instantiate<OnboardingQuestionnaireAgeVC>();
    ASSERT_TRUE(age);
    EXPECT_EQ(made, 1);
    // The first controller is still held, so a different pointer proves a new instance. This call
    // raises the counter to 2, which is why it is checked above.
    EXPECT_NE(storyboard.instantiate<OnboardingQuestionnaireAgeVC>(), age);

    const char* message = "Can't instantiate view controller with OnboardingQuestionnaireGenderVC storyboard id, "
                          "make sure it is set in storyboard";
    // EXPECT_DEATH runs the call in a child process and matches the text against its error output,
    // so the test goes on afterwards. A scene of the wrong class ends with the same message as a
    // missing one.
    EXPECT_DEATH(storyboard.instantiate<OnboardingQuestionnaireGenderVC>(), message);
    EXPECT_DEATH(Storyboard("Elsewhere").instantiate<OnboardingQuestionnaireAgeVC>(),
                 "Can't instantiate view controller with OnboardingQuestionnaireAgeVC storyboard id");
}

// Each row gives a starting controller and the one the search should end on. The search passes
// through navigation stacks, selected tabs and presented controllers, and gives null when it ends
// in an empty navigation.
TEST_F(ScreenCoordinatorTest, TopMostControllerTable) {
    auto plain = named("Plain");

    auto a = named("A"), b = named("B");
    auto navigation = std::make_shared<ui::NavigationController>(a);
    navigation->pushViewController(b, false);

    auto emptyNavigation = std::make_shared<ui::NavigationController>();

    auto c = named("C"), d = named("D");
    auto presentingNavigation = std::make_shared<ui::NavigationController>(c);
    // C is the top of the stack but presents D, so the search must go on past the stack and end on
    // D.
    c->setPresentedViewController(d);

    auto x = named("X");
    auto tabs = std::make_shared<ui::TabBarController>();
    // Two containers deep: the tab bar leads to its selected navigation, and that leads to X. Y is
    // there as the tab that must not be chosen.
    tabs->setViewControllers({std::make_shared<ui::NavigationController>(x), named("Y")});
    tabs->setSelectedIndex(0);

    auto p = named("P");
    auto unselected = std::make_shared<ui::TabBarController>();
    unselected->setPresentedViewController(p);

    auto presentsEmpty = named("Host");
    // The expected result is null and not Host: an empty navigation on top does not fall back to
    // its presenter.
    presentsEmpty->setPresentedViewController(std::make_shared<ui::NavigationController>());

    struct Case {
        const char* name;
        std::shared_ptr<ui::ViewController> from;
        std::shared_ptr<ui::ViewController> expected;
    } cases[] = {
        {"plain controller", plain, plain},
        {"navigation: its top", navigation, b},
        {"navigation without a stack", emptyNavigation, nullptr},
        {"navigation whose top presents", presentingNavigation, d},
        {"tab bar: the selected tab's top", tabs, x},
        {"tab bar without a selection that presents", unselected, p},
        {"presents an empty navigation", presentsEmpty, nullptr},
        {"nothing", nullptr, nullptr},
    };
    // Guards the row for the unselected tab bar, which would test something else if a tab were
    // selected by default.
    ASSERT_EQ(unselected->selectedViewController(), nullptr);
    for (const auto& c : cases)
        EXPECT_EQ(topMostViewController(c.from), c.expected) << c.name;
}

TEST_F(ScreenCoordinatorTest, PresentsFullScreenFromTheVisibleScreen) {
    auto a = named("A");
    show(std::make_shared<ui::NavigationController>(a));
    auto sheet = named("Sheet");
    int completions = 0;
    presentOnTopViewController(sheet, true, [&] { ++completions; });
    // The presenter is A, the top of the stack, and not the navigation controller that is the
    // window's root.
    EXPECT_EQ(a->presentedViewController(), sheet);
    EXPECT_EQ(sheet->modalPresentationStyle, ui::ModalPresentationStyle::fullScreen);
    EXPECT_EQ(a->modalPresentationStyle, ui::ModalPresentationStyle::fullScreen);
    EXPECT_EQ(completions, 0); // when the animation ends
    // The extra 0.1 takes the clock safely past the end of the animation.
    clock.advance(ui::presentationDuration + 0.1);
    EXPECT_EQ(completions, 1);

    // The next one goes over the one just shown.
    auto next = named("Next");
    presentOnTopViewController(next, false);
    EXPECT_EQ(sheet->presentedViewController(), next);
}

TEST_F(ScreenCoordinatorTest, PresentingStopsSilentlyWithoutAVisibleScreen) {
    struct Case {
        const char* name;
        bool window;
        std::shared_ptr<ui::ViewController> root;
    } cases[] = {
        {"no key window", false, nullptr},
        {"a window without a root", true, nullptr},
        {"a root navigation without screens", true, std::make_shared<ui::NavigationController>()},
    };
    for (const auto& c : cases) {
        // Clears what the row before left behind, so its key window can't serve this one.
        ui::Application::reset();
        window.reset();
        if (c.window)
            show(c.root);
        auto sheet = named("Sheet");
        int completions = 0;
        presentOnTopViewController(sheet, false, [&] { ++completions; });
        // Gives a delayed completion time to run, so a count of zero means it was dropped and not
        // just late.
        clock.advance(1);
        EXPECT_EQ(completions, 0) << c.name;
        EXPECT_FALSE(sheet->presentingViewController()) << c.name;
        // Still the default style, so the call gave up before changing the sheet.
        EXPECT_EQ(sheet->modalPresentationStyle, ui::ModalPresentationStyle::automatic) << c.name;
        if (c.root) {
            EXPECT_FALSE(c.root->presentedViewController()) << c.name;
        }
    }
}

TEST_F(ScreenCoordinatorTest, ActionSheetsFloatInTheMiddleOnlyOnTablets) {
    struct Case {
        const char* name;
        ui::DeviceProfile profile;
        ui::AlertControllerStyle style;
        bool anchored;
    } cases[] = {
        {"phone, action sheet", {{390, 844}, 1, {}}, ui::AlertControllerStyle::actionSheet, false},
        {"tablet, alert", {{1024, 1366}, 1, {}}, ui::AlertControllerStyle::alert, false},
        {"tablet, action sheet", {{1024, 1366}, 1, {}}, ui::AlertControllerStyle::actionSheet, true},
    };
    for (const auto& c : cases) {
        ui::Application::reset();
        // Comes before show(), which sizes the window from the profile. The profiles in the table
        // differ only in size.
        ui::Screen::main().setProfile(c.profile);
        auto presenter = named("Album");
        show(presenter);
        std::vector<std::string> ran;
        auto first = ui::AlertAction::make("Camera", ui::AlertActionStyle::defaultStyle,
                                           [&](ui::AlertAction& a) { ran.push_back(a.title); });
        auto second = ui::AlertAction::make("Library");
        showActionSheet(presenter, "", "Pick a source", c.style, {first, second});

        auto alert = std::dynamic_pointer_cast<ui::AlertController>(presenter->presentedViewController());
        ASSERT_TRUE(alert) << c.name;
        EXPECT_EQ(alert->preferredStyle(), c.style) << c.name;
        EXPECT_EQ(alert->alertTitle, "") << c.name;
        EXPECT_EQ(alert->message, "Pick a source") << c.name;
        EXPECT_EQ(alert->overrideUserInterfaceStyle(), ui::UserInterfaceStyle::light) << c.name;
        EXPECT_EQ(alert->actions(), (std::vector<std::shared_ptr<ui::AlertAction>>{first, second})) << c.name;

        const auto& popover = alert->popoverPresentationController();
        if (c.anchored) {
            EXPECT_EQ(popover->sourceView.lock(), presenter->view()) << c.name;
            // An empty rectangle at the centre of the tablet screen: 1024 / 2 = 512 and 1366 / 2 =
            // 683.
            EXPECT_EQ(popover->sourceRect, (gfx::Rect{512, 683, 0, 0})) << c.name;
            EXPECT_EQ(popover->permittedArrowDirections, 0u) << c.name;
        } else {
            EXPECT_FALSE(popover->sourceView.lock()) << c.name;
            EXPECT_EQ(popover->permittedArrowDirections, unsigned(ui::arrowAny)) << c.name;
        }
        // Lets the presentation finish before the button is looked up and the panel measured.
        clock.advance(1);
        auto button = alert->buttonFor("Camera");
        ASSERT_TRUE(button) << c.name;
        auto panel = button->superview();
        // Converted out of the panel's own coordinates, so its middle can be compared with the
        // middle of the screen.
        auto frame = panel->convert(panel->bounds(), nullptr);
        if (c.anchored) {
            EXPECT_NEAR(frame.midX(), 512, 0.5) << c.name;
            EXPECT_NEAR(frame.midY(), 683, 0.5) << c.name;
        }
        button->sendActions(ui::ControlEvent::touchUpInside);
        clock.advance(1);
        // Exactly one entry: the tapped action ran once. The alert must also be gone by now, as
        // the next check shows.
        EXPECT_EQ(ran, std::vector<std::string>{"Camera"}) << c.name;
        EXPECT_FALSE(presenter->presentedViewController()) << c.name;
    }
}
