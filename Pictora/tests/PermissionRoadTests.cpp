// A permission refused and then given on the application's settings page, as a
// user's run takes it: the bundled settings, the local services server program
// and the application's own wiring, from a dashboard tap to the saved photo.

#include "AIEditorRoadSupport.hpp"

#include "QuorAIEditorFlow/Result/ShareEffectVC.hpp"
#include "QuorVestiroCore/Warning/QuorWarningVC.hpp"
#include "devserver/tests/ProgramSupport.hpp"
#include "ui/AlertController.hpp"
#include "ui/ApplicationSettings.hpp"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

class PermissionRoadTest : public roadtest::AIEditorRoadTest {
protected:
    void SetUp() override {
        AIEditorRoadTest::SetUp();
        // Never asked: the first save asks to add to the photos.
        for (const char* key : {"photos.authorization.readWrite", "photos.authorization.addOnly"})
            core::UserDefaults::standard().remove(key);
        writeHeadshot(320);
    }
};

} // namespace

TEST_F(PermissionRoadTest, AddingToThePhotosRefusedWithEscapeIsAllowedInTheSettingsAndTheResultIsSaved) {
    devservertest::RunningDevserver server;
    auto home = launchToDashboard(server.address);
    ASSERT_TRUE(home);
    auto effect = openEffectScreen(*home);
    ASSERT_TRUE(effect);
    ASSERT_TRUE(firstEffectShown(*effect));
    tap(*effect->btnSave.lock());
    auto result = topAs<QuorAIEditorFlow::ShareEffectVC>();
    ASSERT_TRUE(result);
    ASSERT_TRUE(await([&] { return !result->imageView.lock()->image().empty(); }));

    // Save asks first; Escape answers "Don't Allow" and nothing is saved.
    tap(*result->btnSave.lock());
    auto question = presentedAs<ui::AlertController>();
    ASSERT_TRUE(question);
    EXPECT_NE(question->alertTitle.value_or("").find("Add to Your Photos"), std::string::npos);
    ASSERT_TRUE(window_->sendKey(ui::KeyCode::escape));
    auto warning = presentedAs<QuorVestiroCore::QuorWarningVC>();
    ASSERT_TRUE(warning) << "the refusal is told";
    EXPECT_EQ(libraryCount(), 1u);

    // The warning's button opens the application's settings in the window.
    tap(*warning->btnFirst.lock());
    auto settings = presentedAs<ui::ApplicationSettingsViewController>();
    ASSERT_TRUE(settings) << "no settings page over " << topName();
    EXPECT_EQ(core::lifecycle::applicationState(), core::lifecycle::ApplicationState::background);
    saveScreenshot("app-settings.png");
    tap(*settings->rowFor("photos", 2));
    tap(*settings->doneButton());
    ASSERT_TRUE(await([&] { return presented() == nullptr; }));
    EXPECT_EQ(core::lifecycle::applicationState(), core::lifecycle::ApplicationState::active);

    // Allowed now: Save keeps the result in the photo folder.
    tap(*result->btnSave.lock());
    ASSERT_TRUE(await([&] { return libraryCount() == 2; })) << "the result saved";
    EXPECT_EQ(server.stop(), 0);
}
