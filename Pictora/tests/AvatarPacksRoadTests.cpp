// A finished AI avatar job through the bundled settings, the local services
// server program and the application's wiring, shown on the packs screen:
// its pictures in the grid, save all into the photo folder, and the same
// pictures exported as a sticker pack to the messaging application.

#include "RoadSupport.hpp"

#include "QuorAITrainedFlow/flow/FaceSwapKeeper.hpp"
#include "QuorAITrainedFlow/flow/ModuleScenes.hpp"
#include "QuorAITrainedFlow/results/packs/PackCells.hpp"
#include "QuorAITrainedFlow/results/packs/PacksVC.hpp"
#include "QuorAITrainedFlow/store/AITrainedFlowKeeper.hpp"
#include "QuorAITrainedFlow/upload/UploadPhotoVM.hpp"
#include "QuorVestiroCore/Keepers/VestiroEventsKeeper.hpp"
#include "devserver/tests/ProgramSupport.hpp"
#include "ui/NavigationController.hpp"
#include "ui/Storyboard.hpp"
#include "ui/controls/Button.hpp"
#include "ui/controls/ImageView.hpp"

#include <fstream>

using namespace QuorAITrainedFlow;
using namespace std::chrono_literals;

namespace {

// Runs one avatar job to its end on a real server, then shows its record twice on the packs
// screen, first as an ordinary pack and then as a sticker collection. Both screens share the one
// record, and only its collection name changes in between. The server, the settings and the launch
// have to come first, in that order. The server works in real time while the application follows
// the test's clock, so the waits run that clock until a result is seen.
class AvatarPacksRoadTest : public roadtest::AvatarRoadTest {
protected:
    // The scheme's handler refers to a local of the test body, so it is removed here even when an
    // assertion ended the test early.
    void TearDown() override {
        ui::Application::shared().unregisterScheme("whatsapp");
        AvatarRoadTest::TearDown();
    }

    // An avatar job of one selfie, created and polled to its end on the server.
    std::shared_ptr<AIVestiroResult> finishedJob() {
        auto vm = startOneSelfieJob(QuorVestiroCore::VestiroPathType::aiAvatar, "ai_avatar");
        if (!vm)
            return nullptr;
        // The record is shared with the model, so a check's answer shows in its state without
        // fetching it again.
        auto record = vm->currentResult;
        // The server works in real time; each check asks it once.
        for (int round = 0; round < 90 && record->state == ResultState::creating; ++round) {
            // Each round sends one check and gives the answer up to 2 s, so 90 rounds wait at most
            // about 180 s. A job still creating after that is returned as it is, and the caller's
            // assertion reports it.
            vm->checkVestiroResult();
            clock.runUntil([&] { return record->state != ResultState::creating; }, 2s);
        }
        return record;
    }

    // Puts a new packs screen in a new navigation stack on each call, so the second showing takes
    // nothing over from the first.
    std::shared_ptr<PacksVC> showPacks(std::shared_ptr<AIVestiroResult> record) {
        registerModuleScenesOnce();
        navigation = std::make_shared<ui::NavigationController>(std::make_shared<ui::ViewController>());
        delegate_->window->setRootViewController(navigation);
        auto screen = std::dynamic_pointer_cast<PacksVC>(ui::Storyboard::instantiate(kAvatarStoryboard, kPacksScene));
        EXPECT_TRUE(screen);
        auto input = std::make_shared<PacksViewModelData>();
        // Only this function's own copy of the pointer is moved; the caller's record stays valid
        // and is the same object.
        input->result = std::move(record);
        input->ref = PackRef::creating;
        screen->data = input;
        navigation->pushViewController(screen, false);
        // The condition is never true, so this simply runs the clock for the full second and lets
        // the screen settle.
        clock.runUntil([] { return false; }, 1s);
        return screen;
    }

};

} // namespace

TEST_F(AvatarPacksRoadTest, AFinishedJobsPicturesAreSavedAndExportedAsStickers) {
    devservertest::RunningDevserver server;
    ASSERT_FALSE(server.address.empty());
    auto settings = startWithBundledSettings(server.address);
    launch(settings);
    // The permission is stored as already granted, before the save that needs it.
    core::UserDefaults::standard().set("photos.authorization.readWrite",
                                       core::PlistValue(static_cast<std::int64_t>(photos::AuthorizationStatus::authorized)));

    auto record = finishedJob();
    ASSERT_EQ(record->state, ResultState::endSuccess);
    ASSERT_TRUE(record->results && !record->results->empty());

    auto screen = showPacks(record);
    auto& vm = *screen->viewModel();
    ASSERT_TRUE(vm.shareItems);
    const auto pictures = vm.shareItems->size();
    ASSERT_GE(pictures, 1u);
    auto grid = screen->collectionView.lock();
    ASSERT_TRUE(clock.runUntil([&] {
        // The cell is looked up anew on each check, as it may not exist yet and its image arrives
        // later still.
        auto cell = std::dynamic_pointer_cast<PackSectionCell>(grid->cellForItem({1, 0}));
        return cell && !cell->imgView->image().empty();
    }, 60s));

    const auto library = photos::PhotoLibrary::shared().folder();
    auto count = [&] {
        std::size_t n = 0;
        for (const auto& entry : std::filesystem::directory_iterator(library))
            n += entry.is_regular_file() && !entry.path().filename().string().starts_with(".");
        return n;
    };
    const auto before = count();
    screen->btnSaveAll.lock()->sendActions(ui::ControlEvent::touchUpInside);
    // The folder must grow by exactly one file per picture: with 3 files before and 8 pictures,
    // the wait ends at 11.
    ASSERT_TRUE(clock.runUntil([&] { return count() == before + pictures; }, 120s));
    ASSERT_TRUE(clock.runUntil([&] {
        // The check itself moves the clock by half a second, giving anything timed on it the
        // chance to hide the save view.
        clock.advance(0.5);
        return screen->viewSaveAll.lock()->isHidden();
    }, 30s));

    // The same pictures as a sticker collection, handed to the messaging application.
    std::vector<core::URL> sent;
    // The handler stands in for the messaging application: it keeps the URL and reports it as
    // handled. It must be registered before the button is pressed.
    ui::Application::shared().registerScheme("whatsapp", [&](const core::URL& url) {
        sent.push_back(url);
        return true;
    });
    record->collection = "sticker_road";
    // Reassigning screen can release the first one, and vm still refers to its model, so the last
    // check asks the new screen for its own.
    screen = showPacks(record);
    ASSERT_FALSE(screen->stickerBottomView.lock()->isHidden());
    screen->stickerWhatsappButton.lock()->sendActions(ui::ControlEvent::touchUpInside);
    ASSERT_TRUE(clock.runUntil([&] { return !sent.empty(); }, 120s));
    auto items = core::URLComponents(sent.front()).queryItems();
    ASSERT_TRUE(items && !items->empty());
    // The URL carries the path of a file, not the pack itself; the pack's JSON is read from that
    // path.
    std::ifstream in(*items->front().value);
    auto pack = core::Json::parse(in);
    EXPECT_TRUE(pack["identifier"].get<std::string>().starts_with("sticker_road_"));
    // One sticker is expected for each picture URL of the new screen's model.
    EXPECT_EQ(pack["stickers"].size(), screen->viewModel()->allImageUrls().size());
}
