/*
 * Tests for the photo gallery helper and for the exporter of wipe videos. The gallery tests point
 * the shared photo library at a scratch folder, put real pictures and clips there, set the access
 * status through the user defaults or a fake prompt, and wait for the callbacks with `await`. The
 * exporter tests write short videos, wait on an ExportResult and decode the file again to look at
 * colours. Both kinds depend on ManualTime to drive the pending work, so a callback must be waited
 * for through those helpers.
 */
#include "QuorUtils/Media/DiffVideoExporter.hpp"
#include "QuorUtils/Media/PhotoGalleryHelper.hpp"
#include "Support.hpp"
#include "dispatch/Testing.hpp"
#include "gfx/Codec.hpp"
#include "media/VideoAsset.hpp"

#include <gtest/gtest.h>

#include "gfx/testing/Bitmaps.hpp"

#include <atomic>
#include <fstream>

using namespace QuorUtils;
using photos::AccessLevel;
using photos::AuthorizationStatus;

namespace {

// The opaque mark is set apart from the colour, since the fill alone need not decide it.
gfx::Image solid(int w, int h, gfx::Color c, bool opaque = true) {
    gfx::Bitmap b = gfx::testing::solid(w, h, c);
    b.setOpaque(opaque);
    return gfx::Image(std::move(b));
}

void writeFile(const std::filesystem::path& p, const std::vector<std::uint8_t>& bytes) {
    std::filesystem::create_directories(p.parent_path());
    // The stream is a temporary and closes at the end of the statement, so the file is complete
    // when the function returns.
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Writes three grey frames a tenth of a second apart. The frames have w × h stored pixels whatever
// the rotation, which goes into the settings alone. A step that fails ends the function with
// false, so callers assert on the result.
bool writeClip(const std::filesystem::path& p, int w, int h, int rotation = 0) {
    media::VideoWriterSettings settings{w, h, 10};
    settings.rotation = rotation;
    auto writer = media::VideoWriter::create(p, settings);
    if (!writer || !(*writer)->startWriting())
        return false;
    for (int i = 0; i < 3; ++i)
        if (!(*writer)->waitUntilReadyForMoreMediaData() ||
            !(*writer)->append(solid(w, h, gfx::Color::white(0.5)).bitmap(), {i, 10}))
            return false;
    return (*writer)->finishWritingAndWait();
}

class GalleryTest : public ::testing::Test {
protected:
    // The library is reset before the folder is set, so that nothing a former test left in the
    // shared object survives. The scratch defaults and the temporary folder are members and
    // therefore exist before this body runs.
    GalleryTest() {
        photos::PhotoLibrary::resetShared();
        folder = dir.path() / "Pictures";
        std::filesystem::create_directories(folder);
        photos::PhotoLibrary::shared().setFolder(folder);
    }
    // Runs before the members are destroyed, so the shared library lets go of the folder while it
    // still exists.
    ~GalleryTest() override { photos::PhotoLibrary::resetShared(); }
    // Stores the answer as if the user had given it earlier, so no prompt is needed. Read-write
    // and add-only access have separate keys, and granting one does not set the other.
    void authorize(AuthorizationStatus s, const char* key = "photos.authorization.readWrite") {
        core::UserDefaults::standard().set(key, core::PlistValue(static_cast<std::int64_t>(s)));
    }
    // Turns a callback into a return value: starts the call, then runs the time until the value
    // has arrived. If it does not arrive, the test is marked failed and T{} is returned. For an
    // optional that looks like an answer of nothing, so only the recorded failure tells the two
    // apart.
    template <class T> T await(std::function<void(std::function<void(T)>)> start) {
        std::optional<T> result;
        start([&](T value) { result = std::move(value); });
        EXPECT_TRUE(time.runUntil([&] { return result.has_value(); }));
        return result.value_or(T{});
    }

    dispatch::testing::ManualTime time;
    ScratchDefaults defaults;
    TempDir dir;
    std::filesystem::path folder;
};

} // namespace

TEST(PhotoAuthStatusTests, RawValuesAndTheMappingOfThePlatformsStatus) {
    EXPECT_EQ(photoAuthStatusFromString("limitedAuthorized"), PhotoAuthStatus::limitedAuthorized);
    // The platform's own word for full access is no raw value of this enum and must not parse.
    EXPECT_EQ(photoAuthStatusFromString("authorized"), std::nullopt);
    EXPECT_EQ(toString(PhotoAuthStatus::notDetermined), "notDetermined");
    EXPECT_EQ(photoAuthStatus(AuthorizationStatus::restricted), PhotoAuthStatus::notAuthorized);
    EXPECT_EQ(photoAuthStatus(AuthorizationStatus::denied), PhotoAuthStatus::notAuthorized);
    EXPECT_EQ(photoAuthStatus(AuthorizationStatus::authorized), PhotoAuthStatus::fullyAuthorized);
    EXPECT_EQ(photoAuthStatus(AuthorizationStatus::limited), PhotoAuthStatus::limitedAuthorized);
    EXPECT_EQ(photoAuthStatus(AuthorizationStatus::notDetermined), PhotoAuthStatus::notDetermined);
}

TEST_F(GalleryTest, AnUndecidedAnswerIsAskedAgainOnce) {
    // The first request uses up two answers, as the undecided one is asked again, and still ends
    // undecided. The second request meets the denial at once, which makes three questions in
    // total.
    std::vector<AuthorizationStatus> answers = {
        AuthorizationStatus::notDetermined, AuthorizationStatus::notDetermined, AuthorizationStatus::denied};
    std::size_t asked = 0;
    photos::PhotoLibrary::setAuthorizationPrompt(
        [&](AccessLevel, std::function<void(AuthorizationStatus)> reply) { reply(answers.at(asked++)); });
    auto ask = [&] {
        return await<PhotoAuthStatus>(
            [](auto done) { PhotoGalleryHelper::requestAuthorization(AccessLevel::readWrite, done); });
    };
    EXPECT_EQ(ask(), PhotoAuthStatus::notDetermined);
    EXPECT_EQ(asked, 2u);
    EXPECT_EQ(ask(), PhotoAuthStatus::notAuthorized);
    EXPECT_EQ(asked, 3u);
    // The denial must also be found afterwards without a new question.
    EXPECT_EQ(PhotoGalleryHelper::authorizationStatus(AccessLevel::readWrite),
              PhotoAuthStatus::notAuthorized);
}

TEST_F(GalleryTest, AlbumsAndImagesNewestFirst) {
    authorize(AuthorizationStatus::authorized);
    // File i is dated 100 - i hours back, so img21 is the newest and img10 the oldest. The dates
    // are set by hand because files written in a row could be too close together to sort.
    for (int i = 0; i < 12; ++i) {
        auto p = folder / ("img" + std::to_string(10 + i) + ".jpg");
        writeFile(p, *gfx::encodeJPEG(solid(16, 12, gfx::Color::white(i / 12.0)), 0.9));
        std::filesystem::last_write_time(p, std::filesystem::file_time_type::clock::now() -
                                                std::chrono::hours(100 - i));
    }
    // The clip shares the folder with the pictures, so the count of 12 below also proves that
    // fetchImages leaves videos out.
    ASSERT_TRUE(writeClip(folder / "clip.mp4", 16, 16));
    using S = photos::AssetCollectionSubtype;
    auto albums = PhotoGalleryHelper::fetchNonEmptyAlbums(
        photos::AssetCollectionType::smartAlbum,
        {S::smartAlbumFavorites, S::smartAlbumUserLibrary, S::smartAlbumSelfPortraits});
    ASSERT_EQ(albums.size(), 1u); // no favourites, no selfies
    EXPECT_EQ(albums[0].assetCollectionSubtype, S::smartAlbumUserLibrary);
    // An empty list of subtypes means no albums, not all of them.
    EXPECT_TRUE(PhotoGalleryHelper::fetchNonEmptyAlbums(photos::AssetCollectionType::smartAlbum, {}).empty());

    // A limit of 0 stands for no limit: all 12 pictures come back, while the limit of 10 further
    // down cuts the list.
    auto all = PhotoGalleryHelper::fetchImages(std::nullopt, 0);
    ASSERT_EQ(all.count(), 12u);
    EXPECT_EQ(all[0].originalFilename, "img21.jpg");
    EXPECT_EQ(all[11].originalFilename, "img10.jpg");
    EXPECT_EQ(PhotoGalleryHelper::fetchImages(albums[0], 10).count(), 10u);

    // Identifiers find videos too; unknown ones find nothing.
    auto videos = photos::PhotoLibrary::shared().fetchAssets(photos::MediaType::video);
    auto found = await<std::optional<photos::Asset>>(
        [&](auto done) { PhotoGalleryHelper::asset(videos[0].localIdentifier, done); });
    ASSERT_TRUE(found);
    EXPECT_EQ(found->mediaType, photos::MediaType::video);
    EXPECT_FALSE(await<std::optional<photos::Asset>>(
        [](auto done) { PhotoGalleryHelper::asset("missing/L0/001", done); }));

    auto latest = await<std::optional<gfx::Image>>(
        [](auto done) { PhotoGalleryHelper::latestImage({S::smartAlbumUserLibrary}, done); });
    ASSERT_TRUE(latest);
    // No size is passed to latestImage, so the test sets only an upper bound; the source is 16
    // pixels wide.
    EXPECT_LE(latest->pixelWidth(), 32);
    auto cover = await<std::optional<gfx::Image>>([&](auto done) {
        PhotoGalleryHelper::coverImage(albums[0], {8, 8}, photos::ContentMode::aspectFill, done);
    });
    ASSERT_TRUE(cover);
    auto thumb = await<std::optional<AssetWithThumbnail>>([&](auto done) {
        PhotoGalleryHelper::assetWithThumbnail(all[0].localIdentifier, {8, 8}, photos::ContentMode::aspectFit,
                                               true, done);
    });
    ASSERT_TRUE(thumb && thumb->thumbnailImage);
    EXPECT_EQ(thumb->localIdentifier(), all[0].localIdentifier);
    // 16 × 12 fitted into 8 × 8 is halved to 8 × 6. A filled or stretched thumbnail would have
    // another height.
    EXPECT_EQ(thumb->thumbnailImage->pixelWidth(), 8);
    EXPECT_EQ(thumb->thumbnailImage->pixelHeight(), 6);
    auto full = await<std::optional<gfx::Image>>([&](auto done) {
        PhotoGalleryHelper::image(all[0].localIdentifier, {16, 16}, done);
    });
    ASSERT_TRUE(full);
    EXPECT_EQ(full->pixelWidth(), 16);
}

TEST_F(GalleryTest, AnImageThatNeverComesGivesNothingAfterItsRetries) {
    authorize(AuthorizationStatus::authorized);
    auto bytes = *gfx::encodeJPEG(solid(64, 64, gfx::Color::white(0.3)), 0.9);
    // Cut just after the start of the scan: the header reads, the picture does not.
    for (std::size_t i = 0; i + 1 < bytes.size(); ++i)
        if (bytes[i] == 0xFF && bytes[i + 1] == 0xDA) {
            // Keeps the two marker bytes and the 14 after them, and drops the rest of the data.
            bytes.resize(i + 16);
            break;
        }
    writeFile(folder / "broken.jpg", bytes);
    auto assets = photos::PhotoLibrary::shared().fetchAssets();
    // The damaged file must still be listed as an asset; otherwise the request below would end as
    // an unknown identifier and never reach the decoding.
    ASSERT_EQ(assets.count(), 1u);
    auto image = await<std::optional<gfx::Image>>([&](auto done) {
        PhotoGalleryHelper::image(assets[0].localIdentifier, {32, 32}, done);
    });
    EXPECT_FALSE(image);
    // An unknown identifier ends in the same empty answer, so a caller cannot tell the two cases
    // apart.
    EXPECT_FALSE(await<std::optional<gfx::Image>>([](auto done) {
        PhotoGalleryHelper::image("missing/L0/001", {8, 8}, done);
    }));
}

TEST_F(GalleryTest, SavesNeedAddAccessAndReportFailures) {
    photos::PhotoLibrary::setAuthorizationPrompt(
        [](AccessLevel level, std::function<void(AuthorizationStatus)> reply) {
            // Saving must ask for add-only access, not for the wider right to read the library.
            EXPECT_EQ(level, AccessLevel::addOnly);
            reply(AuthorizationStatus::denied);
        });
    EXPECT_FALSE(await<std::optional<std::string>>(
        [](auto done) { PhotoGalleryHelper::saveImage(solid(4, 4, gfx::Color::black()), done); }));
    // After a refusal the folder has to be untouched: the access check comes before the file is
    // written.
    EXPECT_TRUE(std::filesystem::is_empty(folder));

    authorize(AuthorizationStatus::authorized, "photos.authorization.addOnly");
    auto id = await<std::optional<std::string>>(
        [](auto done) { PhotoGalleryHelper::saveImage(solid(4, 4, gfx::Color::black()), done); });
    ASSERT_TRUE(id);
    // The save ran with add-only access. Read-write access is granted now, for the fetch that
    // looks the new asset up.
    authorize(AuthorizationStatus::authorized);
    EXPECT_EQ(photos::PhotoLibrary::shared().fetchAssets(std::vector<std::string>{*id}).count(), 1u);

    // A file that is no video: the save fails and says so.
    std::ofstream(dir.path() / "fake.mp4") << "not a movie";
    EXPECT_FALSE(await<std::optional<std::string>>(
        [&](auto done) { PhotoGalleryHelper::saveVideo(dir.path() / "fake.mp4", done); }));
    // A real clip passes through the same call, which shows that the failure above came from the
    // contents of the file and not from the access.
    ASSERT_TRUE(writeClip(dir.path() / "real.mp4", 8, 8));
    EXPECT_TRUE(await<std::optional<std::string>>(
        [&](auto done) { PhotoGalleryHelper::saveVideo(dir.path() / "real.mp4", done); }));
}

TEST_F(GalleryTest, VideoSizesKeepTheSignOfTheirTurn) {
    ASSERT_TRUE(writeClip(dir.path() / "portrait.mp4", 32, 16, 90));
    ASSERT_TRUE(writeClip(dir.path() / "plain.mp4", 32, 16));
    auto portrait = PhotoGalleryHelper::videoSize(dir.path() / "portrait.mp4");
    ASSERT_TRUE(portrait);
    // A turn by 90 degrees takes the vector (32, 16) to (-16, 32), and the sign is kept. Code that
    // needs a plain width has to take the absolute value.
    EXPECT_EQ(portrait->width, -16);
    EXPECT_EQ(portrait->height, 32);
    EXPECT_EQ(PhotoGalleryHelper::videoSize(dir.path() / "plain.mp4")->width, 32);
    writeFile(dir.path() / "still.png", *gfx::encodePNG(solid(4, 4, gfx::Color::black())));
    EXPECT_FALSE(PhotoGalleryHelper::videoSize(dir.path() / "still.png"));
}

namespace {

// Counts the calls as well as keeping the value, so a test can demand exactly one. The handler
// holds a pointer to this object, which must therefore outlive the export. The fields are atomic
// because the handler may run on another thread.
struct ExportResult {
    std::atomic<int> calls{0};
    std::atomic<bool> ok{false};
    std::function<void(bool)> handler() {
        return [this](bool value) {
            // The value is stored before the count goes up: whoever sees a count above zero also
            // sees the value that belongs to it.
            ok = value;
            ++calls;
        };
    }
};

// Ends at the first call of the handler, and returns false if none came.
bool waitFor(ExportResult& r) {
    dispatch::testing::ManualTime time;
    return time.runUntil([&] { return r.calls > 0; });
}

// Colour of the decoded frame at a point: 'r' red, 'b' blue, '?' otherwise.
char colourAt(const media::VideoFrame& frame, int x, int y) {
    // The thresholds are wide because video coding shifts colours. A blend near the edge of the
    // wipe comes out as '?' and fails the comparison with the expected letters.
    auto c = frame.image.bitmap().colorAt(x, y);
    if (c->red > 0.7 && c->blue < 0.3)
        return 'r';
    if (c->blue > 0.7 && c->red < 0.3)
        return 'b';
    return '?';
}

} // namespace

TEST(DiffVideoExporterTests, TheWipeGoesAcrossAndBackFrameByFrame) {
    TempDir dir;
    auto provider = std::make_shared<LineDiffVideoFrameProvider>(solid(96, 64, gfx::Color::rgba(1, 0, 0)),
                                                                 solid(96, 64, gfx::Color::rgba(0, 0, 1)),
                                                                 gfx::Image(), gfx::Image());
    DiffVideoExporter exporter(provider);
    auto url = dir.path() / "diff.mp4";
    // The target already exists, and the export has to replace it instead of failing.
    std::ofstream(url) << "an older file";
    ExportResult result;
    exporter.exportVideo(url, 30, 3, result.handler());
    ASSERT_TRUE(waitFor(result));
    EXPECT_EQ(result.calls, 1);
    EXPECT_TRUE(result.ok);

    auto frames = media::readAllFrames(url);
    ASSERT_TRUE(frames) << frames.error().message;
    // 3 seconds at 30 frames a second make 90 frames. The wipe reaches the full width at frame 45,
    // so on the way out frame n shows n / 45 of the before picture, and on the way back (90 - n) /
    // 45.
    ASSERT_EQ(frames->size(), 90u);
    auto& f = *frames;
    EXPECT_EQ(std::string({colourAt(f[0], 2, 32), colourAt(f[0], 93, 32)}), "bb");
    // Frame 15: a third of the width (32 px) shows the before picture.
    EXPECT_EQ(std::string({colourAt(f[15], 24, 32), colourAt(f[15], 40, 32)}), "rb");
    EXPECT_EQ(std::string({colourAt(f[45], 2, 32), colourAt(f[45], 93, 32)}), "rr");
    // On the way back: two thirds at frame 60, a third at frame 75.
    EXPECT_EQ(std::string({colourAt(f[60], 56, 32), colourAt(f[60], 72, 32)}), "rb");
    EXPECT_EQ(std::string({colourAt(f[75], 24, 32), colourAt(f[75], 40, 32)}), "rb");
    // At frame 89 a strip of about 2 pixels is left, 96 / 45, so the left sample is taken at 8 and
    // not at 2 as in the first frame.
    EXPECT_EQ(std::string({colourAt(f[89], 8, 32), colourAt(f[89], 93, 32)}), "bb");
}

TEST(DiffVideoExporterTests, FailuresAreReportedOnceAndShortVideosStillFinish) {
    TempDir dir;
    auto wipe = std::make_shared<LineDiffVideoFrameProvider>(solid(16, 16, gfx::Color::rgba(1, 0, 0)),
                                                             solid(16, 16, gfx::Color::rgba(0, 0, 1)),
                                                             gfx::Image(), gfx::Image());
    struct Case {
        std::shared_ptr<DiffVideoFrameProvider> provider;
        std::filesystem::path url;
        int fps;
        double duration;
        bool ok;
    };
    // The last row asks for 0.02 seconds at 30 frames a second. That is 0.6 of a frame, so none is
    // written, and the export still counts as a success. A rate of 0 or a negative duration is a
    // failure, reported through the handler like the others.
    const Case cases[] = {
        {wipe, dir.path() / "missing" / "out.mp4", 30, 1, false}, // no writer can be made
        {wipe, dir.path() / "a.mp4", 0, 1, false},
        {wipe, dir.path() / "b.mp4", 30, -1, false},
        {std::make_shared<DiffVideoFrameProvider>(solid(16, 16, gfx::Color::black()),
                                                  solid(16, 16, gfx::Color::black())),
         dir.path() / "c.mp4", 10, 1, false},         // the base gives no picture
        {wipe, dir.path() / "d.mp4", 30, 0.02, true}, // no frame, the file still finishes
    };
    for (const auto& c : cases) {
        DiffVideoExporter exporter(c.provider);
        ExportResult result;
        exporter.exportVideo(c.url, c.fps, c.duration, result.handler());
        ASSERT_TRUE(waitFor(result)) << c.url;
        // A failure must not be reported twice, for instance once by the failing step and again at
        // the end.
        EXPECT_EQ(result.calls, 1) << c.url;
        EXPECT_EQ(result.ok, c.ok) << c.url;
    }
}

TEST(DiffVideoExporterTests, APictureLargerThanTheVideoIsScaledToFit) {
    // Left half red, right half blue, twice the video's size.
    struct Large : DiffVideoFrameProvider {
        using DiffVideoFrameProvider::DiffVideoFrameProvider;
        // Ignores the time and returns 64 × 64, while the two pictures given to the constructor
        // are 32 × 32 and set the size of the video.
        std::optional<gfx::Image> frame(double) const override {
            gfx::Bitmap b(64, 64, gfx::PixelLayout::bgra8Premultiplied);
            for (int y = 0; y < 64; ++y)
                for (int x = 0; x < 64; ++x)
                    b.setColor(x, y, x < 32 ? gfx::Color::rgba(1, 0, 0) : gfx::Color::rgba(0, 0, 1));
            return gfx::Image(std::move(b));
        }
    };
    TempDir dir;
    DiffVideoExporter exporter(
        std::make_shared<Large>(solid(32, 32, gfx::Color::black()), solid(32, 32, gfx::Color::black())));
    ExportResult result;
    exporter.exportVideo(dir.path() / "large.mp4", 10, 0.3, result.handler());
    ASSERT_TRUE(waitFor(result));
    EXPECT_TRUE(result.ok);
    auto frames = media::readAllFrames(dir.path() / "large.mp4");
    ASSERT_TRUE(frames);
    ASSERT_EQ(frames->size(), 3u);
    // Scaled to half, the seam lies at column 16, and 8 and 24 are the middles of the two halves.
    // A picture drawn unscaled from its top left corner would be red at both points and give "rr".
    EXPECT_EQ(std::string({colourAt((*frames)[1], 8, 16), colourAt((*frames)[1], 24, 16)}), "rb");
}
