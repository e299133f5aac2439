/*
 * Puts the exit confirmation and the process alert on a simulated screen and checks their texts,
 * looks, buttons and ways of closing. A test builds a dialog, presents it over an empty host
 * screen, taps or presses a key through the driver, and then looks at the tags its handler
 * received and at what the host still presents. Animations run on the driver's time, so a test
 * must advance or settle before judging whether a dialog has closed. Theme, correlation id,
 * pasteboard and storyboard registration are shared between tests, and the tests that change them
 * set them up or put them back themselves.
 */
#include "ScreenSupport.hpp"

#include "Pictora/App/MainStoryboard.hpp"
#include "Pictora/Editor/Dialogs/ExitAlertVC.hpp"
#include "Pictora/Editor/Dialogs/ProcessAlertVC.hpp"
#include "Pictora/Editor/Views/ZoomableImageView.hpp"
#include "Pictora/Onboarding/GenderSelectionVC.hpp"
#include "Pictora/Settings/ReviewDialogVC.hpp"
#include "Pictora/Shell/Base/BaseVC.hpp"
#include "Pictora/Shell/GlobalKeeper.hpp"
#include "Pictora/Shell/ScreenCoordinator.hpp"
#include "Pictora/Shell/ThemeChanger.hpp"
#include "gfx/Codec.hpp"
#include "ui/Presentation.hpp"
#include "ui/Storyboard.hpp"
#include "ui/controls/Button.hpp"
#include "ui/controls/ImageView.hpp"
#include "ui/controls/Label.hpp"
#include "ui/controls/StackView.hpp"
#include "ui/controls/VisualEffectView.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include "ThemedScreenshots.hpp"

using namespace Pictora;
using Changes = ExitAlertDialog::Changes;
using NoFaceAction = EditorVM::NoFaceAction;

namespace {

// An empty screen whose only task is to present the dialogs; its own content cannot disturb what
// is checked.
class DialogHostVC : public BaseVC<BaseViewModel> {};

class EditorDialogsTest : public screentest::ScreenTest {
protected:
    // The dialog storyboards are registered before anything is instantiated, since the exit dialog
    // is looked up by name. Teardown takes them out again, so a test that unregisters them midway
    // must register them before it ends.
    void SetUp() override {
        ScreenTest::SetUp();
        registerDialogStoryboards();
        host = makeScreen<DialogHostVC>();
        driver.show(host);
        driver.settle();
    }
    void TearDown() override {
        unregisterDialogStoryboards();
        ScreenTest::TearDown();
    }

