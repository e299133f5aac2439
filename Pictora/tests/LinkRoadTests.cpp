// Links that reach the running application: a later start of the program with
// a link, a picture the share extension hands over through the desktop, a
// banner's tap, and what arrives while a dialog waits for an answer. The
// bundled settings, the local services server program and the application's
// own wiring, from the dashboard on.

#include "AlbumSupport.hpp"
#include "MainThreadAllocations.hpp"
#include "RoadSupport.hpp"
#include "ScopedEnv.hpp"

#include "Pictora/Album/AlbumVC.hpp"
#include "Pictora/App/SingleInstance.hpp"
#include "Pictora/Editor/Dialogs/ExitAlertVC.hpp"
#include "Pictora/Editor/EditorVC.hpp"
#include "Pictora/Editor/Views/EditorLoadView.hpp"
#include "Pictora/FaceTune/TuneToolManager.hpp"
#include "Pictora/Shell/DeeplinkRouter.hpp"
#include "PictoraShareExtension/ShareViewController.hpp"
#include "core/URL.hpp"
#include "dispatch/QueueGate.hpp"
#include "devserver/tests/ProgramSupport.hpp"
#include "gfx/Codec.hpp"
#include "gfx/ImageOps.hpp"
#include "gfx/testing/Oversized.hpp"
#include "ui/Screen.hpp"
#include "ui/Window.hpp"
#include "ui/AlertController.hpp"
#include "ui/DesktopOpen.hpp"
#include "ui/ExtensionContext.hpp"
#include "ui/UserNotifications.hpp"
#include "ui/controls/Button.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

extern char** environ;

using namespace Pictora;

namespace {

const std::string kScheme = "com.pictora.editor";

class LinkRoadTest : public roadtest::WindowRoadTest {
protected:
    void SetUp() override {
        RoadTest::SetUp();
        const auto runtime = dir_ / "runtime";
        std::filesystem::create_directories(runtime);
        ::chmod(runtime.c_str(), 0700);
        if (const char* old = std::getenv("XDG_RUNTIME_DIR"))
            oldRuntime_ = old;
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        // One portrait in the photo library, readable.
        writeHeadshot();
        albumtest::authorizePhotos(photos::AuthorizationStatus::authorized);
        TuneToolManager::resetShared();
        answerFirstRun();
    }
    void TearDown() override {
        instance_.reset();
        ui::setDesktopOpenerProgram("xdg-open");
        if (window_)
            window_->setRootViewController(nullptr);
        RoadTest::TearDown();
        TuneToolManager::resetShared();
        oldRuntime_ ? setenv("XDG_RUNTIME_DIR", oldRuntime_->c_str(), 1) : unsetenv("XDG_RUNTIME_DIR");
    }

    // The running application, as the program becomes it: the dashboard, and
    // links from later starts handed over on the main queue.
    std::shared_ptr<DashboardVC> startRunning(const std::string& server) {
        auto home = launchToDashboard(server);
        auto acquired = SingleInstance::acquire(*SingleInstance::socketPath(kScheme), [](const std::string& link) {
            // A stand-in desktop opener of a test may have held the scheme meanwhile.
            ui::Application::shared().registerOwnScheme(kScheme);
            ui::Application::shared().handOver(link);
        });
        EXPECT_TRUE(acquired) << (acquired ? "" : acquired.error());
        if (acquired)
            instance_ = std::move(*acquired);
        return home;
    }

