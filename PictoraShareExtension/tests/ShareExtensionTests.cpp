#include "PictoraShareExtension/ShareViewController.hpp"

#include "core/Bundle.hpp"
#include "gfx/Codec.hpp"
#include "gfx/ImageOps.hpp"
#include "ui/AlertController.hpp"
#include "ui/Application.hpp"
#include "ui/Presentation.hpp"
#include "ui/controls/Button.hpp"
#include "ui/controls/ImageView.hpp"
#include "ui/controls/VisualEffectView.hpp"
#include "ui/testing/Driver.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

using namespace PictoraShareExtension;

namespace {

class ShareExtensionTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device rd;
        dir_ = std::filesystem::temp_directory_path() / ("pictora-share-" + std::to_string(rd()));
        std::filesystem::create_directories(dir_);
        ui::Application::shared().registerScheme("com.pictora.editor", [this](const core::URL& url) {
            links.push_back(url.absoluteString());
            return true;
        });
    }
    void TearDown() override {
        driver.runUntilIdle();
        driver.window()->setRootViewController(nullptr);
        driver.runUntilIdle();
        std::filesystem::remove_all(dir_);
    }

    std::filesystem::path write(const std::string& name, const core::Data& bytes) {
        auto path = dir_ / name;
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                   static_cast<std::streamsize>(bytes.size()));
        return path;
    }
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
    // The screen over attachments, shown, with every load done.
    std::shared_ptr<ShareViewController> share(std::vector<std::shared_ptr<ui::ItemProvider>> attachments) {
        ui::ExtensionItem item;
        item.attachments = std::move(attachments);
        context = std::make_shared<ui::ExtensionContext>(std::vector{item});
        auto screen = std::make_shared<ShareViewController>("com.pictora.editor");
        screen->extensionContext = context;
        driver.show(screen);
        settleLoads();
        return screen;
    }
    // Loads finish on a global queue, then store on the main queue.
    void settleLoads() {
        for (int i = 0; i < 50; ++i) {
            driver.runUntilIdle();
            std::this_thread::yield();
            driver.time().runUntil([] { return false; }, std::chrono::milliseconds(5));
        }
        driver.settle();
    }

    ui::testing::Driver driver{ui::DeviceProfile{{390, 844}, 1, {}}};
    std::shared_ptr<ui::ExtensionContext> context;
    std::vector<std::string> links;
    std::filesystem::path dir_;
};

} // namespace

TEST(ShareLinkTest, TheLinkIsTheSchemeTheFixedTextAndTheBase64WithNothingEscaped) {
    EXPECT_EQ(handOverLink("com.pictora.editor", core::Data{0xFB, 0xFF}), "com.pictora.editor://share?imageData=+/8=");
    EXPECT_EQ(handOverLink("x", core::Data{}), "x://share?imageData=");
}

TEST_F(ShareExtensionTest, AFileIsSentWithItsOwnBytesAndOnlyImageAttachmentsLoad) {
    auto bytes = jpeg(48);
    auto screen = share({ui::ItemProvider::forFile(write("notes.txt", {'h', 'i'})),
                         ui::ItemProvider::forFile(write("photo.JPG", bytes))});
    ASSERT_TRUE(screen->selectedImageData());
    EXPECT_EQ(*screen->selectedImageData(), bytes);
    auto photo = screen->photoImageView.lock();
    EXPECT_FALSE(photo->isHidden());
    EXPECT_EQ(photo->image().size(), (gfx::Size{48, 48}));
    // Square top corners, rounded bottom ones; the card and backdrop rounded all round.
    EXPECT_EQ(photo->layer()->maskedCorners(), unsigned(ui::layerMinXMaxYCorner | ui::layerMaxXMaxYCorner));
    EXPECT_EQ(photo->layer()->cornerRadius(), 20);
    EXPECT_EQ(screen->baseView.lock()->layer()->cornerRadius(), 20);
    EXPECT_EQ(screen->blurBackgroundView.lock()->layer()->maskedCorners(), unsigned(ui::layerAllCorners));

    ASSERT_TRUE(driver.tap(*screen->editButton.lock()));
    settleLoads();
    EXPECT_TRUE(context->isCompleted());
    ASSERT_EQ(links, std::vector{handOverLink("com.pictora.editor", bytes)});
}

