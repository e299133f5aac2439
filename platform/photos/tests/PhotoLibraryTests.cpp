/*
 * Builds a real folder of pictures and clips on disk, points a photo library at it and checks what
 * comes back through fetches, changes, image requests and observers. The usual path is fixture,
 * then authorize, then a fetch whose file names are compared in order. Access must be granted
 * before a fetch, because an undecided or denied library answers with empty results instead of an
 * error. Asynchronous answers arrive only when the fixture's time object runs the queues, so those
 * tests call runUntil or runUntilIdle before they check. The authorization prompt, the
 * limited-library picker and the default image manager are reached through static functions, not
 * through the fixture.
 */
#include "PhotosTestSupport.hpp"
#include "photos/ImageManager.hpp"
#include "photos/detail/Exif.hpp"

#include <gtest/gtest.h>

using namespace photos;
using namespace photostest;

namespace {

// Keeps the order of the result, so one vector comparison checks membership, count and sorting
// together.
std::vector<std::string> names(const FetchResult<Asset>& result) {
    std::vector<std::string> out;
    for (const auto& a : result)
        out.push_back(a.originalFilename);
    return out;
}

// Newest first and images only, from each of the three source types. A limit of 0 means no limit:
// on the sample library newestImages() yields five assets and newestImages(2) the first two of
// them.
FetchOptions newestImages(std::size_t limit = 0) {
    FetchOptions o;
    o.sortDescriptors = {{"creationDate", false}};
    o.predicate = Predicate::fromFormat("mediaType == 1");
    o.includeAssetSourceTypes =
        assetSourceTypeUserLibrary | assetSourceTypeCloudShared | assetSourceTypeiTunesSynced;
    o.fetchLimit = limit;
    return o;
}

// The library the tests share: dates from EXIF and from file times, an album,
// a selfie, a video and a corrupt file.
struct SampleLibrary : LibraryFixture {
    // By creation date, newest first, the visible files come out as fresh.png, clip.mp4,
    // selfie.jpg, beach.jpg, zoned.jpg, old.jpg. Tests index into this order, so a new file or a
    // changed date here shifts their expected positions and counts.
    SampleLibrary() {
        writeJpeg(folder / "old.jpg", 40, 30, gfx::Color::rgba(1, 0, 0), exifSegment("2019:05:01 10:00:00"));
        // The time is written with its own offset, so it names 10:00 UTC and not noon.
        writeJpeg(folder / "zoned.jpg", 40, 30, gfx::Color::rgba(0, 1, 0),
                  exifSegment("2021:01:01 12:00:00", "+02:00"));
        // The subfolder becomes the user album "Trips", while its files still count in the library
        // as a whole.
        writeJpeg(folder / "Trips" / "beach.jpg", 64, 48, gfx::Color::rgba(0, 0, 1),
                  exifSegment("2022:07:15 08:30:00"));
        // The lens model is what sets this picture apart for the self-portraits album; no other
        // sample file carries one.
        writeJpeg(folder / "selfie.jpg", 30, 40, gfx::Color::white(0.8),
                  exifSegment("2023:03:03 03:03:03", {}, "Phone front camera 2.87mm f/2.2"));
        writeBytes(folder / "fresh.png", *gfx::encodePNG(solidImage(20, 20, gfx::Color::black())));
        setMtime(folder / "fresh.png", 60); // newest of all: a minute ago, no EXIF
        // Five bytes that match no picture format. The file must be reported as skipped, not
        // listed as an asset.
        writeBytes(folder / "corrupt.jpg", {0x12, 0x34, 0x56, 0x78, 0x9a});
        // Holds a valid picture, so it is the leading dot in the name that keeps it out. It
        // appears neither among the assets nor among the skipped files.
        writeBytes(folder / ".hidden.jpg", *gfx::encodePNG(solidImage(4, 4, gfx::Color::black())));
        // EXPECT is used because gtest's ASSERT macros return from the function, which a
        // constructor does not allow.
        EXPECT_TRUE(writeClip(folder / "Trips" / "clip.mp4", 32, 24, 5));
        setMtime(folder / "Trips" / "clip.mp4", 3600);
    }
};

} // namespace

