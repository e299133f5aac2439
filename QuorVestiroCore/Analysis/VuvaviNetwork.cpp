/*
 * Keeps the gateway settings and the shared client made from them, and wires that client up. One
 * mutex guards both, so replacing the settings and dropping the old client appear as one step. A
 * new client copies its settings into the interceptor and the body creator, then asks for the
 * realtime socket if an endpoint is set; later changes to the settings reach a new client, not one
 * already held.
 */
#include "QuorVestiroCore/Analysis/VuvaviNetwork.hpp"

#include "core/Data.hpp"
#include "core/URL.hpp"

#include <mutex>

namespace QuorVestiroCore {

namespace {

std::mutex settingsMutex;

VuvaviSettings& settingsStorage() {
    static VuvaviSettings settings;
    return settings;
}

std::shared_ptr<VuvaviNetwork>& sharedStorage() {
    static std::shared_ptr<VuvaviNetwork> network;
    return network;
}

// The dump's spacing becomes part of the Base64 text, so both places that build the handshake
// header go through here to get identical text.
std::string base64OfPrettyJSON(const core::Json& json) {
    return core::base64Encoded(json.dump(2));
}

} // namespace

VuvaviSettings VuvaviSettings::current() {
    std::lock_guard lock(settingsMutex);
    return settingsStorage();
}

void VuvaviSettings::configure(VuvaviSettings settings) {
    std::lock_guard lock(settingsMutex);
    settingsStorage() = std::move(settings);
    // Whoever already holds the old client keeps it, old settings included, until letting go of
    // the pointer.
    sharedStorage().reset();
}

std::string rawValue(VuvaviURLs value) {
    const auto s = VuvaviSettings::current();
    switch (value) {
    case VuvaviURLs::mainEndpoint: return s.mainEndpoint;
    case VuvaviURLs::mainEndpointDev: return s.mainEndpointDev;
    case VuvaviURLs::realtimeEndpoint: return s.realtimeEndpoint;
    case VuvaviURLs::realtimeEndpointDev: return s.realtimeEndpointDev;
    case VuvaviURLs::hostValue: return s.hostValue;
    case VuvaviURLs::hostValueDev: return s.hostValueDev;
    case VuvaviURLs::authValue: return s.authValue;
    case VuvaviURLs::authValueDev: return s.authValueDev;
    }
    return {};
}

core::Json AppSyncRequestBodyCreator::requestBody(const graphql::Operation& operation, bool autoPersistQuery) const {
    core::Json inner = core::Json::object();
    if (!operation.variables.is_null() && !operation.variables.empty())
        inner["variables"] = operation.variables;
    inner["query"] = operation.document;
    core::Json authorization = {{"x-api-key", apiKey_}, {"host", host_}};
    // "data" holds the inner JSON as a string, not as a nested object. For channel "c1" that
    // string contains the query and "variables" with {"channel": "c1"}; an operation without
    // variables has no such key.
    core::Json body = {{"data", inner.dump(2)}};
    if (autoPersistQuery)
        body["extensions"] = {
            {"persistedQuery", {{"sha256Hash", operation.operationIdentifier.value_or("")}, {"version", 1}}},
            {"authorization", authorization}};
    else
        body["extensions"] = {{"authorization", authorization}};
    return body;
}

void QuorInterceptor::intercept(net::URLRequest& request) const {
    request.setValue(host, "host");
    request.setValue(apiKey, "x-api-key");
}

std::vector<graphql::Interceptor>
NetworkInterceptorsProvider::interceptorsFor(std::vector<graphql::Interceptor> defaults) const {
    // Inserting at the front turns the order round: interceptors [a, b] before defaults [d] give
    // [b, a, d].
    for (const auto& interceptor : interceptors)
        defaults.insert(defaults.begin(), interceptor);
    return defaults;
}

std::shared_ptr<VuvaviNetwork> VuvaviNetwork::shared() {
    std::lock_guard lock(settingsMutex);
    auto& network = sharedStorage();
    // Built under the lock so that two first callers get the same client. It reads
    // settingsStorage() directly because current() would lock the same mutex again, which a
    // std::mutex does not allow.
    if (!network)
        network = std::make_shared<VuvaviNetwork>(settingsStorage());
    return network;
}

void VuvaviNetwork::setShared(std::shared_ptr<VuvaviNetwork> network) {
    std::lock_guard lock(settingsMutex);
    sharedStorage() = std::move(network);
}

VuvaviNetwork::VuvaviNetwork(const VuvaviSettings& settings) : settings_(settings) {
    graphql::ClientOptions options;
    options.httpEndpoint = settings_.mainEndpoint;
    NetworkInterceptorsProvider provider;
    QuorInterceptor interceptor{settings_.hostValue, settings_.authValue};
    provider.interceptors = {[interceptor](net::URLRequest& request) { interceptor.intercept(request); }};
    options.interceptors = provider.interceptorsFor({});
    AppSyncRequestBodyCreator creator(settings_.authValue, settings_.hostValue);
    options.requestBodyCreator = [creator](const graphql::Operation& operation, bool autoPersistQuery) {
        return creator.requestBody(operation, autoPersistQuery);
    };
    options.automaticReconnect = true;
    // The first retries keep the half-second pace the gateway's clients keep;
    // a longer outage is tried less and less often, never given up.
    options.reconnectInterval = 0.5;
    options.steadyReconnectAttempts = 3;
    options.maximumReconnectInterval = 30;
    options.connectingPayload = core::Json::object();
    options.logPrefix = "QuorVestiroCore - GraphQL";
    // A virtual call in a constructor runs this class's own realtimeRequest(), even when a
    // subclass overrides it. The request is built once, and each call of the lambda returns a copy
    // of it.
    auto request = realtimeRequest();
    options.realtimeRequest = [request] { return request; };
    std::string header = base64OfPrettyJSON({{"x-api-key", settings_.authValue}, {"host", settings_.hostValue}});
    options.secrets = {header, settings_.authValue};
    // An empty endpoint would still leave "?header=...&payload=..." as text to parse, so it is
    // tested apart from the parsed URL.
    bool realtime = !settings_.realtimeEndpoint.empty() && request.url.has_value();
    options.connectOnCreation = realtime;
    vuvavi = graphql::Client::make(std::move(options));
    // Both pointers name one client, so setSocketState() acts on the object that vuvavi also uses.
    if (realtime)
        webSocketTransport = vuvavi;
}

VuvaviNetwork::~VuvaviNetwork() = default;

net::URLRequest VuvaviNetwork::realtimeRequest() const {
    std::string header = base64OfPrettyJSON({{"x-api-key", settings_.authValue}, {"host", settings_.hostValue}});
    std::string payload = base64OfPrettyJSON(core::Json::object());
    std::string url = settings_.realtimeEndpoint + "?header=" + header + "&payload=" + payload;
    return net::URLRequest(core::URL::parse(url), net::CachePolicy::useProtocolCachePolicy, 60);
}

void VuvaviNetwork::setSocketState(SocketState state) {
    if (!webSocketTransport)
        return;
    switch (state) {
    case SocketState::resume:
        webSocketTransport->resume();
        break;
    case SocketState::pause:
        webSocketTransport->pause();
        break;
    case SocketState::close:
        webSocketTransport->close();
        break;
    }
}

} // namespace QuorVestiroCore