    // The built program started again with `link`; its exit code.
    static int secondStart(const std::string& link) {
        std::string program = std::string(PICTORA_BINARY_DIR) + "/Pictora/Pictora";
        std::vector<std::string> arguments{program, link};
        std::vector<char*> argv;
        for (auto& a : arguments)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
            return -1;
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // A photo of more than 5 MB: noise does not compress, far beyond what a program argument carries.
    static core::Data bigPhotoBytes() {
        gfx::Bitmap noise(2000, 2000, gfx::PixelLayout::rgba8PremultipliedLast);
        std::mt19937 random(11);
        for (int y = 0; y < 2000; ++y)
            for (int x = 0; x < 2000 * 4; ++x)
                noise.row(y)[x] = (x % 4 == 3) ? 255 : static_cast<std::uint8_t>(random());
        auto bytes = gfx::encodeJPEG(gfx::Image(std::move(noise)), 0.97);
        EXPECT_TRUE(bytes);
        return bytes ? *bytes : core::Data();
    }
    std::filesystem::path bigPhoto() {
        auto photo = dir_ / "big.jpg";
        photostest::writeBytes(photo, bigPhotoBytes());
        return photo;
    }

    // The share extension on `photo`, Edit tapped; it opens its link as its
    // program does, through the desktop.
    std::shared_ptr<PictoraShareExtension::ShareViewController> shareThroughExtension(const std::filesystem::path& photo) {
        ui::Application::shared().registerScheme(kScheme, [](const core::URL& url) {
            return ui::openWithDesktop(url, std::chrono::seconds(60));
        });
        ui::ExtensionItem item;
        item.attachments = std::vector{ui::ItemProvider::forFile(photo)};
        auto extension = std::make_shared<PictoraShareExtension::ShareViewController>(kScheme);
        extension->extensionContext = std::make_shared<ui::ExtensionContext>(std::vector{item});
        extension->loadViewIfNeeded();
        EXPECT_TRUE(advance([&] { return extension->selectedImageData().has_value(); }));
        extension->editButtonDidClick();
        return extension;
    }

    std::string topName() const {
        auto top = navigation->topViewController();
        return top ? top->className() : std::string();
    }
    bool topBecomes(const std::string& name, int steps = 1200) {
        return advance([&] { return topName() == name && !navigation->isTransitioning(); }, steps);
    }

    std::unique_ptr<SingleInstance> instance_;
    std::optional<std::string> oldRuntime_;
};

} // namespace

TEST_F(LinkRoadTest, ALaterStartOfTheProgramHandsItsLinkOverAndTheRunningOneRoutesItAsAtLaunch) {
    devservertest::RunningDevserver server;
    auto home = startRunning(server.address);
    ASSERT_TRUE(home && instance_);

    EXPECT_EQ(secondStart(kScheme + "://pictora?showResult=1"), 0);
    ASSERT_TRUE(topBecomes("HistoryVC")) << topName();

    // A filter link from deep inside: back to the dashboard, on to the album.
    EXPECT_EQ(secondStart(kScheme + "://pictora?femaleFilterId=sepia&maleFilterId=sepia"), 0);
    ASSERT_TRUE(topBecomes("AlbumVC")) << topName();
    EXPECT_EQ(navigation->viewControllers().size(), 2u);
    auto& router = DeeplinkRouter::shared();
    EXPECT_TRUE(router.didDeeplinkFlowStarted);
    ASSERT_TRUE(advance([&] { return router.maleFilterParameters && router.femaleFilterParameters; }));
    EXPECT_EQ(router.femaleFilterParameters->filterId, "sepia");
    EXPECT_EQ(server.stop(), 0);
}

TEST_F(LinkRoadTest, AFilterLinkAppliesItsFilterToThePortraitPickedFromTheAlbum) {
    devservertest::RunningDevserver server;
    auto home = startRunning(server.address);
    ASSERT_TRUE(home && instance_);

    EXPECT_EQ(secondStart(kScheme + "://pictora?femaleFilterId=sepia&maleFilterId=sepia"), 0);
    ASSERT_TRUE(topBecomes("AlbumVC")) << topName();
    auto& router = DeeplinkRouter::shared();
    ASSERT_TRUE(advance([&] { return router.maleFilterParameters && router.femaleFilterParameters; }));
    std::shared_ptr<AlbumVC> album;
    ASSERT_TRUE(advance([&] {
        album = std::dynamic_pointer_cast<AlbumVC>(navigation->topViewController());
        return album && album->viewModel()->resultAssetsToDraw.size() == 1u;
    }, 1200));
    settle();
    auto editor = openPortraitInEditor(*album);
    ASSERT_TRUE(editor);

    // The linked filter is applied by itself, selected and shown on the face.
    ASSERT_TRUE(filterApplied(*editor));
    const auto& vm = editor->viewModel();
    ASSERT_FALSE(vm->history.empty());
    EXPECT_EQ(vm->history.back().filterId, "sepia");
    auto cell = vm->selectedFilterCell();
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->id, "sepia");
    const auto edited = vm->editedImage.value();
    ASSERT_TRUE(edited);
    const auto before = vm->sourceImage.bitmap().converted(gfx::PixelLayout::rgba8PremultipliedLast);
    const auto after = edited->bitmap().converted(gfx::PixelLayout::rgba8PremultipliedLast);
    ASSERT_EQ(after.width(), before.width());
    EXPECT_NE(std::vector<std::uint8_t>(after.row(after.height() / 2), after.row(after.height() / 2) + after.width() * 4),
              std::vector<std::uint8_t>(before.row(before.height() / 2), before.row(before.height() / 2) + before.width() * 4))
        << "the face is changed";
    EXPECT_TRUE(vm->isThereUnsavedChanges);
    EXPECT_EQ(server.stop(), 0);
}

