/*
 * Drives the share extension's screen in a test window and checks what it holds, says and sends
 * for good, damaged, oversized and unusual shared files. The fixture plays the application's part:
 * it registers the application's scheme with a handler that records the links it is given, so a
 * share can be followed from attachment to link without a desktop. Its helpers open a screen over
 * attachments and wait for the load or the refusal, after which a test taps buttons and looks at
 * the links and at the request's completion. A newly opened screen brings a new request, while the
 * links build up through a test.
 */
#include "PictoraShareExtension/ShareViewController.hpp"

#include "core/Bundle.hpp"
#include "dispatch/Testing.hpp"
#include "gfx/Codec.hpp"
#include "gfx/ImageOps.hpp"
#include "gfx/testing/Oversized.hpp"
#include "ui/UnreadablePicture.hpp"
#include "ui/AlertController.hpp"
#include "ui/Application.hpp"
#include "ui/Presentation.hpp"
#include "ui/controls/Button.hpp"
#include "ui/controls/ImageView.hpp"
#include "ui/controls/VisualEffectView.hpp"
#include "ui/testing/Driver.hpp"
#include "ui/testing/ScreenshotAssertions.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <algorithm>

using namespace PictoraShareExtension;

namespace {

// Holds what the helpers leave for a test: the latest screen's request, the links sent so far and
// a directory for the shared files. The random number in the directory's name keeps test processes
// running side by side out of each other's files.
class ShareExtensionTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device rd;
        dir_ = std::filesystem::temp_directory_path() / ("pictora-share-" + std::to_string(rd()));
        std::filesystem::create_directories(dir_);
        // Returning true says that the link was taken, which lets Edit end the request. The test
        // of a failed hand-over registers a handler of its own for the same scheme.
        ui::Application::shared().registerScheme("com.pictora.editor", [this](const core::URL& url) {
            links.push_back(url.absoluteString());
            return true;
        });
    }
    void TearDown() override {
        // Queued work is run with the screen still up and again once it is detached, and the files
        // go last, so that such work does not find its directory missing. remove_all deletes a
        // symbolic link without following it, so the one to /dev/zero goes and the device stays.
        driver.runUntilIdle();
        driver.window()->setRootViewController(nullptr);
        driver.runUntilIdle();
        std::filesystem::remove_all(dir_);
    }

    std::filesystem::path write(const std::string& name, const core::Data& bytes) {
        auto path = dir_ / name;
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before a provider is made for the path.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                   static_cast<std::streamsize>(bytes.size()));
        return path;
    }
    // Gives a picture whose colours vary from pixel to pixel. Values past 255 wrap in the cast: at
    // x 47 and y 47 the first channel is 940, stored as 172. Alpha is 255 throughout, so
    // premultiplied and plain colours are the same.
    core::Data jpeg(int side) {
        gfx::Bitmap bitmap(side, side, gfx::PixelLayout::rgba8PremultipliedLast);
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x) {
                auto* p = bitmap.row(y) + x * 4;
                p[0] = static_cast<std::uint8_t>(x * 7 + y * 13);
                p[1] = static_cast<std::uint8_t>(x * y);
                p[2] = static_cast<std::uint8_t>(255 - x);
                p[3] = 255;
            }
        return *gfx::encodeJPEG(gfx::Image(std::move(bitmap)), 0.95);
    }
    // The screen over attachments, shown, once `loaded` holds: loads read on
    // a global queue and store on the main queue, however long the reading takes.
    std::shared_ptr<ShareViewController> open(std::vector<std::shared_ptr<ui::ItemProvider>> attachments,
                                              const std::function<bool(const ShareViewController&)>& loaded) {
        ui::ExtensionItem item;
        item.attachments = std::move(attachments);
        // A test that opens a second screen finds the second request here from now on, so
        // completion of the first has to be checked before that.
        context = std::make_shared<ui::ExtensionContext>(std::vector{item});
        auto screen = std::make_shared<ShareViewController>("com.pictora.editor");
        screen->extensionContext = context;
        driver.show(screen);
        // An empty function means there is nothing to wait for. EXPECT rather than ASSERT is
        // needed because this method returns a value; a failed wait is recorded and the screen is
        // still returned.
        if (loaded)
            EXPECT_TRUE(driver.time().runUntil([&] { return loaded(*screen); }));
        settle();
        return screen;
    }
    // With its loads done.
    std::shared_ptr<ShareViewController> share(std::vector<std::shared_ptr<ui::ItemProvider>> attachments) {
        // Asked before the attachments are moved away. When none offers an image, no load would
        // ever fill selectedImageData, so an empty condition is passed and open does not wait.
        const bool loads = std::any_of(attachments.begin(), attachments.end(), [](const auto& provider) {
            return provider->hasItemConformingToTypeIdentifier(ui::kTypeIdentifierImage);
        });
        return open(std::move(attachments), loads ? [](const ShareViewController& screen) {
            return screen.selectedImageData().has_value();
        } : std::function<bool(const ShareViewController&)>());
    }
    // Over attachments none of which can be taken, once it says so.
    std::shared_ptr<ShareViewController> refused(std::vector<std::shared_ptr<ui::ItemProvider>> attachments) {
        return open(std::move(attachments),
                    [](const ShareViewController& screen) { return screen.presentedViewController() != nullptr; });
    }
    // What a tap set going on the main queue, and the animations it started.
    void settle() {
        // The queue goes first, since the work waiting there is what starts the animations.
        driver.runUntilIdle();
        driver.settle();
    }

    std::filesystem::path screenshotPath(const std::string& name) const {
        // The variable counts as set even when it is empty. Without it the picture lands in the
        // test's directory and is removed with it in TearDown.
        return std::getenv("PICTORA_UPDATE_SCREENSHOTS") ? std::filesystem::path(PICTORA_SOURCE_DIR) / "docs/screenshots" / name
                                                         : dir_ / name;
    }

    void tapAlertOK() {
        driver.advance(1);
        // The button is found by its words, as the screen keeps no pointer to the alert's buttons.
        auto ok = driver.find(std::function<bool(const ui::View&)>([](const ui::View& v) {
            auto* button = dynamic_cast<const ui::Button*>(&v);
            return button && button->title(ui::ControlState::normal) == "OK";
        }));
        // These assertions return from this helper alone; the calling test runs on after a failure
        // here.
        ASSERT_TRUE(ok);
        ASSERT_TRUE(driver.tap(*ok));
        driver.advance(1);
        settle();
    }

    ui::testing::Driver driver{ui::DeviceProfile{{390, 844}, 1, {}}};
    std::shared_ptr<ui::ExtensionContext> context;
    // In the order they were sent, and not emptied between the screens of one test.
    std::vector<std::string> links;
    std::filesystem::path dir_;
};

} // namespace

