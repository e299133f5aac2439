/*
 * Gives the packs tests a window whose pictures come from a local server, and, one level up, a
 * ready navigation stack around the packs screen. The first class replaces the shared image
 * manager and the network interfaces, and draws each requested picture from the size in its name.
 * The second registers the scenes, pushes the screen with a job as its input and reads back cells,
 * warnings and events. Loading runs on the driver's time, so a test first pushes the screen, then
 * waits for pictures or a warning, and only then checks. Shared state replaced here is put back in
 * the destructors.
 */
#pragma once
// A headless window over the core fixture with pictures served by the
// fixture's server, a fresh image cache and a reachable network.

#include "QuorVestiroCore/tests/ScreenFixture.hpp"

#include "QuorAITrainedFlow/results/packs/PacksViewModel.hpp"
#include "QuorAITrainedFlow/store/AIVestiroResult.hpp"
#include "QuorAITrainedFlow/tests/TrainedFixture.hpp"

#include "gfx/Canvas.hpp"
#include "gfx/Codec.hpp"
#include "imagecache/ImageManager.hpp"
#include "net/Reachability.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <string>
#include <vector>

namespace QuorAITrainedFlow::testing {

// A picture of `w` × `h` pixels: a coloured ground with a darker disc.
inline gfx::Image drawnPicture(int w, int h, double hue = 0.3, bool transparentGround = false) {
    // The disc fills the middle half of each side: for 100 by 80 it starts at 25, 20 and measures
    // 50 by 40. With a transparent ground only the disc is drawn.
    gfx::Bitmap bitmap(w, h, gfx::PixelLayout::bgra8Premultiplied);
    {
        // The inner block ends the canvas before the bitmap is moved into the image, so no canvas
        // still refers to it by then.
        gfx::Canvas canvas(bitmap, 1);
        if (!transparentGround) {
            canvas.setFillColor({hue, 0.6, 1 - hue, 1});
            canvas.fillRect({0, 0, double(w), double(h)});
        }
        canvas.setFillColor({0.2, 0.1, 0.3, 1});
        canvas.fillEllipse({w * 0.25, h * 0.25, w * 0.5, h * 0.5});
    }
    return gfx::Image(std::move(bitmap));
}

// The base for tests that need pictures but not the packs screen itself. The image cache and the
// interface provider are shared by the process, so each test installs its own pair.
class PacksTest : public QuorVestiroCore::testing::ScreenCoreTest {
protected:
    PacksTest() {
        // One named interface is enough for the network to count as reachable.
        net::setInterfaceProvider(std::make_shared<Interfaces>(std::vector<std::string>{"eth0"}));
        // The cache lives below the fixture's own folder, so pictures are kept apart from those of
        // any other cache.
        auto cache = std::make_shared<imagecache::ImageCache>(dir_.path() / "imagecache");
        imagecache::ImageManager::setShared(
            std::make_shared<imagecache::ImageManager>(cache, std::make_shared<imagecache::ImageDownloader>()));
        // "/pics/<w>x<h>-<anything>.<png|jpg|webp>": a drawn picture of that
        // size; "/pics/page-..." an error page.
        server_->route("GET", "/pics/*", [this](const devserver::Request& request) {
            // Counted before any check, so error answers count as requests too.
            ++pictureRequests;
            // Cuts off the six characters of "/pics/", so "/pics/40x30-a.png" leaves
            // "40x30-a.png", a picture of 40 by 30 pixels.
            const std::string name = request.path.substr(6);
            if (name.starts_with("page"))
                return devserver::Response::text(404, "<html><body>Not here</body></html>", "text/html");
            // Both start at zero and from_chars leaves them alone when it finds no number, so a
            // name such as "ax30-b.png" is turned away by the size check below.
            int w = 0, h = 0;
            const auto x = name.find('x'), dash = name.find('-');
            if (x == std::string::npos || dash == std::string::npos)
                return devserver::Response::error(404, "no size");
            std::from_chars(name.data(), name.data() + x, w);
            std::from_chars(name.data() + x + 1, name.data() + dash, h);
            if (w <= 0 || h <= 0)
                return devserver::Response::error(404, "no size");
            // The hue comes from the name, from 0 to 0.99, so the same name gives the same colour
            // again during a run while different names usually look different.
            const double hue = double(std::hash<std::string>{}(name) % 100) / 100.0;
            // Only PNG pictures get the transparent ground; JPEG could not keep it.
            auto picture = drawnPicture(w, h, hue, name.ends_with(".png"));
            std::expected<std::vector<std::uint8_t>, gfx::CodecError> bytes;
            std::string type;
            if (name.ends_with(".png")) {
                bytes = gfx::encodePNG(picture);
                type = "image/png";
            } else if (name.ends_with(".webp")) {
                bytes = gfx::encodeWebP(picture, 0.8, false);
                type = "image/webp";
            } else {
                // Any ending other than .png and .webp is answered as JPEG.
                bytes = gfx::encodeJPEG(picture, 0.9);
                type = "image/jpeg";
            }
            return devserver::Response::bytes(200, std::string(bytes->begin(), bytes->end()), type);
        });
    }
    ~PacksTest() override {
        // Work still waiting is finished first, while the image manager and the interfaces it may
        // use are still installed.
        driver.runUntilIdle();
        imagecache::ImageManager::setShared(nullptr);
        net::setInterfaceProvider(nullptr);
    }

