/*
 * Checks the remote config client and the document store client against two routes of a
 * development server. The GET route serves whatever document_ holds when the request comes, so a
 * test changes the remote configuration by assigning that string, and the PUT route echoes its
 * body. The fetch and write helpers turn callbacks into blocking calls by waiting on a promise.
 * Failures are produced by injected faults, malformed documents, bad ids or a reset backend.
 */
#include "ServicesFixture.hpp"

#include "services/DocumentStore.hpp"
#include "services/RemoteConfig.hpp"

#include "devserver/Server.hpp"

using namespace services;

namespace {

class RemoteServicesTest : public ServicesTest {
protected:
    RemoteServicesTest() {
        server_.route("GET", "/config", [this](const devserver::Request&) {
            return devserver::Response::json(200, document_);
        });
        server_.route("PUT", "/documents/:collection/:id",
                      [](const devserver::Request& r) { return devserver::Response::json(200, r.body); });
        BackendOptions o;
        o.projectID = "pictora-local";
        o.remoteConfigURL = server_.url("/config");
        o.documentStoreURL = server_.url("/documents");
        Backend::configure(o);
    }

    using Result = std::pair<RemoteConfigFetchAndActivateStatus, std::optional<ServiceError>>;
    Result fetch(RemoteConfig& config) {
        std::promise<Result> promise;
        auto future = promise.get_future();
        config.fetchAndActivate([&](auto status, const auto& error) { promise.set_value({status, error}); });
        return await(future);
    }

    // An empty result means success, so EXPECT_FALSE around a write expects it to work and
    // EXPECT_TRUE expects an error.
    std::optional<ServiceError> write(DocumentStore& store, const std::string& collection,
                                      const std::string& id, const DocumentFields& fields) {
        std::promise<std::optional<ServiceError>> promise;
        auto future = promise.get_future();
        store.setData(collection, id, fields, [&](const auto& error) { promise.set_value(error); });
        return await(future);
    }

    devserver::Server server_;
    // Mixes the forms a value can take: editor_data is JSON text inside a string, uxCamEnabled is
    // a boolean spelled as a string, and ratio and flag are native JSON values.
    std::string document_ = R"({"entries": {"editor_data": "{\"tabs\":[]}", "uxCamEnabled": "true",
                                            "ratio": 0.25, "flag": false}})";
};

} // namespace

TEST_F(RemoteServicesTest, RemoteConfigFetchesActivatesAndReadsValuesInEveryForm) {
    auto config = makeLocalRemoteConfig();
    // The default for uxCamEnabled is the opposite of the remote value, so the change after the
    // fetch is visible. onlyDefault is absent from the remote document and must still be readable
    // afterwards.
    config->setDefaults({{"uxCamEnabled", "false"}, {"onlyDefault", 7}});
    EXPECT_EQ(config->configValue("uxCamEnabled").source(), RemoteConfigSource::defaultValue);
    EXPECT_FALSE(config->configValue("uxCamEnabled").boolValue());

    auto [status, error] = fetch(*config);
    EXPECT_EQ(status, RemoteConfigFetchAndActivateStatus::successFetchedFromRemote);
    EXPECT_FALSE(error);
    EXPECT_TRUE(config->configValue("uxCamEnabled").boolValue());
    EXPECT_EQ(config->configValue("uxCamEnabled").source(), RemoteConfigSource::remote);
    EXPECT_EQ(core::stringFromData(config->configValue("editor_data").dataValue()), R"({"tabs":[]})");
    EXPECT_DOUBLE_EQ(config->configValue("ratio").numberValue(), 0.25);
    EXPECT_FALSE(config->configValue("flag").boolValue());
    EXPECT_DOUBLE_EQ(config->configValue("onlyDefault").numberValue(), 7);
    // A key found neither in the remote set nor in the defaults reads as a static value with an
    // empty string.
    EXPECT_EQ(config->configValue("missing").source(), RemoteConfigSource::staticValue);
    EXPECT_EQ(config->configValue("missing").stringValue(), "");

    // Activated values outlive the process.
    EXPECT_TRUE(makeLocalRemoteConfig()->configValue("uxCamEnabled").boolValue());
}

