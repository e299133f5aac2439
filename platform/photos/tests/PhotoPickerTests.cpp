#include "photos/ImagePickerController.hpp"
#include "photos/tests/PhotosTestSupport.hpp"

#include <gtest/gtest.h>

namespace {

using namespace photos;

class PhotoPickerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Newest first: c, b, a.
        const char* names[] = {"a.jpg", "b.jpg", "c.jpg"};
        for (int i = 0; i < 3; ++i) {
            photostest::writeJpeg(fx.folder / names[i], 40 + 10 * i, 30, gfx::Color::white(0.2 * i));
            photostest::setMtime(fx.folder / names[i], 100 - 10 * i);
        }
        photostest::writeBytes(fx.folder / "broken.jpg", {0xFF, 0xD8, 'x'});
    }
    std::string id(const std::string& name) {
        for (const auto& a : fx.library().pickerImageAssets())
            if (a.originalFilename == name)
                return a.localIdentifier;
        return {};
    }
    photostest::LibraryFixture fx;
};

TEST_F(PhotoPickerTest, PicksInOrderUpToTheLimitWhateverTheApplicationMayRead) {
    fx.authorize(AuthorizationStatus::denied);
    PhotoPickerController picker({2, {id("b.jpg"), "unknown"}});
    ASSERT_EQ(picker.listedAssets().size(), 3u);
    EXPECT_EQ(picker.listedAssets().front().originalFilename, "c.jpg");
    EXPECT_EQ(picker.selection(), std::vector<std::string>{id("b.jpg")});
    picker.toggle(0); // c
    picker.toggle(2); // a: over the limit
    EXPECT_EQ(picker.selection(), (std::vector<std::string>{id("b.jpg"), id("c.jpg")}));
    picker.deselectAssets({id("b.jpg")});
    picker.toggle(2);
    EXPECT_EQ(picker.selection(), (std::vector<std::string>{id("c.jpg"), id("a.jpg")}));

    std::vector<PhotoPickerResult> results;
    int answers = 0;
    picker.didFinishPicking = [&](PhotoPickerController&, std::vector<PhotoPickerResult> r) {
        ++answers;
        results = std::move(r);
    };
    picker.done();
    picker.cancel();
    EXPECT_EQ(answers, 1);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[1].assetIdentifier, id("a.jpg"));
    ASSERT_TRUE(results[1].itemProvider->canLoadImage());
    std::optional<std::optional<gfx::Image>> loaded;
    results[1].itemProvider->loadImage([&](std::optional<gfx::Image> image) { loaded = image; });
    EXPECT_FALSE(loaded) << "loaded off the main queue";
    ASSERT_TRUE(fx.time.runUntil([&] { return loaded.has_value(); }));
    ASSERT_TRUE(*loaded);
    EXPECT_EQ((*loaded)->bitmap().width(), 40);
}

TEST_F(PhotoPickerTest, ALimitOfOneAnswersAtTheFirstPickAndCancelAnswersNothing) {
    PhotoPickerController single;
    std::vector<PhotoPickerResult> picked;
    single.didFinishPicking = [&](PhotoPickerController&, std::vector<PhotoPickerResult> r) { picked = r; };
    single.toggle(1);
    ASSERT_EQ(picked.size(), 1u);
    EXPECT_EQ(picked[0].assetIdentifier, id("b.jpg"));

    PhotoPickerController cancelled({0, {}});
    std::optional<std::size_t> count;
    cancelled.didFinishPicking = [&](PhotoPickerController&, std::vector<PhotoPickerResult> r) { count = r.size(); };
    cancelled.toggle(0);
    cancelled.toggle(1);
    cancelled.toggle(2);
    EXPECT_EQ(cancelled.selection().size(), 3u) << "no limit";
    cancelled.cancel();
    EXPECT_EQ(count, std::optional<std::size_t>(0));
}

} // namespace
