/*
 * Wraps the photo library in calls for permission, albums, pictures and saving. The callback
 * lookups work on the global queue, while fetchImages and fetchNonEmptyAlbums work on the calling
 * thread. Results made here go back through onMain; requestImage instead passes on what the image
 * manager's callback delivers. Calls that start from an identifier go through asset and load a
 * picture only when it finds something. Fetches begin with imageFetchOptions and adjust its limit
 * or predicate as needed, and both save methods share save, which asks for add-only access before
 * it changes the library.
 */
#include "QuorUtils/Media/PhotoGalleryHelper.hpp"

#include "dispatch/DispatchQueue.hpp"
#include "media/VideoAsset.hpp"

namespace QuorUtils {

using namespace photos;

namespace {

// An empty completion is dropped without queuing anything. The value is moved into the block, so
// it outlives the caller's frame, and delivery is asynchronous even when the caller is already on
// the main queue.
template <class T> void onMain(std::function<void(T)> completion, T value) {
    if (completion)
        dispatch::DispatchQueue::main().async(
            [completion = std::move(completion), value = std::move(value)] { completion(value); });
}

// create makes the creation request and writes the placeholder's identifier into the string it is
// given. A shared pointer holds that string because the change block fills it and the completion
// block reads it, and this function may have returned before either runs.
void save(std::function<void(ChangeRequests&, std::string&)> create,
          std::function<void(std::optional<std::string>)> completion) {
    PhotoGalleryHelper::requestAuthorization(
        AccessLevel::addOnly, [create, completion](PhotoAuthStatus status) {
            // Only notAuthorized stops the save here; any other status goes on, and the result of
            // performChanges decides whether it worked.
            if (status == PhotoAuthStatus::notAuthorized) {
                onMain<std::optional<std::string>>(completion, std::nullopt);
                return;
            }
            auto identifier = std::make_shared<std::string>();
            PhotoLibrary::shared().performChanges(
                [create, identifier](ChangeRequests& requests) { create(requests, *identifier); },
                [identifier, completion](bool success, std::optional<PhotosError>) {
                    // A failed save is a failure, not the placeholder's identifier.
                    std::optional<std::string> result;
                    if (success && !identifier->empty())
                        result = *identifier;
                    onMain(completion, result);
                });
        });
}

} // namespace

std::string_view toString(PhotoAuthStatus status) {
    switch (status) {
    case PhotoAuthStatus::fullyAuthorized:
        return "fullyAuthorized";
    case PhotoAuthStatus::limitedAuthorized:
        return "limitedAuthorized";
    case PhotoAuthStatus::notAuthorized:
        return "notAuthorized";
    case PhotoAuthStatus::notDetermined:
        return "notDetermined";
    }
    // Reached only by a value outside the four cases, such as one cast from an integer; it reads
    // as no access.
    return "notAuthorized";
}

// Compares against the output of toString, so the two directions use the same names. The match is
// exact: "LimitedAuthorized" with a capital L gives nothing. A new case has to be added to this
// list as well as to the switch above.
std::optional<PhotoAuthStatus> photoAuthStatusFromString(std::string_view raw) {
    for (auto s : {PhotoAuthStatus::fullyAuthorized, PhotoAuthStatus::limitedAuthorized,
                   PhotoAuthStatus::notAuthorized, PhotoAuthStatus::notDetermined})
        if (toString(s) == raw)
            return s;
    return std::nullopt;
}

PhotoAuthStatus photoAuthStatus(AuthorizationStatus status) {
    switch (status) {
    case AuthorizationStatus::notDetermined:
        return PhotoAuthStatus::notDetermined;
    case AuthorizationStatus::authorized:
        return PhotoAuthStatus::fullyAuthorized;
    case AuthorizationStatus::limited:
        return PhotoAuthStatus::limitedAuthorized;
    // A status the switch does not name counts as no access, so a value added to the enum later is
    // refused until it gets a case of its own.
    default:
        return PhotoAuthStatus::notAuthorized;
    }
}

void PhotoGalleryHelper::requestAuthorization(AccessLevel level,
                                              std::function<void(PhotoAuthStatus)> completion) {
    PhotoLibrary::shared().requestAuthorization(level, [level, completion](AuthorizationStatus first) {
        switch (first) {
        case AuthorizationStatus::authorized:
            onMain(completion, PhotoAuthStatus::fullyAuthorized);
            return;
        case AuthorizationStatus::limited:
            onMain(completion, PhotoAuthStatus::limitedAuthorized);
            return;
        // An undecided first answer is followed by one more request. The second answer is passed
        // on whatever it is, even notDetermined, so the asking cannot go on forever.
        case AuthorizationStatus::notDetermined:
            PhotoLibrary::shared().requestAuthorization(level, [completion](AuthorizationStatus second) {
                onMain(completion, photoAuthStatus(second));
            });
            return;
        default:
            onMain(completion, PhotoAuthStatus::notAuthorized);
        }
    });
}

PhotoAuthStatus PhotoGalleryHelper::authorizationStatus(AccessLevel level) {
    return photoAuthStatus(PhotoLibrary::shared().authorizationStatus(level));
}

void PhotoGalleryHelper::presentLimitedLibraryPicker(ui::ViewController*) {
    PhotoLibrary::shared().presentLimitedLibraryPicker();
}

// Builds a new object on each call, so a caller can change the limit or the predicate without
// affecting the others.
FetchOptions PhotoGalleryHelper::imageFetchOptions() {
    FetchOptions options;
    // false sorts in descending order; coverImage and latestImage rely on this when they take
    // firstObject as the newest image.
    options.sortDescriptors = {{"creationDate", false}};
    options.predicate =
        Predicate::fromFormat("mediaType == " + std::to_string(static_cast<int>(MediaType::image)));
    options.includeAssetSourceTypes =
        assetSourceTypeUserLibrary | assetSourceTypeCloudShared | assetSourceTypeiTunesSynced;
    options.fetchLimit = 1;
    return options;
}

void PhotoGalleryHelper::requestImage(const Asset& asset, gfx::Size targetSize, ContentMode contentMode,
                                      bool exactSize,
                                      std::function<void(std::optional<gfx::Image>)> completion) {
    ImageRequestOptions options;
    options.deliveryMode = ImageRequestDeliveryMode::highQualityFormat;
    // Lets a picture that is not stored on the device be downloaded, which can delay the callback.
    options.isNetworkAccessAllowed = true;
    options.resizeMode = exactSize ? ImageRequestResizeMode::exact : ImageRequestResizeMode::fast;
    options.isSynchronous = false;
    ImageManager::defaultManager().requestImage(
        asset, targetSize, contentMode, options,
        [completion](std::optional<gfx::Image> image, const ImageRequestInfo&) {
            if (completion)
                completion(std::move(image));
        });
}

// Collects the albums of each subtype first and then runs one image fetch per album, so the time
// grows with the number of albums. A subtype listed twice returns its albums twice.
std::vector<AssetCollection>
PhotoGalleryHelper::fetchNonEmptyAlbums(AssetCollectionType type,
                                        const std::vector<AssetCollectionSubtype>& subtypes) {
    std::vector<FetchResult<AssetCollection>> results;
    for (auto subtype : subtypes)
        results.push_back(PhotoLibrary::shared().fetchAssetCollections(type, subtype));
    auto options = imageFetchOptions();
    // Lifts the default limit of 1. The loop below only asks whether the count is above zero.
    options.fetchLimit = 0;
    std::vector<AssetCollection> albums;
    for (const auto& result : results)
        for (std::size_t i = 0; i < result.count(); ++i)
            if (PhotoLibrary::shared().fetchAssets(result[i], options).count() > 0)
                albums.push_back(result[i]);
    return albums;
}

void PhotoGalleryHelper::coverImage(const AssetCollection& collection, gfx::Size targetSize,
                                    ContentMode contentMode,
                                    std::function<void(std::optional<gfx::Image>)> completion) {
    // The capture copies the collection and the completion into the block, because the caller's
    // references may be gone by the time it runs.
    dispatch::DispatchQueue::global().async([=] {
        auto newest = PhotoLibrary::shared().fetchAssets(collection, imageFetchOptions()).firstObject();
        if (!newest) {
            onMain<std::optional<gfx::Image>>(completion, std::nullopt);
            return;
        }
        requestImage(*newest, targetSize, contentMode, false, completion);
    });
}

// Returns its result directly instead of through a callback, so a caller on the main thread waits
// for the fetch. The given limit replaces the default of 1.
FetchResult<Asset> PhotoGalleryHelper::fetchImages(const std::optional<AssetCollection>& collection,
                                                   std::size_t limit) {
    auto options = imageFetchOptions();
    options.fetchLimit = limit;
    if (collection)
        return PhotoLibrary::shared().fetchAssets(*collection, options);
    return PhotoLibrary::shared().fetchAssets(MediaType::image, options);
}

void PhotoGalleryHelper::asset(const std::string& localIdentifier,
                               std::function<void(std::optional<Asset>)> completion) {
    dispatch::DispatchQueue::global().async([=] {
        auto options = imageFetchOptions();
        // The shared options admit images only; without the predicate a video can be found by its
        // identifier too.
        options.predicate.reset();
        options.fetchLimit = 1;
        onMain(completion, PhotoLibrary::shared()
                               .fetchAssets(std::vector<std::string>{localIdentifier}, options)
                               .firstObject());
    });
}

void PhotoGalleryHelper::image(const std::string& localIdentifier, gfx::Size targetSize,
                               std::function<void(std::optional<gfx::Image>)> completion) {
    asset(localIdentifier, [=](std::optional<Asset> found) {
        if (!found) {
            onMain<std::optional<gfx::Image>>(completion, std::nullopt);
            return;
        }
        // Three retries allow up to four requests in all.
        image(*found, targetSize, 3, completion);
    });
}

// Makes all its attempts inside one block on the global queue, which stays occupied until a
// picture comes or the retries run out. A retry count of 0 or less still makes one request.
void PhotoGalleryHelper::image(const Asset& asset, gfx::Size targetSize, int retryCount,
                               std::function<void(std::optional<gfx::Image>)> completion) {
    dispatch::DispatchQueue::global().async([=] {
        ImageRequestOptions options;
        options.deliveryMode = ImageRequestDeliveryMode::highQualityFormat;
        options.isNetworkAccessAllowed = true;
        options.resizeMode = ImageRequestResizeMode::exact;
        // Has to be synchronous: the callback writes to the local result by reference, and the
        // loop tests that result as soon as the request returns.
        options.isSynchronous = true;
        std::optional<gfx::Image> result;
        // One request, then one more for each retry, one after the other.
        for (int left = retryCount; !result; --left) {
            ImageManager::defaultManager().requestImage(
                asset, targetSize, ContentMode::aspectFit, options,
                [&](std::optional<gfx::Image> image, const ImageRequestInfo&) { result = std::move(image); });
            // With a retryCount of 3 the requests run with left at 3, 2, 1 and 0, and the loop
            // stops here after the fourth.
            if (left < 1)
                break;
        }
        onMain(completion, result);
    });
}

// A missing asset gives nothing, whereas an asset whose picture cannot be loaded still comes back,
// with an empty thumbnail. Callers have to check the two separately.
void PhotoGalleryHelper::assetWithThumbnail(
    const std::string& localIdentifier, gfx::Size targetSize, ContentMode contentMode, bool exactSize,
    std::function<void(std::optional<AssetWithThumbnail>)> completion) {
    asset(localIdentifier, [=](std::optional<Asset> found) {
        if (!found) {
            onMain<std::optional<AssetWithThumbnail>>(completion, std::nullopt);
            return;
        }
        requestImage(*found, targetSize, contentMode, exactSize, [=](std::optional<gfx::Image> image) {
            if (completion)
                completion(AssetWithThumbnail(*found, std::move(image)));
        });
    });
}

// Looks only in the first non-empty smart album, in the order of the given subtypes, and does not
// compare dates between albums. When none of them holds an image, the whole library is searched.
void PhotoGalleryHelper::latestImage(const std::vector<AssetCollectionSubtype>& smartAlbumSubtypes,
                                     std::function<void(std::optional<gfx::Image>)> completion) {
    dispatch::DispatchQueue::global().async([=] {
        auto albums = fetchNonEmptyAlbums(AssetCollectionType::smartAlbum, smartAlbumSubtypes);
        auto options = imageFetchOptions();
        auto result = albums.empty() ? PhotoLibrary::shared().fetchAssets(MediaType::image, options)
                                     : PhotoLibrary::shared().fetchAssets(albums.front(), options);
        auto newest = result.firstObject();
        if (!newest) {
            onMain<std::optional<gfx::Image>>(completion, std::nullopt);
            return;
        }
        // Asks for a preview that fits inside 200 x 200 and not for the full picture; fast
        // resizing may return a slightly different size.
        requestImage(*newest, {200, 200}, ContentMode::aspectFit, false, completion);
    });
}

// The image is captured by value because the change block runs only after the permission answer,
// when the caller's reference may no longer be valid.
void PhotoGalleryHelper::saveImage(const gfx::Image& image,
                                   std::function<void(std::optional<std::string>)> completion) {
    save([image](ChangeRequests& r,
                 std::string& id) { id = r.creationRequestForAsset(image).localIdentifier; },
         std::move(completion));
}

// Only the path is copied, not the video, so the file has to stay in place until the completion
// has run.
void PhotoGalleryHelper::saveVideo(const std::filesystem::path& file,
                                   std::function<void(std::optional<std::string>)> completion) {
    save([file](ChangeRequests& r,
                std::string& id) { id = r.creationRequestForAssetFromVideo(file).localIdentifier; },
         std::move(completion));
}

// Reads the file on the calling thread; a file without readable video information gives nothing.
std::optional<gfx::Size> PhotoGalleryHelper::videoSize(const std::filesystem::path& file) {
    auto info = media::readVideoInfo(file);
    if (!info)
        return std::nullopt;
    return info->transformedSize();
}

} // namespace QuorUtils