TEST(ShareLinkTest, TheLinkIsTheSchemeTheFixedTextAndTheBase64WithNothingEscaped) {
    // The bits of FB FF split into 62, 63 and 60, which base64 writes as "+", "/" and "8", with
    // "=" as padding. These two bytes therefore bring out the characters that URL escaping would
    // change.
    EXPECT_EQ(handOverLink("com.pictora.editor", core::Data{0xFB, 0xFF}), "com.pictora.editor://share?imageData=+/8=");
    EXPECT_EQ(handOverLink("x", core::Data{}), "x://share?imageData=");
}

TEST_F(ShareExtensionTest, AFileIsSentWithItsOwnBytesAndAFileBesideItThatIsNoPictureSaysNothing) {
    auto bytes = jpeg(48);
    // The text file comes first, so the screen has to get past it to the picture, and the capital
    // extension has to count as an image type.
    auto screen = share({ui::ItemProvider::forFile(write("notes.txt", {'h', 'i'})),
                         ui::ItemProvider::forFile(write("photo.JPG", bytes))});
    ASSERT_TRUE(screen->selectedImageData());
    // Equal bytes mean that the file was not decoded and encoded again, which would change a JPEG.
    EXPECT_EQ(*screen->selectedImageData(), bytes);
    EXPECT_EQ(screen->presentedViewController(), nullptr);
    auto photo = screen->photoImageView.lock();
    EXPECT_FALSE(photo->isHidden());
    EXPECT_EQ(photo->image().size(), (gfx::Size{48, 48}));
    // Square top corners, rounded bottom ones; the card and backdrop rounded all round.
    EXPECT_EQ(photo->layer()->maskedCorners(), unsigned(ui::layerMinXMaxYCorner | ui::layerMaxXMaxYCorner));
    EXPECT_EQ(photo->layer()->cornerRadius(), 20);
    EXPECT_EQ(screen->baseView.lock()->layer()->cornerRadius(), 20);
    EXPECT_EQ(screen->blurBackgroundView.lock()->layer()->maskedCorners(), unsigned(ui::layerAllCorners));

    ASSERT_TRUE(driver.tap(*screen->editButton.lock()));
    settle();
    EXPECT_TRUE(context->isCompleted());
    // Comparing the whole list also shows that one tap sent one link.
    ASSERT_EQ(links, std::vector{handOverLink("com.pictora.editor", bytes)});
}

