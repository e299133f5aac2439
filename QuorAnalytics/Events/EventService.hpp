#pragma once

#include "QuorAnalytics/Events/EventManager.hpp"

#include <functional>
#include <memory>
#include <variant>

namespace QuorUtils {
class NetworkManaging;
}

namespace QuorAnalytics {

// The two endpoints of the events services, each with its body.
struct EventAPI {
    std::variant<CampaignUserClickParams, ClickEventParams> body;

    static EventAPI campaignUserClick(CampaignUserClickParams params) { return {std::move(params)}; }
    static EventAPI clickEvent(ClickEventParams params) { return {std::move(params)}; }
};

// How a send ended: cancelled, accepted (a 2xx answer), or not (a failure or
// another status).
enum class SendOutcome { cancelled, accepted, rejected };

// Holds the REST client the events services are reached through.
class EventService {
public:
    explicit EventService(std::shared_ptr<QuorUtils::NetworkManaging> networkManager);
    ~EventService();

    const std::shared_ptr<QuorUtils::NetworkManaging>& networkManager() const { return networkManager_; }

    // Sends the endpoint; `completion` runs on the main queue.
    void send(const EventAPI& endpoint, std::function<void(SendOutcome)> completion);

private:
    std::shared_ptr<QuorUtils::NetworkManaging> networkManager_;
};

} // namespace QuorAnalytics