// Checks one library from several sides: sorted and limited fetches, EXIF dates, pixel sizes, the
// skipped list and lookup by identifier. The expected values all follow from the files
// SampleLibrary writes.
TEST(PhotoLibraryTests, FetchesOrderFilterAndLimitTheLibrary) {
    SampleLibrary lib;
    lib.authorize(AuthorizationStatus::authorized);
    auto& library = lib.library();

    auto images = library.fetchAssets(MediaType::image, newestImages());
    EXPECT_EQ(names(images),
              (std::vector<std::string>{"fresh.png", "selfie.jpg", "beach.jpg", "zoned.jpg", "old.jpg"}));
    // The limit applies after sorting: the two newest come back, not two arbitrary files that are
    // then sorted.
    EXPECT_EQ(names(library.fetchAssets(MediaType::image, newestImages(2))),
              (std::vector<std::string>{"fresh.png", "selfie.jpg"}));
    // The zone offset moves the EXIF time to UTC.
    EXPECT_EQ(images[3].creationDate->iso8601String(), "2021-01-01T10:00:00Z");
    EXPECT_EQ(images[1].pixelWidth, 30);
    EXPECT_EQ(images[1].pixelHeight, 40);

    // Five images and one clip make six. The corrupt and the hidden file are not in the count.
    auto all = library.fetchAssets(); // oldest first by default, the video too
    ASSERT_EQ(all.count(), 6u);
    EXPECT_EQ(all[0].originalFilename, "old.jpg");
    auto video =
        std::find_if(all.begin(), all.end(), [](const Asset& a) { return a.mediaType == MediaType::video; });
    ASSERT_NE(video, all.end());
    EXPECT_EQ(video->pixelWidth, 32);
    // The clip was written with 5 as its last argument and lasts about half a second; the
    // tolerance allows for rounding in the container's timing.
    EXPECT_NEAR(video->duration, 0.5, 0.05);

    // The list is read after the fetches above, and each entry pairs a path with a readable
    // reason.
    auto skipped = library.skippedFiles();
    ASSERT_EQ(skipped.size(), 1u);
    EXPECT_EQ(skipped[0].first.filename(), "corrupt.jpg");
    EXPECT_NE(skipped[0].second.find("not a picture"), std::string::npos);

    // Identifiers are stable and find assets of any type.
    EXPECT_EQ(library.fetchAssets().objects(), all.objects());
    // An identifier that matches nothing is dropped without an error, so two identifiers give one
    // asset.
    auto byId = library.fetchAssets(std::vector<std::string>{video->localIdentifier, "nothing/L0/001"});
    ASSERT_EQ(byId.count(), 1u);
    EXPECT_EQ(byId[0].mediaType, MediaType::video);
}

