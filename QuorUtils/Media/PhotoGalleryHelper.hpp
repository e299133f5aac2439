#pragma once

#include "gfx/Geometry.hpp"
#include "gfx/Image.hpp"
#include "photos/ImageManager.hpp"
#include "photos/PhotoLibrary.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ui {
class ViewController;
}

namespace QuorUtils {

// The application's four-valued view of the photo-library authorization.
enum class PhotoAuthStatus { fullyAuthorized, limitedAuthorized, notAuthorized, notDetermined };

std::string_view toString(PhotoAuthStatus status);
// Nothing for a string that is none of the four case names.
std::optional<PhotoAuthStatus> photoAuthStatusFromString(std::string_view raw);
// restricted and denied are notAuthorized.
PhotoAuthStatus photoAuthStatus(photos::AuthorizationStatus status);

// An asset with the thumbnail loaded for it (possibly none).
class AssetWithThumbnail {
public:
    AssetWithThumbnail(photos::Asset asset, std::optional<gfx::Image> thumbnailImage)
        : asset(std::move(asset)), thumbnailImage(std::move(thumbnailImage)) {}
    const std::string& localIdentifier() const { return asset.localIdentifier; }

    photos::Asset asset;
    std::optional<gfx::Image> thumbnailImage;
};

// The photo-library work of the application. Asynchronous operations do
// their work off the main thread and call their completion on the main queue,
// exactly once.
class PhotoGalleryHelper {
public:
    PhotoGalleryHelper() = delete;

    static void requestAuthorization(photos::AccessLevel level,
                                     std::function<void(PhotoAuthStatus)> completion);
    static PhotoAuthStatus authorizationStatus(photos::AccessLevel level);
    // The application's selection screen for limited access; must be called
    // on the main thread. The presenter is the screen it is shown over.
    static void presentLimitedLibraryPicker(ui::ViewController* from);
    // The collections of the given type and subtypes (in that order) that
    // hold at least one image.
    static std::vector<photos::AssetCollection>
    fetchNonEmptyAlbums(photos::AssetCollectionType type,
                        const std::vector<photos::AssetCollectionSubtype>& subtypes);
    static void coverImage(const photos::AssetCollection& collection, gfx::Size targetSize,
                           photos::ContentMode contentMode,
                           std::function<void(std::optional<gfx::Image>)> completion);
    // The images of the collection (of the library when none), newest first;
    // a limit of 0 takes all.
    static photos::FetchResult<photos::Asset>
    fetchImages(const std::optional<photos::AssetCollection>& collection, std::size_t limit);
    static void image(const std::string& localIdentifier, gfx::Size targetSize,
                      std::function<void(std::optional<gfx::Image>)> completion);
    // An asset of any media type by its identifier.
    static void asset(const std::string& localIdentifier,
                      std::function<void(std::optional<photos::Asset>)> completion);
    // Asks once and then again for each retry left while no picture comes.
    static void image(const photos::Asset& asset, gfx::Size targetSize, int retryCount,
                      std::function<void(std::optional<gfx::Image>)> completion);
    static void assetWithThumbnail(const std::string& localIdentifier, gfx::Size targetSize,
                                   photos::ContentMode contentMode, bool exactSize,
                                   std::function<void(std::optional<AssetWithThumbnail>)> completion);
    static void latestImage(const std::vector<photos::AssetCollectionSubtype>& smartAlbumSubtypes,
                            std::function<void(std::optional<gfx::Image>)> completion);
    // The new asset's identifier; nothing when access is refused or the save fails.
    static void saveImage(const gfx::Image& image,
                          std::function<void(std::optional<std::string>)> completion);
    static void saveVideo(const std::filesystem::path& file,
                          std::function<void(std::optional<std::string>)> completion);
    // The first video track's natural size with its preferred transform
    // applied (a quarter turn gives a negative side); nothing without one.
    static std::optional<gfx::Size> videoSize(const std::filesystem::path& file);

    // Newest first, images only, every source, limit 1.
    static photos::FetchOptions imageFetchOptions();
    // High quality, exact or fast resizing, asynchronous; the picture or nothing.
    static void requestImage(const photos::Asset& asset, gfx::Size targetSize,
                             photos::ContentMode contentMode, bool exactSize,
                             std::function<void(std::optional<gfx::Image>)> completion);
};

} // namespace QuorUtils
