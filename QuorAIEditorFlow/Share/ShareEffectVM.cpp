/*
 * Takes a finished effect image through its 4K upscale: one job request, a repeating poll for the
 * job's result, then a download through the image cache, with the image or the failure published
 * as a state. Work under way is marked by requesting_, a valid fetchTimer and downloading_ in
 * turn; each hands over to the next within one block on the main queue, so isBusy() shows no gap.
 * Replies carry the number in poll_, so a late one can't act on a newer poll. Callbacks hold the
 * view model weakly.
 */
#include "QuorAIEditorFlow/Share/ShareEffectVM.hpp"

#include "QuorUtils/Reachability/ReachabilityManager.hpp"
#include "QuorVestiroCore/Analysis/EffectAnalysisRecords.hpp"
#include "QuorVestiroCore/Service/SuperResolutionSteps.hpp"
#include "core/URL.hpp"
#include "dispatch/DispatchQueue.hpp"
#include "imagecache/ImageManager.hpp"

namespace QuorAIEditorFlow {

using namespace QuorVestiroCore;
using Kind = ShareEffectState::Kind;

ShareEffectVM::ShareEffectVM() : webService(std::make_shared<QuorAIService>(nullptr, std::nullopt)) {}

ShareEffectVM::~ShareEffectVM() {
    for (const auto& task : {requestTask_, fetchTask_})
        if (task)
            task->cancel();
    if (fetchTimer)
        fetchTimer->invalidate();
}

bool ShareEffectVM::networkReachable() const {
    return QuorUtils::ReachabilityManager::isNetworkReachable();
}

void ShareEffectVM::publish(Kind kind, gfx::Image image) {
    state = std::make_shared<const ShareEffectState>(kind, std::move(image));
}

// Sets error before the state, so whoever reacts to the error state already finds its cause.
void ShareEffectVM::failWith(ShareEffectError cause) {
    error = cause;
    publish(Kind::error);
}

// Must run after urlStr is set and before startSuperResolution(), which sends image_path as it
// stands. Without a urlStr an earlier path is cleared.
void ShareEffectVM::prepareImagePath() {
    image_path = urlStr ? std::optional(AIEffectApplyParams::imagePath(*urlStr)) : std::nullopt;
}

void ShareEffectVM::startSuperResolution() {
    // One job and one download at a time, so a finished job is saved once.
    if (isBusy())
        return;
    // The URL outlives a failed download, so a retry skips the job. This comes before the network
    // check because the image may already be in the cache.
    if (superResUrl) {
        downloadSuperResImage();
        return;
    }
    if (!networkReachable()) {
        publish(Kind::noInternet);
        return;
    }
    // Covers the time until a timer exists; without it a second call would request a second job.
    requesting_ = true;
    std::weak_ptr<ShareEffectVM> weak = std::static_pointer_cast<ShareEffectVM>(shared_from_this());
    requestTask_ = webService->applySuperResolution(superResolutionRequest(image_path, corrId), [weak](auto outcome) {
        dispatch::DispatchQueue::main().async([weak, outcome = std::move(outcome)] {
            auto self = weak.lock();
            if (!self)
                return;
            self->requesting_ = false;
            if (!outcome)
                return;
            if (!outcome->result) {
                if (refusedForInvalidAuth(outcome->result.error()))
                    self->publish(Kind::invalidAuth);
                else
                    self->failWith(ShareEffectError::superResError);
                return;
            }
            self->lastImageId = outcome->result->image_id;
            self->startFetchTimer();
        });
    });
}

void ShareEffectVM::startFetchTimer() {
    if (fetchTimer)
        fetchTimer->invalidate();
    ++poll_;
    // Weak: a screen that goes away takes its poll with it (the destructor stops the timer).
    std::weak_ptr<ShareEffectVM> weak = std::static_pointer_cast<ShareEffectVM>(shared_from_this());
    fetchTimer = dispatch::Timer::scheduledTimer(stateFetchTime, true, [weak] {
        if (auto self = weak.lock())
            self->fetchTimerHandler();
    });
}

void ShareEffectVM::stopFetchTimer() {
    // The timer stops now; the field clears on the main queue, outside the timer's own call.
    if (fetchTimer)
        fetchTimer->invalidate();
    // Replies still in flight carry the old number and are dropped before they can clear
    // fetchOutstanding_, hence the reset by hand; left true, it would block the next poll's
    // fetches.
    ++poll_;
    fetchOutstanding_ = false;
    std::weak_ptr<ShareEffectVM> weak = std::static_pointer_cast<ShareEffectVM>(shared_from_this());
    dispatch::DispatchQueue::main().async([weak] {
        if (auto self = weak.lock()) {
            // A new poll may have begun before this block runs; its timer is valid and is kept.
            if (self->fetchTimer && !self->fetchTimer->isValid())
                self->fetchTimer.reset();
        }
    });
}

// Counts fetches, not ticks: a tick that finds a fetch under way adds nothing. From a count of 0
// with prompt replies, ticks 1 to 20 fetch and tick 21 fails the job, about 63 seconds in at 3
// seconds a tick. The limit is tested first, so an unanswered twentieth fetch can't hold the poll
// open.
void ShareEffectVM::fetchTimerHandler() {
    if (fetchCount == kFetchLimit) {
        failWith(ShareEffectError::superResError);
        stopFetchTimer();
        fetchCount = 0;
        return;
    }
    // A fetch still under way is waited for rather than doubled.
    if (fetchOutstanding_)
        return;
    fetchSuperResolutionState();
    ++fetchCount;
}

void ShareEffectVM::fetchSuperResolutionState() {
    auto params = superResolutionPoll(corrId, lastImageId);
    if (!params) {
        publish(Kind::error);
        stopFetchTimer();
        return;
    }
    // Copied at sending, so the reply is judged against the id and poll it belongs to, whatever
    // the members hold by then.
    const std::string sent = *lastImageId;
    const std::uint64_t poll = poll_;
    fetchOutstanding_ = true;
    std::weak_ptr<ShareEffectVM> weak = std::static_pointer_cast<ShareEffectVM>(shared_from_this());
    fetchTask_ = webService->fetchEffectState(*params, [weak, sent, poll](auto outcome) {
        dispatch::DispatchQueue::main().async([weak, sent, poll, outcome = std::move(outcome)] {
            auto self = weak.lock();
            // Replies of a poll that has ended are dropped.
            if (!self || self->poll_ != poll)
                return;
            self->fetchOutstanding_ = false;
            // No outcome isn't a failure here: the timer runs on and the next tick asks again.
            if (!outcome)
                return;
            if (!outcome->result) {
                self->failWith(ShareEffectError::superResError);
                self->stopFetchTimer();
                return;
            }
            if (!superResolutionFinished(*outcome->result, self->lastImageId, sent))
                return;
            self->superResUrl = outcome->result->data.signed_urls.front();
            // An absent first URL still counts as finished; the download then fails.
            self->stopFetchTimer();
            self->downloadSuperResImage();
        });
    });
}

void ShareEffectVM::downloadSuperResImage() {
    auto url = superResUrl ? core::URL::parse(*superResUrl) : std::nullopt;
    if (!url || !url->scheme() || !url->host()) {
        failWith(ShareEffectError::downloadError);
        return;
    }
    if (downloading_)
        return;
    downloading_ = true;
    auto& manager = imagecache::ImageManager::shared();
    const std::string key = manager.cacheKey(url).value_or(*superResUrl);
    std::weak_ptr<ShareEffectVM> weak = std::static_pointer_cast<ShareEffectVM>(shared_from_this());
    // The cache hit and the network reply both end here, the one place that clears downloading_.
    // An empty image counts as a failed download.
    auto finish = [weak](std::optional<gfx::Image> image) {
        auto self = weak.lock();
        if (!self)
            return;
        self->downloading_ = false;
        if (image && !image->empty())
            self->publish(Kind::superResDownloaded, *image);
        else
            self->failWith(ShareEffectError::downloadError);
    };
    manager.imageCache().queryImage(key, [weak, url, key, finish](std::optional<gfx::Image> cached, imagecache::ImageCacheType) {
        if (cached) {
            finish(std::move(cached));
            return;
        }
        auto& manager = imagecache::ImageManager::shared();
        manager.imageDownloader().downloadImage(
            url, [key, finish](std::optional<gfx::Image> image, std::optional<core::Data> data,
                               std::optional<imagecache::ImageError>, bool) {
                // Neither key nor finish owns the view model, so an image that arrives after the
                // screen has closed is still stored for next time. The store comes first because
                // finish takes the image by move.
                if (image)
                    imagecache::ImageManager::shared().imageCache().store(*image, std::move(data), key,
                                                                          imagecache::ImageCacheType::all);
                finish(std::move(image));
            });
    });
}

VestiroBaseVM::Completion ShareEffectVM::saveCompletion() {
    std::weak_ptr<ShareEffectVM> weak = std::static_pointer_cast<ShareEffectVM>(shared_from_this());
    return [weak](std::optional<std::string> localIdentifier) {
        auto self = weak.lock();
        if (!self)
            return;
        self->publish(localIdentifier ? Kind::savedToGallery : Kind::galleryPermError);
    };
}

}  // namespace QuorAIEditorFlow