// Smart albums are computed from properties of the assets, user albums from subfolders. Both are
// fetched as collections first and then passed to fetchAssets for their contents.
TEST(PhotoLibraryTests, SmartAndUserAlbumsHoldTheirAssets) {
    SampleLibrary lib;
    lib.authorize(AuthorizationStatus::authorized);
    auto& library = lib.library();
    // Index 4 in newest-first order is old.jpg. Going through its identifier gives a fetch result
    // of its own, which the change block below captures.
    auto fav = library.fetchAssets(
        std::vector<std::string>{library.fetchAssets(MediaType::image, newestImages())[4].localIdentifier});
    // Waiting for the change matters, as the favorites album is read straight afterwards and must
    // already hold the asset.
    ASSERT_TRUE(library.performChangesAndWait([&](ChangeRequests& r) { r.setFavorite(fav[0], true); }));

    auto albums = [&](AssetCollectionSubtype subtype) {
        return library.fetchAssetCollections(AssetCollectionType::smartAlbum, subtype);
    };
    auto recents = albums(AssetCollectionSubtype::smartAlbumUserLibrary);
    ASSERT_EQ(recents.count(), 1u);
    EXPECT_EQ(recents[0].localizedTitle, "Recents");
    // Recents spans the whole folder: beach.jpg counts although it lies in Trips, and the clip is
    // left out by the image predicate alone.
    EXPECT_EQ(library.fetchAssets(recents[0], newestImages()).count(), 5u);
    EXPECT_EQ(names(library.fetchAssets(albums(AssetCollectionSubtype::smartAlbumSelfPortraits)[0],
                                        newestImages())),
              (std::vector<std::string>{"selfie.jpg"}));
    auto favorites =
        library.fetchAssets(albums(AssetCollectionSubtype::smartAlbumFavorites)[0], newestImages());
    EXPECT_EQ(names(favorites), (std::vector<std::string>{"old.jpg"}));
    // The flag is read from a fresh fetch. The copy in fav was taken before the change and is not
    // what is tested here.
    EXPECT_TRUE(favorites[0].isFavorite);
    // The subtype "any" lists each smart album the library offers, whether or not this test looks
    // inside it.
    EXPECT_EQ(albums(AssetCollectionSubtype::any).count(), 4u);

    auto user = library.fetchAssetCollections(AssetCollectionType::album, AssetCollectionSubtype::any);
    ASSERT_EQ(user.count(), 1u);
    EXPECT_EQ(user[0].localizedTitle, "Trips");
    // Without options the order is oldest first and videos are included: beach.jpg from 2022 comes
    // before the clip dated an hour ago.
    EXPECT_EQ(names(library.fetchAssets(user[0])), (std::vector<std::string>{"beach.jpg", "clip.mp4"}));
    EXPECT_EQ(library.fetchAssetCollections({user[0].localIdentifier})[0], user[0]);
}

// Moves one library through three folders in turn: absent, a plain file, and a real folder without
// pictures. The first two set an error, the third must clear it again.
TEST(PhotoLibraryTests, MissingUnreadableOrEmptyFoldersGiveEmptyResultsAndClearErrors) {
    LibraryFixture lib;
    lib.authorize(AuthorizationStatus::authorized);
    lib.library().setFolder(lib.folder / "absent");
    // The fetch comes before the error check: a folder that cannot be read shows up as an empty
    // result, with the reason in libraryError.
    EXPECT_EQ(lib.library().fetchAssets().count(), 0u);
    ASSERT_TRUE(lib.library().libraryError());
    EXPECT_EQ(lib.library().libraryError()->code, PhotosError::Code::libraryUnavailable);
    EXPECT_NE(lib.library().libraryError()->message.find("does not exist"), std::string::npos);

    writeBytes(lib.folder / "notes.txt", {'h', 'i'});
    lib.library().setFolder(lib.folder / "notes.txt");
    EXPECT_EQ(lib.library().fetchAssets().count(), 0u);
    EXPECT_NE(lib.library().libraryError()->message.find("not a folder"), std::string::npos);

    // Back to a readable folder that holds notes.txt and nothing else. That is an empty library
    // and not a failure, so the error goes away and the text file is counted as skipped.
    lib.library().setFolder(lib.folder);
    EXPECT_EQ(lib.library().fetchAssets().count(), 0u);
    EXPECT_FALSE(lib.library().libraryError());
    EXPECT_EQ(lib.library().skippedFiles().size(), 1u);
}

