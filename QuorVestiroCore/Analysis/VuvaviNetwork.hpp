#pragma once
// The one GraphQL client of the AI features, over the AI gateway: HTTPS for
// queries and mutations, the "graphql-ws" realtime socket for subscriptions.
// The gateway's addresses, host and key are settings handed over at start.

#include "core/Json.hpp"
#include "graphql/GraphQLClient.hpp"
#include "net/URLRequest.hpp"

#include <memory>
#include <string>
#include <vector>

namespace QuorVestiroCore {

enum class VuvaviURLs {
    mainEndpoint,
    mainEndpointDev,
    realtimeEndpoint,
    realtimeEndpointDev,
    hostValue,
    hostValueDev,
    authValue,
    authValueDev,
};

// The configured values of the gateway; only the production ones are used.
struct VuvaviSettings {
    std::string mainEndpoint;
    std::string realtimeEndpoint;
    std::string hostValue;
    std::string authValue;
    std::string mainEndpointDev;
    std::string realtimeEndpointDev;
    std::string hostValueDev;
    std::string authValueDev;

    static VuvaviSettings current();
    // Replaces the values; the shared client is made anew on its next use.
    static void configure(VuvaviSettings settings);
};

std::string rawValue(VuvaviURLs value);

// Writes the gateway's key and host into the body of every realtime operation.
class AppSyncRequestBodyCreator {
public:
    AppSyncRequestBodyCreator(std::string apiKey, std::string host) : apiKey_(std::move(apiKey)), host_(std::move(host)) {}
    core::Json requestBody(const graphql::Operation& operation, bool autoPersistQuery) const;

private:
    std::string apiKey_;
    std::string host_;
};

// Adds "host" and "x-api-key" to each HTTPS request.
struct QuorInterceptor {
    std::string host;
    std::string apiKey;
    void intercept(net::URLRequest& request) const;
};

// Puts its interceptors in front of the default chain, the last one first.
struct NetworkInterceptorsProvider {
    std::vector<graphql::Interceptor> interceptors;
    std::vector<graphql::Interceptor> interceptorsFor(std::vector<graphql::Interceptor> defaults) const;
};

class VuvaviNetwork {
public:
    enum class SocketState { resume, pause, close };

    // Made on first use from VuvaviSettings::current(), connecting at once.
    static std::shared_ptr<VuvaviNetwork> shared();
    static void setShared(std::shared_ptr<VuvaviNetwork> network);

    // A network over the settings; without a realtime endpoint it has no
    // WebSocket transport.
    explicit VuvaviNetwork(const VuvaviSettings& settings);
    virtual ~VuvaviNetwork();
    VuvaviNetwork(const VuvaviNetwork&) = delete;
    VuvaviNetwork& operator=(const VuvaviNetwork&) = delete;

    // The realtime handshake: "?header=<Base64 JSON {x-api-key, host}>&payload=<Base64 {}>",
    // the Base64 texts as they stand.
    virtual net::URLRequest realtimeRequest() const;
    virtual void setSocketState(SocketState state);

    // Subscriptions travel over the WebSocket transport, everything else over HTTPS.
    std::shared_ptr<graphql::Client> webSocketTransport;
    std::shared_ptr<graphql::Client> vuvavi;

private:
    VuvaviSettings settings_;
};

} // namespace QuorVestiroCore
