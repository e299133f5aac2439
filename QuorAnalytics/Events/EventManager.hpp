#pragma once

#include "core/Json.hpp"

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace QuorAnalytics {

enum class ClickEventKind { firstOpen };

// "first_open"
std::string_view eventName(ClickEventKind kind);

// The body of one click event.
struct ClickEventParams {
    std::string event_type = "analytics";
    std::string app_platform = "IOS";
    std::string app_id;
    std::string user_id;
    std::string event_name;
    std::string media_source;
    std::optional<std::string> event_value;

    static core::Decoded<ClickEventParams> decode(const core::JsonReader& r);
    void encode(core::JsonWriter& w) const;
    bool operator==(const ClickEventParams&) const = default;
};

// The body of the campaign click of a web-acquired install.
struct CampaignUserClickParams {
    std::string app_platform = "IOS";
    std::string app_id;
    std::string user_id;
    std::string click_id;

    static core::Decoded<CampaignUserClickParams> decode(const core::JsonReader& r);
    void encode(core::JsonWriter& w) const;
};

class EventService;

// Sends the campaign click once per process as soon as the install's
// attribution values qualify, and queued click events one at a time, in
// order, once the campaign click has been accepted. Used on the main thread;
// the answers are handed to the main queue.
class EventManager : public std::enable_shared_from_this<EventManager> {
public:
    static EventManager& shared();
    static void resetShared();

    EventManager();
    explicit EventManager(std::shared_ptr<EventService> webService);
    ~EventManager();

    void sendCampaignClickIfNeeded();
    void logClickEvent(ClickEventKind kind);
    void sendNextEvent();

    const std::deque<ClickEventParams>& eventQueue() const { return eventQueue_; }
    bool isCampaignClickSent() const { return isCampaignClickSent_; }
    bool isRequestInProgress() const { return isRequestInProgress_; }
    EventService& webService() { return *webService_; }

private:
    void sendFirstQueued();

    std::shared_ptr<EventService> webService_;
    std::deque<ClickEventParams> eventQueue_;
    bool isCampaignClickSent_ = false;
    bool isRequestInProgress_ = false;
};

} // namespace QuorAnalytics
