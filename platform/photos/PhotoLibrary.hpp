#pragma once

#include "gfx/Image.hpp"
#include "photos/Asset.hpp"
#include "photos/Types.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace photos {

namespace detail {
struct Snapshot;
}

// How one fetch result changed between two states of the library. Indexes of
// removed objects refer to the result before the change; inserted and changed
// ones to the result after it.
struct FetchResultChangeDetails {
    FetchResult<Asset> fetchResultBeforeChanges;
    FetchResult<Asset> fetchResultAfterChanges;
    bool hasIncrementalChanges = true;
    std::vector<std::size_t> removedIndexes, insertedIndexes, changedIndexes;
    std::vector<Asset> removedObjects, insertedObjects, changedObjects;
};

// One change of the library, as handed to change observers.
class Change {
public:
    Change(std::shared_ptr<const detail::Snapshot> before, std::shared_ptr<const detail::Snapshot> after);
    // Nothing when the result is not touched by the change (or cannot be
    // fetched again, as a result made by hand cannot).
    std::optional<FetchResultChangeDetails> changeDetails(const FetchResult<Asset>& result) const;

private:
    std::shared_ptr<const detail::Snapshot> before_, after_;
};

// Placeholder of an asset being created; its identifier is the new asset's.
struct ObjectPlaceholder {
    std::string localIdentifier;
};

// The requests collected by one performChanges block.
class ChangeRequests {
public:
    // A new asset from pixels (JPEG, or PNG when the image has transparency).
    ObjectPlaceholder creationRequestForAsset(const gfx::Image& image);
    // A new asset with a copy of an image or video file.
    ObjectPlaceholder creationRequestForAssetFromImage(const std::filesystem::path& file);
    ObjectPlaceholder creationRequestForAssetFromVideo(const std::filesystem::path& file);
    void setFavorite(const Asset& asset, bool favorite);

    struct Request {
        enum class Kind { image, imageFile, videoFile, favorite } kind = Kind::image;
        gfx::Image image;
        std::filesystem::path source;
        std::string localIdentifier; // of the new or changed asset
        bool favorite = false;
    };
    const std::vector<Request>& requests() const { return requests_; }

    // Made by the library for each block.
    explicit ChangeRequests(std::function<std::string(const Request&)> placeholderFor)
        : placeholderFor_(std::move(placeholderFor)) {}

private:
    ObjectPlaceholder add(Request request);
    std::vector<Request> requests_;
    std::function<std::string(const Request&)> placeholderFor_;
};

// The photo library over a folder of pictures and videos. Files at the top
// and in subfolders are its assets; each first-level subfolder is a user
// album; a hidden index file (".pictora-library.json") keeps favourites and
// the creation dates of saved assets. Creation dates come from that index,
// else from EXIF DateTimeOriginal (JPEG) or the movie's creation time, else
// from the file's modification time. Hidden files and files that are neither
// decodable images nor readable videos are left out.
//
// Fetches are synchronous and safe from any thread; they see only what the
// read-write authorization allows (all, the limited selection, or nothing).
class PhotoLibrary {
public:
    static PhotoLibrary& shared();
    // A fresh shared library (tests); the folder and hooks are reset.
    static void resetShared();

    // The folder: PICTORA_PHOTO_LIBRARY when set, else the XDG pictures
    // directory (XDG_PICTURES_DIR, user-dirs.dirs, ~/Pictures).
    static std::filesystem::path defaultFolder();
    std::filesystem::path folder() const;
    void setFolder(std::filesystem::path folder);
    // Why the folder cannot be read (missing, not a folder, unreadable).
    std::optional<PhotosError> libraryError() const;
    // Files left out at the last scan, with the reason (a corrupt picture...).
    std::vector<std::pair<std::filesystem::path, std::string>> skippedFiles() const;

