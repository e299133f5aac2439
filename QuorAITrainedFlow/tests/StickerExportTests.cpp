// The packs screen's sticker export against pictures of the fixture's server
// and a recording messaging application: the pack's name, identifier, tray
// and stickers fitted on clear squares; skipped pictures, cancel, and the
// cases that make no pack.

#include "QuorAITrainedFlow/tests/PacksFixture.hpp"

#include "QuorAITrainedFlow/results/packs/StickerExport.hpp"

#include "core/FileLocations.hpp"
#include "core/UUID.hpp"
#include "net/URLSession.hpp"
#include "ui/Application.hpp"
#include "ui/controls/Label.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include "ui/testing/ScreenshotAssertions.hpp"

namespace {

using namespace QuorAITrainedFlow;
using namespace QuorAITrainedFlow::testing;

// Presses the sticker button of a packs screen and inspects what reaches a handler standing in for
// the messaging application. The handler keeps each link it is given in sent, so an empty list
// means that nothing was handed over. A test starts an export with exportOf(), runs it out with
// finished(), then opens the pack through sentPack() and checks single pixels of its pictures, or
// reads the warning when no pack was taken. The last test needs no screen and calls the numbering
// and fitting functions directly.
class StickerExportTests : public PacksScreenTest {
protected:
    // The cache directory is moved into the test's own folder before any export runs. The handler
    // returns true, which stands for an application that takes the pack.
    StickerExportTests() {
        setenv("XDG_CACHE_HOME", dir_.path().c_str(), 1);
        QuorVestiroCore::VestiroConfig config;
        config.app_title = "Pictora";
        QuorVestiroCore::QuorVestiroCore::shared().setConfig(config);
        ui::Application::shared().registerScheme("whatsapp", [this](const core::URL& url) {
            sent.push_back(url);
            return true;
        });
    }
    // The handler registered in the constructor holds this, and the application object outlives
    // the fixture, so the scheme must be unregistered here.
    ~StickerExportTests() override {
        ui::Application::shared().unregisterScheme("whatsapp");
        unsetenv("XDG_CACHE_HOME");
    }

    // Returns with the export still under way, so a caller can look at the overlay before it calls
    // finished().
    std::shared_ptr<PacksVC> exportOf(std::vector<std::string> urls, std::optional<std::string> packName = "Pack 12") {
        auto j = job({promptCategory("s", std::move(urls), "1x1")}, "sticker_cute");
        j->packName = std::move(packName);
        auto screen = push(j);
        screen->stickerWhatsappButton.lock()->sendActions(ui::ControlEvent::touchUpInside);
        return screen;
    }
    // Runs until the export has closed its overlay.
    bool finished(PacksVC& screen) {
        // Also true when no overlay was ever shown, so tests that depend on one check
        // overlayShown() first.
        return driver.time().runUntil([&] {
            driver.runUntilIdle();
            return !overlayShown(screen);
        });
    }
    // The link carries no pack itself: its first query item is the path of a JSON file. Call it
    // only after checking that something was sent, since at(0) throws on an empty list.
    core::Json sentPack() const {
        auto items = core::URLComponents(sent.at(0)).queryItems();
        std::ifstream in(*items->at(0).value);
        return core::Json::parse(in);
    }
    static gfx::Image decoded(const core::Json& base64) {
        auto bytes = core::base64Decoded(base64.get<std::string>());
        return *gfx::decodeImage(*bytes);
    }
    // After the conversion a pixel has four bytes with alpha last, hence the 3. Rows are stepped
    // by rowBytes because a row may be longer than its pixels. The result runs from 0 for clear to
    // 1 for opaque.
    static double alphaAt(const gfx::Image& image, int x, int y) {
        auto pixels = image.bitmap().converted(gfx::PixelLayout::bgra8Premultiplied);
        return pixels.data()[static_cast<std::size_t>(y) * pixels.rowBytes() + x * 4 + 3] / 255.0;
    }

