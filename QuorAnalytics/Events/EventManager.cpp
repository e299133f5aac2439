#include "QuorAnalytics/Events/EventManager.hpp"

#include "QuorAnalytics/Events/EventService.hpp"
#include "QuorAnalytics/Gateway/AnalyticsManager.hpp"

#include "QuorUtils/Environment/Environment.hpp"

namespace QuorAnalytics {

namespace {

std::shared_ptr<EventManager>& instance() {
    static std::shared_ptr<EventManager> manager;
    return manager;
}

services::ServiceError generalError(std::string message) {
    return {"QuorUtils.ServiceError", 0, std::move(message)};
}

} // namespace

std::string_view eventName(ClickEventKind kind) {
    switch (kind) {
    case ClickEventKind::firstOpen:
        return "first_open";
    }
    return {};
}

core::Decoded<ClickEventParams> ClickEventParams::decode(const core::JsonReader& r) {
    ClickEventParams p;
    r.read("event_type", p.event_type);
    r.read("app_platform", p.app_platform);
    r.read("app_id", p.app_id);
    r.read("user_id", p.user_id);
    r.read("event_name", p.event_name);
    r.read("media_source", p.media_source);
    r.read("event_value", p.event_value);
    return r.result(std::move(p));
}

void ClickEventParams::encode(core::JsonWriter& w) const {
    w.write("event_type", event_type);
    w.write("app_platform", app_platform);
    w.write("app_id", app_id);
    w.write("user_id", user_id);
    w.write("event_name", event_name);
    w.write("media_source", media_source);
    w.write("event_value", event_value);
}

core::Decoded<CampaignUserClickParams> CampaignUserClickParams::decode(const core::JsonReader& r) {
    CampaignUserClickParams p;
    r.read("app_platform", p.app_platform);
    r.read("app_id", p.app_id);
    r.read("user_id", p.user_id);
    r.read("click_id", p.click_id);
    return r.result(std::move(p));
}

void CampaignUserClickParams::encode(core::JsonWriter& w) const {
    w.write("app_platform", app_platform);
    w.write("app_id", app_id);
    w.write("user_id", user_id);
    w.write("click_id", click_id);
}

EventManager& EventManager::shared() {
    auto& m = instance();
    if (!m)
        m = std::make_shared<EventManager>();
    return *m;
}

void EventManager::resetShared() {
    instance().reset();
}

EventManager::EventManager(std::shared_ptr<EventService> webService) : webService_(std::move(webService)) {}

EventManager::~EventManager() = default;

void EventManager::sendCampaignClickIfNeeded() {
    if (isCampaignClickSent_)
        return;
    auto& gateway = AnalyticsManager::shared();
    auto sub = gateway.attributionSub.get();
    auto source = gateway.mediaSource.get();
    if (!sub || sub->empty() || !source || source->empty())
        return;

    CampaignUserClickParams params;
    params.app_id = QuorUtils::Environment::bundleIdentifier();
    params.user_id = gateway.userId();
    params.click_id = gateway.attributionSub.get().value_or("");
    std::weak_ptr<EventManager> weak = weak_from_this();
    webService_->send(EventAPI::campaignUserClick(params), [weak](SendOutcome outcome) {
        auto self = weak.lock();
        if (!self || outcome == SendOutcome::cancelled)
            return;
        if (outcome == SendOutcome::rejected) {
            AnalyticsManager::shared().recordError(generalError("Could not send campaign click"));
            return;
        }
        self->isCampaignClickSent_ = true;
        self->sendNextEvent();
    });
}

void EventManager::logClickEvent(ClickEventKind kind) {
    auto& gateway = AnalyticsManager::shared();
    ClickEventParams params;
    params.app_id = QuorUtils::Environment::bundleIdentifier();
    params.user_id = gateway.userId();
    params.event_name = std::string(eventName(kind));
    params.media_source = gateway.mediaSource.get().value_or("");
    eventQueue_.push_back(std::move(params));

    auto sub = gateway.attributionSub.get();
    if (sub && !sub->empty() && isCampaignClickSent_)
        sendNextEvent();
}

void EventManager::sendNextEvent() {
    if (isRequestInProgress_)
        return;
    isRequestInProgress_ = true;
    sendFirstQueued();
}

void EventManager::sendFirstQueued() {
    if (eventQueue_.empty()) {
        isRequestInProgress_ = false;
        return;
    }
    ClickEventParams event = eventQueue_.front();
    event.media_source = AnalyticsManager::shared().mediaSource.get().value_or("");
    std::weak_ptr<EventManager> weak = weak_from_this();
    webService_->send(EventAPI::clickEvent(event), [weak](SendOutcome outcome) {
        auto self = weak.lock();
        if (!self)
            return;
        switch (outcome) {
        case SendOutcome::accepted:
            if (!self->eventQueue_.empty())
                self->eventQueue_.pop_front();
            self->sendFirstQueued();
            break;
        case SendOutcome::rejected:
            AnalyticsManager::shared().recordError(generalError("Could not send click event"));
            self->isRequestInProgress_ = false;
            break;
        case SendOutcome::cancelled:
            self->isRequestInProgress_ = false;
            break;
        }
    });
}

} // namespace QuorAnalytics
