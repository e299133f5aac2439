// The legacy feed on the road a run takes: the bundled settings file, the
// local services server program and the application's own wiring.

#include "AlbumSupport.hpp"
#include "RoadSupport.hpp"
#include "ShellSupport.hpp"

#include "Pictora/Album/AlbumVC.hpp"
#include "Pictora/App/AppDelegate.hpp"
#include "Pictora/App/MainStoryboard.hpp"
#include "Pictora/Editor/EditorVC.hpp"
#include "Pictora/Home/Legacy/FeedSliderCell.hpp"
#include "Pictora/Home/Legacy/FeedVC.hpp"
#include "Pictora/Shell/DeeplinkRouter.hpp"
#include "Pictora/Shell/EventsModule.hpp"
#include "QuorAnalytics/Events/EventManager.hpp"
#include "QuorAnalytics/Gateway/AnalyticsManager.hpp"
#include "QuorAnalytics/Launch/PostLaunchHandler.hpp"
#include "QuorAnalytics/RemoteConfig/RemoteConfigManager.hpp"
#include "core/Data.hpp"
#include "core/NotificationCenter.hpp"
#include "devserver/tests/ProgramSupport.hpp"
#include "gfx/Codec.hpp"
#include "net/Reachability.hpp"
#include "photos/PhotoLibrary.hpp"
#include "services/AppAnalytics.hpp"
#include "services/Backend.hpp"
#include "services/CrashReporter.hpp"
#include "services/DocumentStore.hpp"
#include "services/InstallAttribution.hpp"
#include "services/PushMessaging.hpp"
#include "services/RemoteConfig.hpp"
#include "services/SessionRecording.hpp"
#include "services/SocialSDK.hpp"
#include "ui/NavigationController.hpp"
#include "ui/Permissions.hpp"
#include "ui/Screen.hpp"
#include "ui/Storyboard.hpp"
#include "ui/Window.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

using namespace Pictora;
using namespace std::chrono_literals;

namespace {


// Adds nothing to the base fixture, which provides dir_ and delegate_; it gives these tests their
// own suite name.
class LegacyFeedRoadTest : public roadtest::RoadTest {};

} // namespace

// One run covers two ways in: a tap on a slider card leads to the album, then a shared image
// arrives while that album is still on top. The set-up order matters, because launch starts the
// application with whatever settings, photo folder and permissions are in place by then.
TEST_F(LegacyFeedRoadTest, TheFeedOpensTheAlbumFromItsSliderAndTheEditorForASharedImage) {
    devservertest::RunningDevserver server;
    // The settings are built around the address of the running server, so the server has to be
    // started first.
    auto settings = startWithBundledSettings(server.address);
    std::filesystem::create_directories(dir_ / "Pictures");
    // The folder is named in the environment before the shared library is reset, so that a library
    // made afterwards can find it.
    setenv("PICTORA_PHOTO_LIBRARY", (dir_ / "Pictures").c_str(), 1);
    photos::PhotoLibrary::resetShared();
    albumtest::authorizePhotos(photos::AuthorizationStatus::authorized);
    // Tracking and notifications are already decided, so no permission dialog comes up over the
    // screens under test.
    ui::Permissions::shared().setStatus(ui::PermissionKind::tracking, ui::AuthorizationStatus::denied);
    ui::Permissions::shared().setNotificationStatus(ui::NotificationAuthorizationStatus::denied);
    launch(settings);

    // The scene the application registered, shown as a storyboard would show it.
    auto feed = std::dynamic_pointer_cast<FeedVC>(ui::Storyboard::instantiate("FeedVC", "FeedVC"));
    ASSERT_TRUE(feed);
    auto navigation = std::make_shared<ui::NavigationController>(feed);
    delegate_->window->setRootViewController(navigation);
    delegate_->window->makeKeyAndVisible();
    clock.advance(0.5);
    ASSERT_TRUE(feed->feedAlbumVC);
    // The slider shows three cards in repeated copies and starts on row 3, the first row of the
    // second copy.
    EXPECT_EQ(feed->selectedCarouselIndex, 3);

    // A slider card opens the application's album.
    feed->didSelectItem(*feed->feedCollectionView, {0, 3});
    // The album does not open at once, so the clock is moved by a tenth of a second on each check
    // until it is on top.
    ASSERT_TRUE(clock.runUntil([&] {
        clock.advance(0.1);
        return std::dynamic_pointer_cast<AlbumVC>(navigation->topViewController()) != nullptr;
    }));
    // Row 3 shows card 3 % 3 = 0, which is newEdit1.
    EXPECT_EQ(EventsModule::shared().imgFrom, "newEdit1");

    // An image shared from another application comes in by the application's link and opens its editor.
    auto png = gfx::encodePNG(albumtest::portrait(2000));
    ASSERT_TRUE(png);
    // The link carries the whole picture as base64 text, so the encoded PNG travels through the
    // router as it would from another application.
    auto link = DeeplinkRouter::shared().scheme + "share?imageData=" + core::base64Encoded(*png);
    DeeplinkRouter::shared().handle(link, false);
    std::shared_ptr<EditorVC> editor;
    ASSERT_TRUE(clock.runUntil([&] {
        clock.advance(0.1);
        editor = std::dynamic_pointer_cast<EditorVC>(navigation->topViewController());
        return editor != nullptr;
    }));
    // The album opened earlier is gone: a shared image opens its editor directly above the feed.
    ASSERT_EQ(navigation->viewControllers().size(), 2u);
    EXPECT_EQ(navigation->viewControllers().front(), feed);
    auto source = editor->viewModel()->sourceImage;
    // Taking the smaller of the two sides makes the check independent of the picture's
    // orientation.
    EXPECT_EQ(std::min(source.bitmap().width(), source.bitmap().height()), 1600);
    EXPECT_EQ(editor->viewModel()->cameFrom, EditorCameFrom::customGallery);
    EXPECT_TRUE(DeeplinkRouter::shared().didShareImageFlowStarted);
    // Stopping the server also checks its exit status, so a server that failed during the run
    // fails the test.
    EXPECT_EQ(server.stop(), 0);
}
