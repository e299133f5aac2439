#pragma once

#include "gfx/Image.hpp"
#include "photos/Asset.hpp"
#include "photos/Types.hpp"
#include "ui/ViewController.hpp"

#include <expected>
#include <filesystem>
#include <functional>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace ui {
class CollectionView;
}
namespace media {
class CaptureSession;
class CapturePhotoOutput;
}

namespace photos {

enum class ImagePickerSourceType { photoLibrary = 0, camera = 1 };
enum class ImagePickerCameraDevice { rear = 0, front = 1 };
enum class ImagePickerCameraFlashMode { off = -1, automatic = 0, on = 1 };
enum class ImagePickerCameraCaptureMode { photo = 0, video = 1 };

// What a picker hands back: the picked or taken picture (upright); an edited
// picture only when editing was allowed.
struct ImagePickerInfo {
    std::optional<gfx::Image> editedImage;
    std::optional<gfx::Image> originalImage;
    ImagePickerSourceType sourceType = ImagePickerSourceType::photoLibrary;
    std::optional<std::string> assetIdentifier;
};

class ImagePickerController;

// Answers on the main thread. The picker stays on screen until its delegate
// dismisses it.
class ImagePickerControllerDelegate {
public:
    virtual ~ImagePickerControllerDelegate() = default;
    virtual void pickerDidFinish(ImagePickerController& picker, const ImagePickerInfo& info) = 0;
    virtual void pickerDidCancel(ImagePickerController& picker) = 0;
};

// The system's image picker: a grid of every picture of the photo folder
// (the picker sees them whatever this application may read), or a camera
// with a shutter. A picked picture is handed back upright.
class ImagePickerController : public ui::ViewController {
public:
    ImagePickerController();
    ~ImagePickerController() override;

    ImagePickerSourceType sourceType = ImagePickerSourceType::photoLibrary;
    ImagePickerCameraDevice cameraDevice = ImagePickerCameraDevice::rear;
    ImagePickerCameraFlashMode cameraFlashMode = ImagePickerCameraFlashMode::automatic;
    ImagePickerCameraCaptureMode cameraCaptureMode = ImagePickerCameraCaptureMode::photo;
    bool showsCameraControls = true;
    bool allowsEditing = false;
    std::vector<std::string> mediaTypes{"public.image"};
    std::weak_ptr<ImagePickerControllerDelegate> delegate;

    // Whether the source can be used on this machine (a camera is there).
    static bool isSourceTypeAvailable(ImagePickerSourceType type);

    void loadView() override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewDidLayoutSubviews() override;

    // What the shutter and a tap on a grid item do.
    void takePicture();
    void pick(std::size_t index);
    void cancel();
    // The pictures the grid lists.
    const std::vector<Asset>& listedAssets() const { return assets_; }

private:
    // The folder's pictures again, when they changed.
    void refreshAssets();
    // The grid of the folder's pictures.
    void showLibrary();
    // No camera: says so and offers the library instead.
    void showNoCamera();
    struct Grid;
    std::shared_ptr<Grid> grid_;
    std::vector<Asset> assets_;
    std::uint64_t folderObserver_ = 0;
    std::shared_ptr<media::CaptureSession> session_;
    std::shared_ptr<media::CapturePhotoOutput> output_;
    bool answered_ = false;
};

// The screen that changes the limited selection: every picture of the folder
// with the selected ones marked; Done answers with the selection, Cancel with
// nothing. Install it with installLimitedLibraryPicker(): the library then
// presents it over the top screen when asked.
class LimitedLibraryPickerController : public ui::ViewController {
public:
    LimitedLibraryPickerController(std::vector<Asset> all, std::vector<std::string> selected,
                                   std::function<void(std::optional<std::vector<std::string>>)> answer);
    ~LimitedLibraryPickerController() override;

    void loadView() override;
    void viewDidLayoutSubviews() override;

