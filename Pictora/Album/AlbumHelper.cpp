/*
 * Connects the album screens to the photo library, the camera permission and the settings page.
 * Full-size pictures are fetched synchronously with retries, off the main thread; the small ones
 * for the face filter come through requestImage. startFaceBatch copies what a batch needs on the
 * calling thread, runs runFaceBatch on the given queue and delivers the result on the main queue,
 * where mergeFaceBatch can fold it into the caller's cache and list. Permission helpers report
 * through completions, and an undecided answer may report nothing.
 */
#include "Pictora/Album/AlbumHelper.hpp"

#include "Pictora/Shell/EventsModule.hpp"
#include "Pictora/Shell/ScreenCoordinator.hpp"
#include "QuorUtils/Media/PhotoGalleryHelper.hpp"
#include "core/URL.hpp"
#include "dispatch/DispatchQueue.hpp"
#include "gfx/Codec.hpp"
#include "media/Capture.hpp"
#include "photos/ImagePickerController.hpp"
#include "photos/PhotoLibrary.hpp"
#include "ui/AlertController.hpp"
#include "ui/Application.hpp"
#include "ui/Presentation.hpp"
#include "ui/Resources.hpp"

#include <cstdio>

namespace Pictora {

namespace {

// The same side as the editor fit in the face filter's size test; the two have to stay equal for a
// verdict to describe the picture delivered here.
constexpr double kFullSizeSide = 2000;
// The application's own page of the system settings; it opens when a handler
// for the scheme is registered.
constexpr const char* kOpenSettingsURLString = "app-settings:";

std::optional<gfx::Image> fullSizeOnce(const photos::Asset& asset) {
    photos::ImageRequestOptions options;
    options.deliveryMode = photos::ImageRequestDeliveryMode::highQualityFormat;
    options.resizeMode = photos::ImageRequestResizeMode::exact;
    // Synchronous delivery is what allows the handler below to write to the local picture by
    // reference: it has run before requestImage returns. It also blocks the caller, so this must
    // stay off the main thread.
    options.isSynchronous = true;
    options.isNetworkAccessAllowed = true;
    std::optional<gfx::Image> picture;
    photos::ImageManager::defaultManager().requestImage(
        asset, {kFullSizeSide, kFullSizeSide}, photos::ContentMode::aspectFit, options,
        [&](std::optional<gfx::Image> image, const photos::ImageRequestInfo&) {
            // A later empty callback does not wipe a picture already received.
            if (image)
                picture = std::move(image);
        });
    return picture;
}

} // namespace

std::optional<gfx::Image> AlbumHelper::getFullSizeImageAndWait(const photos::Asset& asset, int retryCount) {
    // One attempt plus the retries: retryCount 2 makes up to three requests, while 0 or a negative
    // count still makes one.
    for (int left = retryCount;; --left) {
        auto picture = fullSizeOnce(asset);
        if (picture || left < 1)
            return picture;
    }
}

void AlbumHelper::getFullSizeImage(const photos::Asset& asset, int retryCount,
                                   std::function<void(std::optional<gfx::Image>)> completion) {
    // Both queue hops carry their own copies, so the caller's asset may go away at once. The
    // picture, or nothing after the last attempt, reaches the completion on the main queue.
    dispatch::DispatchQueue::global().async([asset, retryCount, completion = std::move(completion)] {
        auto picture = getFullSizeImageAndWait(asset, retryCount);
        dispatch::DispatchQueue::main().async([completion, picture = std::move(picture)] {
            if (completion)
                completion(picture);
        });
    });
}

void AlbumHelper::saveToLibrary(const gfx::Image& image, std::function<void(std::optional<std::string>)> completion) {
    auto finish = [completion](std::optional<std::string> id) {
        dispatch::DispatchQueue::main().async([completion, id = std::move(id)] {
            if (completion)
                completion(id);
        });
    };
    auto status = photos::PhotoLibrary::shared().authorizationStatus(photos::AccessLevel::addOnly);
    // An undecided status ends here as well: this method does not prompt, so permission must have
    // been asked for before.
    if (status != photos::AuthorizationStatus::authorized && status != photos::AuthorizationStatus::limited) {
        finish(std::nullopt);
        return;
    }
    // The identifier becomes known inside the change block but may be reported only once the save
    // has succeeded; the shared holder carries it from one closure to the other and outlives this
    // call.
    auto placeholder = std::make_shared<std::optional<std::string>>();
    photos::PhotoLibrary::shared().performChanges(
        [image, placeholder](photos::ChangeRequests& changes) {
            *placeholder = changes.creationRequestForAsset(image).localIdentifier;
        },
        [placeholder, finish](bool success, std::optional<photos::PhotosError> error) {
            if (!success)
                std::fprintf(stderr, "[Pictora] the photo was not added to the library: %s\n",
                             error ? error->message.c_str() : "unknown error");
            finish(success ? *placeholder : std::nullopt);
        });
}

gfx::Size requestTargetSize(const photos::Asset& asset, gfx::Size box) {
    const double w = asset.pixelWidth, h = asset.pixelHeight;
    // A box smaller than the photo on either side triggers the scaling. For 4000 x 3000 and a 500
    // x 500 box, f is min(500 / 3000, 500 / 4000) = 0.125, giving 500 x 375. A photo that fits the
    // box, or has a side of 0, takes the maximum size.
    if (w > 0 && h > 0 && (box.width < w || box.height < h)) {
        double f = std::min(box.height / h, box.width / w);
        return {w * f, h * f};
    }
    return photos::imageManagerMaximumSize;
}

photos::ImageRequestID requestImage(const photos::Asset& asset, bool asData, bool synchronous,
                                    photos::ImageRequestResizeMode resizeMode,
                                    photos::ImageRequestDeliveryMode deliveryMode,
                                    photos::ContentMode contentMode, bool networkAccessAllowed, gfx::Size targetSize,
                                    std::function<void(gfx::Image)> completion) {
    photos::ImageRequestOptions options;
    options.resizeMode = resizeMode;
    options.deliveryMode = deliveryMode;
    options.isSynchronous = synchronous;
    options.isNetworkAccessAllowed = networkAccessAllowed;
    auto& manager = photos::ImageManager::defaultManager();
    // targetSize and contentMode play no part on this path. A photo whose data is absent or does
    // not decode gets no completion, so a caller must not wait for one.
    if (asData)
        return manager.requestImageData(
            asset, options,
            [completion](std::optional<std::vector<std::uint8_t>> data, std::string, gfx::Orientation orientation,
                         const photos::ImageRequestInfo&) {
                if (!data)
                    return;
                auto image = gfx::decodeImage(*data);
                // Data that does not decode counts as no data.
                if (image && completion)
                    completion(image->withOrientation(orientation));
            });
    return manager.requestImage(asset, requestTargetSize(asset, targetSize), contentMode, options,
                                [completion](std::optional<gfx::Image> image, const photos::ImageRequestInfo&) {
                                    if (image && completion)
                                        completion(std::move(*image));
                                });
}

photos::ImageRequestID getThumbnail(const photos::Asset& asset, gfx::Size size, photos::ContentMode contentMode,
                                    bool isExactSizeRequired,
                                    std::function<void(std::optional<gfx::Image>)> completion) {
    photos::ImageRequestOptions options;
    options.deliveryMode = photos::ImageRequestDeliveryMode::highQualityFormat;
    options.resizeMode =
        isExactSizeRequired ? photos::ImageRequestResizeMode::exact : photos::ImageRequestResizeMode::fast;
    options.isNetworkAccessAllowed = true;
    return photos::ImageManager::defaultManager().requestImage(
        asset, size, contentMode, options,
        [completion](std::optional<gfx::Image> image, const photos::ImageRequestInfo&) {
            // Unlike requestImage, this passes an empty result on, so the caller can react to a
            // missing thumbnail.
            if (completion)
                completion(std::move(image));
        });
}

void startFaceBatch(const dispatch::DispatchQueue& queue, const photos::FetchResult<photos::Asset>& fetch,
                    const FaceBatchRange& range, const std::map<std::string, bool>& cache,
                    const FaceBatchPictures& pictures, const AlbumFaceDetector& detector, bool olderDevice,
                    std::weak_ptr<bool> alive, std::function<void(FaceBatchResult)> done,
                    FaceConfirmation confirmation) {
    // The range must lie inside the fetch result. Its photos are copied now, so the worker does
    // not touch the fetch.
    std::vector<photos::Asset> assets(fetch.begin() + static_cast<std::ptrdiff_t>(range.start),
                                      fetch.begin() + static_cast<std::ptrdiff_t>(range.end));
    // Looks up the same prefixed keys runFaceBatch will use; a key built differently would miss
    // and the photo would be tested again.
    std::map<std::string, bool> known;
    for (const auto& asset : assets)
        if (auto it = cache.find(confirmation.cachePrefix + asset.localIdentifier); it != cache.end())
            known.insert(*it);
    FacePictureSource picture = [pictures](const photos::Asset& asset) {
        std::optional<gfx::Image> delivered;
        // The literal true asks for a synchronous request, so delivered is filled, or left empty,
        // before it is returned and the reference capture stays valid.
        requestImage(asset, pictures.asData, true, pictures.resizeMode, photos::ImageRequestDeliveryMode::fastFormat,
                     photos::ContentMode::aspectFill, pictures.networkAccessAllowed, pictures.box,
                     [&](gfx::Image image) { delivered = std::move(image); });
        return delivered;
    };
    queue.async([alive = std::move(alive), done = std::move(done), assets = std::move(assets),
                 known = std::move(known), picture, detector, olderDevice, confirmation = std::move(confirmation)] {
        // A model that is gone wants no more photos: each would be asked of
        // whatever library is current by then, if any.
        auto result = runFaceBatch(assets, known, picture, detector, olderDevice, [&alive] { return alive.expired(); },
                                   confirmation);
        if (!result)
            return;
        dispatch::DispatchQueue::main().async([alive, done, result = std::move(*result)]() mutable {
            // The worker checks just whether alive has expired; the flag's value is read here on
            // the main queue. Locking keeps the flag alive during done, and a flag set to false
            // drops the result even while it still exists.
            if (auto flag = alive.lock(); flag && *flag)
                done(std::move(result));
        });
    });
}

void mergeFaceBatch(const FaceBatchResult& result, std::map<std::string, bool>& cache,
                    std::vector<photos::Asset>& found) {
    // New verdicts overwrite older ones under the same key. Photos are appended without a check
    // for duplicates, so a batch must be merged once, and batches in the order of their ranges to
    // keep the library's order.
    for (const auto& [id, verdict] : result.verdicts)
        cache[id] = verdict;
    found.insert(found.end(), result.accepted.begin(), result.accepted.end());
}

std::shared_ptr<ui::AlertAction> makeCancelAction() {
    return ui::AlertAction::make(ui::localized("common.button.cancel"), ui::AlertActionStyle::cancel);
}

std::shared_ptr<ui::AlertAction> makeOpenSettingsAction() {
    return ui::AlertAction::make(ui::localized("settings_toolbar"), ui::AlertActionStyle::defaultStyle,
                                 [](ui::AlertAction&) { openApplicationSettings(); });
}

void checkCameraAuthorization(ui::AuthorizationStatus status, bool request, EventName askedEvent,
                              EventName answerEvent, std::function<void(bool)> completion) {
    switch (status) {
    case ui::AuthorizationStatus::restricted:
    case ui::AuthorizationStatus::denied:
        if (completion)
            completion(false);
        return;
    case ui::AuthorizationStatus::authorized:
        if (completion)
            completion(true);
        return;
    case ui::AuthorizationStatus::notDetermined:
        // Undecided and not allowed to ask: the completion is not run at all.
        if (!request)
            return;
        EventsModule::shared().log(askedEvent, std::nullopt, 0, true);
        // The answer is moved to the main queue before logging and reading the status again. The
        // second pass has request off, so its askedEvent goes unused and passing answerEvent twice
        // has no effect.
        media::CaptureDevice::requestAccess([answerEvent, completion](bool granted) {
            dispatch::DispatchQueue::main().async([answerEvent, granted, completion] {
                EventsModule::shared().log(answerEvent, Parameters{{"result", granted}}, 0, true);
                // Still undecided: no answer, and no second prompt.
                checkCameraAuthorization(media::CaptureDevice::authorizationStatus(), false, answerEvent, answerEvent,
                                         completion);
            });
        });
        return;
    }
}

void presentCameraDeniedAlert(const std::shared_ptr<ui::ViewController>& host) {
    showActionSheet(host, std::string(), ui::localized("permission denied"), ui::AlertControllerStyle::alert,
                    {makeCancelAction(), makeOpenSettingsAction()});
}

void presentLibraryPicker(const std::shared_ptr<ui::ViewController>& host,
                          std::shared_ptr<photos::ImagePickerControllerDelegate> delegate) {
    auto picker = std::make_shared<photos::ImagePickerController>();
    picker->delegate = std::move(delegate);
    picker->sourceType = photos::ImagePickerSourceType::photoLibrary;
    picker->modalPresentationStyle = ui::ModalPresentationStyle::fullScreen;
    EventsModule::shared().imgSrc = EventsModule::PhotoSource::deviceGallery;
    ui::present(host, picker, true);
}

bool openApplicationSettings() {
    auto url = core::URL::parse(kOpenSettingsURLString);
    auto& application = ui::Application::shared();
    if (!url || !application.canOpenURL(*url))
        return false;
    application.open(*url);
    return true;
}

} // namespace Pictora
