// The sticker-pack hand-over: the messaging application's rules for the
// pack, its tray and its stickers, and the pack file handed to its scheme.

#include "ServicesFixture.hpp"

#include "services/StickerPack.hpp"

#include "core/Json.hpp"
#include "core/URL.hpp"
#include "gfx/Canvas.hpp"
#include "gfx/Codec.hpp"
#include "ui/Application.hpp"

#include <fstream>

namespace {

using services::StickerPack;
using Code = services::StickerPackError::Code;

// Draws one ellipse filling a w by h bitmap and encodes it, so a test can vary the size and the
// format separately and break one rule at a time.
core::Data picture(int w, int h, gfx::ImageFormat format) {
    gfx::Bitmap bitmap(w, h, gfx::PixelLayout::bgra8Premultiplied);
    {
        // The inner scope ends the canvas before the bitmap it draws on is moved into the image.
        gfx::Canvas canvas(bitmap, 1);
        canvas.setFillColor({0.2, 0.5, 0.8, 1});
        canvas.fillEllipse({0, 0, double(w), double(h)});
    }
    gfx::Image image(std::move(bitmap));
    switch (format) {
    case gfx::ImageFormat::png: return *gfx::encodePNG(image);
    case gfx::ImageFormat::webp: return *gfx::encodeWebP(image, 0.8, false);
    case gfx::ImageFormat::jpeg: return *gfx::encodeJPEG(image, 0.9);
    }
    return {};
}

class StickerPackTests : public ServicesTest {
protected:
    // The base class has already created the temporary folder, so the cache location can point
    // into it and files written there stay within the test.
    StickerPackTests() { setenv("XDG_CACHE_HOME", dataDir().c_str(), 1); }
    ~StickerPackTests() override {
        // The application object is shared by the whole process, and the handler a test registers
        // refers to that test's local variables, so it must not remain after the test.
        ui::Application::shared().unregisterScheme("whatsapp");
        unsetenv("XDG_CACHE_HOME");
    }
    // A pack that passes the checks but has no stickers yet. The result is dereferenced without a
    // check, so these arguments must stay valid.
    static StickerPack pack() { return *StickerPack::make("stickers_1", "Pack", "Maker", picture(96, 96, gfx::ImageFormat::png)); }
};

TEST_F(StickerPackTests, APackNeedsAValidIdentifierNamePublisherAndA96PointPNGTray) {
    const core::Data tray = picture(96, 96, gfx::ImageFormat::png);
    // Each failing row breaks a single rule and keeps the rest valid, so the expected code can
    // come only from that rule. The first row shows the characters an identifier may have:
    // letters, digits, underscore, hyphen, dot and space. A slash is refused, and so are 129
    // characters.
    const struct {
        std::string identifier, name, publisher;
        core::Data tray;
        std::optional<Code> error;
    } cases[] = {
        {"sticker_cute_0A1B-2C.x y", "Vestiro Sticker 12", "Vestiro", tray, std::nullopt},
        {"", "Name", "Maker", tray, Code::invalidIdentifier},
        {"a/b", "Name", "Maker", tray, Code::invalidIdentifier},
        {std::string(129, 'a'), "Name", "Maker", tray, Code::invalidIdentifier},
        {"id", "", "Maker", tray, Code::invalidName},
        {"id", "Name", std::string(129, 'p'), tray, Code::invalidPublisher},
        {"id", "Name", "Maker", picture(95, 96, gfx::ImageFormat::png), Code::invalidTrayImage},
        {"id", "Name", "Maker", picture(96, 96, gfx::ImageFormat::jpeg), Code::invalidTrayImage},
        {"id", "Name", "Maker", core::Data{1, 2, 3}, Code::invalidTrayImage},
    };
    for (const auto& c : cases) {
        auto made = StickerPack::make(c.identifier, c.name, c.publisher, c.tray);
        if (c.error)
            EXPECT_EQ(made ? std::nullopt : std::optional(made.error().code), c.error) << c.identifier << "/" << c.name;
        else
            EXPECT_TRUE(made) << made.error().message;
    }
}

TEST_F(StickerPackTests, StickersAre512PointWebPsAndAPackHoldsThirty) {
    auto p = pack();
    // Right size but wrong format, then right format but wrong size, then a proper picture with
    // four emojis, which is more than a sticker may have.
    EXPECT_EQ(p.addSticker(picture(512, 512, gfx::ImageFormat::png)).error().code, Code::invalidSticker);
    EXPECT_EQ(p.addSticker(picture(256, 256, gfx::ImageFormat::webp)).error().code, Code::invalidSticker);
    EXPECT_EQ(p.addSticker(picture(512, 512, gfx::ImageFormat::webp), {"a", "b", "c", "d"}).error().code,
              Code::invalidEmojis);
    const auto sticker = picture(512, 512, gfx::ImageFormat::webp);
    // All thirty fit although three were refused above, so a refused sticker takes up no place.
    // The thirty-first is turned away and leaves the count at 30.
    for (int i = 0; i < 30; ++i)
        ASSERT_TRUE(p.addSticker(sticker));
    EXPECT_EQ(p.addSticker(sticker).error().code, Code::tooManyStickers);
    EXPECT_EQ(p.stickers().size(), 30u);
}

TEST_F(StickerPackTests, SendingHandsThePackFileToTheMessagingSchemeOrSaysFalse) {
    std::optional<bool> answer;
    auto p = pack();
    const auto sticker = picture(512, 512, gfx::ImageFormat::webp);
    p.addSticker(sticker);
    p.addSticker(sticker);
    // Too few stickers, then no handler.
    p.sendToMessagingApp([&](bool started) { answer = started; });
    time_.runUntilIdle();
    EXPECT_EQ(answer, false);
    p.addSticker(sticker);
    // Cleared so that the earlier false cannot pass for the new answer. An empty optional would
    // show that the completion never came.
    answer.reset();
    p.sendToMessagingApp([&](bool started) { answer = started; });
    time_.runUntilIdle();
    EXPECT_EQ(answer, false);

    std::vector<core::URL> opened;
    ui::Application::shared().registerScheme("whatsapp", [&](const core::URL& url) {
        opened.push_back(url);
        return true;
    });
    answer.reset();
    p.sendToMessagingApp([&](bool started) { answer = started; });
    time_.runUntilIdle();
    EXPECT_EQ(answer, true);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].host(), "stickerPack");
    auto items = core::URLComponents(opened[0]).queryItems();
    ASSERT_TRUE(items && items->size() == 1 && items->at(0).name == "file");
    // The query item carries a path and not the pack itself, so the file must be fully written by
    // the time the scheme is opened.
    std::ifstream in(*items->at(0).value);
    auto file = core::Json::parse(in);
    EXPECT_EQ(file["identifier"], "stickers_1");
    EXPECT_EQ(file["name"], "Pack");
    EXPECT_EQ(file["publisher"], "Maker");
    // Pictures travel as base64 inside the JSON and must decode to the very bytes that were put
    // in, with no new encoding on the way.
    EXPECT_EQ(core::base64Decoded(file["tray_image"].get<std::string>()), p.trayImage());
    ASSERT_EQ(file["stickers"].size(), 3u);
    EXPECT_EQ(core::base64Decoded(file["stickers"][2]["image_data"].get<std::string>()), sticker);
    // No website was given for this pack, so the key is left out and not written as an empty
    // value.
    EXPECT_FALSE(file.contains("publisher_website"));
}

} // namespace
