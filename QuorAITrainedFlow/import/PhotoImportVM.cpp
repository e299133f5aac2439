/*
 * Takes picked photos through loading, face search and acceptance, one at a time, and ends with a
 * single verdict. importPhotos sets up a Run, next starts one load, checked records the answer,
 * and afterPhoto either goes on to next or, after a cancel, to finish. The Run travels through the
 * asynchronous callbacks with the position and the person, but the accepted and refused lists are
 * members, so one import has to end before another begins.
 */
#include "QuorAITrainedFlow/import/PhotoImportVM.hpp"

#include "QuorAITrainedFlow/flow/FaceSwapKeeper.hpp"
#include "QuorVestiroCore/Keepers/VestiroEventsKeeper.hpp"

#include "dispatch/DispatchQueue.hpp"
#include "gfx/ImageOps.hpp"
#include "vision/FaceDetector.hpp"

#include <algorithm>

namespace QuorAITrainedFlow {

using QuorVestiroCore::EventName;
using QuorVestiroCore::VestiroEventsKeeper;

namespace {

// Longer side of the copy the detector searches: faces that matter for an
// upload are far larger than the detector's smallest.
constexpr int kSearchedSide = 1280;
constexpr double kUploadFaceWidth = 500;

} // namespace

// An empty photo and a failed detection both give no boxes, so either one counts as a photo
// without a face and is turned down.
ImportFaceDetector makeImportFaceDetector() {
    return [](const gfx::Image& photo) {
        std::vector<gfx::Rect> boxes;
        if (photo.empty())
            return boxes;
        const gfx::Bitmap& stored = photo.bitmap();
        const int longer = std::max(stored.width(), stored.height());
        gfx::Bitmap reduced;
        if (longer > kSearchedSide) {
            // A 4000 x 3000 photo gives f = 0.32 and a copy of 1280 x 960. The lower bound of 1
            // keeps a very thin picture from rounding down to no pixels.
            const double f = static_cast<double>(kSearchedSide) / longer;
            reduced = gfx::resampled(stored, std::max(1, static_cast<int>(stored.width() * f)),
                                     std::max(1, static_cast<int>(stored.height() * f)));
        }
        const gfx::Bitmap grey = (reduced.empty() ? stored : reduced).converted(gfx::PixelLayout::grey8);
        vision::DetectionOptions options;
        // The pixels are passed as stored, unrotated; the orientation tells the detector how to
        // read them upright.
        options.orientation = gfx::exifValue(photo.orientation());
        // The view only points into grey, which must outlive the detectFaces call.
        const vision::PixelBufferView view{grey.data(), grey.width(), grey.height(), static_cast<int>(grey.rowBytes()),
                                           vision::PixelFormat::Gray8};
        auto faces = vision::detectFaces(view, options);
        if (!faces)
            return boxes;
        // Normalised boxes of the upright picture, origin bottom left.
        const double width = photo.pixelWidth(), height = photo.pixelHeight();
        for (const auto& face : *faces) {
            const auto& b = face.boundingBox;
            // Being fractions, the boxes need no correction for the reduced copy. The vertical
            // axis is flipped: with height 3000, y 0.5 and box height 0.2, the top is at 0.3 *
            // 3000 = 900.
            boxes.push_back({b.x * width, (1 - b.y - b.height) * height, b.width * width, b.height * height});
        }
        return boxes;
    };
}

// At scale 1, a 3000 x 4000 photo with a face 1000 wide is halved to 1500 x 2000; with a face 400
// wide it keeps its size.
gfx::Size importTargetSize(const gfx::Image& photo, const gfx::Rect& face) {
    const double scale = photo.scale();
    const double faceWidth = face.width() * scale;
    gfx::Size size{photo.size().width * scale, photo.size().height * scale};
    if (faceWidth > kUploadFaceWidth) {
        const double f = kUploadFaceWidth / faceWidth;
        size = {size.width * f, size.height * f};
    }
    return size;
}

// index is the next result to take, already past the one in hand. Holding the person here keeps
// every photo of the run going to the same one, even if importTarget would answer differently
// later.
struct PhotoImportVM::Run {
    std::vector<photos::PhotoPickerResult> results;
    std::size_t index = 0;
    std::shared_ptr<FaceSwapPerson> person;
};

PhotoImportVM::PhotoImportVM() : detector(makeImportFaceDetector()) {}

PhotoImportVM::~PhotoImportVM() = default;

void PhotoImportVM::importPhotos(std::vector<photos::PhotoPickerResult> results) {
    auto run = std::make_shared<Run>();
    run->results = std::move(results);
    run->person = importTarget();
    // Emptied before anything loads, so the earlier photos are gone even if this import is
    // cancelled.
    if (run->person) {
        run->person->photoPickerResults = std::vector<photos::PhotoPickerResult>{};
        run->person->selectedIds = std::vector<std::string>{};
        run->person->assetWidths.clear();
    }
    // A cancel left over from an earlier import must not stop this one.
    processCancelled = false;
    resultIds.clear();
    idsToDeselect = std::vector<std::string>{};
    // The first photo is asked for from the main queue, as every later one is.
    std::weak_ptr<VestiroBaseVM> weak = weak_from_this();
    dispatch::DispatchQueue::main().async([weak, run] {
        if (auto self = std::static_pointer_cast<PhotoImportVM>(weak.lock()))
            self->next(run);
    });
}

// The loop only repeats for results that are passed over on the spot. Starting a load returns, and
// its callback comes back through afterPhoto, so at most one photo of a run is loading.
void PhotoImportVM::next(const std::shared_ptr<Run>& run) {
    while (run->index < run->results.size()) {
        const auto& result = run->results[run->index++];
        // Passed over without progress or a refusal, yet still part of the picked count in finish.
        if (result.assetIdentifier.empty())
            continue;
        const auto& provider = result.itemProvider;
        std::optional<photos::ItemObjectClass> objectClass;
        if (provider && provider->canLoadObject(photos::ItemObjectClass::image))
            objectClass = photos::ItemObjectClass::image;
        else if (provider && provider->canLoadObject(photos::ItemObjectClass::livePhoto))
            objectClass = photos::ItemObjectClass::livePhoto;
        if (!objectClass) {
            VestiroEventsKeeper::shared().logEvent(EventName::canNotLoadImage);
            // This path doesn't reach afterPhoto, so a cancel has to be honoured here too; leaving
            // the loop leads to finish.
            if (processCancelled) {
                processCancelled = false;
                break;
            }
            continue;
        }
        std::weak_ptr<VestiroBaseVM> weak = weak_from_this();
        provider->loadObject(*objectClass, [weak, run, result](std::expected<photos::ItemObject, photos::PhotosError> loaded) {
            auto self = std::static_pointer_cast<PhotoImportVM>(weak.lock());
            if (!self)
                return;
            // A failed load, like an object that is no image, is not added to idsToDeselect and
            // publishes no progress.
            if (!loaded) {
                VestiroEventsKeeper::shared().logEvent(EventName::loadingImageError);
                self->afterPhoto(run);
                return;
            }
            if (!std::holds_alternative<gfx::Image>(*loaded)) {
                self->afterPhoto(run);
                return;
            }
            // The check runs off the main queue; its answer comes back before anything is written.
            dispatch::DispatchQueue::global().async(
                [weak, run, result, image = std::get<gfx::Image>(std::move(*loaded)), detector = self->detector] {
                    // Works on a copy of the detector, so the background work never touches the
                    // model.
                    auto faces = detector ? detector(image) : std::vector<gfx::Rect>{};
                    dispatch::DispatchQueue::main().async([weak, run, result, image, faces] {
                        if (auto self = std::static_pointer_cast<PhotoImportVM>(weak.lock()))
                            self->checked(run, result, image, faces);
                    });
                });
        });
        return;
    }
    finish(run);
}

int PhotoImportVM::countFaces(const std::vector<gfx::Rect>& faces, const gfx::Image& image, const std::string& assetId,
                              FaceSwapPerson* person) {
    if (image.empty())
        return 0;
    if (faces.size() == 1 && person)
        person->assetWidths[assetId] = importTargetSize(image, faces.front());
    return static_cast<int>(faces.size());
}

// Runs the detector on the calling thread and blocks until it is done.
int PhotoImportVM::countFaces(const gfx::Image& image, const std::string& assetId) {
    if (image.empty() || !detector)
        return 0;
    auto person = importTarget();
    return countFaces(detector(image), image, assetId, person.get());
}

void PhotoImportVM::checked(const std::shared_ptr<Run>& run, const photos::PhotoPickerResult& result,
                            const gfx::Image& image, const std::vector<gfx::Rect>& faces) {
    if (countFaces(faces, image, result.assetIdentifier, run->person.get()) == 1) {
        resultIds.push_back(result.assetIdentifier);
        if (run->person && run->person->photoPickerResults)
            run->person->photoPickerResults->push_back(result);
    } else {
        // No face and several faces are refused alike.
        if (!idsToDeselect)
            idsToDeselect = std::vector<std::string>{};
        idsToDeselect->push_back(result.assetIdentifier);
    }
    publishProgress(static_cast<int>(run->results.size()));
    afterPhoto(run);
}

// The flag is cleared as it is used. The photo in hand has been dealt with by now, so a cancel
// keeps its result.
void PhotoImportVM::afterPhoto(const std::shared_ptr<Run>& run) {
    if (processCancelled) {
        processCancelled = false;
        finish(run);
        return;
    }
    next(run);
}

void PhotoImportVM::finish(const std::shared_ptr<Run>& run) {
    if (run->person)
        run->person->selectedIds = resultIds;
    // Counts the whole pick, including photos skipped or not reached after a cancel. With a
    // minimum of 2, picking 1 is not enough, picking 3 with 1 accepted reports missing faces, and
    // 3 with 2 accepted succeeds.
    const int picked = static_cast<int>(run->results.size());
    const int accepted = static_cast<int>(resultIds.size());
    if (picked < MIN_PHOTO_COUNT)
        publishNotEnoughPhoto(picked);
    else if (accepted < MIN_PHOTO_COUNT)
        publishNotHaveFaces(accepted, picked);
    else
        publishSuccess();
}

} // namespace QuorAITrainedFlow