// The words are the application's photo pickers' own: the same refusal of
// the same file in both.
TEST_F(ShareExtensionTest, AFileThatIsNoPictureTheApplicationOpensIsRefusedInItsWordsAndNeverHandedOver) {
    // Used for cut.jpg below: its first 40 bytes begin like a JPEG but end before any pixel data.
    auto picture = jpeg(16);
    // A small valid PNG from which huge.png is made: 7500 by 7500 is 56,250,000 pixels, hence the
    // 56 megapixels in the expected words.
    auto png = gfx::encodePNG(gfx::Image(gfx::Bitmap(8, 8, gfx::PixelLayout::rgba8PremultipliedLast)));
    ASSERT_TRUE(png);
    const std::string undecodable = "It could not be decoded: the file may be damaged, or of a kind that cannot be read.";
    const struct {
        const char* name;
        core::Data bytes;
        std::string reason;
    } cases[] = {{"empty.png", {}, "The file could not be read."},
                 {"cut.jpg", core::Data(picture.begin(), picture.begin() + 40), undecodable},
                 {"notes.png", {'h', 'e', 'l', 'l', 'o'}, undecodable},
                 {"notes.txt", {'h', 'e', 'l', 'l', 'o'}, undecodable},
                 {"huge.png", gfx::testing::claimingSize(*png, 7500, 7500),
                  "It has 56 megapixels; photos of up to 50 megapixels can be opened."}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = write(c.name, c.bytes);
        auto screen = refused({ui::ItemProvider::forFile(file)});
        auto alert = std::dynamic_pointer_cast<ui::AlertController>(screen->presentedViewController());
        ASSERT_TRUE(alert) << "the refusal says why";
        EXPECT_EQ(alert->alertTitle, "This photo can't be opened");
        EXPECT_EQ(alert->message, c.reason);
        // The literal above pins the wording and this line pins the agreement; with this one
        // alone, a changed text would pass unnoticed.
        EXPECT_EQ(alert->message, ui::unreadableFileReason(file)) << "the application's pickers say the same";
        EXPECT_FALSE(screen->selectedImageData());
        if (std::string(c.name) == "notes.txt") {
            driver.advance(1);
            EXPECT_TRUE(ui::testing::screenshotsLookRight(driver, screenshotPath("share-extension-not-a-picture.png")));
        }
        // Edit is tapped with the alert up and no bytes held. Nothing may be sent at that moment
        // or after OK, which is why the links are checked at the end.
        ASSERT_TRUE(driver.tap(*screen->editButton.lock()));
        settle();
        tapAlertOK();
        EXPECT_TRUE(context->isCompleted());
        EXPECT_TRUE(links.empty());
    }
}

TEST_F(ShareExtensionTest, AnImageInMemoryIsSentAsPNG) {
    gfx::Bitmap pixels(8, 6, gfx::PixelLayout::rgba8PremultipliedLast);
    // The provider holds decoded pixels and no file, so there are no original bytes to pass on and
    // the screen has to encode some.
    auto provider = std::make_shared<ui::ItemProvider>(ui::ProvidedItem(gfx::Image(std::move(pixels))),
                                                       std::vector<std::string>{ui::kTypeIdentifierImage});
    auto screen = share({provider});
    ASSERT_TRUE(screen->selectedImageData());
    const auto& bytes = *screen->selectedImageData();
    // A PNG opens with an eight-byte signature whose second to fourth bytes are its name. The size
    // is asserted first so that the indexing below stays in range.
    ASSERT_GT(bytes.size(), 8u);
    EXPECT_EQ(bytes[1], 'P');
    EXPECT_EQ(bytes[2], 'N');
    EXPECT_EQ(bytes[3], 'G');
}

