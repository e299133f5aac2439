#pragma once

#include "QuorAnalytics/Events/EventManager.hpp"

#include "QuorUtils/Network/EndPointType.hpp"

#include <functional>
#include <memory>
#include <variant>

namespace QuorUtils {
class NetworkManaging;
}

namespace QuorAnalytics {

// The two endpoints of the events services, each with its body. Hosts and
// the events key follow the gateway's server set (development without a
// configuration).
class EventAPI final : public QuorUtils::EndPointType {
public:
    static EventAPI campaignUserClick(CampaignUserClickParams params) { return EventAPI(std::move(params)); }
    static EventAPI clickEvent(ClickEventParams params) { return EventAPI(std::move(params)); }

    std::optional<core::URL> baseURL() const override { return std::nullopt; }
    // The whole URL.
    std::string path() const override;
    QuorUtils::HTTPMethod httpMethod() const override { return QuorUtils::HTTPMethod::POST; }
    QuorUtils::HTTPTask task() const override;
    std::optional<QuorUtils::HTTPHeaders> headers() const override;

    const std::variant<CampaignUserClickParams, ClickEventParams>& body() const { return body_; }

private:
    explicit EventAPI(std::variant<CampaignUserClickParams, ClickEventParams> body)
        : body_(std::move(body)) {}
    std::variant<CampaignUserClickParams, ClickEventParams> body_;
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