// Follows one library from undecided through limited to denied, and checks at each stage both the
// stored status and what a fetch returns.
TEST(PhotoLibraryTests, AuthorizationIsAskedOnceRememberedAndLimitsWhatIsSeen) {
    SampleLibrary lib;
    auto& library = lib.library();
    EXPECT_EQ(library.authorizationStatus(AccessLevel::readWrite), AuthorizationStatus::notDetermined);
    EXPECT_EQ(library.fetchAssets().count(), 0u);

    // Without the application's prompt nothing is decided.
    std::optional<AuthorizationStatus> answer;
    // The completion is still called when nobody can be asked, and it reports the unchanged
    // status. Callers can therefore rely on getting an answer.
    library.requestAuthorization(AccessLevel::readWrite, [&](AuthorizationStatus s) { answer = s; });
    lib.time.runUntilIdle();
    EXPECT_EQ(answer, AuthorizationStatus::notDetermined);

    int asked = 0;
    // Replies twice on purpose. The first reply settles the status; if the second counted, the
    // checks for limited below would see denied.
    PhotoLibrary::setAuthorizationPrompt(
        [&](AccessLevel level, std::function<void(AuthorizationStatus)> reply) {
            ++asked;
            EXPECT_TRUE(dispatch::isMainThread());
            EXPECT_EQ(level, AccessLevel::readWrite);
            reply(AuthorizationStatus::limited);
            reply(AuthorizationStatus::denied); // a second answer is ignored
        });
    answer.reset();
    library.requestAuthorization(AccessLevel::readWrite, [&](AuthorizationStatus s) { answer = s; });
    lib.time.runUntilIdle();
    EXPECT_EQ(answer, AuthorizationStatus::limited);
    // The status is already settled, so this request must be answered without the prompt. The
    // counter, still at 1, shows it.
    library.requestAuthorization(AccessLevel::readWrite, [&](AuthorizationStatus s) { answer = s; });
    lib.time.runUntilIdle();
    EXPECT_EQ(asked, 1);
    // The answer is kept in the user defaults as the number 4 under a key that names the access
    // level. Renumbering the enum would change what stored values mean.
    EXPECT_EQ(core::UserDefaults::standard().integer("photos.authorization.readWrite"), 4);
    // Adding is allowed once read and write access is limited, although the add-only level was
    // never asked for.
    EXPECT_EQ(library.authorizationStatus(AccessLevel::addOnly), AuthorizationStatus::authorized);

    // Limited: only the selection, which the picker changes.
    EXPECT_EQ(library.fetchAssets().count(), 0u);
    // The picker is handed all six assets even though fetches show none at this point; otherwise
    // the user would have nothing to choose from. The identifiers given to done become the new
    // selection.
    PhotoLibrary::setLimitedLibraryPicker(
        [](std::vector<Asset> all, std::vector<std::string> selected, auto done) {
            EXPECT_EQ(all.size(), 6u);
            EXPECT_TRUE(selected.empty());
            std::vector<std::string> chosen;
            for (const auto& a : all)
                if (a.originalFilename == "beach.jpg" || a.originalFilename == "old.jpg")
                    chosen.push_back(a.localIdentifier);
            done(chosen);
        });
    std::optional<bool> changed;
    library.presentLimitedLibraryPicker([&](bool c) { changed = c; });
    lib.time.runUntilIdle();
    // True reports that the selection differs from before: it went from empty to two assets.
    EXPECT_EQ(changed, true);
    EXPECT_EQ(names(library.fetchAssets(MediaType::image, newestImages())),
              (std::vector<std::string>{"beach.jpg", "old.jpg"}));

    // Denied: nothing at all.
    lib.authorize(AuthorizationStatus::denied);
    // Denial overrides the selection made above. The smart albums vanish as well, where an
    // authorized library lists four.
    EXPECT_EQ(library.fetchAssets().count(), 0u);
    EXPECT_EQ(
        library.fetchAssetCollections(AssetCollectionType::smartAlbum, AssetCollectionSubtype::any).count(),
        0u);
}