    // Presented as the editor does: over the current context, cross-dissolving.
    void present(const std::shared_ptr<ui::ViewController>& dialog) {
        // Half a second of driver time carries the cross-dissolve to its end, so frames and
        // colours are final when the caller reads them. A failed assertion in here leaves only
        // this helper; the calling test goes on.
        dialog->modalPresentationStyle = ui::ModalPresentationStyle::overCurrentContext;
        dialog->modalTransitionStyle = ui::ModalTransitionStyle::crossDissolve;
        ASSERT_TRUE(ui::present(host, dialog, true));
        driver.advance(0.5);
        driver.settle();
    }
    // The fields are set before the dialog is presented, because its texts, buttons and look
    // follow from them. A null handler is allowed and has its own behaviour: the buttons then do
    // not close the dialog.
    std::shared_ptr<ExitAlertVC> exitDialog(std::optional<Changes> state, bool isNewEditor,
                                            std::function<void(int)> handler) {
        auto dialog = std::dynamic_pointer_cast<ExitAlertVC>(ui::Storyboard::instantiate("ExitAlertVC", "ExitAlertVC"));
        EXPECT_TRUE(dialog);
        dialog->state = state;
        dialog->isNewEditor = isNewEditor;
        dialog->handler = std::move(handler);
        return dialog;
    }
    // Keeps the order of the stack, so index 0 is the first button shown. An arranged view that is
    // not a button would become a null entry instead of being dropped, which keeps indexes equal
    // to positions.
    static std::vector<std::shared_ptr<ui::Button>> buttons(const ui::StackView& stack) {
        std::vector<std::shared_ptr<ui::Button>> out;
        for (const auto& view : stack.arrangedSubviews())
            out.push_back(std::dynamic_pointer_cast<ui::Button>(view));
        return out;
    }
    // A button without a normal title gives an empty string, so it still counts in the comparison
    // with the expected list.
    static std::vector<std::string> titles(const ui::StackView& stack) {
        std::vector<std::string> out;
        for (const auto& button : buttons(stack))
            out.push_back(button->title(ui::ControlState::normal).value_or(""));
        return out;
    }
    // Only the presence of the variable matters, not its value. When it is set, the pictures go to
    // the documentation folder of the source tree; otherwise they stay in the test's own folder.
    std::filesystem::path screenshotPath(const std::string& name) const {
        return (std::getenv("PICTORA_UPDATE_SCREENSHOTS") ? std::filesystem::path(PICTORA_SOURCE_DIR) / "docs/screenshots"
                                                          : dir_ / "screenshots") /
               name;
    }
    // An editor-like backdrop: the photo area filling the screen.
    void showPhoto() {
        // The photo view gets its frame and settles before the image is set, so the image meets a
        // view that already has its size. If the fixture picture cannot be loaded, the dark
        // background alone remains.
        auto photo = ui::View::make<ZoomableImageView>();
        photo->setFrame(host->view()->bounds());
        host->view()->setBackgroundColor(gfx::DynamicColor(gfx::Color::hex(0x0B0B0F)));
        host->view()->addSubview(photo);
        driver.settle();
        if (auto image = gfx::loadImage(std::filesystem::path(PICTORA_SOURCE_DIR) / "Pictora/tests/fixtures/astronaut.png"))
            photo->setImage(*image);
        driver.settle();
    }

    std::shared_ptr<DialogHostVC> host;
};

} // namespace

// ---------------------------------------------------------------- exit confirmation

TEST_F(EditorDialogsTest, EveryExitCaseShowsItsTextsAndReportsEachButtonAfterClosing) {
    // The correlation id case below shows this value as its message, so it has to be set before
    // that dialog is built.
    GlobalKeeper::shared().correlation_id = "corr-7";
    struct Case {
        Changes state;
        const char* title;
        const char* message;
        const char* first;
        const char* second;
    } cases[] = {
        {Changes::exit, "Leave the editor?", "Your changes will be lost.", "Leave", "Keep Editing"},
        {Changes::faceSelector, "Keep changes to the face edited?",
         "If you keep and continue, you won\u2019t be able to discard them later.", "Keep & Continue",
         "Discard Changes"},
        {Changes::reset, "Reset changes?", "Your changes will be lost.", "Reset", "Keep Editing"},
        {Changes::exit_new, "Discard changes?", "Your changes will be lost.", "Discard", "Save Photo"},
        {Changes::exit_camera, "Leave the editor?", "Your photo and changes will be lost.", "Leave", "Save Photo"},
        {Changes::apply_filter, "Add filters before saving?",
         "You didn't add any filters yet. Try our filters to make your photo even better.", "Try Filters",
         "Save Photo"},
        {Changes::corrId, "Correlation-id", "corr-7", "Copy", "Go Back"},
    };
    for (const auto& c : cases) {
        // A press closes the dialog, so each button needs a dialog of its own: the seven states
        // with two buttons each make fourteen presentations.
        for (int pressed : {0, 1}) {
            std::vector<int> answers;
            bool closedFirst = false;
            auto dialog = exitDialog(c.state, true, [&](int tag) {
                answers.push_back(tag);
                // Sampled inside the handler, at the moment of the answer. Nothing may be
                // presented any more by then, which leaves the host free for the handler to
                // present something else.
                closedFirst = host->presentedViewController() == nullptr;
            });
            present(dialog);
            EXPECT_EQ(dialog->lblTitle->text(), c.title);
            EXPECT_EQ(dialog->lblMessage->text(), c.message);
            EXPECT_EQ(titles(*dialog->stackButtons), (std::vector<std::string>{c.first, c.second}));
            const auto shown = buttons(*dialog->stackButtons);
            // The tag is what the handler receives, so it must equal the button's position:
            // pressing the second button has to answer 1.
            EXPECT_EQ(shown[0]->tag(), 0);
            EXPECT_EQ(shown[1]->tag(), 1);
            ASSERT_TRUE(driver.tap(*shown[pressed])) << c.title;
            driver.settle();
            EXPECT_EQ(answers, std::vector<int>{pressed}) << c.title;
            EXPECT_TRUE(closedFirst);
            EXPECT_EQ(host->presentedViewController(), nullptr);
        }
    }
}

