#pragma once

#include <optional>
#include <string>

namespace Pictora {

// Where the image-process service lives and how the app introduces itself.
// Filled by the application from its settings file; nothing here has a
// built-in host or key.
struct ImageProcessConfig {
    // Function URLs: the upload slot and the job status.
    std::string uploadFunctionURL;
    std::string statusFunctionURL;
    // REST root of the platform host ("/image-process/apply-filter" goes under it).
    std::string restBaseURL;
    // GraphQL gateway: HTTP endpoint ("…/graphql") and realtime endpoint ("…/graphql/realtime").
    std::string graphQLURL;
    std::string realtimeURL;
    // The gateway host sent in "host" headers and the realtime authorization.
    std::string gatewayHost;
    std::string apiKey;
    // The application identifier sent as "app_id".
    std::string appId;
    std::string platform = "IOS";
    // Host of the filter catalogue documents ("/pictora/pictora_filters.json" under it).
    std::string catalogueBaseURL;
    // The content-delivery host of the application configuration.
    std::string contentHost;
    // Host of the feedback endpoint ("/feedback" under it).
    std::string feedbackHost;

    // The catalogue restricted to a linked filter: append the filter id.
    std::string deeplinkFilterURL() const { return catalogueBaseURL + "/pictora/pictora_filters.json?filterIds="; }

    // The process-wide settings the job clients use by default.
    static const ImageProcessConfig& current();
    static void setCurrent(std::optional<ImageProcessConfig> config);
};

} // namespace Pictora