// Covers the three outcomes of a change block: refused for lack of access, saved, and failed
// halfway. In the first and last case the folder's assets must be as they were before.
TEST(PhotoLibraryTests, SavesGiveNewIdentifiersOrFailuresAndWriteNothingWithoutAccess) {
    LibraryFixture lib;
    auto& library = lib.library();
    lib.authorize(AuthorizationStatus::denied, AccessLevel::addOnly);
    std::string placeholder;
    auto refused = library.performChangesAndWait([&](ChangeRequests& r) {
        // The request hands out the identifier inside the block, before anything is committed.
        // Holding one is therefore no proof that the save went through.
        placeholder = r.creationRequestForAsset(solidImage(8, 8, gfx::Color::black())).localIdentifier;
    });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, PhotosError::Code::notAuthorized);
    EXPECT_TRUE(std::filesystem::is_empty(lib.folder));

    // Saving needs the add-only level and reading the result back needs read and write access, so
    // both are granted.
    lib.authorize(AuthorizationStatus::authorized, AccessLevel::addOnly);
    lib.authorize(AuthorizationStatus::authorized);
    // Moves the fixture's clock to a known reading; the creation date is later compared for
    // equality with now, not within a tolerance.
    lib.time.clock().setUptime(100);
    std::string imageId, videoId;
    // The source clip lies outside the library folder, so the save has to copy it in before it can
    // be found as an asset.
    TempDir scratch;
    ASSERT_TRUE(writeClip(scratch.path() / "movie.mp4", 16, 16, 3));
    auto saved = library.performChangesAndWait([&](ChangeRequests& r) {
        imageId = r.creationRequestForAsset(solidImage(8, 6, gfx::Color::rgba(1, 0, 0))).localIdentifier;
        videoId = r.creationRequestForAssetFromVideo(scratch.path() / "movie.mp4").localIdentifier;
    });
    ASSERT_TRUE(saved) << saved.error().message;
    auto found = library.fetchAssets(std::vector<std::string>{imageId, videoId});
    ASSERT_EQ(found.count(), 2u);
    // Each asset is located by its identifier because the fetch does not promise the order in
    // which the identifiers were passed.
    auto image = found[*found.indexOf(imageId)], video = found[*found.indexOf(videoId)];
    EXPECT_EQ(image.creationDate, core::Date::now()); // the application's clock
    EXPECT_EQ(image.pixelWidth, 8);
    EXPECT_EQ(video.mediaType, MediaType::video);

    // A file that is no picture fails the whole change; what it had written goes.
    std::ofstream(scratch.path() / "notes.jpg") << "text";
    std::size_t before = library.fetchAssets().count();
    // The first request is valid and the second is not. The count must stay at its earlier value,
    // which proves that the valid picture was not left behind.
    auto bad = library.performChangesAndWait([&](ChangeRequests& r) {
        r.creationRequestForAsset(solidImage(4, 4, gfx::Color::black()));
        r.creationRequestForAssetFromImage(scratch.path() / "notes.jpg");
    });
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().code, PhotosError::Code::unsupportedFile);
    EXPECT_EQ(library.fetchAssets().count(), before);

    // The asynchronous form answers on the library's queue.
    std::atomic<int> done{0};
    std::optional<PhotosError> error;
    library.performChanges([](ChangeRequests& r) { r.creationRequestForAssetFromImage("/nonexistent.png"); },
                           [&](bool ok, std::optional<PhotosError> e) {
                               // The error is stored before done, since done is the signal that
                               // lets the waiting loop go on and read it.
                               error = e;
                               done = ok ? 1 : 2;
                           });
    ASSERT_TRUE(lib.time.runUntil([&] { return done != 0; }));
    EXPECT_EQ(done, 2);
    EXPECT_TRUE(error);
}

TEST(PhotoLibraryTests, SavesNeedNoFixedTemporaryName) {
    LibraryFixture lib;
    auto& library = lib.library();
    lib.authorize(AuthorizationStatus::authorized);
    // Another writer of the folder (a second process) holds what a fixed
    // temporary name of the library's index would be.
    std::filesystem::create_directories(lib.folder / ".tmp-.pictora-library.json");
    std::string id;
    // A directory sits at that name, so opening it as a file would fail. The save can succeed only
    // if the index is written under some other temporary name.
    auto saved = library.performChangesAndWait([&](ChangeRequests& r) {
        id = r.creationRequestForAsset(solidImage(8, 6, gfx::Color::rgba(0, 1, 0))).localIdentifier;
    });
    ASSERT_TRUE(saved) << saved.error().message;
    EXPECT_EQ(library.fetchAssets(std::vector<std::string>{id}).count(), 1u);
}

