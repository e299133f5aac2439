#pragma once
// The maker's analytics-side services: the content host's application
// configuration, the events service (click events and campaign clicks), the
// remote-configuration document and the document store.

#include "devserver/Server.hpp"

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace devserver {

class AnalyticsServices : public Service {
public:
    static constexpr const char* kAppConfigPath = "/product/public/app_configs.json";
    static constexpr const char* kClientEventsPath = "/quorvane/client-events";
    static constexpr const char* kCampaignClicksPath = "/data-process/campaigns/sm-user-clicks";
    static constexpr const char* kRemoteConfigPath = "/remote-config/config.json";
    static constexpr const char* kDocumentsPrefix = "/documents";

    // The client-events service wants this "x-api-key"; empty accepts any.
    explicit AnalyticsServices(std::string eventsApiKey = {});

    std::string name() const override { return "analytics"; }
    void install(Router& router) override;

    // What GET of the application configuration answers, as JSON text.
    void setAppConfig(std::string json);
    // The remote-configuration values, a JSON object as text; by default the
    // AI features' values (AIRemoteConfig.hpp).
    void setRemoteConfigEntries(std::string jsonObject);
    // One remote-configuration value (JSON text) added or replaced.
    void setRemoteConfigValue(const std::string& key, const std::string& jsonValue);

    // Accepted bodies, oldest first, as JSON text.
    std::vector<std::string> clickEvents() const;
    std::vector<std::string> campaignClicks() const;
    // The stored document {"fields": ..., "updateTime": ms}, as JSON text.
    std::optional<std::string> document(const std::string& collection, const std::string& id) const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace devserver