TEST_F(LinkRoadTest, AFiveMegabytePhotoSharedThroughTheExtensionReachesTheEditorThroughTheDesktop) {
    devservertest::RunningDevserver server;
    auto home = startRunning(server.address);
    ASSERT_TRUE(home && instance_);

    auto photo = bigPhoto();
    ASSERT_GT(std::filesystem::file_size(photo), 5'000'000u);
    // Here the application's own program in xdg-open's place.
    ui::setDesktopOpenerProgram(std::string(PICTORA_BINARY_DIR) + "/Pictora/Pictora");
    auto extension = shareThroughExtension(photo);
    auto context = extension->extensionContext;

    std::shared_ptr<EditorVC> editor;
    ASSERT_TRUE(advance([&] { return (editor = std::dynamic_pointer_cast<EditorVC>(navigation->topViewController())) != nullptr; }));
    EXPECT_TRUE(context->isCompleted());
    EXPECT_EQ(editor->viewModel()->sourceImage.pixelWidth(), 1600) << "the whole photo, fitted to the editor";
    // A long link is remembered by its start and its length.
    const auto link = PictoraShareExtension::handOverLink(kScheme, *extension->selectedImageData());
    EXPECT_TRUE(ui::Application::shared().openedURLs().back().ends_with("(" + std::to_string(link.size()) + " bytes)"))
        << "the whole link arrived";
    EXPECT_TRUE(std::filesystem::is_empty(*ui::stashFolder(kScheme))) << "the stash is taken";
    EXPECT_EQ(server.stop(), 0);
}

// A photo of megabytes rides in its link: the running application reads the link away
// from the main queue, which goes on meanwhile, and the main queue never copies the photo.
TEST_F(LinkRoadTest, AHandedOverPhotoIsReadAwayFromTheMainQueueAndNeverCopiedOnIt) {
    devservertest::RunningDevserver server;
    auto home = startRunning(server.address);
    ASSERT_TRUE(home && instance_);
    std::string link = PictoraShareExtension::handOverLink(kScheme, bigPhotoBytes());
    const std::size_t size = link.size();
    ASSERT_GT(size, 5'000'000u);
    auto& app = ui::Application::shared();
    auto& router = DeeplinkRouter::shared();
    std::optional<dispatch::testing::QueueGate> reading(std::in_place, app.linkWork);
    dispatch::testing::QueueGate decoding(router.imageWork);
    {
        alloctest::LargeMainThreadBlocks copies(size / 2);
        ASSERT_TRUE(app.handOver(std::move(link)));
        bool answered = false;
        dispatch::DispatchQueue::main().async([&] { answered = true; });
        EXPECT_TRUE(advance([&] { return answered; }));
        EXPECT_FALSE(router.isShareImageActive) << "the link was read on the main queue";
        reading.reset();
        ASSERT_TRUE(advance([&] { return router.isShareImageActive; }));
        EXPECT_EQ(copies.count(), 0) << "the photo was copied on the main queue";
    }
    decoding.release();
    std::shared_ptr<EditorVC> editor;
    ASSERT_TRUE(advance([&] { return (editor = std::dynamic_pointer_cast<EditorVC>(navigation->topViewController())) != nullptr; }));
    EXPECT_EQ(editor->viewModel()->sourceImage.pixelWidth(), 1600) << "the whole photo, fitted to the editor";
    EXPECT_EQ(server.stop(), 0);
}