// Requests one 400 by 200 picture in different ways: synchronous and exact, synchronous and fast,
// asynchronous, cancelled, as raw bytes, and after its file is gone.
TEST(PhotoLibraryTests, ImageRequestsDeliverTheAskedSizesAndCanBeCancelled) {
    LibraryFixture lib;
    lib.authorize(AuthorizationStatus::authorized);
    writeJpeg(lib.folder / "wide.jpg", 400, 200, gfx::Color::rgba(0.2, 0.4, 0.6));
    auto asset = lib.library().fetchAssets()[0];
    auto& manager = ImageManager::defaultManager();

    struct Case {
        gfx::Size target;
        ContentMode mode;
        ImageRequestResizeMode resize;
        int w, h;
    };
    // Fit scales by the smaller ratio and fill by the larger. For a 100 by 100 target the ratios
    // are 0.25 and 0.5, giving 100 by 50 or 200 by 100. The scale is capped at 1, and with resize
    // mode none the target has no effect.
    const Case cases[] = {
        {{100, 100}, ContentMode::aspectFit, ImageRequestResizeMode::exact, 100, 50},
        {{100, 100}, ContentMode::aspectFill, ImageRequestResizeMode::exact, 200, 100},
        {{1000, 1000}, ContentMode::aspectFit, ImageRequestResizeMode::exact, 400, 200}, // never enlarged
        {imageManagerMaximumSize, ContentMode::aspectFit, ImageRequestResizeMode::exact, 400, 200},
        {{100, 100}, ContentMode::aspectFit, ImageRequestResizeMode::none, 400, 200},
    };
    for (const auto& c : cases) {
        ImageRequestOptions options;
        // The handler runs before requestImage returns, so the image can be checked on the next
        // line without running any queue.
        options.isSynchronous = true;
        options.resizeMode = c.resize;
        options.deliveryMode = ImageRequestDeliveryMode::highQualityFormat;
        std::optional<gfx::Image> image;
        manager.requestImage(asset, c.target, c.mode, options, [&](auto img, const auto&) { image = img; });
        ASSERT_TRUE(image);
        EXPECT_EQ(image->pixelWidth(), c.w);
        EXPECT_EQ(image->pixelHeight(), c.h);
    }
    // Fast resizing may give more pixels than asked, never fewer.
    ImageRequestOptions fast;
    fast.isSynchronous = true;
    fast.deliveryMode = ImageRequestDeliveryMode::fastFormat;
    std::optional<gfx::Image> quick;
    manager.requestImage(asset, {50, 50}, ContentMode::aspectFit, fast,
                         [&](auto img, const auto&) { quick = img; });
    ASSERT_TRUE(quick);
    EXPECT_GE(quick->pixelWidth(), 50);
    // The upper bound keeps the shortcut useful: up to twice the asked width is accepted, but not
    // the full 400.
    EXPECT_LE(quick->pixelWidth(), 100);

    // Asynchronous answers come on the main queue; a cancelled one never comes.
    ImageRequestOptions async;
    async.resizeMode = ImageRequestResizeMode::exact;
    std::optional<gfx::Image> delivered;
    bool onMain = false;
    manager.requestImage(asset, {40, 40}, ContentMode::aspectFit, async, [&](auto img, const auto&) {
        delivered = img;
        onMain = dispatch::isMainThread();
    });
    bool cancelledCalled = false;
    auto cancelled = manager.requestImage(asset, {40, 40}, ContentMode::aspectFit, async,
                                          [&](auto, const auto&) { cancelledCalled = true; });
    // Cancelled before the queues have run, so the handler cannot have been called yet. The
    // request is otherwise the same as the one above, which does deliver.
    manager.cancelImageRequest(cancelled);
    ASSERT_TRUE(lib.time.runUntil([&] { return delivered.has_value(); }));
    EXPECT_TRUE(onMain);
    EXPECT_EQ(delivered->pixelWidth(), 40);
    // Draining the queues gives a wrongly kept request its chance to arrive; without this the
    // check below would prove little.
    lib.time.runUntilIdle();
    EXPECT_FALSE(cancelledCalled);

    // The file's bytes, and a clear error for an asset that is gone.
    std::optional<std::vector<std::uint8_t>> data;
    std::string uti;
    manager.requestImageData(asset, fast, [&](auto bytes, std::string type, gfx::Orientation, const auto&) {
        data = bytes;
        uti = type;
    });
    ASSERT_TRUE(data);
    EXPECT_EQ(uti, "public.jpeg");
    // The asset value outlives its file. The request still answers, with no image and notFound in
    // the info.
    std::filesystem::remove(lib.folder / "wide.jpg");
    std::optional<PhotosError> error;
    manager.requestImage(asset, {10, 10}, ContentMode::aspectFit, fast,
                         [&](auto img, const ImageRequestInfo& info) {
                             EXPECT_FALSE(img);
                             error = info.error;
                         });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, PhotosError::Code::notFound);
}