    std::string pic(const std::string& name) const { return server_->url("/pics/" + name); }

    // A category in the form that holds plain addresses, with one dimensions text for the lot.
    static QuorVestiroCore::AIVestiroCategory promptCategory(std::string promptId, std::vector<std::string> urls,
                                                             std::optional<std::string> dimensions = std::nullopt) {
        QuorVestiroCore::AIVestiroCategory c;
        c.prompt_id = std::move(promptId);
        c.image_urls = std::move(urls);
        c.dimensions = std::move(dimensions);
        return c;
    }
    // A category in the form where each picture has its own dimensions. The pairs name the address
    // first, but the image result takes the dimensions first, so the two are swapped on the way.
    static QuorVestiroCore::AIVestiroCategory collectionCategory(std::string collectionId,
                                                                 std::vector<std::pair<std::string, std::string>> images) {
        QuorVestiroCore::AIVestiroCategory c;
        c.collection_id = std::move(collectionId);
        std::vector<QuorVestiroCore::AIVestiroImageResult> list;
        for (auto& [url, dimensions] : images)
            list.push_back({dimensions, url});
        c.images = std::move(list);
        return c;
    }

    std::size_t libraryCount() const { return photos::PhotoLibrary::shared().pickerImageAssets().size(); }

    // The pictures in the library's folder.
    std::vector<std::filesystem::path> libraryFiles() const {
        // The order of the files is whatever the file system gives, so callers should not rely on
        // it. Hidden files and subfolders are left out.
        std::vector<std::filesystem::path> files;
        for (const auto& entry : std::filesystem::directory_iterator(library_))
            if (entry.is_regular_file() && !entry.path().filename().string().starts_with("."))
                files.push_back(entry.path());
        return files;
    }

    // Waits until the loads the screen started for its pictures are answered:
    // a cache query sent now is answered after theirs (one disk queue, then
    // the main queue), and their downloads have then started; none is left.
    bool picturesLoaded() {
        bool queried = false;
        auto& manager = imagecache::ImageManager::shared();
        manager.imageCache().queryImage("no picture", [&](auto, auto) { queried = true; });
        // Both conditions are needed: the download count is also zero before the screen's cache
        // queries are answered, when its downloads have not begun.
        return driver.time().runUntil(
            [&] { return queried && manager.imageDownloader().currentDownloadCount() == 0; });
    }

    // Atomic, so that the server's handler can raise it while the test reads it.
    std::atomic<int> pictureRequests = 0;
};

} // namespace QuorAITrainedFlow::testing

#include "QuorAITrainedFlow/results/packs/PackCells.hpp"
#include "QuorAITrainedFlow/results/packs/PacksScenes.hpp"
#include "QuorAITrainedFlow/results/packs/PacksVC.hpp"
#include "QuorVestiroCore/Warning/QuorWarning.hpp"
#include "QuorVestiroCore/Warning/QuorWarningVC.hpp"
#include "ui/Application.hpp"
#include "ui/NavigationController.hpp"
#include "ui/controls/Button.hpp"
#include "ui/controls/ImageView.hpp"
#include "ui/Storyboard.hpp"

namespace QuorAITrainedFlow::testing {

// Where the packs screen's picture taps land in these tests.
class ShareAvatarStandIn : public QuorVestiroCore::VestiroBaseVC<QuorVestiroCore::VestiroBaseVM> {
public:
    std::string className() const override { return "ShareAvatarStandIn"; }
    // Nothing to show: the tests only need a screen of this type to arrive.
    void onStateChanged(const QuorVestiroCore::ViewState&) override {}
};

// Adds the packs screen to the picture setup. Call push first: the helpers for presented screens
// and warnings start from the navigation controller it creates.
class PacksScreenTest : public PacksTest {
protected:
    PacksScreenTest() {
        registerPacksScenes();
        ui::Storyboard::registerScene(kShareStoryboard, kShareAvatarScene,
                                      [] { return std::make_shared<ShareAvatarStandIn>(); });
        driver.window()->makeKeyAndVisible();
    }
    ~PacksScreenTest() override {
        // The promotion route and the scheme are not set up here but may be by a test. Removing
        // them in any case keeps them from reaching the next one.
        PacksVC::setPromotionRoute(nullptr);
        ui::Application::shared().unregisterScheme("app-settings");
        ui::Storyboard::unregister(kShareStoryboard);
    }