TEST_F(ShareExtensionTest, EditWithoutAPictureOrCancelEndsTheRequestWithoutOpeningAnything) {
    auto screen = share({});
    EXPECT_FALSE(screen->selectedImageData());
    ASSERT_TRUE(driver.tap(*screen->editButton.lock()));
    settle();
    EXPECT_TRUE(context->isCompleted());
    EXPECT_TRUE(links.empty());

    // A second screen with its own request, so the completion checked below is not the one Edit
    // caused. The links are still those of both screens.
    auto other = share({});
    ASSERT_TRUE(driver.tap(*other->cancelButton.lock()));
    settle();
    EXPECT_TRUE(context->isCompleted());
    EXPECT_TRUE(links.empty());
}

TEST_F(ShareExtensionTest, APictureTooLargeForTheHandOverIsRefusedWithAMessage) {
    // The largest file the link can carry goes (a picture followed by filler),
    // one byte more is refused as it loads, with nothing read into memory.
    const auto largest = largestHandOver("com.pictora.editor");
    // Base64 turns every started group of three bytes into four characters, so the link grows in
    // steps of four. These two assertions put the limit at the exact end of a group, where one
    // more byte starts a new one.
    ASSERT_LE(handOverLink("com.pictora.editor", core::Data(largest, 0x5A)).size(), ui::kMaxHandOverLinkBytes);
    ASSERT_GT(handOverLink("com.pictora.editor", core::Data(largest + 1, 0x5A)).size(), ui::kMaxHandOverLinkBytes);
    auto padded = jpeg(16);
    // JPEG decoding stops at the end-of-image marker, so the zeros added after it leave the
    // picture readable while the file reaches the limit exactly.
    padded.resize(largest, 0);
    auto fits = share({ui::ItemProvider::forFile(write("fits.jpg", padded))});
    ASSERT_TRUE(fits->selectedImageData());
    EXPECT_EQ(fits->selectedImageData()->size(), largest);

    // The filler is no JPEG at all, yet the alert expected is the one about size: the length is
    // judged before the contents.
    auto screen = refused({ui::ItemProvider::forFile(write("big.jpg", core::Data(largest + 1, 0x5A)))});
    auto alert = std::dynamic_pointer_cast<ui::AlertController>(screen->presentedViewController());
    ASSERT_TRUE(alert) << "the refusal says why";
    EXPECT_EQ(alert->alertTitle, "Picture too large");
    EXPECT_EQ(alert->message, "Pictora can take pictures of up to 18 MB. Open a smaller copy.");
    EXPECT_FALSE(screen->selectedImageData());
    ASSERT_TRUE(driver.tap(*screen->editButton.lock()));
    settle();
    EXPECT_TRUE(links.empty());
    tapAlertOK();
    EXPECT_EQ(screen->presentedViewController(), nullptr);
    // The request lasts until the message is dismissed, so the reader gets to see it.
    EXPECT_TRUE(context->isCompleted()) << "the request still ends";
    EXPECT_TRUE(links.empty());
}