TEST_F(EditorDialogsTest, TappingOutsideTheExitPanelClosesItWithoutAnAnswer) {
    std::vector<int> answers;
    auto dialog = exitDialog(Changes::exit_new, true, [&](int tag) { answers.push_back(tag); });
    present(dialog);
    // The point lies near the top of the screen, on the backdrop and away from the panel.
    driver.tap(gfx::Point{195, 80});
    // Checked before any time passes: the tap only starts the closing animation, so the dialog is
    // still presented here and gone half a second later.
    EXPECT_EQ(host->presentedViewController(), dialog) << "closes with its animation";
    driver.advance(0.5);
    driver.settle();
    EXPECT_EQ(host->presentedViewController(), nullptr);
    EXPECT_TRUE(answers.empty());

    // Without a handler the buttons cannot close it; the backdrop can.
    auto silent = exitDialog(Changes::exit, false, nullptr);
    present(silent);
    ASSERT_TRUE(driver.tap(*buttons(*silent->stackButtons)[0]));
    driver.advance(0.5);
    // The tap did land on the button, yet after the time a closing animation takes the dialog is
    // still up.
    EXPECT_EQ(host->presentedViewController(), silent);
    driver.tap(gfx::Point{195, 80});
    driver.advance(0.5);
    EXPECT_EQ(host->presentedViewController(), nullptr);
}

