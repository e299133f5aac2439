/*
 * Resolves strings, images and named colours from a bundle written to a temporary directory, then
 * checks font-name parsing and the pasteboard, which need no files. A test writes its files,
 * empties the cache or table it is about to fill, and compares what the lookups return with values
 * worked out from those files. The caches, colour table, preferred languages and pasteboard are
 * shared by the whole process, so what one test leaves in them can reach the next.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "core/Locale.hpp"
#include "gfx/Codec.hpp"
#include "ui/Resources.hpp"

using namespace ui;

namespace {

// The directory is named after the process id, so test processes running side by side keep apart.
// Two instances in one process share the path: the second constructor would delete the first one's
// files, so keep one alive at a time.
struct TempBundle {
    std::filesystem::path root;
    TempBundle() {
        root = std::filesystem::temp_directory_path() / ("ui-bundle-" + std::to_string(::getpid()));
        // A run that was killed skips the destructor, and process ids come round again, so old
        // files may be waiting here.
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root / "Resources" / "Images");
    }
    ~TempBundle() { std::filesystem::remove_all(root); }
    // The path is relative to Resources, and folders such as en.lproj are made on the way, since
    // an ofstream does not create them.
    void write(const std::string& relative, const std::string& text) const {
        auto path = root / "Resources" / relative;
        std::filesystem::create_directories(path.parent_path());
        // The temporary stream closes at the end of the statement, so the text is on disk when
        // write returns.
        std::ofstream(path) << text;
    }
    core::Bundle bundle() const { return *core::Bundle::at(root); }
};

}  // namespace

TEST(Resources, LocalizedStringsWithFallbacksAndFormats) {
    TempBundle b;
    b.write("en.lproj/Localizable.strings",
            "/* greeting */\n\"hello\" = \"Hello\";\n\"count\" = \"%d photos of %@\";\n\"quote\" = \"say \\\"hi\\\"\\n\";\n");
    // French has one of the three keys, so the fallback has to work key by key and not table by
    // table.
    b.write("fr.lproj/Localizable.strings", "\"hello\" = \"Bonjour\";\n// only some keys\n");
    // A JSON table is found by its file name, which the "title" lookup below passes as the second
    // argument.
    b.write("en.lproj/Settings.json", R"({"title": "Settings"})");
    clearLocalizationCache();
    // There is no fr-CA folder: "Bonjour" can come back only if the region is dropped and fr.lproj
    // is matched.
    core::Locale::setPreferredLanguages(std::vector<std::string>{"fr-CA"});
    auto bundle = b.bundle();
    EXPECT_EQ(localized("hello", {}, bundle), "Bonjour");
    EXPECT_EQ(localized("count", {}, bundle), "%d photos of %@");   // from English
    EXPECT_EQ(localized("quote", {}, bundle), "say \"hi\"\n");
    EXPECT_EQ(localized("missing.key", {}, bundle), "missing.key");
    EXPECT_EQ(localized("title", "Settings", bundle), "Settings");
    // Both the language override and the strings resolved under it outlive this test unless they
    // are undone.
    core::Locale::setPreferredLanguages(std::nullopt);
    clearLocalizationCache();

    struct Case {
        const char* format;
        std::vector<std::string> args;
        const char* expected;
    };
    // Positions count from 1, so %2$@ takes "Bo" and %1$ld takes "7". The text 12.345 is cut to
    // one decimal and %% gives a single percent sign. A placeholder without an argument becomes
    // empty text.
    for (const auto& c : std::vector<Case>{
             {"%d photos of %@", {"3", "Ann"}, "3 photos of Ann"},
             {"%2$@ has %1$ld", {"7", "Bo"}, "Bo has 7"},
             {"%.1f%%", {"12.345"}, "12.3%"},
             {"%@ and %@", {"one"}, "one and "},
             {"plain", {}, "plain"},
         }) {
        EXPECT_EQ(formatLocalized(c.format, c.args), c.expected) << c.format;
    }
}

TEST(Resources, ImagesByNameTemplateAndRightToLeft) {
    TempBundle b;
    // Just the left half is painted, so pixels at x = 5 and x = 15 tell a mirrored drawing from a
    // plain one.
    b.write("Images/star.svg",
            R"(<svg xmlns="http://www.w3.org/2000/svg" width="20" height="10"><rect x="0" y="0" width="10" height="10" fill="#ff0000"/></svg>)");
    b.write("Images/star.json", R"({"template-rendering-intent": "template", "language-direction": "left-to-right"})");
    gfx::Bitmap pixels(4, 2, gfx::PixelLayout::bgra8Premultiplied);
    for (int x = 0; x < 4; ++x)
        for (int y = 0; y < 2; ++y) pixels.setColor(x, y, gfx::Color::rgba(0, 1, 0));
    auto png = gfx::encodePNG(gfx::Image(pixels));
    ASSERT_TRUE(png);
    // This file lies directly in Resources while the star lies in Images, so both places are
    // searched. Binary mode keeps the PNG bytes as they are.
    std::ofstream(b.root / "Resources" / "dot@2x.png", std::ios::binary)
        .write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));

    Image::clearCache();
    auto dot = Image::named("dot", b.bundle());
    ASSERT_TRUE(dot);
    // The @2x suffix divides 4 by 2 pixels into 2 by 1 points.
    EXPECT_EQ(dot->size(), (gfx::Size{2, 1}));
    EXPECT_FALSE(dot->isTemplate());
    EXPECT_FALSE(Image::named("nothing", b.bundle()));
    EXPECT_FALSE(Image::named("../escape", b.bundle()));

    auto star = Image::named("star", b.bundle());
    ASSERT_TRUE(star);
    EXPECT_TRUE(star->isVector());
    EXPECT_TRUE(star->isTemplate());
    EXPECT_TRUE(star->flipsForRightToLeftLayoutDirection());
    // As a template the star lends only its shape: the red half turns blue and the empty half
    // stays clear.
    auto tinted = star->rendered(1, gfx::Color::rgba(0, 0, 1));
    ASSERT_EQ(tinted.pixelWidth(), 20);
    EXPECT_GT(tinted.bitmap().colorAt(5, 5)->blue, 0.95);
    EXPECT_LT(tinted.bitmap().colorAt(15, 5)->alpha, 0.05);
    auto mirrored = star->rendered(1, gfx::Color::rgba(0, 0, 1), true);
    EXPECT_LT(mirrored.bitmap().colorAt(5, 5)->alpha, 0.05);
    EXPECT_GT(mirrored.bitmap().colorAt(15, 5)->blue, 0.95);
    // An explicit rendering mode overrides the template setting from star.json, so the tint is
    // ignored and red remains.
    auto original = star->withRenderingMode(ImageRenderingMode::alwaysOriginal).rendered(1, gfx::Color::rgba(0, 0, 1));
    EXPECT_GT(original.bitmap().colorAt(5, 5)->red, 0.95);
}

