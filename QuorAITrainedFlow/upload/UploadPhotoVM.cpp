/*
 * Drives one job's upload as a chain of steps, each started by the answer to the one before.
 * startProcess checks the connection, prepares the job record and sends the signed-URL request;
 * the URLs it brings back are flattened by setUploadUrls into one list. uploadNextImage and
 * uploadImage then take one photo at a time through loading, resizing, JPEG encoding and sending,
 * with sentImageIndex pointing into both the photo list and the URL list. After the last accepted
 * photo uploadCompletedFile sends the marker. Callbacks hold the view model weakly, so a closed
 * screen ends the chain at the next step.
 */
#include "QuorAITrainedFlow/upload/UploadPhotoVM.hpp"

#include "QuorAITrainedFlow/flow/FaceSwapKeeper.hpp"
#include "QuorAITrainedFlow/flow/ModuleBundle.hpp"
#include "QuorUtils/Reachability/ReachabilityManager.hpp"
#include "QuorVestiroCore/Keepers/VestiroEventsKeeper.hpp"
#include "QuorVestiroCore/UI/CoreUIExtensions.hpp"
#include "dispatch/DispatchQueue.hpp"
#include "gfx/Codec.hpp"

#include <fstream>
#include <iterator>

namespace QuorAITrainedFlow {

using Kind = UploadPhotoViewState::Kind;

namespace {

// Used when no person's selection holds the photo, or when the person holding it has no size
// recorded for it.
constexpr gfx::Size kDefaultUploadSize{500, 500};

// Gives nothing when the module bundle, the resource or the read fails; uploadCompletedFile turns
// that into operationFailed.
std::optional<core::Data> readMarker() {
    const auto& bundle = moduleBundle();
    if (!bundle)
        return std::nullopt;
    auto path = bundle->path("upload_completed", "json");
    if (!path)
        return std::nullopt;
    std::ifstream in(*path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string bytes{std::istreambuf_iterator<char>(in), {}};
    if (in.bad())
        return std::nullopt;
    return core::dataFromString(bytes);
}

} // namespace

std::string toString(const UploadPhotoViewState& state) {
    switch (state.kind) {
    case Kind::imageSent: return "imageSent(" + std::to_string(state.sentCount) + ")";
    case Kind::noNetwork: return "noNetwork";
    case Kind::uploadStart: return "uploadStart";
    case Kind::imageUploadCompleted: return "imageUploadCompleted";
    case Kind::checkDirectCreating: return "checkDirectCreating";
    case Kind::creationCompleted: return "creationCompleted";
    case Kind::creationFailed: return "creationFailed";
    case Kind::operationFailed: return "operationFailed";
    case Kind::saveFailed: return "saveFailed";
    case Kind::dailyLimitFull: return "dailyLimitFull";
    case Kind::vpnError: return "vpnError";
    case Kind::restrictionError: return "restrictionError";
    case Kind::invalidAuth: return "invalidAuth";
    }
    return {};
}

UploadPhotoVM::UploadPhotoVM() : webService(std::make_shared<QuorVestiroCore::QuorAIService>(nullptr, 2)) {}

UploadPhotoVM::~UploadPhotoVM() = default;

// shared_from_this needs an owning shared_ptr, so the view model has to be created as one, and
// this can't be called from the constructor.
std::weak_ptr<UploadPhotoVM> UploadPhotoVM::weakSelf() {
    return std::static_pointer_cast<UploadPhotoVM>(shared_from_this());
}

void UploadPhotoVM::publish(Kind kind, int sentCount) { setState(UploadPhotoViewState{kind, sentCount}); }

// Virtual so that a subclass can supply the answer; both startProcess and uploadNextImage go
// through it.
bool UploadPhotoVM::networkReachable() const { return QuorUtils::ReachabilityManager::isNetworkReachable(); }

std::optional<std::string> UploadPhotoVM::currentPathName() const {
    auto path = QuorVestiroCore::VestiroEventsKeeper::shared().path.get();
    if (!path)
        return std::nullopt;
    return std::string(core::toString(*path));
}

// A start from the beginning: the stage goes back to opBegan before the checks, so it holds that
// value even when one of them stops the run.
void UploadPhotoVM::startProcess() {
    pageState = ImportPageState::opBegan;
    if (!networkReachable()) {
        publish(Kind::noNetwork);
        return;
    }
    if (isVPNActive()) {
        publish(Kind::vpnError);
        return;
    }
    // The record has to exist before the request goes out, because the answer is written into it
    // by saveJobStart. A job that already has its correlation finds its own record again here; one
    // without passes nothing, which matches a record still waiting for its correlation.
    prepareResult(currentResult ? currentResult->correlation : std::nullopt);
    requestUploadUrlsForCurrentPath();
}

void UploadPhotoVM::requestUploadUrlsForCurrentPath() {
    using QuorVestiroCore::VestiroPathType;
    auto path = QuorVestiroCore::VestiroEventsKeeper::shared().path.get();
    if (!path)
        return;
    switch (*path) {
    case VestiroPathType::animateDiff: requestAnimateDiffUploadUrls(); break;
    case VestiroPathType::aiAvatar: requestVestiroUploadUrls(); break;
    case VestiroPathType::aiMix: requestAIMixUploadUrls(); break;
    case VestiroPathType::aiMixVideo: requestAIMixVideoUploadUrls(); break;
    case VestiroPathType::faceSwapRoop: requestFaceSwapUploadUrls(); break;
    case VestiroPathType::flux: requestFluxUploadUrls(); break;
    default: break;
    }
}

// Takes the URLs from the first source that has them: the people in the content, then the groups
// in the content, then the top-level list. Order is kept, since uploadImage picks a URL by the
// photo's index: two people with 3 and 2 URLs give entries 0 to 2 for the first and 3 to 4 for the
// second.
void UploadPhotoVM::setUploadUrls(const QuorVestiroCore::AIVestiroResponse::AIVestiroResponseData& data) {
    std::vector<QuorVestiroCore::AIVestiroUploadUrl> urls;
    if (data.content && data.content->people && !data.content->people->empty()) {
        for (const auto& person : *data.content->people)
            for (const auto& url : person.upload_urls)
                urls.push_back({0, url});
    } else if (data.content && data.content->upload_urls) {
        for (const auto& group : *data.content->upload_urls)
            urls.insert(urls.end(), group.begin(), group.end());
    } else if (data.upload_urls) {
        urls = *data.upload_urls;
    }
    // With no source at all the list is set but empty, so uploadNextImage finds fewer URLs than
    // photos and fails the job.
    uploadUrls = std::move(urls);
    completed_url = data.content && data.content->completed_url ? data.content->completed_url : data.completed_url;
}

void UploadPhotoVM::uploadNextImage() {
    // Asked again before each photo, since the connection can drop between two uploads.
    if (!networkReachable()) {
        publish(Kind::noNetwork);
        return;
    }
    // No photo to send, or fewer signed URLs than photos: the job cannot be
    // completed, so it fails rather than stalling or reading past the lists.
    if (!pickerResults || pickerResults->empty() || sentImageIndex < 0 ||
        sentImageIndex >= static_cast<int>(pickerResults->size()) ||
        (uploadUrls && uploadUrls->size() < pickerResults->size())) {
        publish(Kind::operationFailed);
        return;
    }
    pageState = ImportPageState::upload;
    // A copy, so the entry and the assetId reference into it stay valid for the rest of this
    // method whatever happens to pickerResults.
    const auto result = (*pickerResults)[sentImageIndex];
    const std::string& assetId = result.assetIdentifier;
    if (assetId.empty()) {
        publish(Kind::operationFailed);
        return;
    }
    gfx::Size size = kDefaultUploadSize;
    // The first person whose selection contains the photo decides the size, and the search stops
    // there even when that person has no size for it; the default then stays.
    for (const auto& person : FaceSwapKeeper::shared().people) {
        if (!person || !person->selectedIds)
            continue;
        if (std::ranges::find(*person->selectedIds, assetId) == person->selectedIds->end())
            continue;
        if (auto it = person->assetWidths.find(assetId); it != person->assetWidths.end())
            size = it->second;
        break;
    }
    // A photo that gives no picture fails the job instead of leaving the
    // screen on its progress for good.
    if (!result.itemProvider || !result.itemProvider->canLoadImage()) {
        publish(Kind::operationFailed);
        return;
    }
    result.itemProvider->loadImage([weak = weakSelf(), size, assetId](std::optional<gfx::Image> image) {
        auto self = weak.lock();
        if (!self)
            return;
        if (!image) {
            self->publish(Kind::operationFailed);
            return;
        }
        self->uploadImage(QuorVestiroCore::resized(*image, size, 1.0), assetId);
    });
}

void UploadPhotoVM::uploadImage(std::optional<gfx::Image> image, const std::string& assetId) {
    // Fixed now, so that the URL chosen after encoding belongs to this photo.
    const int index = sentImageIndex;
    // Encoding runs on the global queue to keep the main thread free. Only the bytes come back to
    // the main queue, where uploadUrls may be read.
    dispatch::DispatchQueue::global().async([weak = weakSelf(), image = std::move(image), index] {
        std::optional<core::Data> jpeg;
        if (image)
            if (auto bytes = gfx::encodeJPEG(*image, 0.9))
                jpeg = std::move(*bytes);
        dispatch::DispatchQueue::main().async([weak, jpeg = std::move(jpeg), index] {
            auto self = weak.lock();
            if (!self)
                return;
            // Covers a failed resize or encoding, and a URL list that was never set, which
            // uploadNextImage lets through.
            if (!jpeg || !self->uploadUrls || index >= static_cast<int>(self->uploadUrls->size())) {
                self->publish(Kind::operationFailed);
                return;
            }
            self->webService->uploadJPEG(*jpeg, (*self->uploadUrls)[index].upload_url, [weak](bool accepted) {
                dispatch::DispatchQueue::main().async([weak, accepted] {
                    auto self = weak.lock();
                    if (!self)
                        return;
                    // Refused (a non-2xx answer) or not delivered: the same
                    // photo goes again on a retry.
                    if (!accepted) {
                        self->publish(Kind::operationFailed);
                        return;
                    }
                    // The next photo starts only after this one is accepted, so uploads never
                    // overlap. With three photos the index goes to 1 and 2, publishing
                    // imageSent(1) and imageSent(2); at 3 no photo is left and the marker is sent
                    // instead.
                    ++self->sentImageIndex;
                    if (self->pickerResults && self->sentImageIndex < static_cast<int>(self->pickerResults->size())) {
                        self->publish(Kind::imageSent, self->sentImageIndex);
                        self->uploadNextImage();
                    } else {
                        self->uploadCompletedFile();
                    }
                });
            });
        });
    });
}

// Depends only on the bundled marker and completed_url, so it can be run again by itself without
// sending the photos twice.
void UploadPhotoVM::uploadCompletedFile() {
    pageState = ImportPageState::completeUrl;
    auto marker = readMarker();
    if (!marker || !completed_url) {
        publish(Kind::operationFailed);
        return;
    }
    webService->uploadData(*marker, *completed_url, [weak = weakSelf()](bool accepted) {
        dispatch::DispatchQueue::main().async([weak, accepted] {
            if (auto self = weak.lock())
                self->publish(accepted ? Kind::imageUploadCompleted : Kind::operationFailed);
        });
    });
}

} // namespace QuorAITrainedFlow