TEST_F(RemoteServicesTest, RemoteConfigThrottlesFetchesWithinTheMinimumInterval) {
    auto config = makeLocalRemoteConfig();
    // The first setting is the minimum interval in seconds: at 3599 a fetch is answered from the
    // data at hand, and at 3599 + 2 = 3601 it goes to the server again.
    config->setConfigSettings({3600, 60});
    EXPECT_EQ(fetch(*config).first, RemoteConfigFetchAndActivateStatus::successFetchedFromRemote);
    auto requests = server_.requestCount();

    time_.advance(3599);
    EXPECT_EQ(fetch(*config).first, RemoteConfigFetchAndActivateStatus::successUsingPreFetchedData);
    EXPECT_EQ(server_.requestCount(), requests) << "a throttled fetch sends nothing";

    time_.advance(2);
    document_ = R"({"entries": {"uxCamEnabled": "false"}})";
    EXPECT_EQ(fetch(*config).first, RemoteConfigFetchAndActivateStatus::successFetchedFromRemote);
    EXPECT_FALSE(config->configValue("uxCamEnabled").boolValue());
    // editor_data was in the first document but not in the second, and no default was set, so it
    // falls through to the static value.
    EXPECT_EQ(config->configValue("editor_data").source(), RemoteConfigSource::staticValue)
        << "activation replaces the whole set";

    // An interval of zero lets a fetch follow the previous one without any time passing.
    config->setConfigSettings({0, 60});
    EXPECT_EQ(fetch(*config).first, RemoteConfigFetchAndActivateStatus::successFetchedFromRemote);
}

TEST_F(RemoteServicesTest, RemoteConfigFailuresKeepTheActiveValues) {
    auto config = makeLocalRemoteConfig();
    // With no interval each fetch below reaches the server. Under a longer one they would be
    // throttled and report success, hiding the failures.
    config->setConfigSettings({0, 60});
    ASSERT_EQ(fetch(*config).first, RemoteConfigFetchAndActivateStatus::successFetchedFromRemote);

    server_.addFault("GET", "/config", devserver::Fault::respond(500, "{}"));
    auto [status, error] = fetch(*config);
    EXPECT_EQ(status, RemoteConfigFetchAndActivateStatus::error);
    ASSERT_TRUE(error);
    // Valid JSON without the "entries" object. The 500 fault has been spent on the previous fetch,
    // so this one receives the document itself.
    document_ = R"({"values": {}})";
    EXPECT_EQ(fetch(*config).first, RemoteConfigFetchAndActivateStatus::error) << "a malformed document";
    EXPECT_TRUE(config->configValue("uxCamEnabled").boolValue());

    Backend::reset();
    EXPECT_EQ(fetch(*config).first, RemoteConfigFetchAndActivateStatus::error) << "no backend, no fetch";
}

TEST_F(RemoteServicesTest, DocumentStoreSetsWholeDocumentsWithAServerTimestamp) {
    auto store = makeLocalDocumentStore();
    EXPECT_FALSE(
        write(*store, "fcmTokens", "user 1+é", {{"pushToken", "tok"}, {"timestamp", ServerTimestamp{}}}));
    auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "PUT");
    EXPECT_EQ(requests[0].path, "/documents/fcmTokens/user 1+é") << "the id travels percent-encoded";
    auto body = core::parseJson(requests[0].body);
    ASSERT_TRUE(body);
    // The timestamp is sent as a {".sv": "timestamp"} placeholder, not as a time read from the
    // client's clock.
    EXPECT_EQ((*body)["fields"], (core::Json{{"pushToken", "tok"}, {"timestamp", {{".sv", "timestamp"}}}}));
    auto log = ServiceLog::read("documentStore");
    ASSERT_EQ(log.size(), 1u);
    EXPECT_TRUE(log[0]["error"].is_null());
}

TEST_F(RemoteServicesTest, DocumentStoreReportsFailures) {
    auto store = makeLocalDocumentStore();
    // An empty id, a dot segment or a slash would make the URL name a different path, so these are
    // refused before any request and reported through the completion.
    for (std::string id : {"", ".", "..", "a/b"})
        EXPECT_TRUE(write(*store, "fcmTokens", id, {{"pushToken", "t"}})) << "id '" << id << "'";
    EXPECT_EQ(server_.requestCount(), 0u) << "a bad id sends nothing";

    server_.addFault("PUT", "/documents/:collection/:id", devserver::Fault::respond(503));
    auto error = write(*store, "fcmTokens", "u1", {{"pushToken", "t"}});
    ASSERT_TRUE(error);
    // The HTTP status of a refused write becomes the error code.
    EXPECT_EQ(error->code, 503);
    // A transfer may be retried once on a fresh connection: every attempt is dropped.
    server_.addFault("PUT", "/documents/:collection/:id", devserver::Fault::drop().always());
    EXPECT_TRUE(write(*store, "fcmTokens", "u1", {{"pushToken", "t"}}));
    // The drop fault never runs out by itself, so it is cleared before showing that the same store
    // object works again.
    server_.clearFaults();
    EXPECT_FALSE(write(*store, "fcmTokens", "u1", {{"pushToken", "t"}}));

    // The server still answers here. The write fails because the store no longer has a configured
    // backend.
    Backend::reset();
    EXPECT_TRUE(write(*store, "fcmTokens", "u1", {{"pushToken", "t"}}));
}
