#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace photos {

struct Asset;

// The platform's raw values are kept so that code and logs can name them.
enum class MediaType { unknown = 0, image = 1, video = 2, audio = 3 };
enum class AccessLevel { addOnly = 1, readWrite = 2 };
enum class AuthorizationStatus { notDetermined = 0, restricted = 1, denied = 2, authorized = 3, limited = 4 };
enum class AssetCollectionType { album = 1, smartAlbum = 2 };
enum class AssetCollectionSubtype {
    albumRegular = 2,
    smartAlbumVideos = 202,
    smartAlbumFavorites = 203,
    smartAlbumUserLibrary = 209, // "Recents": every asset
    smartAlbumSelfPortraits = 210,
    any = 0x7fffffff,
};

// Where assets come from; a bit set. Every asset of a folder library is of
// the user library.
enum AssetSourceType : unsigned {
    assetSourceTypeNone = 0,
    assetSourceTypeUserLibrary = 1,
    assetSourceTypeCloudShared = 2,
    assetSourceTypeiTunesSynced = 4,
};

struct PhotosError {
    enum class Code {
        notAuthorized,
        libraryUnavailable,
        notFound,
        unsupportedFile,
        writeFailed,
        invalidArgument,
        cancelled
    };
    Code code = Code::notFound;
    std::string message;
};

// Keys: "creationDate", "modificationDate", "pixelWidth", "pixelHeight",
// "duration", "favorite", "mediaType", "localIdentifier"; an unknown key
// sorts nothing.
struct SortDescriptor {
    std::string key;
    bool ascending = true;
};

// A filter in the platform's format language, the part of it that assets
// need: comparisons "key == value" (also !=, <, <=, >, >=) of the keys
// mediaType, favorite, pixelWidth, pixelHeight, duration with numbers or
// YES/NO/TRUE/FALSE, joined by AND (or &&).
class Predicate {
public:
    static std::optional<Predicate> fromFormat(std::string_view format);
    static Predicate mediaType(MediaType type);
    bool evaluate(const Asset& asset) const;
    const std::string& format() const { return format_; }

private:
    struct Clause {
        std::string key;
        std::string op;
        double value = 0;
    };
    std::vector<Clause> clauses_;
    std::string format_;
};

struct FetchOptions {
    std::vector<SortDescriptor> sortDescriptors; // empty: oldest first by creation date
    std::optional<Predicate> predicate;
    unsigned includeAssetSourceTypes = assetSourceTypeNone; // none: every source
    std::size_t fetchLimit = 0;                             // 0: no limit
};

std::string_view toString(AuthorizationStatus status);
std::string_view toString(MediaType type);

} // namespace photos