    std::vector<core::URL> sent;
};

TEST_F(StickerExportTests, EveryPictureBecomesAStickerOnAClearSquareAndThePackIsSent) {
    auto screen = exportOf({pic("1024x512-wide.jpg"), pic("300x300-small.jpg"), pic("page-missing.jpg"),
                            pic("600x900-tall.jpg")});
    EXPECT_TRUE(overlayShown(*screen));
    EXPECT_EQ(screen->lblSavingTitle.lock()->text(), "Exporting...");
    EXPECT_EQ(screen->lblSaveAllRate.lock()->text(), "0%");
    EXPECT_TRUE(ui::testing::screenshotsLookRight(driver, screenshotPath("avatar-packs-sticker-export.png")));
    ASSERT_TRUE(finished(*screen));
    ASSERT_EQ(sent.size(), 1u);
    auto pack = sentPack();
    // The 12 comes from the default pack name, "Pack 12".
    EXPECT_EQ(pack["name"], "Vestiro Sticker 12");
    EXPECT_EQ(pack["publisher"], "Vestiro");
    const std::string identifier = pack["identifier"];
    ASSERT_TRUE(identifier.starts_with("sticker_cute_"));
    // The prefix "sticker_cute_" is 13 characters long, and the rest must parse as a UUID.
    EXPECT_TRUE(core::UUID::fromString(identifier.substr(13)));

    auto tray = decoded(pack["tray_image"]);
    // The tray is made from the first picture: 1024x512 fits 96 as 96x48 and leaves 24 clear rows
    // above and below. Row 10 is thus clear and row 48 filled.
    EXPECT_EQ(tray.pixelWidth(), 96);
    EXPECT_EQ(tray.pixelHeight(), 96);
    EXPECT_EQ(alphaAt(tray, 48, 10), 0);
    EXPECT_GE(alphaAt(tray, 48, 48), 0.94);

    // The error page is skipped; the others are 512-point squares.
    ASSERT_EQ(pack["stickers"].size(), 3u);
    // Fitted to 512x256 and centred, the picture covers rows 128 to 384, so 120 and 392 are clear
    // and 136 is filled.
    auto wide = decoded(pack["stickers"][0]["image_data"]);
    EXPECT_EQ(wide.pixelWidth(), 512);
    EXPECT_EQ(alphaAt(wide, 256, 120), 0);
    EXPECT_GE(alphaAt(wide, 256, 136), 0.94);
    EXPECT_EQ(alphaAt(wide, 256, 392), 0);
    // A small picture is not enlarged: 300 points in 512 leave 106 on each side, so columns 100
    // and 412 are clear and 112 is filled.
    auto small = decoded(pack["stickers"][1]["image_data"]);
    EXPECT_EQ(alphaAt(small, 100, 256), 0);
    EXPECT_GE(alphaAt(small, 112, 256), 0.94);
    EXPECT_EQ(alphaAt(small, 412, 256), 0);
    // 600x900 shrinks to about 341x512, which leaves some 85 clear columns on each side.
    auto tall = decoded(pack["stickers"][2]["image_data"]);
    EXPECT_EQ(alphaAt(tall, 60, 256), 0);
    EXPECT_GE(alphaAt(tall, 256, 256), 0.94);
    // The index starts at 0 and also passes the skipped page, so the last of four addresses is 3.
    EXPECT_EQ(screen->viewModel()->downloadIndex, 3);
}

TEST_F(StickerExportTests, NoPackWithoutAFirstPictureAndNothingSentOnCancel) {
    // Nothing to export; a first picture that is no image: each says so.
    auto screen = exportOf({});
    ASSERT_TRUE(finished(*screen));
    ASSERT_TRUE(waitForWarning(StickerExport::kFailedWarningId));
    EXPECT_EQ(warningText(), "Stickers Not Added / There are no pictures to make stickers of.");
    answerWarning(true);
    // A bad first picture ends the whole export, although the same kind of page further on is
    // merely skipped.
    screen = exportOf({pic("page-first.jpg"), pic("600x600-b.jpg"), pic("600x600-c.jpg"), pic("600x600-d.jpg")});
    ASSERT_TRUE(finished(*screen));
    ASSERT_TRUE(waitForWarning(StickerExport::kFailedWarningId));
    EXPECT_EQ(warningText(), "Stickers Not Added / A picture could not be made into a sticker.");
    answerWarning(true);
    EXPECT_TRUE(sent.empty());

    // Cancelled after a sticker: the one on its way is still added, then the export ends.
    // The server holds the second sticker's picture until the cancel has come, and the
    // third's for good, so a request for it would still be on its way at the end.
    // The grid's own loads come first and are not held.
    screen = push(job({promptCategory("s", {pic("600x600-1.jpg"), pic("600x600-2.jpg"), pic("600x600-3.jpg"),
                                            pic("600x600-4.jpg")}, "1x1")}, "sticker_cute"));
    ASSERT_TRUE(picturesLoaded());
    devserver::Hold second, third;
    server_->addFault("GET", "/pics/600x600-2.jpg", devserver::Fault::holdUntilReleased(second));
    server_->addFault("GET", "/pics/600x600-3.jpg", devserver::Fault::holdUntilReleased(third));
    screen->stickerWhatsappButton.lock()->sendActions(ui::ControlEvent::touchUpInside);
    ASSERT_TRUE(driver.time().runUntil([&] {
        driver.runUntilIdle();
        // Pictures are fetched one after another, so the second request at the server means the
        // first sticker is done.
        return second.arrived() == 1;
    }));
    EXPECT_EQ(screen->viewModel()->downloadIndex, 0);
    screen->btnSaveAllCancel.lock()->sendActions(ui::ControlEvent::touchUpInside);
    EXPECT_FALSE(overlayShown(*screen));
    second.release();
    ASSERT_TRUE(driver.time().runUntil([&] {
        driver.runUntilIdle();
        return screen->viewModel()->downloadIndex == 1;
    }));
    // Optional, so that an answer with no transfers differs from no answer yet.
    std::optional<std::vector<net::URLSessionTaskPtr>> transfers;
    net::URLSession::shared().getAllTasks([&](auto tasks) {
        // The list is passed to the main queue, where the test reads it, whatever queue the
        // session answers on.
        dispatch::DispatchQueue::main().async([&transfers, tasks] { transfers = tasks; });
    });
    ASSERT_TRUE(driver.time().runUntil([&] { return transfers.has_value(); }));
    for (const auto& task : *transfers)
        EXPECT_NE(task->originalRequest().url->path(), "/pics/600x600-3.jpg") << "the export went on after its cancel";
    // Two more seconds for an export still running to move on; the index must stay at 1.
    driver.advance(2);
    driver.runUntilIdle();
    EXPECT_EQ(screen->viewModel()->downloadIndex, 1);
    EXPECT_TRUE(sent.empty());
    EXPECT_FALSE(shownWarning()) << "a cancel is no failure";
}

// An export that cannot end with the pack in the messaging application says
// why: without the application before any download, otherwise when it fails.
TEST_F(StickerExportTests, AnExportThatCannotHandThePackOverSaysWhy) {
    // No application takes the hand-over: said at once, nothing downloaded.
    ui::Application::shared().unregisterScheme("whatsapp");
    auto j = job({promptCategory("s", {pic("600x600-5.jpg"), pic("600x600-6.jpg"), pic("600x600-7.jpg")}, "1x1")},
                 "sticker_cute");
    auto screen = push(j);
    // The grid's own loads first: each picture once.
    ASSERT_TRUE(driver.time().runUntil([&] {
        driver.runUntilIdle();
        return pictureRequests == 3;
    }));
    screen->stickerWhatsappButton.lock()->sendActions(ui::ControlEvent::touchUpInside);
    const int requestsBefore = pictureRequests;
    ASSERT_TRUE(waitForWarning(StickerExport::kFailedWarningId));
    // Leaves time for a download, had one been started, to reach the server and be counted.
    driver.advance(2);
    driver.runUntilIdle();
    EXPECT_EQ(warningText(), "Stickers Not Added / WhatsApp is not available on this device, so the stickers "
                             "cannot be added to it.");
    EXPECT_FALSE(overlayShown(*screen));
    EXPECT_EQ(pictureRequests, requestsBefore);
    driver.advance(1);
    EXPECT_TRUE(ui::testing::screenshotsLookRight(driver, screenshotPath("avatar-packs-sticker-export-no-app.png")));
    answerWarning(true);

    // The application there, the export fails on its way or is refused at the end.
    bool takes = true;
    // Here takes is held by reference, so each case below changes the handler's answer without
    // registering it again.
    ui::Application::shared().registerScheme("whatsapp", [&](const core::URL& url) {
        sent.push_back(url);
        return takes;
    });
    // One more than a pack holds: 30 stickers go in and the next one fails the export.
    std::vector<std::string> thirtyOne;
    for (int i = 0; i < 31; ++i)
        thirtyOne.push_back(pic("64x64-" + std::to_string(i) + ".jpg"));
    // The address in the first case cannot be connected to, which fails the export, unlike a page
    // that answers but is no picture.
    const struct {
        const char* what;
        std::vector<std::string> urls;
        bool takes;
        std::string message;
    } cases[] = {
        {"a download fails", {pic("600x600-a.jpg"), "http://127.0.0.1:1/gone.jpg", pic("600x600-c.jpg")}, true,
         "A picture could not be downloaded. Please try again later."},
        {"the pack takes no 31st sticker", thirtyOne, true, "A picture could not be made into a sticker."},
        {"the application refuses the pack", {pic("600x600-d.jpg"), pic("600x600-e.jpg"), pic("600x600-f.jpg")},
         false, "WhatsApp did not take the sticker pack."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        takes = c.takes;
        sent.clear();
        screen = exportOf(c.urls);
        EXPECT_TRUE(overlayShown(*screen));
        ASSERT_TRUE(finished(*screen));
        ASSERT_TRUE(waitForWarning(StickerExport::kFailedWarningId));
        EXPECT_EQ(warningText(), "Stickers Not Added / " + c.message);
        // A refused pack has still reached the handler, which records the link before it answers;
        // the other cases fail before the hand-over.
        EXPECT_EQ(sent.size(), c.takes ? 0u : 1u);
        answerWarning(true);
    }
}

TEST(StickerImageTests, PackNumbersFitsAndPadding) {
    // All digits of the name are joined, so "1 sticker 2" gives 12. A name without digits, no
    // name, or a number too large for an int gives 1.
    const std::pair<std::optional<std::string>, int> numbers[] = {
        {"Pack 12", 12}, {"1 sticker 2", 12}, {"Stickers", 1}, {std::nullopt, 1}, {"99999999999", 1}};
    for (const auto& [name, number] : numbers)
        EXPECT_EQ(packNumber(name), number) << name.value_or("<none>");

    // Only larger pictures are scaled, and fractions are dropped: 513x100 becomes 512 wide and
    // 99.8 high, which is cut to 99.
    const struct {
        int w, h;
        double fw, fh;
    } fits[] = {{1024, 512, 512, 256}, {300, 300, 300, 300}, {513, 100, 512, 99}, {2000, 2000, 512, 512}};
    for (const auto& f : fits) {
        // A blank bitmap will do, as only sizes are compared.
        gfx::Image image(gfx::Bitmap(f.w, f.h, gfx::PixelLayout::bgra8Premultiplied));
        auto fitted = fittedInto(image, 512);
        EXPECT_EQ(fitted.size(), (gfx::Size{f.fw, f.fh})) << f.w << "x" << f.h;
        EXPECT_EQ(padded(fitted, {512, 512}).size(), (gfx::Size{512, 512}));
    }
}

} // namespace