// Each Change is turned into details against a fetch result the caller holds. After each step the
// test replaces that result by the one after the change, so the next indexes refer to the current
// list.
TEST(PhotoLibraryTests, ObserversHearOfChangesWithDetailsPerFetchResult) {
    SampleLibrary lib;
    lib.authorize(AuthorizationStatus::authorized);
    auto& library = lib.library();
    auto images = library.fetchAssets(MediaType::image, newestImages());
    auto trips = library.fetchAssets(
        library.fetchAssetCollections(AssetCollectionType::album, AssetCollectionSubtype::any)[0]);
    std::vector<Change> changes;
    auto token = library.registerChangeObserver([&](const Change& c) {
        EXPECT_TRUE(dispatch::isMainThread());
        changes.push_back(c);
    });

    // A picture copied in by another program is seen through the folder's monitor.
    TempDir outside;
    // The picture is finished elsewhere and then renamed into the folder, so the monitor never
    // meets a half-written file.
    writeJpeg(outside.path() / "new.jpg", 10, 10, gfx::Color::white(1), exifSegment("2024:01:01 00:00:00"));
    std::filesystem::rename(outside.path() / "new.jpg", lib.folder / "new.jpg");
    std::optional<FetchResultChangeDetails> details;
    // The monitor may report more than one change, so the loop looks for the one that brings the
    // result from five to six images.
    ASSERT_TRUE(lib.time.runUntil([&] {
        for (const auto& c : changes)
            if (auto d = c.changeDetails(images); d && d->fetchResultAfterChanges.count() == 6)
                details = d;
        return details.has_value();
    }));
    EXPECT_EQ(details->insertedIndexes, (std::vector<std::size_t>{1})); // newer than all but fresh.png
    EXPECT_EQ(details->insertedObjects[0].originalFilename, "new.jpg");
    EXPECT_TRUE(details->removedIndexes.empty());
    // new.jpg went into the top folder, so a result that covers Trips gets no details at all.
    EXPECT_FALSE(changes.back().changeDetails(trips)); // the album did not change

    // A change made here: details name the changed object.
    images = details->fetchResultAfterChanges;
    changes.clear();
    // Index 2 is selfie.jpg now that new.jpg has moved in at index 1.
    ASSERT_TRUE(library.performChangesAndWait([&](ChangeRequests& r) { r.setFavorite(images[2], true); }));
    ASSERT_TRUE(lib.time.runUntil([&] { return !changes.empty(); }));
    auto favorite = changes.front().changeDetails(images);
    ASSERT_TRUE(favorite);
    EXPECT_EQ(favorite->changedIndexes, (std::vector<std::size_t>{2}));
    EXPECT_TRUE(favorite->changedObjects[0].isFavorite);

    // Removal, and no calls after unregistering.
    images = favorite->fetchResultAfterChanges;
    changes.clear();
    std::filesystem::remove(lib.folder / "old.jpg");
    ASSERT_TRUE(lib.time.runUntil([&] { return !changes.empty(); }));
    auto removed = changes.front().changeDetails(images);
    ASSERT_TRUE(removed);
    // old.jpg has the earliest date and so sits last. The index refers to the list before the
    // removal: 5 out of six.
    EXPECT_EQ(removed->removedIndexes, (std::vector<std::size_t>{images.count() - 1}));
    library.unregisterChangeObserver(token);
    changes.clear();
    // One more removal and an empty change give the library reasons to notify. Draining the queues
    // afterwards shows that nothing reaches the removed observer.
    std::filesystem::remove(lib.folder / "zoned.jpg");
    library.performChangesAndWait([](ChangeRequests&) {});
    lib.time.runUntilIdle();
    EXPECT_TRUE(changes.empty());
}