// Vector art is drawn to pixels once per scale: art drawn ahead on another thread is
// only looked up where it is shown.
TEST(Resources, VectorArtDrawnOnceAcrossThreads) {
    TempBundle b;
    b.write("Images/ring.svg",
            R"(<svg xmlns="http://www.w3.org/2000/svg" width="8" height="8"><circle cx="4" cy="4" r="3" fill="#00ff00"/></svg>)");
    Image::clearCache();
    gfx::Image ahead;
    // Joining at once makes the write to ahead visible here before it is read.
    std::thread([&] { ahead = Image::named("ring", b.bundle())->bitmap(2); }).join();
    ASSERT_EQ(ahead.pixelWidth(), 16);
    auto ring = Image::named("ring", b.bundle());
    ASSERT_TRUE(ring);
    // Equal pixels could come from drawing twice; shared storage shows that the other thread's
    // bitmap was reused.
    EXPECT_TRUE(ring->bitmap(2).sharesPixelsWith(ahead));
    // Another scale is drawn on its own, once.
    const gfx::Image larger = ring->bitmap(3);
    EXPECT_EQ(larger.pixelWidth(), 24);
    EXPECT_FALSE(larger.sharesPixelsWith(ahead));
    EXPECT_TRUE(ring->bitmap(3).sharesPixelsWith(larger));
}

TEST(Resources, NamedColourTablesFontsAndPasteboard) {
    TempBundle b;
    b.write("Palette.colors.json",
            R"({"accent": {"light": "#785CE6", "dark": "#5CBDE6"}, "ink": "#101010", "broken": 12})");
    b.write("Other.json", R"({"ignored": "#FFFFFF"})");
    gfx::NamedColors::shared().removeAll();
    // "accent" and "ink" count; "broken" holds a number, not a colour, and is skipped without
    // failing the rest. Other.json lacks the .colors.json ending and is not read.
    EXPECT_EQ(loadNamedColors(b.bundle()), 2u);
    auto accent = namedColor("accent");
    ASSERT_TRUE(accent);
    EXPECT_EQ(accent->light.rgbValue(), 0x785CE6u);
    EXPECT_EQ(accent->dark.rgbValue(), 0x5CBDE6u);
    // A single string serves both appearances, so the dark value equals the light one.
    EXPECT_EQ(namedColor("ink")->dark.rgbValue(), 0x101010u);
    EXPECT_FALSE(namedColor("ignored"));
    EXPECT_FALSE(loadNamedColors(b.root / "missing.json"));
    gfx::NamedColors::shared().removeAll();

    auto semibold = fontNamed("Inter-SemiBold", 15);
    EXPECT_EQ(semibold.family, "Inter");
    EXPECT_EQ(semibold.weight, gfx::FontWeight::semibold);
    // An unknown family falls back to Inter, but the weight and slant after the hyphen are kept.
    auto missing = fontNamed("NoSuchFamily-BoldItalic", 12);
    EXPECT_EQ(missing.family, "Inter");
    EXPECT_EQ(missing.weight, gfx::FontWeight::bold);
    EXPECT_TRUE(missing.italic);
    EXPECT_EQ(fontNamed("DejaVu Sans-Bold", 10).family, "DejaVu Sans");
    setFontFallback("Brand", "DejaVu Sans");
    EXPECT_EQ(fontNamed("Brand-Medium", 10).family, "DejaVu Sans");

    auto& board = Pasteboard::general();
    // The board is shared, so the count is compared with its starting value: one step for the
    // string, one for the image that replaces it.
    auto before = board.changeCount();
    board.setString("copied");
    EXPECT_EQ(board.string(), "copied");
    EXPECT_TRUE(board.hasStrings());
    EXPECT_FALSE(board.hasImages());
    board.setImage(gfx::Image(gfx::Bitmap(2, 2, gfx::PixelLayout::bgra8Premultiplied)));
    EXPECT_FALSE(board.string());
    EXPECT_TRUE(board.hasImages());
    EXPECT_EQ(board.changeCount(), before + 2);
    board.clear();
}
