#pragma once

// A feature's road from the dashboard as a user takes it: the bundled
// settings and feed, the local services server program on a free port and
// the application's own wiring; the user taps the feed's entry and goes on
// through the feature's screens with the finger, the photo picker and the
// clock. Real time runs for the server's and the face check's work.

#include "RoadSupport.hpp"

#include "Pictora/Home/DashboardVC.hpp"
#include "dispatch/PoolWork.hpp"
#include "Pictora/Home/FeedCells.hpp"
#include "Pictora/Shell/RemoteConfigHelper.hpp"
#include "QuorAITrainedFlow/flow/ModuleScenes.hpp"
#include "QuorAITrainedFlow/import/ImportPhotoVC.hpp"
#include "QuorAITrainedFlow/results/packs/PackCells.hpp"
#include "QuorAITrainedFlow/results/packs/PacksVC.hpp"
#include "QuorAITrainedFlow/results/packs/PacksViewModel.hpp"
#include "QuorAITrainedFlow/selection/SelectGenderVC.hpp"
#include "QuorAITrainedFlow/selection/SelectSkinVC.hpp"
#include "QuorAITrainedFlow/store/JobStatusCheck.hpp"
#include "QuorAITrainedFlow/upload/UploadPhotoVC.hpp"
#include "QuorVestiroCore/Service/AIServiceHosts.hpp"
#include "QuorVestiroCore/Service/QuorAIService.hpp"
#include "net/testing/Transfers.hpp"
#include "photos/ImagePickerController.hpp"
#include "ui/AlertController.hpp"
#include "ui/Layer.hpp"
#include "photos/PhotoLibrary.hpp"
#include "ui/controls/Button.hpp"
#include "ui/controls/Label.hpp"
#include "vision/FaceDetector.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

namespace roadtest {

class FeatureRoadTest : public AvatarRoadTest {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(vision::preloadModels().has_value()); }

    void SetUp() override {
        AvatarRoadTest::SetUp();
        answerFirstRun();
        // The photo library's access, granted when the system asked.
        for (const char* key : {"photos.authorization.readWrite", "photos.authorization.addOnly"})
            core::UserDefaults::standard().set(
                key, core::PlistValue(static_cast<std::int64_t>(photos::AuthorizationStatus::authorized)));
    }
    void TearDown() override {
        if (window_)
            window_->setRootViewController(nullptr);
        clock.advance(3);
        AvatarRoadTest::TearDown();
    }

    // A tap where the finger lands on the view itself, nothing over it.
    void tap(const ui::View& view, bool settle = true) {
        const gfx::Rect frame = view.convert(view.bounds(), nullptr);
        auto hit = window_->hitTest({frame.midX(), frame.midY()});
        const bool onIt = touchable(view);
        EXPECT_TRUE(onIt) << "the tap on " << typeid(view).name() << " \"" << view.accessibilityIdentifier() << "\" lands on " << (hit ? typeid(*hit).name() : "nothing") << ", over "
                          << topName();
        AvatarRoadTest::tap(view, settle);
    }

    // `count` one-face selfies in the photo folder the program reads.
    void writeSelfies(int count) {
        std::filesystem::create_directories(library());
        for (int i = 0; i < count; ++i)
            std::filesystem::copy_file(std::filesystem::path(PICTORA_SOURCE_DIR) / "Pictora/tests/fixtures/astronaut.png",
                                       library() / ("selfie" + std::to_string(i) + ".png"),
                                       std::filesystem::copy_options::overwrite_existing);
        photos::PhotoLibrary::resetShared();
    }
    // Pictures and clips in the photo folder.
    std::size_t libraryCount() const {
        std::size_t n = 0;
        if (std::filesystem::exists(library()))
            for (const auto& entry : std::filesystem::directory_iterator(library()))
                n += entry.is_regular_file() && !entry.path().filename().string().starts_with(".");
        return n;
    }