TEST_F(EditorDialogsTest, ExitDialogLooksFollowTheEditorFlagAndTheTheme) {
    // The new editor look comes first, then the old look under each theme setting. They differ in
    // blur, in background and in the bottom distance, 50 against 110.
    auto editorLook = exitDialog(Changes::exit_new, true, [](int) {});
    editorLook->loadViewIfNeeded();
    present(editorLook);
    EXPECT_EQ(editorLook->containerViewBottomConstraint->constant(), 50);
    EXPECT_EQ(editorLook->containerView->style(), ui::BlurEffectStyle::regular);
    // Several colours here are compared by their light variant only; the dark variant is not part
    // of these checks.
    EXPECT_EQ(editorLook->contentBackgroundView->backgroundColor()->light, editorColors(EditorColor::buttonBackground).light);
    const auto first = buttons(*editorLook->stackButtons);
    EXPECT_EQ(first[0]->backgroundColor()->light, editorColors(EditorColor::selectedButtonBackground).light);
    EXPECT_EQ(first[0]->titleColor(ui::ControlState::normal).light, editorColors(EditorColor::selectedButtonTint).light);
    EXPECT_EQ(first[1]->backgroundColor()->light, gfx::Color::clear());
    // The plain button's title in the accent colour that reads on the panel.
    EXPECT_EQ(first[1]->titleColor(ui::ControlState::normal), role(ThemeRole::onLightPrimary));
    EXPECT_EQ(first[0]->layer()->cornerRadius(), 25);
    // Zero lines means no limit, so a long title wraps instead of being cut off.
    EXPECT_EQ(first[0]->titleLabel()->numberOfLines(), 0);
    EXPECT_EQ(first[0]->titleLabel()->font(), ui::fontNamed("Prompt-Medium", 16));
    EXPECT_TRUE(editorLook->stackButtons->isLayoutMarginsRelativeArrangement());
    EXPECT_EQ(editorLook->stackButtons->layoutMargins().left, 10);
    EXPECT_EQ(editorLook->stackButtons->layoutMargins().right, 10);
    // Dismissed without animation so that the host is free for the next dialog at once.
    ui::dismiss(host, false);

    struct Case {
        // An unset theme is expected to look like the dark one; only the light theme changes the
        // blur, to extraLight.
        std::optional<ThemeTypes> theme;
        ui::BlurEffectStyle blur;
    } cases[] = {{std::nullopt, ui::BlurEffectStyle::dark},
                 {ThemeTypes::DARK, ui::BlurEffectStyle::dark},
                 {ThemeTypes::LIGHT, ui::BlurEffectStyle::extraLight}};
    for (const auto& c : cases) {
        // The theme is set before the dialog is made, so the dialog is styled under it from the
        // start.
        ThemeChanger::shared().currentTheme = c.theme;
        auto old = exitDialog(Changes::exit, false, [](int) {});
        old->loadViewIfNeeded();
        // Read after the view has loaded but before it is presented. The comparison further down
        // then shows that the old look leaves the storyboard's background as it was, while the new
        // editor look replaces it.
        const auto storyboardBackground = old->contentBackgroundView->backgroundColor();
        present(old);
        EXPECT_EQ(old->containerView->style(), c.blur);
        EXPECT_EQ(old->containerViewBottomConstraint->constant(), 110);
        EXPECT_EQ(old->contentBackgroundView->backgroundColor(), storyboardBackground);
        const auto shown = buttons(*old->stackButtons);
        EXPECT_EQ(*shown[0]->backgroundColor(), palette(ThemePalette::AppPrimary, 1));
        EXPECT_EQ(shown[0]->titleColor(ui::ControlState::normal), palette(ThemePalette::OnPrimary, 1));
        EXPECT_EQ(shown[1]->titleColor(ui::ControlState::normal), role(ThemeRole::onLightPrimary));
        ui::dismiss(host, false);
    }
    // The theme changer is shared, so the last case's light theme would otherwise reach later
    // tests.
    ThemeChanger::shared().currentTheme.reset();
}

// With no state there is nothing to choose texts or buttons from. The dialog still opens, with the
// storyboard's own "Title" and "Message" and an empty button row.
TEST_F(EditorDialogsTest, ExitDialogWithoutAStateKeepsItsPlaceholdersAndHasNoButtons) {
    auto dialog = exitDialog(std::nullopt, true, [](int) {});
    present(dialog);
    EXPECT_EQ(dialog->lblTitle->text(), "Title");
    EXPECT_EQ(dialog->lblMessage->text(), "Message");
    EXPECT_TRUE(dialog->stackButtons->arrangedSubviews().empty());
}

TEST_F(EditorDialogsTest, TheAppsCorrelationIdDialogCopiesOnlyAnExistingId) {
    // Here the app's own presentCorrId builds the dialog, so the main storyboard is registered for
    // the length of this test.
    registerMainStoryboard();
    auto& pasteboard = ui::Pasteboard::general();
    pasteboard.clear();
    // The missing id runs first, on a cleared pasteboard. It shows "No correlation id" and copies
    // nothing, while "corr-42" is both shown and copied. The first button closes the dialog in
    // both rounds.
    for (std::optional<std::string> id : {std::optional<std::string>(), std::optional<std::string>("corr-42")}) {
        GlobalKeeper::shared().correlation_id = id;
        host->presentCorrId();
        driver.advance(0.5);
        // The test did not create this dialog, so it picks it up from the host. The cast also
        // proves that the exit dialog class is the one in use.
        auto dialog = std::dynamic_pointer_cast<ExitAlertVC>(host->presentedViewController());
        ASSERT_TRUE(dialog);
        EXPECT_EQ(dialog->lblMessage->text(), id.value_or("No correlation id"));
        // The change count also reveals a write that the text alone might hide, such as storing an
        // empty string.
        const auto before = pasteboard.changeCount();
        ASSERT_TRUE(driver.tap(*buttons(*dialog->stackButtons)[0]));
        driver.settle();
        EXPECT_EQ(host->presentedViewController(), nullptr);
        if (id)
            EXPECT_EQ(pasteboard.string(), id);
        else
            EXPECT_EQ(pasteboard.changeCount(), before);
    }
    unregisterMainStoryboard();
}

