#pragma once

#include "core/Json.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace Pictora {

// Keys and identifiers of the analytics and start-up services.
struct AnalyticsSettings {
    std::string appleAppID;
    std::string productAnalyticsKey;
    std::string attributionDevKey;
    // The backend suite's settings file: a name among the application's
    // resources, or an absolute path.
    std::string backendSettingsFile;
    struct Social {
        std::string appId;
        std::string clientToken;
        std::string displayName;
    } social;
    std::string sessionRecordingKey;
};

// Where the image-process service lives and how the application introduces itself.
struct ImageProcessSettings {
    std::string uploadFunctionURL;
    std::string statusFunctionURL;
    std::string graphQLURL;
    std::string realtimeURL;
    std::string gatewayHost;
    std::string apiKey;
    std::string appId;
    std::string platform;
};

// The AI feature service.
// The AI services: the platform's REST host, the super-resolution and events
// hosts, the two keys they check, and the realtime gateway of the analyses.
struct AIServiceSettings {
    std::string baseURL;
    std::string apiKey;
    std::string platformURL;
    std::string superResolutionURL;
    std::string eventsURL;
    std::string platformKey;
    std::string gatewayKey;
    std::string graphQLURL;
    std::string realtimeURL;
    std::string gatewayHost;
};

// What the settings screen, the review dialog and the cross promotion link
// to. Optional in the file: absent values leave their actions doing nothing.
struct StoreAndSupportSettings {
    // The store app's host ("itms-apps://<host>/app/id<id>") and the store's
    // web host of the write-review page.
    std::string storeHost;
    std::string storeWebHost;
    // The link "Share the app" shares.
    std::string shareLink;
    std::string supportEmail;
    // Store identifiers of the three promoted apps, and the social-network
    // application id behind Ombrelo's callback scheme.
    std::string taveloStoreId;
    std::string ombreloStoreId;
    std::string vestiroStoreId;
    std::string ombreloSocialAppId;
};

// The one settings file read at start: "settings.json" of the application's
// resources, or the file PICTORA_CONFIG names. "${server}" inside any text
// stands for the value of "server", "${serverAuthority}" for its host and port.
struct Settings {
    std::filesystem::path source;
    std::string bundleIdentifier;
    std::string shortVersion;
    std::string buildVersion;
    std::string displayName;
    // "390x844@3[:top,left,bottom,right]"
    std::string deviceProfile;
    // The local services server: "http://127.0.0.1:8080".
    std::string server;
    std::uint16_t serverPort = 0;
    std::string webSiteRoot;
    // The filter catalogues ("/pictora/pictora_filters.json").
    std::string catalogueHost;
    // The remote application configuration ("/product/public/app_configs.json").
    std::string contentHost;
    // The REST platform: image-process endpoints and campaign clicks.
    std::string platformHost;
    // The click events ("/quorvane/client-events") and the "x-api-key" they carry.
    std::string eventsHost;
    std::string eventsApiKey;
    // The feedback endpoint ("/feedback").
    std::string feedbackHost;
    // The push channel's WebSocket ("ws://127.0.0.1:8080/push").
    std::string pushChannelURL;
    // The key that signs REST requests ("x-api-secret"); empty: unsigned.
    std::string requestSigningKey;
    AnalyticsSettings analytics;
    ImageProcessSettings imageProcess;
    AIServiceSettings aiService;
    StoreAndSupportSettings storeAndSupport;
    // Further keys by name ("apiKeys" of the file).
    std::map<std::string, std::string> apiKeys;

    // The settings file, a clear message when it cannot be read or lacks a value.
    static std::expected<Settings, std::string> load();
    static std::expected<Settings, std::string> loadFile(const std::filesystem::path& file);
    static std::expected<Settings, std::string> parse(const core::Json& json, std::filesystem::path source = {});
    // PICTORA_CONFIG when set, else the bundled defaults.
    static std::filesystem::path defaultPath();

    // Feeds the bundle identifier and versions into core::Bundle::main()'s
    // info values and the device profile into ui::Screen::main(), hands the
    // hosts and keys to the image-process client, the analytics services,
    // the push channel, the request signer and the AI service client.
    void apply() const;

    // A resource file with "${server}" and "${serverAuthority}" filled in: the
    // file itself when it holds neither, else a filled copy in the temporary
    // directory. An error when it cannot be read or the copy cannot be written.
    std::expected<std::filesystem::path, std::string> expandedFile(const std::filesystem::path& file) const;
    // The same filling for a text already read.
    std::string expanded(std::string text) const;

    static const Settings& current();
    static void setCurrent(std::optional<Settings> settings);
};

} // namespace Pictora