    // Real time for the server's and the face check's work, the clock moving on
    // in steps while nothing is on its way: a reply still coming is waited for
    // with the clock standing, so no time-out on it passes however slow the
    // machine. The limit only guards against a hang.
    bool await(const std::function<bool()>& done, std::chrono::milliseconds limit = dispatch::testing::kHangCeiling) {
        const auto end = std::chrono::steady_clock::now() + limit;
        const auto left = [&] {
            return std::max(std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()),
                            std::chrono::milliseconds(0));
        };
        while (!done() && std::chrono::steady_clock::now() < end) {
            if (net::testing::unsettledTransfers() > 0) {
                clock.runUntil([&] { return done() || net::testing::unsettledTransfers() == 0; }, left());
                continue;
            }
            // Background work (a face check, a decode) ends before the clock moves on, so it
            // never sees more of the clock pass than the test meant.
            if (dispatch::testing::poolWorkInFlight() > 0) {
                clock.runUntil([&] { return done() || dispatch::testing::poolWorkInFlight() == 0; }, left());
                continue;
            }
            clock.advance(0.1);
            clock.runUntil(done, std::chrono::milliseconds(50));
            window_->layoutIfNeeded();
        }
        return done();
    }
    template <class T> std::shared_ptr<T> topAs(std::chrono::milliseconds limit = dispatch::testing::kHangCeiling) {
        std::shared_ptr<T> screen;
        await([&] { return (screen = std::dynamic_pointer_cast<T>(navigation->topViewController())) != nullptr; }, limit);
        settle();
        return screen;
    }
    // What is presented over the window's screens, topmost.
    std::shared_ptr<ui::ViewController> presented() const {
        std::shared_ptr<ui::ViewController> top = navigation;
        while (top->presentedViewController())
            top = top->presentedViewController();
        if (top != navigation)
            return top;
        auto screen = navigation->topViewController();
        while (screen && screen->presentedViewController())
            screen = screen->presentedViewController();
        return screen == navigation->topViewController() ? nullptr : screen;
    }
    template <class T> std::shared_ptr<T> presentedAs() {
        std::shared_ptr<T> found;
        await([&] { return (found = std::dynamic_pointer_cast<T>(presented())) != nullptr; });
        settle();
        return found;
    }
    static std::string text(const std::weak_ptr<ui::Label>& label) {
        auto l = label.lock();
        return l && l->text() ? *l->text() : std::string();
    }

    // Where the entry with this link id sits in the feed: section and item.
    static std::optional<std::pair<int, int>> feedPlace(const std::string& id) {
        const auto& feed = Pictora::RemoteConfigHelper::shared().homeFeedData;
        if (!feed || !feed->sections)
            return std::nullopt;
        for (int s = 0; s < static_cast<int>(feed->sections->size()); ++s) {
            const auto& items = (*feed->sections)[s].items;
            for (int i = 0; items && i < static_cast<int>(items->size()); ++i)
                if ((*items)[i].deeplink && (*items)[i].deeplink->id == id)
                    return std::pair{s, i};
        }
        return std::nullopt;
    }
    // The dashboard scrolled to the entry, its tile, row or card tapped in the middle.
    void tapFeedEntry(Pictora::DashboardVC& home, const std::string& id) {
        auto place = feedPlace(id);
        ASSERT_TRUE(place) << "no feed entry " << id;
        const auto [section, item] = *place;
        home.collectionView->scrollToItem(ui::IndexPath::forItem(0, section), ui::ScrollPosition::centeredVertically, false);
        std::shared_ptr<ui::View> target;
        ASSERT_TRUE(advance([&] {
            auto cell = home.collectionView->cellForItem(ui::IndexPath::forItem(0, section));
            if (auto grid = std::dynamic_pointer_cast<Pictora::FeedFeaturedHCell>(cell))
                target = grid->collectionView->cellForItem(ui::IndexPath::forItem(item, 0));
            else if (auto rows = std::dynamic_pointer_cast<Pictora::FeedHorizontal3RowCell>(cell)) {
                rows->collectionView->scrollToItem(ui::IndexPath::forItem(item, 0), ui::ScrollPosition::centeredHorizontally,
                                                   false);
                rows->collectionView->layoutIfNeeded();
                target = rows->collectionView->cellForItem(ui::IndexPath::forItem(item, 0));
            } else if (std::dynamic_pointer_cast<Pictora::FeedCollectionWideCell>(cell))
                target = cell;
            return target && touchable(*target);
        })) << "the entry " << id << " is not on screen: " << [&] {
            if (!target)
                return std::string("no cell");
            const gfx::Rect f = target->convert(target->bounds(), nullptr);
            auto hit = window_->hitTest({f.midX(), f.midY()});
            std::string chain;
            for (auto v = hit; v; v = v->superview())
                chain += std::string(typeid(*v).name()) + "'" + v->accessibilityIdentifier() + "'" +
                         (v->layer()->blocksUserInteraction() ? "(animating)" : "") + " < ";
            return "at " + std::to_string(f.midX()) + "," + std::to_string(f.midY()) + " the finger meets " + chain;
        }();
        tap(*target);
    }

    // A finger pressed at `from`, moved in steps to `to` and lifted.
    void drag(gfx::Point from, gfx::Point to) {
        auto finger = std::make_shared<ui::Touch>();
        const int steps = 6;
        for (int step = 0; step <= steps + 1; ++step) {
            const double t = std::min(1.0, static_cast<double>(step) / steps);
            finger->previousWindowLocation = step == 0 ? from : finger->windowLocation;
            finger->windowLocation = {from.x + (to.x - from.x) * t, from.y + (to.y - from.y) * t};
            finger->phase = step == 0 ? ui::TouchPhase::began
                            : step > steps ? ui::TouchPhase::ended
                                           : ui::TouchPhase::moved;
            ui::Event event;
            event.allTouches = {finger};
            event.timestamp = finger->timestamp = dispatch::uptime();
            window_->sendEvent(event);
            clock.advance(0.02);
            clock.runUntilIdle();
        }
        window_->layoutIfNeeded();
    }

    // Gender, then skin when the feature asks it; the gender step's title when told.
    void chooseGenderAndSkin(bool male, std::optional<int> skinItem, const std::string& genderStep = {}) {
        auto gender = topAs<QuorAITrainedFlow::SelectGenderVC>();
        ASSERT_TRUE(gender);
        if (!genderStep.empty()) {
            EXPECT_EQ(text(gender->lblTitle), genderStep);
        }
        tap(*(male ? gender->viewMale : gender->viewFemale).lock());
        tap(*gender->btnContinue.lock());
        if (!skinItem)
            return;
        auto skin = topAs<QuorAITrainedFlow::SelectSkinVC>();
        ASSERT_TRUE(skin);
        auto tile = skin->skinCollection.lock()->cellForItem(ui::IndexPath::forItem(*skinItem, 0));
        ASSERT_TRUE(tile);
        tap(*tile);
        tap(*skin->btnContinue.lock());
    }
    // The AI editor flow's photo source sheet: the gallery, its first photo.
    void pickFromTheGallery() {
        auto sheet = presentedAs<ui::AlertController>();
        ASSERT_TRUE(sheet);
        auto gallery = sheet->buttonFor("Gallery");
        ASSERT_TRUE(gallery);
        tap(*gallery);
        auto picker = presentedAs<photos::PhotoPickerController>();
        ASSERT_TRUE(picker);
        picker->toggle(0);
    }
    // The picker the button opens: the first `count` pictures, then Done.
    void pickPhotos(const std::shared_ptr<ui::Button>& opener, int count) {
        tap(*opener);
        auto picker = presentedAs<photos::PhotoPickerController>();
        ASSERT_TRUE(picker);
        ASSERT_GE(static_cast<int>(picker->listedAssets().size()), count);
        for (int i = 0; i < count; ++i)
            picker->toggle(static_cast<std::size_t>(i));
        picker->done();
    }
    // The selfie guide's picker, its photos face-checked until the flow moves on.
    void importSelfies(int count) {
        auto import = topAs<QuorAITrainedFlow::ImportPhotoVC>();
        ASSERT_TRUE(import);
        pickPhotos(import->btnContinue.lock(), count);
        ASSERT_TRUE(await([&] { return navigation->topViewController() != import; })) << "the import did not go on";
    }

    // From the dashboard's avatar tile through its steps to ten selfies imported.
    std::shared_ptr<Pictora::DashboardVC> startAvatarPack(const std::string& server, bool male) {
        writeSelfies(10);
        auto home = launchToDashboard(server);
        if (!home)
            return nullptr;
        tapFeedEntry(*home, "tool-ai-avatar");
        chooseGenderAndSkin(male, std::nullopt);
        importSelfies(10);
        return home;
    }

    // The creating screen once its upload has ended in creating.
    std::shared_ptr<QuorAITrainedFlow::UploadPhotoVC> creatingScreen() {
        std::shared_ptr<QuorAITrainedFlow::UploadPhotoVC> creating;
        EXPECT_TRUE(await([&] {
            creating = std::dynamic_pointer_cast<QuorAITrainedFlow::UploadPhotoVC>(navigation->topViewController());
            return creating && creating->isViewLoaded() &&
                   creating->viewModel()->pageState == QuorAITrainedFlow::ImportPageState::create;
        })) << "the upload did not end in creating";
        // Its push's slide done before anything on it is tapped.
        if (creating)
            await([&] { return !creating->view()->layer()->blocksUserInteraction(); });
        return creating;
    }
    // Whether the server has ended the job (made or failed it), asked through a
    // service of the application's own kind, which keeps nothing of it, again and
    // again until it has: the server works in real time, so the clock stands still
    // meanwhile and a status check a minute on finds it ended.
    bool serverEnded(const QuorAITrainedFlow::AIVestiroResult& job) {
        if (!job.correlation)
            return false;
        QuorVestiroCore::QuorAIService service(nullptr, 2, QuorVestiroCore::AIServiceHosts::current());
        const QuorVestiroCore::VestiroResultParams query(QuorAITrainedFlow::operationTypeOf(job.path), *job.correlation);
        auto answer = std::make_shared<std::atomic<int>>(0);  // 0 asked, 1 in progress, 2 ended
        const auto ask = [&] {
            answer->store(0);
            service.fetchResult(query, [answer](std::optional<QuorUtils::RequestOutcome<QuorVestiroCore::AIResultResponse>> outcome) {
                bool ended = outcome && QuorAITrainedFlow::jobHasEnded(*outcome);
                if (outcome && outcome->result && outcome->result->data.content && outcome->result->data.process &&
                    outcome->result->data.process->sub_state)
                    ended = ended || core::toString(*outcome->result->data.process->sub_state).ends_with("COMPLETED");
                answer->store(ended ? 2 : 1);
            });
        };
        ask();
        const bool ended = clock.runUntil([&] {
            if (answer->load() == 1)
                ask();
            return answer->load() == 2;
        });
        // The last answer's transfer settles before the service goes.
        return net::testing::transfersSettled(clock) && ended;
    }
    // The creating screen's job made on the server, then the screen's own
    // status check, a minute on, hands over to the next screen.
    std::shared_ptr<ui::ViewController> resultOf(const std::shared_ptr<QuorAITrainedFlow::UploadPhotoVC>& creating) {
        if (!creating)
            return nullptr;
        const auto job = creating->viewModel()->currentResult;
        EXPECT_TRUE(job && job->correlation) << "the creating screen follows no job";
        if (!job || !job->correlation)
            return nullptr;
        EXPECT_TRUE(serverEnded(*job)) << "the server never ended the job";
        clock.advance(60);
        EXPECT_TRUE(await([&] { return navigation->topViewController() != creating; })) << "the job never finished";
        settle();
        return navigation->topViewController();
    }
    std::shared_ptr<ui::ViewController> createdResult() { return resultOf(creatingScreen()); }

    // Save All on the packs screen: every picture of the job in the photo folder.
    void saveAll(QuorAITrainedFlow::PacksVC& packs, bool fromStickerBar = false) {
        auto& vm = *packs.viewModel();
        ASSERT_TRUE(vm.shareItems && !vm.shareItems->empty());
        const auto pictures = vm.shareItems->size();
        const auto before = libraryCount();
        tap(*(fromStickerBar ? packs.stickerDownloadButton : packs.btnSaveAll).lock());
        ASSERT_TRUE(await([&] { return libraryCount() == before + pictures; }))
            << libraryCount() - before << " of " << pictures << " saved";
        ASSERT_TRUE(await([&] { return packs.viewSaveAll.lock()->isHidden(); }));
        answerRatingPrompt();
    }
    // The packs screen's pictures shown in their cells.
    bool packPicturesShown(QuorAITrainedFlow::PacksVC& packs) {
        return await([&] {
            auto grid = packs.collectionView.lock();
            auto cell = std::dynamic_pointer_cast<QuorAITrainedFlow::PackSectionCell>(grid->cellForItem({1, 0}));
            return cell && !cell->imgView->image().empty();
        });
    }

    // The rating question that follows the first save, answered when it came.
    void answerRatingPrompt() {
        settle();
        auto question = std::dynamic_pointer_cast<ui::AlertController>(presented());
        if (!question)
            return;
        auto notReally = question->buttonFor("Not really");
        ASSERT_TRUE(notReally) << "an alert other than the rating question";
        tap(*notReally);
        ASSERT_TRUE(await([&] { return presented() == nullptr; }));
    }
};

} // namespace roadtest
