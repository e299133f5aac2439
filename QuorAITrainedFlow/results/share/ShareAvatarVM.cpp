/*
 * Saves result pictures and drives the 4K job, reporting each outcome by replacing state with a
 * new value. A 4K request goes from startSuperResolution to the service; its reply stores the
 * job's image id and starts the timer, whose ticks go through fetchTick to fetchSuperResState
 * until the job is done, fails or runs out of polls. A finished job passes its address to
 * loadImage, which publishes the picture. Polling relies on lastImageId and fetchCount being set
 * before the timer starts.
 */
#include "QuorAITrainedFlow/results/share/ShareAvatarVM.hpp"

#include "QuorVestiroCore/Core/WebImage.hpp"
#include "QuorUtils/Reachability/ReachabilityManager.hpp"
#include "QuorVestiroCore/Analysis/EffectAnalysisRecords.hpp"
#include "QuorVestiroCore/Service/SuperResolutionSteps.hpp"
#include "dispatch/DispatchQueue.hpp"

namespace QuorAITrainedFlow {

using namespace QuorVestiroCore;
using Kind = ShareAvatarState::Kind;

ShareAvatarVM::ShareAvatarVM() : webService(std::make_shared<QuorAIService>(nullptr, 2)) {}

// Either task may be empty when no job has run. Service and timer callbacks hold the model weakly,
// so none of them keeps it from getting here while a job is under way.
ShareAvatarVM::~ShareAvatarVM() {
    for (const auto& task : {requestTask_, fetchTask_})
        if (task)
            task->cancel();
    if (fetchTimer)
        fetchTimer->invalidate();
}

std::weak_ptr<ShareAvatarVM> ShareAvatarVM::weakSelf() {
    return std::static_pointer_cast<ShareAvatarVM>(shared_from_this());
}

bool ShareAvatarVM::networkReachable() const { return QuorUtils::ReachabilityManager::isNetworkReachable(); }

void ShareAvatarVM::publish(Kind kind, gfx::Image image) {
    state = std::make_shared<const ShareAvatarState>(kind, std::move(image));
}

// The cause is stored before the state changes, so whoever reacts to the error state already reads
// the right one.
void ShareAvatarVM::failWith(ShareAvatarError cause) {
    error = cause;
    publish(Kind::error);
}

// A case-sensitive search anywhere in the name: "my_sticker_set" counts, "Sticker" does not, and a
// missing result or collection means no.
bool ShareAvatarVM::isStickerJob() const {
    return result && result->collection && result->collection->find("sticker") != std::string::npos;
}

void ShareAvatarVM::saveImage(const gfx::Image& image) {
    if (isStickerJob()) {
        auto file = writePNGToDocuments(image);
        if (!file) {
            // Nothing else would end the 4K save's overlay.
            publish(Kind::galleryPermError);
            return;
        }
        auto self = std::static_pointer_cast<ShareAvatarVM>(shared_from_this());
        // This completion owns the model, so the outcome of a sticker save is published even if
        // the screen lets go of it meanwhile; the plain save below holds it weakly and then
        // reports nothing.
        saveImageFileToPhotos(*file, [self](std::optional<std::string> identifier) {
            self->publish(identifier ? Kind::savedToGallery : Kind::galleryPermError);
        });
        return;
    }
    saveImageToPhotos(image, [weak = weakSelf()](std::optional<std::string> identifier) {
        if (auto self = weak.lock())
            self->publish(identifier ? Kind::savedToGallery : Kind::galleryPermError);
    });
}

void ShareAvatarVM::updateImagePath() {
    if (!items || index < 0 || index >= static_cast<int>(items->size()))
        return;
    const auto& item = (*items)[static_cast<std::size_t>(index)];
    if (item && item->url)
        image_path = AIEffectApplyParams::imagePath(*item->url);
}

void ShareAvatarVM::startSuperResolution() {
    if (!items || index < 0 || index >= static_cast<int>(items->size()))
        return;
    const auto item = (*items)[static_cast<std::size_t>(index)];
    if (!item)
        return;
    // A picture whose address was stored by an earlier job needs no new one, so this path comes
    // before the network check.
    if (item->superResUrl) {
        loadImage(item->superResUrl);
        return;
    }
    if (!networkReachable()) {
        publish(Kind::noInternet);
        return;
    }
    updateImagePath();
    requestTask_ = webService->applySuperResolution(superResolutionRequest(image_path, corrId), [weak = weakSelf(), item](auto outcome) {
        dispatch::DispatchQueue::main().async([weak, item, outcome = std::move(outcome)] {
            auto self = weak.lock();
            if (!self || !outcome)
                return;
            if (!outcome->result) {
                if (refusedForInvalidAuth(outcome->result.error()))
                    self->publish(Kind::invalidAuth);
                else
                    self->failWith(ShareAvatarError::superResError);
                return;
            }
            self->lastImageId = outcome->result->image_id;
            // The pager may move on while the job runs: its address belongs to this picture.
            self->superResItem_ = item;
            // Each job has its own 20 polls.
            self->fetchCount = 0;
            self->startFetchTimer();
        });
    });
}

void ShareAvatarVM::startFetchTimer() {
    if (fetchTimer)
        fetchTimer->invalidate();
    // Replies sent under the earlier number stop matching: a poll sent at 3 is dropped once this
    // makes it 4.
    ++poll_;
    fetchTimer = dispatch::Timer::scheduledTimer(stateFetchTime, true, [weak = weakSelf()] {
        if (auto self = weak.lock())
            self->fetchTimerHandler();
    });
}

void ShareAvatarVM::fetchTimerHandler() { fetchTick(); }

void ShareAvatarVM::fetchTick() {
    // Ticks 1 to 20 see counts 0 to 19 and poll; tick 21 finds 20 and gives up, so the last poll
    // has one full interval to answer.
    if (fetchCount == kFetchLimit) {
        failWith(ShareAvatarError::superResError);
        stopFetchTimer();
        fetchCount = 0;
        return;
    }
    fetchSuperResState();
    ++fetchCount;
}

void ShareAvatarVM::stopFetchTimer() {
    ++poll_;
    dispatch::DispatchQueue::main().async([weak = weakSelf()] {
        if (auto self = weak.lock())
            if (self->fetchTimer) {
                self->fetchTimer->invalidate();
                self->fetchTimer.reset();
            }
    });
    // A tick may still be due before the queued stop runs.
    if (fetchTimer)
        fetchTimer->invalidate();
}

void ShareAvatarVM::fetchSuperResState() {
    auto params = superResolutionPoll(corrId, lastImageId);
    if (!params) {
        publish(Kind::error);
        stopFetchTimer();
        return;
    }
    // The id and poll number are copied now, because both members may have changed when the reply
    // comes. The dereference relies on a built request meaning that lastImageId is set.
    const std::string sent = *lastImageId;
    const std::uint64_t poll = poll_;
    fetchTask_ = webService->fetchEffectState(*params, [weak = weakSelf(), sent, poll](auto outcome) {
        dispatch::DispatchQueue::main().async([weak, sent, poll, outcome = std::move(outcome)] {
            auto self = weak.lock();
            if (!self || self->poll_ != poll || !outcome)
                return;
            if (!outcome->result) {
                self->failWith(ShareAvatarError::superResError);
                self->stopFetchTimer();
                return;
            }
            if (!superResolutionFinished(*outcome->result, self->lastImageId, sent))
                return;
            // front() needs at least one signed address, so the finished check above must hold
            // back replies without one.
            const auto url = outcome->result->data.signed_urls.front();
            // Stored on the picture the job was for, so a later 4K save of it goes straight to
            // loadImage.
            if (const auto item = self->superResItem_.lock())
                item->superResUrl = url;
            self->loadImage(url);
            self->stopFetchTimer();
        });
    });
}

void ShareAvatarVM::loadImage(const std::optional<std::string>& urlString) {
    auto finish = [weak = weakSelf()](std::optional<gfx::Image> image) {
        auto self = weak.lock();
        if (!self)
            return;
        if (image && !image->empty())
            self->publish(Kind::superResDownloaded, *image);
        else
            self->failWith(ShareAvatarError::downloadError);
    };
    if (!urlString || !QuorVestiroCore::loadWebImage(*urlString, finish))
        failWith(ShareAvatarError::downloadError);
}

} // namespace QuorAITrainedFlow
