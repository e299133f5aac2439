#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace services {

// What the hosted backend suite needs to know of its project, read from the
// settings file the application ships: a JSON object with "PROJECT_ID"
// (required), "API_KEY", "SENDER_ID", "BUNDLE_ID", "REMOTE_CONFIG_URL" (the
// remote-configuration document), "DOCUMENT_STORE_URL" (the document store's
// base address), "DYNAMIC_LINKS_DOMAIN" (the address dynamic links begin with)
// and "DYNAMIC_LINKS_URL" (the service that resolves them).
struct BackendOptions {
    std::string projectID;
    std::string apiKey;
    std::string senderID;
    std::string bundleID;
    std::string remoteConfigURL;
    std::string documentStoreURL;
    std::string dynamicLinksDomain;
    std::string dynamicLinksURL;

    // Nothing when the file is missing, unreadable, not a JSON object or has
    // no project id.
    static std::optional<BackendOptions> fromFile(const std::filesystem::path& path);
};

// The suite's process-wide set-up. Its services (app analytics, crash
// reporting, push messaging, remote configuration, document store) do
// nothing, or report an error, until it is configured.
class Backend {
public:
    static void configure(const BackendOptions& options);
    static bool isConfigured();
    static std::optional<BackendOptions> options();
    // Back to unconfigured (tests).
    static void reset();
};

} // namespace services