    // Authorization, remembered in the standard user defaults.
    using AuthorizationPrompt =
        std::function<void(AccessLevel level, std::function<void(AuthorizationStatus answer)> answer)>;
    // The application's own question to the user; it runs on the main queue
    // and answers once, from any thread.
    static void setAuthorizationPrompt(AuthorizationPrompt prompt);
    AuthorizationStatus authorizationStatus(AccessLevel level) const;
    // Asks (through the prompt) when not yet determined, else answers at
    // once; the handler runs on the main queue. Without a prompt the status
    // stays not determined.
    void requestAuthorization(AccessLevel level, std::function<void(AuthorizationStatus)> handler);

    // The limited selection (local identifiers), kept in the user defaults.
    std::vector<std::string> limitedSelection() const;
    void setLimitedSelection(std::vector<std::string> localIdentifiers);
    // The application's screen that lets the user change the selection: it
    // gets every asset and the current selection and answers with the new
    // selection, or nothing when cancelled.
    using LimitedLibraryPicker =
        std::function<void(std::vector<Asset> all, std::vector<std::string> selected,
                           std::function<void(std::optional<std::vector<std::string>>)>)>;
    static void setLimitedLibraryPicker(LimitedLibraryPicker picker);
    // Runs the picker on the main queue when access is limited; observers
    // hear of the new selection. The completion (main queue) tells whether
    // the selection changed.
    void presentLimitedLibraryPicker(std::function<void(bool changed)> completion = nullptr);

    // What the system's own pickers see, whatever this application may read:
    // every image of the folder, newest first, and the file behind one.
    std::vector<Asset> pickerImageAssets() const;
    std::optional<std::filesystem::path> pickerFileOf(const std::string& localIdentifier) const;

    // Fetches.
    FetchResult<Asset> fetchAssets(const FetchOptions& options = {}) const;
    FetchResult<Asset> fetchAssets(MediaType mediaType, const FetchOptions& options = {}) const;
    FetchResult<Asset> fetchAssets(const AssetCollection& collection, const FetchOptions& options = {}) const;
    FetchResult<Asset> fetchAssets(const std::vector<std::string>& localIdentifiers,
                                   const FetchOptions& options = {}) const;
    FetchResult<AssetCollection> fetchAssetCollections(AssetCollectionType type,
                                                       AssetCollectionSubtype subtype,
                                                       const FetchOptions& options = {}) const;
    FetchResult<AssetCollection>
    fetchAssetCollections(const std::vector<std::string>& localIdentifiers) const;
    // The file behind an asset that is visible to the caller.
    std::expected<std::filesystem::path, PhotosError> fileOf(const std::string& localIdentifier) const;

    // Changes: the block runs on the library's serial queue and collects
    // requests, which are then carried out; the completion runs on that
    // queue. Needs add-only or read-write access (authorized or limited);
    // while that is not determined, it is asked for first.
    void performChanges(std::function<void(ChangeRequests&)> changes,
                        std::function<void(bool success, std::optional<PhotosError>)> completion);
    // The same, waiting; not from inside a change block or completion.
    std::expected<void, PhotosError>
    performChangesAndWait(const std::function<void(ChangeRequests&)>& changes);

    // Observers run on the main queue after each change of the library:
    // made here, or by others (GLib's file monitor watches the folder once
    // anyone observes).
    using ChangeObserver = std::function<void(const Change&)>;
    std::uint64_t registerChangeObserver(ChangeObserver observer);
    void unregisterChangeObserver(std::uint64_t token);
    // Told on the main queue when files of the folder come, go or change,
    // whatever this application may read (the system's pickers list them all).
    std::uint64_t registerFolderObserver(std::function<void()> observer);
    void unregisterFolderObserver(std::uint64_t token);

    struct Impl;
    PhotoLibrary();
    ~PhotoLibrary();

private:
    std::shared_ptr<Impl> impl_;
};

// Adds the image to the shared library as the system's one-call album write
// does: asks for add-only access through the prompt when it was never
// asked, then writes. The completion (main queue) gets nothing on success,
// else why it failed.
void writeImageToSavedPhotosAlbum(const gfx::Image& image,
                                  std::function<void(std::optional<PhotosError> error)> completion);

} // namespace photos
