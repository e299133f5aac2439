// devserver --port N [--tls] [--data DIR] [--settings FILE] [--onboarding-type N]
//           [--avatar-job-seconds N]:
// serves the local stand-in for the remote services on 127.0.0.1 until SIGINT
// or SIGTERM. --onboarding-type serves that "onboarding_type" (9 and above ask
// the questionnaire, lower ones show the intro; none is served by default).
// --avatar-job-seconds makes each avatar job work that long before its
// results are ready (none by default). The
// settings file (also PICTORA_DEVSERVER_SETTINGS) configures the services:
//   {"imageProcess": {"apiKey": "...", "appId": "...", "signingSecret": "...",
//                     "resultURLLifetimeSeconds": 3600, "faceGender": "Female",
//                     "faceGenders": ["Male", "Female"], "faceAge": 30},
//    "aiServices": {"platformKey": "...", "gatewayKey": "...", "signingSecret": "...",
//                   "urlLifetimeSeconds": 3600, "dailyLimit": 0}}
// The AI services sit under "/ai": platform, super-resolution, events,
// storage and gateway; a key left out accepts any.

#include "devserver/Server.hpp"
#include "devserver/services/AnalyticsServices.hpp"
#include "devserver/services/DynamicLinkService.hpp"
#include "devserver/services/FeedbackService.hpp"
#include "devserver/services/HomeFeedContent.hpp"
#include "devserver/services/ImageProcessService.hpp"
#include "devserver/services/PushService.hpp"
#include "devserver/services/ai/AIGatewayService.hpp"
#include "devserver/services/ai/AIPlatformService.hpp"
#include "devserver/services/ai/StyleSamples.hpp"
#include "devserver/services/ai/LegalPages.hpp"
#include "devserver/services/ai/PromotionSamples.hpp"
#include "gfx/RuntimeModule.hpp"

#include <nlohmann/json.hpp>

#include <csignal>
#include <dlfcn.h>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <memory>
#include <optional>
#include <iostream>
#include <pthread.h>
#include <string>
#include <string_view>

namespace {

int usage() {
    std::cerr << "usage: devserver [--port N] [--tls] [--data DIR] [--settings FILE] [--onboarding-type N]"
                 " [--avatar-job-seconds N]\n";
    return 2;
}

// The image-process service's options from the settings file; defaults when
// there is none. Throws on a file that cannot be read or parsed.
devserver::ImageProcessOptions imageProcessOptions(const std::string& path) {
    devserver::ImageProcessOptions options;
    if (path.empty()) return options;
    std::ifstream file(path);
    if (!file) throw std::runtime_error("devserver: cannot read the settings file " + path);
    auto settings = nlohmann::json::parse(file);
    auto section = settings.value("imageProcess", nlohmann::json::object());
    options.apiKey = section.value("apiKey", options.apiKey);
    options.appId = section.value("appId", options.appId);
    options.signingSecret = section.value("signingSecret", options.signingSecret);
    options.resultURLLifetime =
        std::chrono::seconds(section.value("resultURLLifetimeSeconds", options.resultURLLifetime.count()));
    options.faceGender = section.value("faceGender", options.faceGender);
    options.faceGenders = section.value("faceGenders", options.faceGenders);
    options.faceAge = section.value("faceAge", options.faceAge);
    return options;
}

// The AI services' keys and limits from the settings file's "aiServices".
devserver::AIPlatformOptions aiOptions(const std::string& path) {
    devserver::AIPlatformOptions platform;
    if (path.empty()) return platform;
    std::ifstream file(path);
    if (!file) throw std::runtime_error("devserver: cannot read the settings file " + path);
    auto section = nlohmann::json::parse(file).value("aiServices", nlohmann::json::object());
    platform.platformKey = section.value("platformKey", platform.platformKey);
    platform.gatewayKey = section.value("gatewayKey", platform.gatewayKey);
    platform.signingSecret = section.value("signingSecret", platform.signingSecret);
    platform.urlLifetime = std::chrono::seconds(section.value("urlLifetimeSeconds", platform.urlLifetime.count()));
    platform.dailyLimit = section.value("dailyLimit", platform.dailyLimit);
    return platform;
}

}  // namespace