TEST_F(ShareExtensionTest, AnEmptyFileSendsAnEmptyImageDataAndHidesThePreview) {
    auto screen = share({ui::ItemProvider::forFile(write("empty.png", {}))});
    ASSERT_TRUE(screen->selectedImageData());
    EXPECT_TRUE(screen->selectedImageData()->empty());
    EXPECT_TRUE(screen->photoImageView.lock()->isHidden());
    ASSERT_TRUE(driver.tap(*screen->editButton.lock()));
    settleLoads();
    EXPECT_EQ(links, std::vector<std::string>{"com.pictora.editor://share?imageData="});
}

TEST_F(ShareExtensionTest, AnImageInMemoryIsSentAsPNG) {
    gfx::Bitmap pixels(8, 6, gfx::PixelLayout::rgba8PremultipliedLast);
    auto provider = std::make_shared<ui::ItemProvider>(ui::ProvidedItem(gfx::Image(std::move(pixels))),
                                                       std::vector<std::string>{ui::kTypeIdentifierImage});
    auto screen = share({provider});
    ASSERT_TRUE(screen->selectedImageData());
    const auto& bytes = *screen->selectedImageData();
    ASSERT_GT(bytes.size(), 8u);
    EXPECT_EQ(bytes[1], 'P');
    EXPECT_EQ(bytes[2], 'N');
    EXPECT_EQ(bytes[3], 'G');
}

TEST_F(ShareExtensionTest, EditWithoutAPictureOrCancelEndsTheRequestWithoutOpeningAnything) {
    auto screen = share({ui::ItemProvider::forFile(write("notes.txt", {'h', 'i'}))});
    EXPECT_FALSE(screen->selectedImageData());
    ASSERT_TRUE(driver.tap(*screen->editButton.lock()));
    settleLoads();
    EXPECT_TRUE(context->isCompleted());
    EXPECT_TRUE(links.empty());

    auto other = share({});
    ASSERT_TRUE(driver.tap(*other->cancelButton.lock()));
    settleLoads();
    EXPECT_TRUE(context->isCompleted());
    EXPECT_TRUE(links.empty());
}

TEST_F(ShareExtensionTest, APictureTooLargeForTheHandOverIsRefusedWithAMessage) {
    // Noise does not compress: about 200 KB of JPEG.
    gfx::Bitmap noise(400, 400, gfx::PixelLayout::rgba8PremultipliedLast);
    std::mt19937 random(7);
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 400 * 4; ++x)
            noise.row(y)[x] = (x % 4 == 3) ? 255 : static_cast<std::uint8_t>(random());
    auto big = *gfx::encodeJPEG(gfx::Image(std::move(noise)), 0.95);
    ASSERT_GT(big.size() * 4 / 3, kMaxHandOverLinkBytes);
    auto screen = share({ui::ItemProvider::forFile(write("big.jpg", big))});
    ASSERT_TRUE(screen->selectedImageData());
    ASSERT_TRUE(driver.tap(*screen->editButton.lock()));
    settleLoads();
    auto alert = std::dynamic_pointer_cast<ui::AlertController>(screen->presentedViewController());
    ASSERT_TRUE(alert) << "the refusal says why";
    EXPECT_TRUE(links.empty());
    EXPECT_FALSE(context->isCompleted());
    ASSERT_FALSE(alert->actions().empty());
    driver.advance(1);
    auto ok = driver.find(std::function<bool(const ui::View&)>([](const ui::View& v) {
        auto* button = dynamic_cast<const ui::Button*>(&v);
        return button && button->title(ui::ControlState::normal) == "OK";
    }));
    ASSERT_TRUE(ok);
    ASSERT_TRUE(driver.tap(*ok));
    driver.advance(1);
    settleLoads();
    EXPECT_EQ(screen->presentedViewController(), nullptr);
    EXPECT_TRUE(context->isCompleted()) << "the request still ends";
    EXPECT_TRUE(links.empty());
}