    void toggle(std::size_t index);
    void done();
    void cancel();
    const std::vector<std::string>& selection() const { return selected_; }
    const std::vector<Asset>& listedAssets() const { return all_; }

private:
    void refreshAssets();
    struct Grid;
    std::shared_ptr<Grid> grid_;
    std::vector<Asset> all_;
    std::vector<std::string> selected_;
    std::function<void(std::optional<std::vector<std::string>>)> answer_;
    std::uint64_t folderObserver_ = 0;
};

// A live photo as the folder keeps it: a still picture and a short clip of
// the same name beside it (IMG_0001.JPG with IMG_0001.MOV).
struct LivePhoto {
    std::optional<std::filesystem::path> stillFile; // gone when only the clip is left
    std::filesystem::path videoFile;
};

// The kinds of object a picked item can be loaded as.
enum class ItemObjectClass { image, livePhoto };
// A loaded object: the upright still picture, a live photo, or nothing.
using ItemObject = std::variant<std::monostate, gfx::Image, LivePhoto>;

// A picked photo. Its file is looked up when the provider is made, so a
// provider keeps describing the pick after the library changes.
class ItemProvider {
public:
    explicit ItemProvider(std::string assetIdentifier);
    const std::string& assetIdentifier() const { return assetIdentifier_; }

    // The still picture is there to be decoded.
    bool canLoadImage() const;
    // A clip of the picture's name lies beside it.
    bool canLoadLivePhoto() const;
    bool canLoadObject(ItemObjectClass objectClass) const;

    // Loads off the main queue; the completion runs once, on the main queue,
    // with the object or the failure (a file that went away or cannot be read).
    void loadObject(ItemObjectClass objectClass,
                    std::function<void(std::expected<ItemObject, PhotosError>)> completion) const;
    // The upright picture, or nothing on any failure; completes on the main queue.
    void loadImage(std::function<void(std::optional<gfx::Image>)> completion) const;
    // Why the picture could not be loaded, in words for the person.
    std::string unreadableReason() const;

private:
    std::optional<std::filesystem::path> pairedClip() const;

    std::string assetIdentifier_;
    std::optional<std::filesystem::path> file_;
};

struct PhotoPickerConfiguration {
    int selectionLimit = 1; // 0: no limit
    std::vector<std::string> preselectedAssetIdentifiers;
};

struct PhotoPickerResult {
    std::string assetIdentifier; // empty when the item has none
    std::shared_ptr<ItemProvider> itemProvider;
};

// The multi-select photo picker: a form sheet over every picture of the
// folder (images only); picks are kept in the order they were made, up to the
// limit; Done (or a pick that reaches a limit of one) answers with them,
// Cancel with none. Presented again it shows its selection and answers anew.
// A swipe down its bar closes it without an answer; the presentation
// controller's delegate hears that.
class PhotoPickerController : public ui::ViewController {
public:
    explicit PhotoPickerController(PhotoPickerConfiguration configuration = {});
    ~PhotoPickerController() override;

    // Runs once on the main thread; the picker stays until the caller dismisses it.
    std::function<void(PhotoPickerController&, std::vector<PhotoPickerResult>)> didFinishPicking;

    void loadView() override;
    void viewWillAppear(bool animated) override;
    void viewDidLayoutSubviews() override;

    void toggle(std::size_t index);
    void deselectAssets(const std::vector<std::string>& assetIdentifiers);
    void done();
    void cancel();
    const std::vector<std::string>& selection() const { return selected_; }
    const std::vector<Asset>& listedAssets() const { return all_; }
    int selectionLimit() const { return configuration_.selectionLimit; }

private:
    void finish(std::vector<std::string> identifiers);
    void refreshAssets();
    struct Grid;
    std::shared_ptr<Grid> grid_;
    PhotoPickerConfiguration configuration_;
    std::vector<Asset> all_;
    std::vector<std::string> selected_;
    bool answered_ = false;
    std::uint64_t folderObserver_ = 0;
};

// Whether the picture has more pixels than a picture may have to be opened.
bool exceedsPixelLimit(const Asset& asset);
// Why a picture cannot be opened, in words for the person: too many pixels,
// a file that cannot be read, or one that does not decode.
std::string unreadablePhotoReason(const std::filesystem::path& file);
std::string unreadablePhotoReason(const Asset& asset);
// Says over `presenter` that the photo cannot be opened, and why; `dismissed`
// runs once the person has read it.
void presentUnreadablePhotoAlert(const std::shared_ptr<ui::ViewController>& presenter, const std::string& reason,
                                 std::function<void()> dismissed = nullptr);

// Makes the shared library present LimitedLibraryPickerController over the
// given window's top screen (the key window's when none).
void installLimitedLibraryPicker();

} // namespace photos
