#include "QuorAnalytics/Gateway/AnalyticsManager.hpp"
#include "QuorAnalytics/Launch/PostLaunchHandler.hpp"
#include "QuorAnalytics/Support/Console.hpp"
#include "QuorAnalytics/Support/ServiceHosts.hpp"

#include "QuorUtils/Environment/Environment.hpp"
#include "QuorUtils/Network/NetworkManager.hpp"

#include "dispatch/DispatchQueue.hpp"

namespace QuorAnalytics {

namespace {

bool isValidUTF8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        auto c = static_cast<unsigned char>(text[i]);
        std::size_t extra;
        if (c < 0x80)
            extra = 0;
        else if ((c & 0xE0) == 0xC0)
            extra = 1;
        else if ((c & 0xF0) == 0xE0)
            extra = 2;
        else if ((c & 0xF8) == 0xF0)
            extra = 3;
        else
            return false;
        if (i + extra >= text.size() && extra > 0)
            return false;
        for (std::size_t k = 1; k <= extra; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
                return false;
        i += extra + 1;
    }
    return true;
}

} // namespace

net::URLRequest PostLaunchHandler::makeAppConfigRequest() {
    const auto& config = AnalyticsManager::shared().config();
    auto hosts = ServiceHosts::current();
    const auto& set = hosts.forEnvironment(config ? std::optional(config->environment) : std::nullopt);
    net::URLRequest request(core::URL::parse(set.contentHost + "/product/public/app_configs.json"),
                            net::CachePolicy::reloadIgnoringLocalCacheData, kAppConfigTimeout);
    request.httpMethod = "GET";
    request.setValue(QuorUtils::Environment::bundleIdentifier(), "x-app-id");
    request.setValue(std::to_string(appVersionCode(QuorUtils::Environment::appVersion())), "x-app-version");
    request.setValue("IOS", "x-app-platform");
    return request;
}

void PostLaunchHandler::downloadAppConfig(std::function<void(std::optional<AppConfig>)> completion) {
    QuorUtils::NetworkManager::shared().data(
        makeAppConfigRequest(), [completion](std::expected<net::DataResponse, net::URLError> result) {
            dispatch::DispatchQueue::main().async([completion, result = std::move(result)] {
                if (!result) {
                    consoleLog("Could not retrive AppConfig: " + result.error().description());
                    return completion(std::nullopt);
                }
                std::string body = core::stringFromData(result->data);
                consoleLog("Retrieved AppConfig: " + (isValidUTF8(body) ? body : std::string()));
                auto decoded = core::JSONDecoder::shared().decode<std::optional<AppConfig>>(result->data);
                if (!decoded) {
                    consoleLog("Could not parse AppConfig object: " + decoded.error().description());
                    return completion(std::nullopt);
                }
                completion(*decoded);
            });
        });
}

} // namespace QuorAnalytics