// Evaluates parsed formats against an asset built by hand, without any library. A format that
// cannot be parsed gives an empty result, not a predicate that matches nothing.
TEST(PhotoLibraryTests, PredicatesParseThePlatformsFormat) {
    Asset a;
    a.mediaType = MediaType::image;
    a.isFavorite = true;
    a.pixelWidth = 100;
    EXPECT_EQ(Predicate::mediaType(MediaType::image).format(), "mediaType == 1");
    EXPECT_TRUE(Predicate::fromFormat("mediaType == 1")->evaluate(a));
    EXPECT_FALSE(Predicate::fromFormat("mediaType == 2")->evaluate(a));
    EXPECT_TRUE(Predicate::fromFormat("mediaType = 1 AND favorite == YES")->evaluate(a));
    // The comparison is strict: the width is exactly 100, so the first half fails although the
    // asset is a favorite.
    EXPECT_FALSE(Predicate::fromFormat("pixelWidth > 100 && favorite == TRUE")->evaluate(a));
    // An unknown key and a value that is not a number are both rejected while parsing, before any
    // asset is seen.
    EXPECT_FALSE(Predicate::fromFormat("title == 3"));
    EXPECT_FALSE(Predicate::fromFormat("mediaType == one"));
}

TEST(PhotoLibraryTests, ExifDatesNeedAWellFormedSegment) {
    auto seg = exifSegment("2020:02:29 23:59:58", "-05:30", "front");
    // The reader expects a JPEG from its start marker on, so the two marker bytes go ahead of the
    // EXIF segment.
    std::vector<std::uint8_t> jpeg = {0xFF, 0xD8};
    jpeg.insert(jpeg.end(), seg.begin(), seg.end());
    auto facts = detail::readJpegExif(jpeg);
    ASSERT_TRUE(facts.dateTimeOriginal);
    // The offset is subtracted: 23:59:58 plus five and a half hours is 05:29:58 on the next day,
    // which after 29 February is 1 March.
    EXPECT_EQ(core::Date(*facts.dateTimeOriginal).iso8601String(), "2020-03-01T05:29:58Z");
    EXPECT_EQ(facts.lensModel, "front");
    jpeg.resize(jpeg.size() - 30); // cut short: no facts, no crash
    EXPECT_FALSE(detail::readJpegExif(jpeg).dateTimeOriginal);
    // A segment length of 2 covers just the length field itself, so there is no payload to read.
    EXPECT_FALSE(
        detail::readJpegExif(std::vector<std::uint8_t>{0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x02}).dateTimeOriginal);
    // Here the segment is whole and the date text is not, so the refusal has to come from parsing
    // the date.
    auto bad = exifSegment("not a date");
    bad.insert(bad.begin(), {0xFF, 0xD8});
    EXPECT_FALSE(detail::readJpegExif(bad).dateTimeOriginal);
}

TEST(PhotoLibraryTests, TheAlbumWriteAsksToAddOnceThenWritesOrSaysWhyNot) {
    LibraryFixture lib;
    auto image = solidImage(8, 6, gfx::Color::black());
    // The outer optional says whether the callback ran, the inner one whether it brought an error.
    // If it never ran, a default error is returned, so a timeout cannot pass for success.
    auto write = [&] {
        std::optional<std::optional<PhotosError>> outcome;
        writeImageToSavedPhotosAlbum(image, [&](std::optional<PhotosError> error) { outcome = error; });
        EXPECT_TRUE(lib.time.runUntil([&] { return outcome.has_value(); }));
        return outcome.value_or(PhotosError{});
    };
    // Nobody to ask: nothing is written.
    auto refused = write();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->code, PhotosError::Code::notAuthorized);

    std::vector<AccessLevel> asked;
    PhotoLibrary::setAuthorizationPrompt([&](AccessLevel level, std::function<void(AuthorizationStatus)> reply) {
        asked.push_back(level);
        reply(AuthorizationStatus::authorized);
    });
    EXPECT_FALSE(write());
    EXPECT_FALSE(write());
    EXPECT_EQ(asked, std::vector{AccessLevel::addOnly}) << "asked once, remembered";
    // Read access is granted just to count the results. Two assets match the two accepted writes,
    // so the refused one left nothing.
    lib.authorize(AuthorizationStatus::authorized);
    EXPECT_EQ(lib.library().fetchAssets().count(), 2u);
    // The prompt is static and its lambda refers to the local vector, so it is cleared before that
    // vector goes away.
    PhotoLibrary::setAuthorizationPrompt(nullptr);
}
