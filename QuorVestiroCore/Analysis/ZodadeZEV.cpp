/*
 * Follows one analysis job from the photo upload to the signed result and publishes its progress
 * as subState. Gateway events are handed to the main thread, filtered, and then switched on by
 * their sub-state, while the upload and the catalogue download report from background threads.
 * Payloads are stored before the state that announces them, so an observer of subState finds them
 * in place. The callbacks get their weak pointer from weak_from_this(), which is empty unless a
 * shared_ptr owns the object.
 */
#include "QuorVestiroCore/Analysis/ZodadeZEV.hpp"

#include "QuorVestiroCore/Service/QuorAIService.hpp"
#include "dispatch/DispatchQueue.hpp"
#include "gfx/Codec.hpp"
#include "net/URLSession.hpp"

namespace QuorVestiroCore {

namespace {

// Catalogues arrive and are published off the main thread.
net::URLSession& catalogueSession() {
    static net::URLSession session(net::URLSessionConfiguration::defaultConfiguration(),
                                   dispatch::DispatchQueue::global());
    return session;
}

} // namespace

std::shared_ptr<ZodadeZEV> ZodadeZEV::make(std::shared_ptr<VuvaviNetwork> network,
                                           std::shared_ptr<QuorAIService> webService) {
    return std::shared_ptr<ZodadeZEV>(new ZodadeZEV(std::move(network), std::move(webService)));
}

ZodadeZEV::ZodadeZEV(std::shared_ptr<VuvaviNetwork> network, std::shared_ptr<QuorAIService> webService)
    : effectsResponse(std::nullopt), subState(VestiroLambdaSubState::INITIAL), effectsData(std::nullopt),
      network_(std::move(network)),
      webService_(webService ? std::move(webService) : std::make_shared<QuorAIService>(nullptr, 2)) {}

ZodadeZEV::~ZodadeZEV() {
    cancelSubscription();
}

void ZodadeZEV::startAnalysis(const core::URL& uploadUrl, const std::optional<gfx::Image>& image,
                              const std::string& channel, std::function<void()> finished) {
    // The subscription is in place before the server can see the photo.
    subscribe(channel);
    std::weak_ptr<ZodadeZEV> weak = weak_from_this();
    // If the object is gone before this task runs, the work is dropped and finished is not called;
    // once the upload has begun, finished runs at its end even if the object has since gone.
    dispatch::DispatchQueue::global().async([weak, uploadUrl, image, finished = std::move(finished)] {
        auto self = weak.lock();
        if (!self)
            return;
        std::optional<core::Data> jpeg;
        if (image)
            if (auto bytes = gfx::encodeJPEG(*image, 0.9); bytes && !bytes->empty())
                jpeg = std::move(*bytes);
        // No image, a failed encoding and empty bytes all end here without an upload.
        if (!jpeg) {
            self->subState = VestiroLambdaSubState::ANALYSIS_INCOMPLETE;
            if (finished)
                finished();
            return;
        }
        self->webService_->uploadJPEG(*jpeg, uploadUrl, [weak, finished](bool uploaded) {
            // A successful upload leaves subState alone; the next state comes from the gateway's
            // events.
            if (!uploaded)
                if (auto self = weak.lock())
                    self->subState = VestiroLambdaSubState::ANALYSIS_INCOMPLETE;
            if (finished)
                finished();
        });
    });
}

void ZodadeZEV::subscribe(const std::string& channel) {
    // Events of the job it replaces must not reach the new one.
    cancelSubscription();
    // The shared network is looked up on each call, so a configure() between two jobs takes effect
    // for the next one.
    auto network = network_ ? network_ : VuvaviNetwork::shared();
    std::weak_ptr<ZodadeZEV> weak = weak_from_this();
    auto handle = network->vuvavi->subscribe(SubscribeEventSubscription{channel}.operation(),
                                             [weak](const graphql::Result& result) {
                                                 auto self = weak.lock();
                                                 if (!self)
                                                     return;
                                                 // Results may arrive on another thread, while
                                                 // handle() writes plain members such as
                                                 // finalSignedUrl. The posted block locks the weak
                                                 // pointer again, since the object can go before it
                                                 // runs.
                                                 if (dispatch::isMainThread())
                                                     self->handle(result);
                                                 else
                                                     dispatch::post([weak, result] {
                                                         if (auto self = weak.lock())
                                                             self->handle(result);
                                                     });
                                             });
    subscription_.emplace(std::move(handle));
}

void ZodadeZEV::cancelSubscription() {
    if (subscription_) {
        subscription_->cancel();
        subscription_.reset();
    }
}

// Unlike cancelSubscription(), this keeps the cancelled handle, so hasSubscription() does not
// change.
void ZodadeZEV::cancel() {
    canceling_ = true;
    if (subscription_)
        subscription_->cancel();
}

void ZodadeZEV::handle(const graphql::Result& result) {
    if (!result || result->data.is_null())
        return;
    auto event = SubscribeEventSubscription::Data(result->data).subscribe_event();
    // An event lacking a member the selection declares non-null is no event.
    if (!event || !event->isComplete())
        return;
    // These dereferences rely on the isComplete() check above. A sub_state that matches no
    // enumerator is ignored.
    auto state = core::fromString<VestiroLambdaSubState>(*event->process()->sub_state());
    if (!state)
        return;
    switch (*state) {
    case VestiroLambdaSubState::EFFECTS_READY: {
        auto analysis = core::JSONDecoder().decode<EffectListResponse>(*event->context());
        if (!analysis) {
            cancelSubscription();
            subState = VestiroLambdaSubState::ANALYSIS_INCOMPLETE;
            return;
        }
        // subState does not change here: fetchEffects() publishes EFFECTS_READY once the catalogue
        // has been decoded.
        effectsResponse = *analysis;
        if (analysis->effects_url)
            fetchEffects(*analysis->effects_url);
        break;
    }
    case VestiroLambdaSubState::NO_FACE_FOUND:
        // Dropped first, so whoever reacts to the new state already sees hasSubscription() as
        // false.
        cancelSubscription();
        subState = VestiroLambdaSubState::NO_FACE_FOUND;
        break;
    case VestiroLambdaSubState::PROCESS_COMPLETED:
        handleCompleted(*event);
        break;
    default:
        break;
    }
}

// Accepts a result for the effect last asked for: with lastRequestedId "12", an event carrying
// filter_id "11" changes nothing, nor does one arriving before a request id is set. The
// subscription stays open, so results of later requests can still come in.
void ZodadeZEV::handleCompleted(const SubscribeEventSubscription::Data::SubscribeEvent& event) {
    auto result = core::JSONDecoder().decode<EffectResultResponse>(*event.context());
    if (!result) {
        subState = VestiroLambdaSubState::PROCESS_INCOMPLETE;
        return;
    }
    if (!result->inference || !result->inference->filter_id || !lastRequestedId ||
        *result->inference->filter_id != *lastRequestedId)
        return;
    // isComplete() lets an empty list and null entries through, hence the tests below. The first
    // URL is the one used.
    auto urls = *event.signed_urls();
    // A finished job without a result address cannot be shown.
    if (urls.empty() || !urls.front() || urls.front()->empty()) {
        subState = VestiroLambdaSubState::PROCESS_INCOMPLETE;
        return;
    }
    finalSignedUrl = urls.front();
    subState = VestiroLambdaSubState::PROCESS_COMPLETED;
}

void ZodadeZEV::fetchEffects(const std::string& url) {
    std::weak_ptr<ZodadeZEV> weak = weak_from_this();
    dispatch::DispatchQueue::global().async([weak, url] {
        auto self = weak.lock();
        if (!self)
            return;
        auto address = core::URL::parse(url);
        if (!address)
            return;
        auto scheme = address->scheme().value_or("");
        if (scheme != "https" && scheme != "http") {
            self->subState = VestiroLambdaSubState::EFFECTS_STATIC;
            return;
        }
        net::URLRequest request(address, net::CachePolicy::reloadIgnoringLocalCacheData, self->catalogueTimeout);
        catalogueSession().data(
            request,
            [weak](std::expected<net::DataResponse, net::URLError> outcome) {
                auto self = weak.lock();
                if (!self)
                    return;
                std::optional<VestiroEffectData> catalogue;
                // Integer division takes any 2xx status: 204 / 100 is 2, while 304 / 100 is 3. A
                // transport error, another status or undecodable data leaves catalogue empty and
                // ends in EFFECTS_STATIC.
                if (outcome && outcome->response.statusCode / 100 == 2)
                    if (auto decoded = core::JSONDecoder::shared().decode<VestiroEffectData>(outcome->data))
                        catalogue = std::move(*decoded);
                if (!catalogue) {
                    self->subState = VestiroLambdaSubState::EFFECTS_STATIC;
                    return;
                }
                self->effectsData = std::move(catalogue);
                self->subState = VestiroLambdaSubState::EFFECTS_READY;
            });
    });
}

} // namespace QuorVestiroCore
