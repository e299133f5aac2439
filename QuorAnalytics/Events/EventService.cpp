#include "QuorAnalytics/Events/EventService.hpp"

#include "QuorAnalytics/Gateway/AnalyticsManager.hpp"
#include "QuorAnalytics/Support/ServiceHosts.hpp"

#include "QuorUtils/Extensions/EncodableExtensions.hpp"
#include "QuorUtils/Network/NetworkManager.hpp"

#include "dispatch/DispatchQueue.hpp"

namespace QuorAnalytics {

namespace {

const ServiceHosts::Set& hostSet(const ServiceHosts& hosts) {
    const auto& config = AnalyticsManager::shared().config();
    return hosts.forEnvironment(config ? std::optional(config->environment) : std::nullopt);
}

} // namespace

std::string EventAPI::path() const {
    auto hosts = ServiceHosts::current();
    const auto& set = hostSet(hosts);
    if (std::holds_alternative<ClickEventParams>(body_))
        return set.eventsHost + "/quorvane/client-events";
    return set.platformHost + "/data-process/campaigns/sm-user-clicks";
}

QuorUtils::HTTPTask EventAPI::task() const {
    core::Json parameters = std::visit([](const auto& body) { return QuorUtils::asDictionary(body); }, body_);
    return QuorUtils::HTTPTask::requestWithParameters(std::move(parameters),
                                                      QuorUtils::ParameterEncoding::json);
}

std::optional<QuorUtils::HTTPHeaders> EventAPI::headers() const {
    if (!std::holds_alternative<ClickEventParams>(body_))
        return std::nullopt;
    auto hosts = ServiceHosts::current();
    return QuorUtils::HTTPHeaders{{"x-api-key", hostSet(hosts).eventsApiKey}};
}

EventService::EventService(std::shared_ptr<QuorUtils::NetworkManaging> networkManager)
    : networkManager_(std::move(networkManager)) {}

EventService::~EventService() = default;

void EventService::send(const EventAPI& endpoint, std::function<void(SendOutcome)> completion) {
    networkManager_->send(endpoint, [completion](std::optional<QuorUtils::RequestOutcome<bool>> outcome) {
        SendOutcome result = SendOutcome::cancelled;
        if (outcome)
            result = outcome->result && *outcome->result ? SendOutcome::accepted : SendOutcome::rejected;
        dispatch::DispatchQueue::main().async([completion, result] { completion(result); });
    });
}

EventManager::EventManager()
    : EventManager(std::make_shared<EventService>(
          std::make_shared<QuorUtils::NetworkManager>(QuorUtils::makeDefaultSession(), std::nullopt))) {}

} // namespace QuorAnalytics
