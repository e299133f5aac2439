#pragma once

#include "Pictora/Album/AlbumFaceFilter.hpp"
#include "Pictora/Shell/EventsModule.hpp"
#include "gfx/Geometry.hpp"
#include "gfx/Image.hpp"
#include "photos/Asset.hpp"
#include "photos/ImageManager.hpp"
#include "ui/Permissions.hpp"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace dispatch {
class DispatchQueue;
}
namespace photos {
class ImagePickerControllerDelegate;
}
namespace ui {
class AlertAction;
class ViewController;
}

namespace Pictora {

// Photo-library work of the album screens and the share screen. Failures are
// nothing, never a message.
class AlbumHelper {
public:
    AlbumHelper() = delete;

    // The photo fitted into 2000 × 2000, asked again up to `retryCount` times
    // while nothing comes. The requests run off the main thread; the
    // completion runs on the main queue.
    static void getFullSizeImage(const photos::Asset& asset, int retryCount,
                                 std::function<void(std::optional<gfx::Image>)> completion);
    // The same, waiting on the calling thread (not the main one).
    static std::optional<gfx::Image> getFullSizeImageAndWait(const photos::Asset& asset, int retryCount);

    // The new asset's local identifier; nothing when adding photos is not
    // allowed or the save fails. Completion on the main queue.
    static void saveToLibrary(const gfx::Image& image, std::function<void(std::optional<std::string>)> completion);
};

// The box a request asks for: the photo scaled to fit the box when it is
// larger, else the whole photo (the image manager's maximum size).
gfx::Size requestTargetSize(const photos::Asset& asset, gfx::Size box);

// A picture request with every option spelled out. As data, the photo's file
// is decoded whole (its stored orientation kept on the image); otherwise the
// picture comes upright at the box fitted to the photo. The completion runs
// only with a picture: on the calling thread for synchronous requests, on the
// main queue otherwise.
photos::ImageRequestID requestImage(const photos::Asset& asset, bool asData, bool synchronous,
                                    photos::ImageRequestResizeMode resizeMode,
                                    photos::ImageRequestDeliveryMode deliveryMode,
                                    photos::ContentMode contentMode, bool networkAccessAllowed, gfx::Size targetSize,
                                    std::function<void(gfx::Image)> completion);

// A high-quality thumbnail of `size` pixels (exact or fast resizing); the
// completion runs once on the main queue, with a picture or nothing. The
// returned id cancels it.
photos::ImageRequestID getThumbnail(const photos::Asset& asset, gfx::Size size, photos::ContentMode contentMode,
                                    bool isExactSizeRequired,
                                    std::function<void(std::optional<gfx::Image>)> completion);

// How a face batch asks for each photo's small picture.
struct FaceBatchPictures {
    bool asData = false;
    gfx::Size box;
    photos::ImageRequestResizeMode resizeMode = photos::ImageRequestResizeMode::fast;
    bool networkAccessAllowed = false;
};
// Runs the face filter over `fetch`[range] on `queue`. The batch sees the
// verdicts of its own photos only, so the cache itself stays on the main
// thread; `done` runs on the main queue while `alive` holds true. Once
// `alive` has expired the batch stops at the next photo.
void startFaceBatch(const dispatch::DispatchQueue& queue, const photos::FetchResult<photos::Asset>& fetch,
                    const FaceBatchRange& range, const std::map<std::string, bool>& cache,
                    const FaceBatchPictures& pictures, const AlbumFaceDetector& detector, bool olderDevice,
                    std::weak_ptr<bool> alive, std::function<void(FaceBatchResult)> done,
                    FaceConfirmation confirmation = {});
// Takes a batch's verdicts into the cache and its accepted photos after `found`.
void mergeFaceBatch(const FaceBatchResult& result, std::map<std::string, bool>& cache,
                    std::vector<photos::Asset>& found);

// The two actions of the permission-denied alert: cancel, and the
// application's page of the system settings.
std::shared_ptr<ui::AlertAction> makeCancelAction();
std::shared_ptr<ui::AlertAction> makeOpenSettingsAction();
// Camera permission: `completion` answers at once when it is decided; when it is
// not and `request` is set, the user is asked once (`askedEvent`, then
// `answerEvent` with the result) and `completion` answers only a decided status.
void checkCameraAuthorization(ui::AuthorizationStatus status, bool request, EventName askedEvent,
                              EventName answerEvent, std::function<void(bool)> completion);
// The camera-refused alert over `host`: cancel, or the settings page.
void presentCameraDeniedAlert(const std::shared_ptr<ui::ViewController>& host);
// The full-screen library picker over `host`, answering `delegate`; its photo
// counts as one from the device gallery.
void presentLibraryPicker(const std::shared_ptr<ui::ViewController>& host,
                          std::shared_ptr<photos::ImagePickerControllerDelegate> delegate);
// Opens the application's settings page; false when it cannot be opened.
bool openApplicationSettings();

} // namespace Pictora
