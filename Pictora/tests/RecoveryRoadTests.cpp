// The local services server program stops in the middle of a job and starts
// again, knowing nothing of it: Try Again on the open screen starts over what
// the failure left behind and succeeds. The photo editor and the AI effect
// screen, each from its dashboard entry.

#include "AIEditorRoadSupport.hpp"
#include "AlbumSupport.hpp"

#include "Pictora/Album/AlbumVC.hpp"
#include "Pictora/Editor/EditorVC.hpp"
#include "Pictora/Editor/Views/EditorLoadView.hpp"
#include "Pictora/FaceTune/TuneToolManager.hpp"
#include "QuorUtils/UI/ViewHelpers.hpp"
#include "QuorVestiroCore/Warning/QuorWarningVC.hpp"
#include "devserver/tests/ProgramSupport.hpp"
#include "gfx/ImageOps.hpp"
#include "media/Capture.hpp"

#include <gtest/gtest.h>

using namespace Pictora;
using namespace std::chrono_literals;

namespace {

class RecoveryRoadTest : public roadtest::AIEditorRoadTest {
protected:
    void SetUp() override {
        AIEditorRoadTest::SetUp();
        writeHeadshot();
        TuneToolManager::resetShared();
        media::CaptureDevice::setSystemDevicesEnabled(false);
    }
    void TearDown() override {
        AIEditorRoadTest::TearDown();
        media::CaptureDevice::setSystemDevicesEnabled(true);
        TuneToolManager::resetShared();
    }
};

} // namespace

TEST_F(RecoveryRoadTest, TheEditorsTryAgainAppliesTheFilterOnceTheRestartedServerIsBack) {
    devservertest::RunningDevserver server;
    auto home = launchToDashboard(server.address);
    ASSERT_TRUE(home);
    auto album = openAlbum(*home, 0);
    ASSERT_TRUE(album);
    auto editor = openPortraitInEditor(*album);
    ASSERT_TRUE(editor);
    const auto& vm = editor->viewModel();
    auto applied = [&](const std::string& filter) {
        return advance([&] {
            return vm->processState.value() == EditorVM::State::resultImageDownloaded && editor->progressView->isHidden() &&
                   !vm->history.empty() && vm->history.back().filterId == filter;
        }, 2400);
    };
    ASSERT_TRUE(applied("grey"));
    auto select = [&](const std::string& id) {
        const auto& filters = vm->visibleFilterItemModels.value();
        auto filter = std::find_if(filters.begin(), filters.end(), [&](const auto& f) { return f->id == id; });
        ASSERT_NE(filter, filters.end()) << id;
        vm->didSelectFilter(static_cast<int>(filter - filters.begin()));
    };

    // The server goes away while the next filter is asked for.
    ASSERT_EQ(server.stop(), 0);
    select("sepia");
    std::shared_ptr<ui::ViewController> dialog;
    ASSERT_TRUE(advance([&] { return (dialog = editor->presentedViewController()) != nullptr; }, 2400));
    ASSERT_EQ(dialog->className(), "ProcessAlertVC");
    settle();

    // Back, knowing nothing of the job: one Try Again does it.
    ASSERT_TRUE(server.restart());
    auto tryAgain = roadtest::findButton(*dialog->view(), [](const ui::Button& b) { return b.tag() == 0; });
    ASSERT_TRUE(tryAgain);
    tap(*tryAgain);
    ASSERT_TRUE(applied("sepia")) << static_cast<int>(vm->processState.value());
    EXPECT_EQ(editor->presentedViewController(), nullptr) << "no failure on the way";
    EXPECT_EQ(navigation->topViewController(), editor);

    // The next filter goes to the job started over.
    select("invert");
    ASSERT_TRUE(applied("invert"));
    EXPECT_EQ(editor->presentedViewController(), nullptr);
    EXPECT_EQ(server.stop(), 0);
}

TEST_F(RecoveryRoadTest, TheEffectScreensTryAgainCreatesTheEffectOnceTheRestartedServerIsBack) {
    devservertest::RunningDevserver server;
    auto home = launchToDashboard(server.address);
    ASSERT_TRUE(home);
    auto effect = openEffectScreen(*home);
    ASSERT_TRUE(effect);
    auto created = [&](int index) {
        return await([&] {
            return effect->viewModel()->effectResults.contains(index) && !effect->mainView.lock()->isHidden() &&
                   effect->hudIndicatorMainView.lock()->isHidden();
        });
    };
    ASSERT_TRUE(created(0));
    ASSERT_GE(effect->viewModel()->effects.size(), 2u);
    auto top = [&] { return QuorUtils::topViewController(navigation); };

    // The server goes away while the next effect is asked for: the creation fails.
    ASSERT_EQ(server.stop(), 0);
    const auto second = ui::IndexPath::forItem(1, 0);
    std::shared_ptr<ui::CollectionViewCell> cell;
    ASSERT_TRUE(advance([&] { return (cell = effect->effectsCollectionView.lock()->cellForItem(second)) != nullptr; }));
    tap(*cell);
    std::shared_ptr<QuorVestiroCore::QuorWarningVC> warning;
    ASSERT_TRUE(await([&] { return (warning = std::dynamic_pointer_cast<QuorVestiroCore::QuorWarningVC>(top())) != nullptr; }));
    settle();

    // Back, knowing nothing of the job: one Try Again does it.
    ASSERT_TRUE(server.restart());
    auto tryAgain = roadtest::findButton(*warning->view(), [](const ui::Button& b) { return b.title(ui::ControlState::normal) == "Try Again"; });
    ASSERT_TRUE(tryAgain) << "the failure offers Try Again";
    tap(*tryAgain);
    ASSERT_TRUE(created(1));
    EXPECT_FALSE(std::dynamic_pointer_cast<QuorVestiroCore::QuorWarningVC>(top())) << "no failure on the way";
    EXPECT_EQ(server.stop(), 0);
}