int main(int argc, char** argv) {
    devserver::ServerOptions options;
    options.port = 8080;
    std::string dataDir;
    std::string settingsPath;
    std::optional<long> onboardingType;
    long avatarJobSeconds = 0;
    if (const char* env = std::getenv("PICTORA_DEVSERVER_SETTINGS")) settingsPath = env;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--port" && i + 1 < argc) {
            char* end = nullptr;
            long port = std::strtol(argv[++i], &end, 10);
            if (*end != '\0' || port < 0 || port > 65535) return usage();
            options.port = static_cast<std::uint16_t>(port);
        } else if (arg == "--tls") {
            options.tls = true;
        } else if (arg == "--data" && i + 1 < argc) {
            dataDir = argv[++i];
        } else if (arg == "--settings" && i + 1 < argc) {
            settingsPath = argv[++i];
        } else if (arg == "--onboarding-type" && i + 1 < argc) {
            char* end = nullptr;
            onboardingType = std::strtol(argv[++i], &end, 10);
            if (*end != '\0' || *onboardingType < 0) return usage();
        } else if (arg == "--avatar-job-seconds" && i + 1 < argc) {
            char* end = nullptr;
            avatarJobSeconds = std::strtol(argv[++i], &end, 10);
            if (*end != '\0' || avatarJobSeconds < 0 || avatarJobSeconds > 86400) return usage();
        } else {
            return usage();
        }
    }

    // OpenBLAS (linked through OpenCV) starts its thread pool before main, with
    // the stop signals open: one delivered there would end the process instead
    // of reaching sigwait below. The server needs no BLAS threads.
    gfx::detail::quietBlasThreads(RTLD_DEFAULT);
    // Block the stop signals before the server threads start, so they all
    // inherit the mask and only sigwait below sees them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    try {
        auto imageProcess = imageProcessOptions(settingsPath);
        devserver::Server server(options);
        server.registerService(std::make_shared<devserver::ImageProcessService>(server, imageProcess));
        server.route("GET", "/health", [](const devserver::Request&) {
            return devserver::Response::json(200, "{\"status\":\"ok\"}");
        });
        auto analytics = std::make_shared<devserver::AnalyticsServices>();
        if (onboardingType) analytics->setRemoteConfigValue("onboarding_type", std::to_string(*onboardingType));
        server.registerService(analytics);
        server.registerService(std::make_shared<devserver::FeedbackService>());
        server.registerService(std::make_shared<devserver::HomeFeedContent>());
        server.registerService(std::make_shared<devserver::StyleSamples>());
        server.registerService(std::make_shared<devserver::PushService>());
        server.registerService(std::make_shared<devserver::DynamicLinkService>());
        auto aiPlatformOptions = aiOptions(settingsPath);
        aiPlatformOptions.avatarJobTime = std::chrono::seconds(avatarJobSeconds);
        devserver::AIGatewayOptions aiGatewayOptions;
        aiGatewayOptions.apiKey = aiPlatformOptions.gatewayKey;
        auto aiGateway = std::make_shared<devserver::AIGatewayService>(aiGatewayOptions);
        server.registerService(aiGateway);
        auto aiPlatform = std::make_shared<devserver::AIPlatformService>(
            server, aiPlatformOptions,
            [aiGateway](const std::string& channel, const nlohmann::json& event) { aiGateway->publish(channel, event); });
        server.registerService(aiPlatform);
        server.registerService(std::make_shared<devserver::LegalPages>());
        server.registerService(std::make_shared<devserver::PromotionSamples>());
        if (!dataDir.empty()) server.serveDirectory("/", dataDir);

        std::cout << server.url() << std::endl;
        if (server.tls()) std::cerr << "devserver: certificate " << server.certificatePath().string() << "\n";

        int signal = 0;
        sigwait(&stopSignals, &signal);
        std::cerr << "devserver: stopping\n";
        server.stop();
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
    return 0;
}
