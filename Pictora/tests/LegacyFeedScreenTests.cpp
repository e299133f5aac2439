// The legacy feed driven headless: its page, slider, banners and start-up tasks.

#include "AlbumSupport.hpp"
#include "ScreenSupport.hpp"

#include "Pictora/Album/AlbumVC.hpp"
#include "Pictora/Album/FeedAlbumVC.hpp"
#include "Pictora/App/MainStoryboard.hpp"
#include "Pictora/Home/CrossPromo.hpp"
#include "Pictora/Home/DeviceModel.hpp"
#include "Pictora/Home/Legacy/FeedSliderCell.hpp"
#include "Pictora/Home/Legacy/FeedVC.hpp"
#include "Pictora/Shell/DeeplinkRouter.hpp"
#include "Pictora/Shell/EventsModule.hpp"
#include "Pictora/Shell/GlobalKeeper.hpp"
#include "Pictora/Shell/ThemeChanger.hpp"
#include "core/NotificationCenter.hpp"
#include "core/testing/TempDir.hpp"
#include "photos/PhotoLibrary.hpp"
#include "ui/Layer.hpp"
#include "ui/NavigationController.hpp"
#include "ui/PermissionPrompts.hpp"
#include "ui/ScrollView.hpp"
#include "ui/Storyboard.hpp"
#include "ui/controls/PageControl.hpp"

#include <gtest/gtest.h>

using namespace Pictora;

namespace {

class LegacyFeedTest : public screentest::ScreenTest {
protected:
    void SetUp() override {
        ScreenTest::SetUp();
        registerMainStoryboard();
        photos::PhotoLibrary::resetShared();
        std::filesystem::create_directories(libraryDir.path() / "Pictures");
        photos::PhotoLibrary::shared().setFolder(libraryDir.path() / "Pictures");
        albumtest::authorizePhotos(photos::AuthorizationStatus::authorized);
        ui::Permissions::shared().setStatus(ui::PermissionKind::tracking, ui::AuthorizationStatus::denied);
        GlobalKeeper::shared().showOnboarding = true;
        AlbumVC::setEditorMaker([this](const gfx::Image& image, EditorCameFrom from, bool isCamera) {
            editorImages.push_back(image);
            editorOrigins.push_back(from);
            (void)isCamera;
            return std::make_shared<ui::ViewController>();
        });
    }
    void TearDown() override {
        driver.runUntilIdle();
        feed.reset();
        navigation.reset();
        FeedVC::setAIAvatarEntryPoints({});
        AlbumVC::setEditorMaker(nullptr);
        ui::setPermissionPrompt(ui::PermissionKind::tracking, nullptr);
        ui::Storyboard::unregister("Dashboard");
        unregisterMainStoryboard();
        ScreenTest::TearDown();
        photos::PhotoLibrary::resetShared();
        setDeviceIdentifier(std::nullopt);
    }

    void open() {
        feed = std::dynamic_pointer_cast<FeedVC>(ui::Storyboard::instantiate("FeedVC", "FeedVC"));
        ASSERT_TRUE(feed);
        navigation = std::make_shared<ui::NavigationController>(feed);
        driver.show(navigation);
        driver.settle();
        driver.advance(0.05);
    }
    std::vector<std::string> events() {
        std::vector<std::string> names;
        for (const auto& call : sink->of("event"))
            names.push_back(call.name);
        return names;
    }
    std::size_t count(const std::string& name) {
        auto all = events();
        return static_cast<std::size_t>(std::count(all.begin(), all.end(), name));
    }
    std::optional<shelltest::Call> last(const std::string& name) {
        std::optional<shelltest::Call> found;
        for (const auto& call : sink->of("event"))
            if (call.name == name)
                found = call;
        return found;
    }
    std::shared_ptr<FeedSliderCell> sliderCell(int row) {
        driver.settle();
        return std::dynamic_pointer_cast<FeedSliderCell>(feed->feedCollectionView->cellForItem({0, row}));
    }
    // The row whose cell sits in the middle of the slider.
    int centredRow() {
        auto* slider = feed->feedCollectionView.get();
        auto middle = slider->contentOffset().x + slider->bounds().size.width / 2;
        auto path = slider->indexPathForItem({middle, slider->bounds().size.height / 2});
        return path ? path->item : -1;
    }
    std::filesystem::path screenshot(const std::string& name) {
        return std::filesystem::path(PICTORA_SOURCE_DIR) / "docs/screenshots" / name;
    }

    core::testing::TempDir libraryDir;
    std::shared_ptr<FeedVC> feed;
    std::shared_ptr<ui::NavigationController> navigation;
    std::vector<gfx::Image> editorImages;
    std::vector<EditorCameFrom> editorOrigins;
};

TEST_F(LegacyFeedTest, ShowsItsPage) {
    albumtest::writeJpeg(libraryDir.path() / "Pictures" / "face.jpg", albumtest::portrait(900));
    open();
    driver.advance(1);
    EXPECT_TRUE(feed->cartoonBtnView->isHidden());
    EXPECT_FALSE(feed->crossPromoView->isHidden());
    EXPECT_TRUE(feed->feedAlbumVC);
    EXPECT_EQ(feed->title(), "");
    EXPECT_TRUE(driver.renderToPNG(screenshot("legacy-feed.png")));
}

} // namespace