TEST_F(ShareExtensionTest, AFileNamedLikeAPictureThatIsHugeOrNoFileAtAllIsRefusedAtOnce) {
    // A sparse file of 3 GiB, a FIFO nobody writes to and an endless device,
    // each named as a picture: none may be read whole or block the load.
    auto sparse = dir_ / "sparse.png";
    {
        int fd = ::open(sparse.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        // ftruncate sets the length without writing data, so the file takes almost no disk space.
        // The shift is done in off_t because 3 GiB does not fit a 32-bit int.
        ASSERT_EQ(::ftruncate(fd, off_t{3} << 30), 0);
        ::close(fd);
    }
    auto fifo = dir_ / "fifo.png";
    // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto zero = dir_ / "zero.png";
    // The link's name ends in .png but its target is a device, so the name alone cannot decide
    // what the file is.
    std::filesystem::create_symlink("/dev/zero", zero);
    const struct {
        std::filesystem::path file;
        const char* title;
    } cases[] = {{sparse, "Picture too large"}, {fifo, "This photo can't be opened"}, {zero, "This photo can't be opened"}};

    // "At once": about as long as a small damaged file's refusal on this machine now.
    const auto took = [&](const std::filesystem::path& file) {
        // The clock covers opening the screen, the load and the settling, the same for the
        // baseline and the cases, so the times can be compared.
        const auto start = std::chrono::steady_clock::now();
        auto screen = refused({ui::ItemProvider::forFile(file)});
        return std::pair{screen, std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)};
    };
    const auto plainTook = took(write("notes.png", {'h', 'e', 'l', 'l', 'o'})).second;
    tapAlertOK();
    // Taken after the baseline has run, so memory needed by the first refusal is already part of
    // the peak.
    rusage before{};
    ::getrusage(RUSAGE_SELF, &before);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.filename().string());
        const auto [screen, refusal] = took(c.file);
        EXPECT_LE(refusal, dispatch::testing::atOnce(plainTook)) << refusal.count() << " ms, a damaged file's " << plainTook.count() << " ms";
        auto alert = std::dynamic_pointer_cast<ui::AlertController>(screen->presentedViewController());
        ASSERT_TRUE(alert);
        EXPECT_EQ(alert->alertTitle, c.title);
        EXPECT_FALSE(screen->selectedImageData());
        tapAlertOK();
        EXPECT_TRUE(context->isCompleted());
        EXPECT_TRUE(links.empty());
    }
    rusage after{};
    ::getrusage(RUSAGE_SELF, &after);
    // Linux gives ru_maxrss in kilobytes, so the bound is 64 MiB. The peak never falls, so reading
    // the 3 GiB file whole would show even if the memory had been freed since.
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024) << "kilobytes more at the peak";

    // A picture beside a file that is not one is still taken, with no message.
    auto bytes = jpeg(16);
    auto screen = share({ui::ItemProvider::forFile(zero), ui::ItemProvider::forFile(write("photo.jpg", bytes))});
    // An absent optional compares unequal to the bytes, so this also checks that a picture was
    // taken.
    EXPECT_EQ(screen->selectedImageData(), bytes);
    EXPECT_EQ(screen->presentedViewController(), nullptr);
}

TEST_F(ShareExtensionTest, AHandOverNobodyTookIsToldAndOnlyThenEndsTheRequest) {
    ui::Application::shared().registerScheme("com.pictora.editor", [this](const core::URL& url) {
        links.push_back(url.absoluteString());
        return false;
    });
    // Edit is not tapped on this screen; the failure is reported to it directly. No link is
    // recorded, which is why a single one is expected further down.
    auto screen = share({ui::ItemProvider::forFile(write("photo.jpg", jpeg(16)))});
    // The desktop's own reason, when it gives one, comes first and stays.
    screen->handOverFailed("xdg-open is not installed");
    screen->handOverFailed("a second reason");
    auto alert = std::dynamic_pointer_cast<ui::AlertController>(screen->presentedViewController());
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->message, "xdg-open is not installed");
    tapAlertOK();

    auto again = share({ui::ItemProvider::forFile(write("photo.jpg", jpeg(16)))});
    ASSERT_TRUE(driver.tap(*again->editButton.lock()));
    settle();
    EXPECT_EQ(links.size(), 1u);
    alert = std::dynamic_pointer_cast<ui::AlertController>(again->presentedViewController());
    ASSERT_TRUE(alert) << "a link nobody took is not lost unseen";
    EXPECT_EQ(alert->alertTitle, "Pictora could not be opened");
    // Checked on both sides of the OK: completing earlier would end the extension with the message
    // unread.
    EXPECT_FALSE(context->isCompleted());
    tapAlertOK();
    EXPECT_TRUE(context->isCompleted());
}