// ---------------------------------------------------------------- process alert

TEST_F(EditorDialogsTest, EveryProcessAlertShowsItsPictureTextsAndButtons) {
    // The first four fields are the input and the rest is what must appear. A null picture means
    // that no image is compared, and an empty rowHeight that the row's height is not checked; the
    // rows that give one have a single button.
    struct Case {
        std::optional<ContentSubState> state;
        bool cloudPermissionCheck;
        NoFaceAction action;
        bool forReshape;
        const char* picture;
        const char* title;
        const char* message;
        std::vector<std::string> buttons;
        std::optional<double> rowHeight;
    } cases[] = {
        {std::nullopt, true, NoFaceAction::none, false, nullptr, "Cloud Photo Processing",
         "We will store every photo you select encoded on our cloud temporarily for image processing and editing.",
         {"Agree", "Go Back"}, std::nullopt},
        // Consent wins over any state.
        {ContentSubState::REQUEST_LIMIT, true, NoFaceAction::none, false, nullptr, "Cloud Photo Processing",
         "We will store every photo you select encoded on our cloud temporarily for image processing and editing.",
         {"Agree", "Go Back"}, std::nullopt},
        {ContentSubState::REQUEST_LIMIT, false, NoFaceAction::none, false, "analyze-incomp-icon", "Excessive Use",
         "Unfortunately, you've hit our limit of use for now. Please try again later.", {"Go Back"}, 56},
        {ContentSubState::NO_FACE_FOUND, false, NoFaceAction::camera, false, "analyze-no-face", "No Face Found",
         "Please select an image where the faces are not too far or too close.", {"Take Photo", "Go Back"},
         std::nullopt},
        {ContentSubState::NO_FACE_FOUND, false, NoFaceAction::customGallery, false, "analyze-no-face",
         "No Face Found", "Please select an image where the faces are not too far or too close.",
         {"Choose Photo", "Go Back"}, std::nullopt},
        {ContentSubState::NO_FACE_FOUND, false, NoFaceAction::none, true, "analyze-no-face", "No Face Found",
         "Please select an image where the faces are not too far or too close.", {"Choose Photo"}, 55},
        {ContentSubState::NO_INTERNET, false, NoFaceAction::none, false, "analyze-no-internet",
         "Something went wrong", "Please check your internet connection and try again.", {"Try Again", "Go Back"},
         std::nullopt},
        {ContentSubState::NO_INTERNET_APPLY, false, NoFaceAction::none, false, "analyze-no-internet",
         "Something went wrong", "Please check your internet connection and try again.", {"Try Again", "Go Back"},
         std::nullopt},
        {ContentSubState::ANALYSIS_INCOMPLETE, false, NoFaceAction::none, false, "analyze-incomp-icon",
         "Analysis Incomplete", "A temporary problem occurred in our system. Please give it another try.",
         {"Try Again", "Go Back"}, std::nullopt},
        {ContentSubState::LAMBDA_ANALYSIS_INCOMPLETE, false, NoFaceAction::none, false, "analyze-incomp-icon",
         "Analysis Incomplete", "A temporary problem occurred in our system. Please give it another try.",
         {"Try Again", "Go Back"}, std::nullopt},
        {ContentSubState::LAMBDA_APPLYING_INCOMPLETE, false, NoFaceAction::none, false, "analyze-incomp-icon",
         "Filter Process Incomplete",
         "A temporary problem occurred with this filter. Please try again or select a different one.",
         {"Try Again", "Go Back"}, std::nullopt},
        // No presenter asks for these: the placeholders stay.
        {ContentSubState::PROCESS_INCOMPLETE, false, NoFaceAction::none, false, nullptr, "Title", "Message", {},
         std::nullopt},
        {std::nullopt, false, NoFaceAction::none, false, nullptr, "Title", "Message", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        const std::string name = std::string(c.title) + (c.state ? " / " + std::string(core::toString(*c.state)) : "");
        // Goes round once per button, but at least once, so that rows without buttons still have
        // their placeholders checked: max(0, 1) is 1. Such a row leaves through the break, before
        // anything is tapped.
        for (std::size_t pressed = 0; pressed < std::max<std::size_t>(c.buttons.size(), 1); ++pressed) {
            std::vector<int> answers;
            // The fourth argument is the new editor flag. It is passed as the opposite of
            // forReshape, so the reshape row is checked in the old look and the others in the new
            // one.
            auto dialog = ScreenCoordinator::makeProcessAlertVC(c.state, false, c.forReshape, !c.forReshape, c.action,
                                                                c.cloudPermissionCheck,
                                                                [&](int tag) { answers.push_back(tag); });
            present(dialog);
            EXPECT_EQ(dialog->lblTitle->text(), c.title) << name;
            EXPECT_EQ(dialog->lblMessage->text(), c.message) << name;
            EXPECT_EQ(titles(*dialog->stackButtons), c.buttons) << name;
            if (c.picture) {
                // The picture is expected in template mode, in which the view's tint colour and
                // not the file's own colours is drawn.
                EXPECT_EQ(dialog->imageView->image(),
                          ui::Image::named(c.picture)->withRenderingMode(ui::ImageRenderingMode::alwaysTemplate))
                    << name;
                EXPECT_GT(dialog->imageView->frame().height(), 0) << name;
            } else if (c.cloudPermissionCheck) {
                // The consent alert has no picture, and its image view must give up its height as
                // well, or a gap would remain above the title.
                EXPECT_EQ(dialog->imageViewHeightContraint->constant(), 0) << name;
                EXPECT_EQ(dialog->imageView->frame().height(), 0) << name;
            }
            if (c.rowHeight) {
                EXPECT_EQ(dialog->stackButtons->frame().height(), *c.rowHeight) << name;
            }
            if (c.buttons.empty())
                break;
            ASSERT_TRUE(driver.tap(*buttons(*dialog->stackButtons)[pressed])) << name;
            driver.settle();
            EXPECT_EQ(answers, std::vector<int>{static_cast<int>(pressed)}) << name;
            EXPECT_EQ(host->presentedViewController(), nullptr) << name;
        }
        // Needed for the rows without buttons, whose dialog is still up after the loop; the others
        // were closed by their last press.
        ui::dismiss(host, false);
        driver.settle();
    }
}

// Escape on each sheet and dialog: one that may close unanswered closes as a
// tap beside it would, one that waits for an answer gets its way back; none stays.
TEST_F(EditorDialogsTest, EscapeClosesEverySheetAndDialog) {
    using Answer = std::function<void(int)>;
    // Returns a factory instead of a dialog, so each alert is built when its case runs and with
    // that case's answer callback. The arguments are captured by value because the factory is
    // called after this lambda has returned.
    auto process = [](std::optional<ContentSubState> state, NoFaceAction action, bool forReshape, bool consent) {
        return [=](Answer answer) -> std::shared_ptr<ui::ViewController> {
            return ScreenCoordinator::makeProcessAlertVC(state, false, forReshape, !forReshape, action, consent,
                                                         std::move(answer));
        };
    };
    struct Case {
        const char* name;
        std::function<std::shared_ptr<ui::ViewController>(Answer)> make;
        // The tags that Escape must produce, in order. Consent has "Agree" and "Go Back", so
        // leaving it answers 1; the request limit has "Go Back" alone, so the answer is 0. An
        // empty list stands for closing without an answer.
        std::vector<int> heard;
    };
    const Case cases[] = {
        {"exit confirmation", [&](Answer answer) -> std::shared_ptr<ui::ViewController> {
             return exitDialog(Changes::exit_new, true, std::move(answer));
         }, {}},
        {"consent", process(std::nullopt, NoFaceAction::none, false, true), {1}},
        {"request limit", process(ContentSubState::REQUEST_LIMIT, NoFaceAction::none, false, false), {0}},
        {"no face", process(ContentSubState::NO_FACE_FOUND, NoFaceAction::customGallery, false, false), {1}},
        {"no face in face tune", process(ContentSubState::NO_FACE_FOUND, NoFaceAction::none, true, false), {0}},
        {"failed filter", process(ContentSubState::LAMBDA_APPLYING_INCOMPLETE, NoFaceAction::none, false, false), {1}},
        {"gender", [](Answer answer) -> std::shared_ptr<ui::ViewController> {
             auto sheet = std::make_shared<GenderSelectionVC>();
             sheet->handler = std::move(answer);
             return sheet;
         }, {}},
        {"review", [](Answer answer) -> std::shared_ptr<ui::ViewController> {
             auto dialog = std::make_shared<ReviewDialogVC>();
             // The dismiss handler carries no tag, so a fixed 1 is reported to make the call
             // visible in the list.
             dialog->dismissHandler = [answer] { answer(1); };
             return dialog;
         }, {1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int> heard;
        present(c.make([&](int tag) { heard.push_back(tag); }));
        ASSERT_TRUE(host->presentedViewController());
        // The return value says whether the key was taken; the dialog may still be animating, so
        // its closing is judged only after time has advanced.
        EXPECT_TRUE(driver.pressKey(ui::KeyCode::escape));
        driver.advance(0.5);
        driver.settle();
        EXPECT_EQ(host->presentedViewController(), nullptr) << "Escape left it up";
        EXPECT_EQ(heard, c.heard);
        // Reached with a dialog still up only when the expectation above has failed. Clearing it
        // keeps that failure from spoiling the cases that follow.
        if (host->presentedViewController()) {
            ui::dismiss(host, false);
            driver.settle();
        }
    }
}

TEST_F(EditorDialogsTest, ProcessAlertBackdropNeverClosesItAndTheOldLookIsKept) {
    std::vector<int> answers;
    // The face-tune screen's no-face dialog.
    auto dialog = ScreenCoordinator::makeProcessAlertVC(ContentSubState::NO_FACE_FOUND, false, true, false,
                                                        NoFaceAction::none, false,
                                                        [&](int tag) { answers.push_back(tag); });
    dialog->loadViewIfNeeded();
    // Remembered before presenting, to show afterwards that the old look does not repaint it.
    const auto storyboardBackground = dialog->contentBackgroundView->backgroundColor();
    present(dialog);
    // Opacity and colour are checked apart: the alpha within a tiny tolerance, then the colour
    // with its alpha raised to 1. The old look dims the screen by 0.5, the new editor look below
    // by 0.4.
    EXPECT_NEAR(dialog->backgroundView->backgroundColor()->light.alpha, 0.5, 1e-9);
    EXPECT_EQ(dialog->backgroundView->backgroundColor()->light.withAlpha(1), gfx::Color::black());
    EXPECT_EQ(dialog->containerView->style(), ui::BlurEffectStyle::dark);
    EXPECT_EQ(dialog->contentBackgroundView->backgroundColor(), storyboardBackground);
    EXPECT_EQ(dialog->imageView->contentMode(), ui::ContentMode::scaleAspectFit);
    EXPECT_EQ(dialog->imageView->tintColor(), palette(ThemePalette::OnSurface, 1));
    EXPECT_EQ(*buttons(*dialog->stackButtons)[0]->backgroundColor(), palette(ThemePalette::AppPrimary, 1));
    EXPECT_FALSE(dialog->onApplying);

    driver.tap(gfx::Point{195, 80});
    // A full second is longer than the half second other tests allow for closing, so a dialog that
    // had begun to close would be gone by now.
    driver.advance(1);
    EXPECT_EQ(host->presentedViewController(), dialog);
    EXPECT_TRUE(answers.empty());
    ui::dismiss(host, false);

    // Made without a handler on purpose: besides the new look, it shows that a button with nobody
    // to answer to leaves the alert open.
    auto editorLook = ScreenCoordinator::makeProcessAlertVC(ContentSubState::NO_INTERNET, false, false, true,
                                                            NoFaceAction::none, false, nullptr);
    present(editorLook);
    EXPECT_NEAR(editorLook->backgroundView->backgroundColor()->light.alpha, 0.4, 1e-9);
    EXPECT_EQ(editorLook->containerView->style(), ui::BlurEffectStyle::regular);
    EXPECT_EQ(editorLook->contentBackgroundView->backgroundColor()->light, editorColors(EditorColor::buttonBackground).light);
    // No handler: its buttons do not close it either.
    ASSERT_TRUE(driver.tap(*buttons(*editorLook->stackButtons)[1]));
    driver.advance(1);
    EXPECT_EQ(host->presentedViewController(), editorLook);
}

TEST_F(EditorDialogsTest, TheAppsCoordinatorMakesTheRealDialogWithEveryField) {
    // The dialog storyboards are taken out and the main one put in, so the coordinator has to get
    // its dialog from the app's own storyboard.
    unregisterDialogStoryboards();
    registerMainStoryboard();
    std::vector<int> answers;
    // The flags are mixed so that swapped arguments would show up: onApplying and the new editor
    // flag are true while forReshape, which sits between them, is false.
    auto dialog = ScreenCoordinator::makeProcessAlertVC(ContentSubState::NO_FACE_FOUND, true, false, true,
                                                        NoFaceAction::nativeGallery, true,
                                                        [&](int tag) { answers.push_back(tag); });
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->state, ContentSubState::NO_FACE_FOUND);
    EXPECT_TRUE(dialog->onApplying);
    EXPECT_FALSE(dialog->forReshape);
    EXPECT_TRUE(dialog->isNewEditor);
    EXPECT_EQ(dialog->noFaceFoundAction, NoFaceAction::nativeGallery);
    EXPECT_TRUE(dialog->cloudPermissionCheck);
    // The coordinator only builds the dialog; presenting it is left to the caller.
    EXPECT_FALSE(dialog->presentingViewController());
    ASSERT_TRUE(dialog->handler);
    // Called directly, without showing the dialog, to prove that the callback passed in is the one
    // stored and that the tag reaches it unchanged.
    dialog->handler(1);
    EXPECT_EQ(answers, std::vector<int>{1});

    auto bare = ScreenCoordinator::makeProcessAlertVC(std::nullopt, false, true, false, NoFaceAction::none, false,
                                                      nullptr);
    // A second call gives a new dialog, so the state and handler of the first cannot linger in it.
    EXPECT_NE(bare, dialog);
    EXPECT_FALSE(bare->handler);
    EXPECT_FALSE(bare->state);
    EXPECT_TRUE(bare->forReshape);
    unregisterMainStoryboard();
    // Restores what the fixture registered, since teardown unregisters the dialog storyboards
    // again.
    registerDialogStoryboards();
}

TEST_F(EditorDialogsTest, Screenshots) {
    // The photo goes in first, so that the panels' blur and the dimmed backdrop have a picture
    // behind them.
    showPhoto();
    auto exit = exitDialog(Changes::exit_new, true, [](int) {});
    present(exit);
    EXPECT_TRUE(themedScreenshotsLookRight(driver, screenshotPath("editor-exit-dialog.png")));
    // The first dialog must be gone and the screen settled before the alert is presented, or the
    // host would still be busy and the second picture would not show the alert alone.
    ui::dismiss(host, false);
    driver.settle();
    auto alert = ScreenCoordinator::makeProcessAlertVC(ContentSubState::NO_FACE_FOUND, false, false, true,
                                                       NoFaceAction::camera, false, [](int) {});
    present(alert);
    EXPECT_TRUE(themedScreenshotsLookRight(driver, screenshotPath("editor-process-alert.png")));
}