// The desktop's own xdg-open (no desktop environment, a HOME of its own) with the
// entries as install-desktop and the application write them: a link, and a
// picture the extension shares, reach the running application.
TEST_F(LinkRoadTest, ALinkAndAFiveMegabytePhotoReachTheRunningApplicationThroughTheDesktopsOwnOpener) {
    std::vector<std::unique_ptr<shelltest::ScopedEnv>> environment;
    const auto home = dir_ / "home";
    std::filesystem::create_directories(home);
    environment.push_back(std::make_unique<shelltest::ScopedEnv>("HOME", home.string()));
    for (const char* name : {"XDG_CURRENT_DESKTOP", "XDG_SESSION_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION",
                             "GNOME_DESKTOP_SESSION_ID", "MATE_DESKTOP_SESSION_ID", "DBUS_SESSION_BUS_ADDRESS",
                             "BROWSER"})
        environment.push_back(std::make_unique<shelltest::ScopedEnv>(name, nullptr));
    // xdg-open looks at desktop entries only where there is a display.
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
        environment.push_back(std::make_unique<shelltest::ScopedEnv>("DISPLAY", ":0"));

    // The real one, in place of the tests' stand-in.
    ui::setDesktopOpenerProgram("xdg-open");

    devservertest::RunningDevserver server;
    auto dashboard = startRunning(server.address);
    ASSERT_TRUE(dashboard && instance_);
    const std::string program = std::string(PICTORA_BINARY_DIR) + "/Pictora/Pictora";
    const std::string script = std::string(PICTORA_SOURCE_DIR) + "/scripts/install-desktop";
    std::string command = "bash '" + script + "' '" + PICTORA_BINARY_DIR + "' >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    // As the application registers itself once its window shows.
    ASSERT_TRUE(registerLinkHandler(kScheme, "Pictora", program));
    ASSERT_TRUE(isDefaultSchemeHandler(kScheme, std::filesystem::path(std::getenv("XDG_DATA_HOME")) / "applications" /
                                                     (kScheme + ".desktop")));

    // A link, as a banner or a web page hands it to the desktop.
    ASSERT_TRUE(ui::openWithDesktop(*core::URL::parse(kScheme + "://pictora?showResult=1"), std::chrono::seconds(60)));
    ASSERT_TRUE(topBecomes("HistoryVC")) << topName();

    // A photo of more than 5 MB, shared through the extension, which opens its link with the desktop.
    auto photo = bigPhoto();
    ASSERT_GT(std::filesystem::file_size(photo), 5'000'000u);
    auto extension = shareThroughExtension(photo);
    std::shared_ptr<EditorVC> editor;
    ASSERT_TRUE(advance([&] { return (editor = std::dynamic_pointer_cast<EditorVC>(navigation->topViewController())) != nullptr; }));
    EXPECT_TRUE(extension->extensionContext->isCompleted());
    EXPECT_EQ(editor->viewModel()->sourceImage.pixelWidth(), 1600) << "the whole photo, fitted to the editor";
    EXPECT_EQ(server.stop(), 0);
}