    // Puts the screen third on the stack, above a root and a middle controller, so going back one
    // step and going back to the root end on different screens.
    std::shared_ptr<PacksVC> push(std::shared_ptr<AIVestiroResult> job, std::optional<PackRef> ref = PackRef::creating) {
        navigation = std::make_shared<ui::NavigationController>(std::make_shared<ui::ViewController>());
        driver.show(navigation);
        middle = std::make_shared<ui::ViewController>();
        navigation->pushViewController(middle, false);
        auto screen = std::dynamic_pointer_cast<PacksVC>(ui::Storyboard::instantiate(kAvatarStoryboard, kPacksScene));
        // An expectation and not an assertion, because an assertion cannot leave a method that
        // returns a value.
        EXPECT_TRUE(screen);
        auto input = std::make_shared<PacksViewModelData>();
        input->result = std::move(job);
        input->ref = ref;
        // The input has to be in place before the push, as the screen may read it as soon as it
        // loads.
        screen->data = input;
        navigation->pushViewController(screen, false);
        driver.settle();
        return screen;
    }

    // A job with fixed name, correlation and item id, which tests can look for in events and
    // requests. Only the results and the collection vary.
    static std::shared_ptr<AIVestiroResult> job(std::vector<QuorVestiroCore::AIVestiroCategory> results,
                                                std::optional<std::string> collection = "ai_avatar") {
        auto j = std::make_shared<AIVestiroResult>();
        j->results = std::move(results);
        j->collection = std::move(collection);
        j->packName = "Pack 12";
        j->correlation = "cid-1";
        j->itemIds = {"item-1"};
        return j;
    }

    // The visible picture cells, by index path.
    std::map<ui::IndexPath, std::shared_ptr<PackSectionCell>> pictureCells(PacksVC& screen) {
        // Only cells on screen exist to be asked. Cells of other types fail the cast and are left
        // out, so the map can be smaller than the number of visible items.
        std::map<ui::IndexPath, std::shared_ptr<PackSectionCell>> cells;
        auto grid = screen.collectionView.lock();
        for (const auto& ip : grid->indexPathsForVisibleItems())
            if (auto cell = std::dynamic_pointer_cast<PackSectionCell>(grid->cellForItem(ip)))
                cells[ip] = cell;
        return cells;
    }
    // Waits until at least the given number of visible cells have an image. A count above the
    // visible cells cannot be met, so it must fit the window.
    bool picturesShown(PacksVC& screen, std::size_t count) {
        return driver.time().runUntil([&] {
            driver.runUntilIdle();
            std::size_t shown = 0;
            for (auto& [ip, cell] : pictureCells(screen))
                shown += !cell->imgView->image().empty();
            return shown >= count;
        });
    }

    // Looks for a presentation from the navigation controller first and then from its top screen,
    // and follows the chain to the last one presented. A starting point that presents nothing is
    // skipped, so null means that neither does.
    std::shared_ptr<ui::ViewController> presented() const {
        for (auto from : {std::static_pointer_cast<ui::ViewController>(navigation), navigation->topViewController()}) {
            auto top = from;
            while (top && top->presentedViewController())
                top = top->presentedViewController();
            if (top && top != from)
                return top;
        }
        return nullptr;
    }
    // Empty both when no warning is on top and when the warning has no id.
    std::optional<std::string> shownWarning() const {
        auto warning = std::dynamic_pointer_cast<QuorVestiroCore::QuorWarningVC>(presented());
        if (!warning)
            return std::nullopt;
        auto model = std::dynamic_pointer_cast<QuorVestiroCore::QuorWarningModelData>(warning->data);
        return model ? model->warningId : std::nullopt;
    }
    // The shown warning's title and text, "<none>" without one.
    std::string warningText() const {
        auto warning = std::dynamic_pointer_cast<QuorVestiroCore::QuorWarningVC>(presented());
        auto model = warning ? std::dynamic_pointer_cast<QuorVestiroCore::QuorWarningModelData>(warning->data) : nullptr;
        return model && model->title && model->text ? *model->title + " / " + *model->text : std::string("<none>");
    }
    // An empty id never equals the name, so the wait goes on through the time before the warning
    // appears and while a different one is shown.
    bool waitForWarning(const std::string& name) {
        return driver.time().runUntil([&] {
            driver.runUntilIdle();
            return shownWarning() == name;
        });
    }
    void answerWarning(bool first) {
        auto warning = std::dynamic_pointer_cast<QuorVestiroCore::QuorWarningVC>(presented());
        ASSERT_TRUE(warning);
        // The button is triggered directly, without a tap at its position. The time that follows
        // lets the warning close and its answer take effect before the test goes on.
        auto button = (first ? warning->btnFirst : warning->btnSecond).lock();
        button->sendActions(ui::ControlEvent::touchUpInside);
        driver.advance(1);
        driver.settle();
    }

    static bool overlayShown(PacksVC& screen) { return !screen.viewSaveAll.lock()->isHidden(); }

    // Each logged text is parsed into JSON, in the order logged, after waiting events have been
    // flushed.
    std::vector<core::Json> events(const std::string& name) {
        flushEvents();
        std::vector<core::Json> out;
        for (const auto& text : loggedEvents(name))
            out.push_back(core::Json::parse(text));
        return out;
    }

    // Both are set by push and replaced by the next one.
    std::shared_ptr<ui::NavigationController> navigation;
    std::shared_ptr<ui::ViewController> middle;
};

} // namespace QuorAITrainedFlow::testing