// What the application's pickers would not open, the extension refuses in
// their words and hands nothing over: a text file, and a picture of more
// megapixels than the application opens.
TEST_F(LinkRoadTest, TheExtensionRefusesATextFileAndAPictureOfTooManyMegapixelsInTheApplicationsWords) {
    devservertest::RunningDevserver server;
    auto home = startRunning(server.address);
    ASSERT_TRUE(home && instance_);
    ui::setDesktopOpenerProgram(std::string(PICTORA_BINARY_DIR) + "/Pictora/Pictora");
    ui::Application::shared().registerScheme(kScheme, [](const core::URL& url) {
        return ui::openWithDesktop(url, std::chrono::seconds(60));
    });
    auto png = gfx::encodePNG(gfx::Image(gfx::Bitmap(8, 8, gfx::PixelLayout::rgba8PremultipliedLast)));
    ASSERT_TRUE(png);
    const auto notes = dir_ / "notes.txt";
    std::ofstream(notes) << "milk, eggs, film";
    const auto huge = dir_ / "huge.png";
    photostest::writeBytes(huge, gfx::testing::claimingSize(*png, 7500, 7500));
    const struct {
        std::filesystem::path file;
        std::string reason;
    } cases[] = {{notes, "It could not be decoded: the file may be damaged, or of a kind that cannot be read."},
                 {huge, "It has 56 megapixels; photos of up to 50 megapixels can be opened."}};
    const auto opened = ui::Application::shared().openedURLs().size();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.filename().string());
        ui::ExtensionItem item;
        item.attachments = std::vector{ui::ItemProvider::forFile(c.file)};
        auto extension = std::make_shared<PictoraShareExtension::ShareViewController>(kScheme);
        auto context = std::make_shared<ui::ExtensionContext>(std::vector{item});
        extension->extensionContext = context;
        auto sheet = ui::Window::make(ui::Screen::main().bounds());
        sheet->setRootViewController(extension);
        sheet->makeKeyAndVisible();
        std::shared_ptr<ui::AlertController> alert;
        ASSERT_TRUE(advance([&] {
            return (alert = std::dynamic_pointer_cast<ui::AlertController>(extension->presentedViewController())) != nullptr;
        })) << "a blank card";
        EXPECT_EQ(alert->alertTitle, "This photo can't be opened");
        EXPECT_EQ(alert->message, c.reason);
        EXPECT_FALSE(extension->selectedImageData());
        extension->editButtonDidClick();
        ASSERT_TRUE(alert->buttonFor("OK"));
        alert->buttonFor("OK")->sendActions(ui::ControlEvent::touchUpInside);
        EXPECT_TRUE(advance([&] { return context->isCompleted(); }));
        sheet->setRootViewController(nullptr);
        window_->makeKeyAndVisible();
    }
    settle();
    EXPECT_EQ(ui::Application::shared().openedURLs().size(), opened) << "nothing handed over";
    EXPECT_EQ(navigation->topViewController(), home);
    EXPECT_EQ(server.stop(), 0);
}

TEST_F(LinkRoadTest, ABannerTapRoutesItsLink) {
    devservertest::RunningDevserver server;
    auto home = startRunning(server.address);
    ASSERT_TRUE(home);
    ui::Permissions::shared().setNotificationStatus(ui::NotificationAuthorizationStatus::authorized);
    ui::Notification notification;
    notification.identifier = "results";
    notification.content.title = "Your avatars are ready";
    notification.content.userInfo = {{"link", kScheme + "://pictora?showResult=1"}};
    auto& center = ui::UserNotificationCenter::current();
    center.deliver(notification);
    std::shared_ptr<ui::View> banner;
    ASSERT_TRUE(advance([&] { return (banner = center.banner()) != nullptr; }));
    tap(*banner);
    ASSERT_TRUE(topBecomes("HistoryVC")) << topName();
    EXPECT_EQ(server.stop(), 0);
}

// A picture link whose bytes are no picture (the extension refuses such files;
// another sender need not): the application says so over its screen.
TEST_F(LinkRoadTest, APictureLinkThatDoesNotDecodeIsToldInAnAlert) {
    devservertest::RunningDevserver server;
    auto home = startRunning(server.address);
    ASSERT_TRUE(home);
    const std::string bytes = "not a picture";
    ui::Application::shared().handOver(PictoraShareExtension::handOverLink(kScheme, core::Data(bytes.begin(), bytes.end())));
    std::shared_ptr<ui::AlertController> alert;
    const auto shownAlert = [&] {
        for (const auto& screen : {navigation->topViewController(), std::static_pointer_cast<ui::ViewController>(navigation)})
            if (auto shown = std::dynamic_pointer_cast<ui::AlertController>(screen->presentedViewController()))
                return shown;
        return std::shared_ptr<ui::AlertController>();
    };
    ASSERT_TRUE(advance([&] { return (alert = shownAlert()) != nullptr; }));
    EXPECT_EQ(alert->alertTitle, "The picture could not be opened");
    EXPECT_EQ(alert->message, "What was shared with Pictora is not a picture it can open. Share a photo instead.");
    EXPECT_EQ(navigation->viewControllers().size(), 1u) << "nothing opened behind it";
    ASSERT_TRUE(alert->buttonFor("OK"));
    alert->buttonFor("OK")->sendActions(ui::ControlEvent::touchUpInside);
    EXPECT_TRUE(advance([&] { return shownAlert() == nullptr; }));
    EXPECT_EQ(server.stop(), 0);
}

TEST_F(LinkRoadTest, APictureSharedWhileTheDiscardDialogIsOpenWaitsAndDiscardKeepsIt) {
    devservertest::RunningDevserver server;
    auto home = startRunning(server.address);
    ASSERT_TRUE(home);
    // The face filter road, up to a filter the editor applies by itself.
    auto album = openAlbum(*home, 0);
    ASSERT_TRUE(album);
    auto editor = openPortraitInEditor(*album);
    ASSERT_TRUE(editor);
    ASSERT_TRUE(filterApplied(*editor));
    const auto& vm = editor->viewModel();
    ASSERT_TRUE(vm->isThereUnsavedChanges);

    // Back asks whether to discard.
    editor->handleBack(false);
    std::shared_ptr<ui::ViewController> dialog;
    ASSERT_TRUE(advance([&] { return (dialog = editor->presentedViewController()) != nullptr; }));
    ASSERT_EQ(dialog->className(), "ExitAlertVC");

    // A picture is shared meanwhile: nothing moves behind the dialog.
    auto shared = albumtest::portrait(300);
    auto png = gfx::encodePNG(shared);
    ASSERT_TRUE(png);
    ui::Application::shared().handOver(PictoraShareExtension::handOverLink(kScheme, *png));
    advance([] { return false; }, 40);
    EXPECT_EQ(navigation->topViewController(), editor);
    EXPECT_EQ(editor->presentedViewController(), dialog);

    // Discard throws away the edit, not the picture that came after.
    auto discard = roadtest::buttonTagged(*dialog->view(), 0);
    ASSERT_TRUE(discard);
    discard->sendActions(ui::ControlEvent::touchUpInside);
    std::shared_ptr<EditorVC> next;
    ASSERT_TRUE(advance([&] {
        next = std::dynamic_pointer_cast<EditorVC>(navigation->topViewController());
        return next && next != editor && !navigation->isTransitioning();
    }));
    advance([] { return false; }, 40);
    EXPECT_EQ(navigation->topViewController(), next) << "the shared picture's editor stays";
    EXPECT_EQ(navigation->viewControllers().size(), 2u);
    EXPECT_EQ(next->viewModel()->sourceImage.pixelWidth(), 300);
    EXPECT_EQ(server.stop(), 0);
}
