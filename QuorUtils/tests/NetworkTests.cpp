/*
 * Tests for how endpoints become URL requests and how the network manager sends them, signs them
 * and turns answers into results. The first tests only build requests and errors in memory; the
 * fixture then runs a local server whose routes echo what a test asks for and keep the requests
 * received. Answers come through callbacks, so a Waiter collects the outcome and blocks the test
 * until it is there. The signer is static state shared by the managers, which is why the fixture
 * clears it after each test.
 */
#include "QuorUtils/Network/EndPointType.hpp"
#include "QuorUtils/Network/NetworkManager.hpp"
#include "QuorUtils/Security/CryptoUtils.hpp"
#include "QuorUtils/Security/QRVUtils.hpp"
#include "Support.hpp"

#include "devserver/Server.hpp"
#include "dispatch/RunLoop.hpp"
#include "dispatch/Testing.hpp"

#include <gtest/gtest.h>

#include <mutex>

namespace {

using namespace std::chrono_literals;
using namespace QuorUtils;
using devserver::Fault;
using devserver::Response;

// An endpoint made of plain fields, so a table row can set any part. Without a base, the path has
// to be the whole URL.
struct TestEndpoint : EndPointType {
    std::optional<core::URL> base;
    std::string pathText;
    HTTPMethod method = HTTPMethod::GET;
    HTTPTask httpTask;
    std::optional<HTTPHeaders> endpointHeaders;

    std::optional<core::URL> baseURL() const override { return base; }
    std::string path() const override { return pathText; }
    HTTPMethod httpMethod() const override { return method; }
    HTTPTask task() const override { return httpTask; }
    std::optional<HTTPHeaders> headers() const override { return endpointHeaders; }
};

TestEndpoint endpoint(std::optional<std::string> base, std::string path, HTTPMethod method, HTTPTask task,
                      std::optional<HTTPHeaders> headers = std::nullopt) {
    TestEndpoint e;
    // A missing base stays empty and is not parsed as an empty string, which keeps "no base" apart
    // from "a base that does not parse".
    if (base)
        e.base = core::URL::parse(*base);
    e.pathText = std::move(path);
    e.method = method;
    e.httpTask = std::move(task);
    e.endpointHeaders = std::move(headers);
    return e;
}

std::string body(const net::URLRequest& r) {
    // A missing body gets a text of its own, because an empty string could also be a body that is
    // present but has no bytes.
    return r.httpBody ? core::stringFromData(*r.httpBody) : "<none>";
}

TEST(EndPointType, BuildsTheRequestOfAnEndpoint) {
    using P = ParameterEncoding;
    // Returns its argument unchanged. Its parameter type makes a braced list a Json value before
    // it reaches requestWithParameters.
    auto params = [](core::Json j) { return j; };
    // Content-Type is settled in three layers: application/json by default, then the endpoint's
    // headers, then the task's, the last one winning. The form encoding changes the body but not
    // this default, so a=1&b=2 goes out as application/json unless a header says otherwise. The
    // url encoding replaces the old query: ?b=2 with a = 1 becomes ?a=1. Values are escaped there,
    // so "a b&c" turns into a%20b%26c.
    struct Case {
        const char* name;
        TestEndpoint endpoint;
        std::string url;
        std::string method;
        std::string body;
        std::string contentType;
    } cases[] = {
        {"path appended to base",
         endpoint("https://h.test/api", "items", HTTPMethod::GET,
                  HTTPTask::requestWithParameters(core::Json::object(), P::json)),
         "https://h.test/api/items", "GET", "{}", "application/json"},
        {"path is the whole URL",
         endpoint(std::nullopt, "https://h.test/x?q=1", HTTPMethod::DELETE,
                  HTTPTask::requestWithParameters(core::Json::object(), P::json)),
         "https://h.test/x?q=1", "DELETE", "{}", "application/json"},
        {"query replaced",
         endpoint(std::nullopt, "https://h.test/x?b=2", HTTPMethod::GET,
                  HTTPTask::requestWithParameters(params({{"a", "1"}}), P::url)),
         "https://h.test/x?a=1", "GET", "<none>", "application/json"},
        {"values as text, arrays as one item",
         endpoint(std::nullopt, "https://h.test/x", HTTPMethod::GET,
                  HTTPTask::requestWithParameters(params({{"n", 5}, {"s", "a b&c"}, {"v", {1, 2}}}), P::url)),
         "https://h.test/x?n=5&s=a%20b%26c&v=%5B1,2%5D", "GET", "<none>", "application/json"},
        {"empty parameters leave an empty query",
         endpoint(std::nullopt, "https://h.test/x?b=2", HTTPMethod::GET,
                  HTTPTask::requestWithParameters(core::Json::object(), P::url)),
         "https://h.test/x?", "GET", "<none>", "application/json"},
        {"form body keeps the JSON type",
         endpoint(std::nullopt, "https://h.test/f", HTTPMethod::POST,
                  HTTPTask::requestWithParameters(params({{"a", "1"}, {"b", "2"}}), P::formUrl)),
         "https://h.test/f", "POST", "a=1&b=2", "application/json"},
        {"json body",
         endpoint(std::nullopt, "https://h.test/j", HTTPMethod::PUT,
                  HTTPTask::requestWithParameters(params({{"k", true}, {"o", {{"x", nullptr}}}}), P::json)),
         "https://h.test/j", "PUT", R"({"k":true,"o":{"x":null}})", "application/json"},
        {"endpoint header replaces the default",
         endpoint(std::nullopt, "https://h.test/j", HTTPMethod::PATCH,
                  HTTPTask::requestWithParameters(core::Json::object(), P::json),
                  HTTPHeaders{{"Content-Type", "text/plain"}}),
         "https://h.test/j", "PATCH", "{}", "text/plain"},
        {"task header wins over both",
         endpoint(std::nullopt, "https://h.test/j", HTTPMethod::POST,
                  HTTPTask::requestWithParameters(
                      params({{"a", "1"}}), P::formUrl,
                      HTTPHeaders{{"content-type", "application/x-www-form-urlencoded"}}),
                  HTTPHeaders{{"Content-Type", "text/plain"}}),
         "https://h.test/j", "POST", "a=1", "application/x-www-form-urlencoded"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto request = c.endpoint.urlRequest();
        ASSERT_TRUE(request.url);
        EXPECT_EQ(request.url->absoluteString(), c.url);
        EXPECT_EQ(request.httpMethod, c.method);
        EXPECT_EQ(body(request), c.body);
        EXPECT_EQ(request.value("Content-Type"), c.contentType);
        // One header in total, even where the task spells it content-type and the endpoint
        // Content-Type: names are matched without regard to case, and the later value replaces the
        // earlier.
        EXPECT_EQ(request.headers.size(), 1u);
        EXPECT_EQ(request.timeoutInterval, 60);
        EXPECT_EQ(request.cachePolicy, net::CachePolicy::useProtocolCachePolicy);
    }

    auto bad = endpoint(std::nullopt, "not a url", HTTPMethod::GET,
                        HTTPTask::requestWithParameters(core::Json::object(), P::url));
    // A text that is no URL still gives a request, only one without a URL; callers have to check
    // for that.
    EXPECT_FALSE(bad.urlRequest().url);

    // A request made by hand passes through ProvidedRequest as it is. The timeout of 7 and the
    // cache policy differ from the values the endpoints get, so a rebuilt request would show.
    net::URLRequest handMade(core::URL::parse("https://h.test/put"),
                             net::CachePolicy::reloadIgnoringLocalCacheData, 7);
    handMade.httpMethod = "PUT";
    handMade.httpBody = core::dataFromString("raw");
    handMade.setValue("image/jpeg", "Content-Type");
    auto kept = ProvidedRequest(handMade).urlRequest();
    EXPECT_EQ(kept.timeoutInterval, 7);
    EXPECT_EQ(body(kept), "raw");
    EXPECT_EQ(kept.value("Content-Type"), "image/jpeg");
    EXPECT_EQ(kept.cachePolicy, net::CachePolicy::reloadIgnoringLocalCacheData);
}

TEST(EndPointType, MethodsParseFromTheirExactNames) {
    EXPECT_EQ(core::fromString<HTTPMethod>("PATCH"), HTTPMethod::PATCH);
    // Parsing is exact: lower case is refused, and so is a real HTTP method this enum does not
    // have.
    EXPECT_FALSE(core::fromString<HTTPMethod>("get"));
    EXPECT_FALSE(core::fromString<HTTPMethod>("HEAD"));
}

TEST(ServiceError, TextsAndEquality) {
    EXPECT_EQ(ServiceError::generalError().errorDescription(), "There was a problem with the server.");
    EXPECT_EQ(ServiceError::generalError("x").errorDescription(), "x");
    EXPECT_EQ(ServiceError::apiSecretError(ApiSecretErrorCode::invalidAppId).errorDescription(),
              "There was a problem with the provided api secret: INVALID_APP_ID_PROVIDED");
    EXPECT_EQ(ServiceError::wrongDataFormat().errorDescription(), "Wrong data format.");
    EXPECT_EQ(ServiceError::networkError().errorDescription(), "There was a problem with the connection.");
    EXPECT_EQ(ServiceError::generalError(), ServiceError::generalError());
    // Equality covers the text or code an error carries as well as its kind, so the tables below
    // can compare whole errors.
    EXPECT_NE(ServiceError::generalError("a"), ServiceError::generalError());
    EXPECT_NE(ServiceError::apiSecretError(ApiSecretErrorCode::invalidSecret),
              ServiceError::apiSecretError(ApiSecretErrorCode::unexpectedError));
    EXPECT_NE(ServiceError::networkError(), ServiceError::wrongDataFormat());

    // A missing key is left out of the JSON and not written as null.
    ErrorResponse withoutKey{{std::nullopt, "m"}};
    EXPECT_EQ(core::JSONEncoder{}.encodeToString(withoutKey).value(), R"({"error":{"message":"m"}})");
}

struct Item {
    std::string name;
    static core::Decoded<Item> decode(const core::JsonReader& r) {
        Item i;
        // The reader notes a missing or ill-typed field, and `result` turns that into a failed
        // decode. The manager reports it as a wrong data format, as the row with "title" in place
        // of "name" shows.
        r.read("name", i.name);
        return r.result(std::move(i));
    }
    void encode(core::JsonWriter& w) const { w.write("name", name); }
};

// Gathers one answer that may arrive on another thread. `done` is separate from `outcome` because
// a cancelled request completes with no outcome, and waiting for an outcome would then never end.
// The completion holds a pointer to this object, so it must live until the call has come.
template <class T> struct Waiter {
    std::mutex mutex;
    bool done = false;
    std::optional<RequestOutcome<T>> outcome;
    RequestCompletion<T> completion() {
        return [this](std::optional<RequestOutcome<T>> o) {
            // Both fields change under one lock, so the waiting side cannot see `done` without the
            // outcome that goes with it.
            std::lock_guard lock(mutex);
            outcome = std::move(o);
            done = true;
        };
    }
    // Runs the loop while it waits, so callbacks queued there can be delivered. On a timeout the
    // ASSERT leaves only this function; the test goes on with an empty outcome.
    void wait() {
        ASSERT_TRUE(dispatch::runUntil(
            [&] {
                std::lock_guard lock(mutex);
                return done;
            }, dispatch::testing::kHangCeiling));
    }
};

class NetworkManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Status and body are taken from the request itself, so a test picks its answer through
        // the URL and needs no route of its own. A missing body parameter gives an empty answer.
        server.route("*", "/reply/:status", [](const devserver::Request& r) {
            auto response = Response::json(std::stoi(r.param("status")), r.queryValue("body").value_or(""));
            return response;
        });
        server.route("*", "/headers",
                     [](const devserver::Request&) { return Response::json(200, R"({"name":"h"})"); });
    }
    // The provider is set for the class and not for one manager, so one left behind would sign the
    // requests of later tests.
    void TearDown() override { NetworkManager::setApiSecretProvider(nullptr); }

    // The wanted answer travels as the query parameter "body", which also sends it through the url
    // encoding and its escaping.
    TestEndpoint reply(int status, std::string body, HTTPMethod method = HTTPMethod::GET) {
        return endpoint(std::nullopt, server.url("/reply/" + std::to_string(status)), method,
                        HTTPTask::requestWithParameters({{"body", body}}, ParameterEncoding::url));
    }
    template <class T>
    std::optional<RequestOutcome<T>> call(NetworkManager& manager, const RequestProviding& r) {
        Waiter<T> waiter;
        manager.request<T>(r, waiter.completion());
        waiter.wait();
        return waiter.outcome;
    }

    devserver::Server server;
    // The 2 is the API version, which goes out as the x-api-version header.
    NetworkManager manager{makeDefaultSession(), 2};
};

TEST_F(NetworkManagerTest, TheBodyDecidesTheOutcomeWhateverTheStatus) {
    const std::string secretBody = R"({"error":{"key":"INVALID_SECRET","message":"no"}})";
    // An error body is looked for first, and it needs a message to count as one. With a known key
    // it becomes an api secret error, with another key or none a general error carrying the
    // message. Without a message the body is decoded as the type asked for, so
    // {"error":{"key":"x"},"name":"n"} gives the item "n". The status plays no part: a 500 with a
    // good body succeeds, and a 200 with an error body fails.
    struct Case {
        const char* name;
        int status;
        std::string body;
        std::expected<std::string, ServiceError> expected; // the item's name
    } cases[] = {
        {"api secret key", 401, secretBody,
         std::unexpected(ServiceError::apiSecretError(ApiSecretErrorCode::invalidSecret))},
        {"error body without key", 200, R"({"error":{"message":"Quota reached"}})",
         std::unexpected(ServiceError::generalError("Quota reached"))},
        {"unknown key", 400, R"({"error":{"key":"OTHER","message":"m"}})",
         std::unexpected(ServiceError::generalError("m"))},
        {"error without message decodes as the type", 200, R"({"error":{"key":"x"},"name":"n"})", "n"},
        {"server error with a good body", 500, R"({"name":"ok"})", "ok"},
        {"empty body", 204, "", std::unexpected(ServiceError::wrongDataFormat())},
        {"not JSON", 200, "<html>", std::unexpected(ServiceError::wrongDataFormat())},
        {"missing field", 200, R"({"title":"t"})", std::unexpected(ServiceError::wrongDataFormat())},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto outcome = call<Item>(manager, reply(c.status, c.body));
        ASSERT_TRUE(outcome);
        ASSERT_TRUE(outcome->response);
        // The status is still handed on with the response, so a caller that cares can look at it.
        EXPECT_EQ(outcome->response->statusCode, c.status);
        if (c.expected) {
            ASSERT_TRUE(outcome->result) << outcome->result.error().errorDescription();
            EXPECT_EQ(outcome->result->name, *c.expected);
        } else {
            ASSERT_FALSE(outcome->result);
            EXPECT_EQ(outcome->result.error(), c.expected.error());
        }
    }
    auto secret = call<Item>(manager, reply(401, secretBody));
    EXPECT_EQ(secret->result.error().errorDescription(),
              "There was a problem with the provided api secret: INVALID_SECRET");
    EXPECT_EQ(call<Item>(manager, reply(200, R"({"error":{"message":"Quota reached"}})"))
                  ->result.error()
                  .errorDescription(),
              "Quota reached");

    // Nothing but an error and no HTTP response at all.
    auto bare = handleResponse<Item>(std::nullopt, std::nullopt, std::nullopt);
    ASSERT_TRUE(bare);
    // Without a body, a response or an error there is nothing to decode, and a general error
    // without a text of its own comes back.
    EXPECT_EQ(bare->result.error(), ServiceError::generalError());
    EXPECT_FALSE(bare->response);
}

TEST_F(NetworkManagerTest, TransportFailuresAndCancellation) {
    server.addFault("GET", "/reply/:status", Fault::delayBy(3s));
    auto slowRequest = reply(200, R"({"name":"late"})").urlRequest();
    // The server holds the answer for 3 seconds and the request gives up after 0.3, so the timeout
    // must come first.
    slowRequest.timeoutInterval = 0.3;
    auto timedOut = call<Item>(manager, ProvidedRequest(slowRequest));
    ASSERT_TRUE(timedOut);
    EXPECT_EQ(timedOut->result.error(), ServiceError::networkError());

    // No answer can come from this port, so the connection itself fails. A refusal and a timeout
    // end in the same network error.
    auto refused = endpoint(std::nullopt, "http://127.0.0.1:1/", HTTPMethod::GET,
                            HTTPTask::requestWithParameters(core::Json::object(), ParameterEncoding::url));
    EXPECT_EQ(call<Item>(manager, refused)->result.error(), ServiceError::networkError());

    server.addFault("*", "/reply/:status", Fault::delayBy(5s).always());
    // The count is taken before the sending, so the waits below are for these requests and not for
    // earlier ones.
    auto seen = server.requestCount();
    Waiter<Item> cancelled;
    auto task = manager.request<Item>(reply(200, "{}"), cancelled.completion());
    // Cancelling before the request has reached the server would only test a request that was
    // never sent. The delay of 5 seconds keeps it open meanwhile.
    ASSERT_TRUE(server.waitForRequests(seen + 1, dispatch::testing::kHangCeiling));
    task->cancel();
    cancelled.wait();
    // The completion does run after a cancel, since `wait` returned, but it brings no outcome.
    // That is how a caller tells a cancel from a failure.
    EXPECT_FALSE(cancelled.outcome);

    Waiter<Item> first;
    Waiter<bool> second;
    manager.request<Item>(reply(200, "{}"), first.completion());
    manager.send(reply(200, "{}", HTTPMethod::POST), second.completion());
    // Three more than at the start: the cancelled request and the two sent just now, which are
    // both open when everything is cancelled.
    ASSERT_TRUE(server.waitForRequests(seen + 3, dispatch::testing::kHangCeiling));
    manager.cancelAllRequests();
    first.wait();
    second.wait();
    EXPECT_FALSE(first.outcome);
    EXPECT_FALSE(second.outcome);
}

// A JSON answer past the session's limit is refused whole and said to be too
// large, not taken for a lost connection.
TEST_F(NetworkManagerTest, AnAnswerPastTheLimitIsRefusedSayingSo) {
    // The name alone has 4,194,304 characters, and with the 11 around it the body is 4,194,315
    // bytes long. It is valid JSON for an Item, so only its size can be the reason for the
    // refusal.
    server.addFault("*", "/reply/:status",
                    Fault::respond(200, R"({"name":")" + std::string(4u << 20, 'x') + R"("})", "application/json"));
    auto outcome = call<Item>(manager, reply(200, "{}"));
    ASSERT_TRUE(outcome);
    ASSERT_FALSE(outcome->result);
    EXPECT_EQ(outcome->result.error(), ServiceError::replyTooLarge());
    EXPECT_EQ(outcome->result.error().errorDescription(), "The server's answer is larger than the application accepts.");
    // The transport's own error stays available beside the service error, for callers that need
    // the exact cause.
    ASSERT_TRUE(outcome->transportError);
    EXPECT_EQ(outcome->transportError->code, net::URLError::Code::dataLengthExceedsMaximum);
}

TEST_F(NetworkManagerTest, SendReportsWhetherTheStatusIsASuccess) {
    // Unlike `request`, `send` goes by the status and ignores the body: the 200 with an error body
    // is accepted. The rows 299 and 300 mark the upper end of the range.
    struct Case {
        int status;
        std::string body;
        bool accepted;
    } cases[] = {
        {200, R"({"error":{"key":"INVALID_SECRET","message":"m"}})", true},
        {299, "", true},
        {300, "", false},
        {404, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        Waiter<bool> waiter;
        manager.send(reply(c.status, c.body, HTTPMethod::POST), waiter.completion());
        waiter.wait();
        ASSERT_TRUE(waiter.outcome);
        // A refused status is a result of false and not an error; the error side is kept for
        // requests that got no answer, like the last one in this test.
        ASSERT_TRUE(waiter.outcome->result);
        EXPECT_EQ(*waiter.outcome->result, c.accepted);
        EXPECT_EQ(waiter.outcome->response->statusCode, c.status);
    }
    Waiter<bool> refused;
    manager.send(ProvidedRequest(net::URLRequest(core::URL::parse("http://127.0.0.1:1/"))),
                 refused.completion());
    refused.wait();
    EXPECT_EQ(refused.outcome->result.error(), ServiceError::networkError());
}

TEST_F(NetworkManagerTest, AddsClientHeadersOnTheWire) {
    auto headersEndpoint = [&](std::optional<HTTPHeaders> headers,
                               ParameterEncoding encoding = ParameterEncoding::json) {
        return endpoint(std::nullopt, server.url("/headers"), HTTPMethod::POST,
                        HTTPTask::requestWithParameters({{"a", "1"}, {"b", "2"}}, encoding),
                        std::move(headers));
    };
    // Reads the latest request the server received, so it has to be called after the answer has
    // come.
    auto lastHeaders = [&] { return server.requests().back().headers; };

    manager.setAdditionalHeader("key-1", "x-api-key");
    ASSERT_TRUE(call<Item>(manager, headersEndpoint(std::nullopt, ParameterEncoding::formUrl))->result);
    auto seen = server.requests().back();
    // The version is added by the manager; the endpoint sets no headers in this call.
    EXPECT_EQ(seen.headers.get("x-api-version"), "2");
    EXPECT_EQ(seen.headers.get("x-api-key"), "key-1");
    EXPECT_EQ(seen.headers.get("Content-Type"), "application/json");
    EXPECT_EQ(seen.body, "a=1&b=2");
    EXPECT_FALSE(seen.headers.has("x-api-secret"));

    // The two headers behave differently when the endpoint sets them too. Its version wins and the
    // manager's 2 is left out, while the additional header is joined on: "endpoint" and "key-1"
    // arrive as one value with a comma.
    call<Item>(manager, headersEndpoint(HTTPHeaders{{"x-api-version", "7"}, {"x-api-key", "endpoint"}}));
    EXPECT_EQ(lastHeaders().get("x-api-version"), "7");
    EXPECT_EQ(lastHeaders().get("x-api-key"), "endpoint,key-1");

    // Setting a header to nothing removes it from later requests.
    manager.setAdditionalHeader(std::nullopt, "x-api-key");
    call<Item>(manager, headersEndpoint(std::nullopt));
    EXPECT_FALSE(lastHeaders().has("x-api-key"));

    NetworkManager unversioned(makeDefaultSession(), std::nullopt);
    call<Item>(unversioned, headersEndpoint(std::nullopt));
    EXPECT_FALSE(lastHeaders().has("x-api-version"));

    // A hand-made upload goes out with the client's headers too; a download does not.
    manager.setAdditionalHeader("key-2", "x-api-key");
    net::URLRequest upload(core::URL::parse(server.url("/headers")));
    upload.httpMethod = "PUT";
    upload.httpBody = core::dataFromString("jpeg bytes");
    // Atomic because the handler may run on another thread than the loop that checks it.
    std::atomic<bool> uploaded{false};
    manager.data(upload, [&](auto r) { uploaded = r.has_value(); });
    ASSERT_TRUE(dispatch::runUntil([&] { return uploaded.load(); }, dispatch::testing::kHangCeiling));
    EXPECT_EQ(lastHeaders().get("x-api-key"), "key-2");
    EXPECT_EQ(lastHeaders().get("x-api-version"), "2");
    EXPECT_EQ(server.requests().back().body, "jpeg bytes");

    std::atomic<bool> downloaded{false};
    manager.download(net::URLRequest(core::URL::parse(server.url("/headers"))), [&](auto r) {
        // A download leaves its file with the handler, which deletes it. The flag is set
        // afterwards, so the file is gone before the test moves on.
        if (r)
            std::filesystem::remove(r->location);
        downloaded = r.has_value();
    });
    ASSERT_TRUE(dispatch::runUntil([&] { return downloaded.load(); }, dispatch::testing::kHangCeiling));
    EXPECT_FALSE(lastHeaders().has("x-api-key"));
    EXPECT_FALSE(lastHeaders().has("x-api-version"));
}

TEST_F(NetworkManagerTest, SignsRequestsOnlyWhenTheSignerHoldsAKey) {
    // The endpoint brings an old signature, so that replacing, removing and leaving it alone can
    // be told apart in the three steps below.
    auto signedEndpoint =
        endpoint(std::nullopt, server.url("/headers"), HTTPMethod::GET,
                 HTTPTask::requestWithParameters(core::Json::object(), ParameterEncoding::url),
                 HTTPHeaders{{"x-api-secret", "stale"}});
    // The first field says whether the signer is in charge of the header. If it is, its value
    // replaces the old one, and a missing value removes the header. If it is not, the endpoint's
    // header goes out as it was.
    NetworkManager::setApiSecretProvider([] { return ApiSecretSignature{true, "signed"}; });
    call<Item>(manager, signedEndpoint);
    EXPECT_EQ(server.requests().back().headers.get("x-api-secret"), "signed");

    NetworkManager::setApiSecretProvider([] { return ApiSecretSignature{true, std::nullopt}; });
    call<Item>(manager, signedEndpoint);
    EXPECT_FALSE(server.requests().back().headers.has("x-api-secret"));

    NetworkManager::setApiSecretProvider([] { return ApiSecretSignature{false, std::nullopt}; });
    call<Item>(manager, signedEndpoint);
    EXPECT_EQ(server.requests().back().headers.get("x-api-secret"), "stale");
}

TEST_F(NetworkManagerTest, DefaultSignerUsesTheInstalledKey) {
    ScratchMainBundle bundle(R"({"CFBundleIdentifier": "com.example.pictr"})");
    // Without a provider the manager falls back on the built-in signer, which uses the key
    // installed in QRVUtils.
    NetworkManager::setApiSecretProvider(nullptr);
    auto plainEndpoint = endpoint(std::nullopt, server.url("/headers"), HTTPMethod::GET,
                                  HTTPTask::requestWithParameters(core::Json::object(), ParameterEncoding::url),
                                  std::nullopt);

    QRVUtils::shared().installApiKeyFromSetting("");
    call<Item>(manager, plainEndpoint);
    EXPECT_FALSE(server.requests().back().headers.has("x-api-secret"));

    const std::string key = "0123456789abcdef0123456789abcdef";
    QRVUtils::shared().installApiKeyFromSetting(key);
    call<Item>(manager, plainEndpoint);
    auto header = server.requests().back().headers.get("x-api-secret");
    // Stands before the assertions because a failed ASSERT leaves the test at once. The object is
    // shared, and a key left in it would reach later tests.
    QRVUtils::shared().installApiKeyFromSetting("");
    ASSERT_TRUE(header);
    auto bytes = core::base64Decoded(*header);
    ASSERT_TRUE(bytes);
    // The header is base64 for 48 bytes: the first 16 are handed to decrypt as its second
    // argument, and the other 32 are the data to decrypt.
    ASSERT_EQ(bytes->size(), 48u);
    auto plain = CryptoUtils::decrypt(core::dataFromString(key), core::Data(bytes->begin(), bytes->begin() + 16),
                                      core::Data(bytes->begin() + 16, bytes->end()));
    ASSERT_TRUE(plain);
    // The decrypted text starts with the bundle identifier from the scratch bundle and a colon.
    // Only this prefix is compared, so what follows the colon may vary.
    EXPECT_TRUE(core::stringFromData(*plain).starts_with("com.example.pictr:"));
}

TEST(NetworkManagerSessions, DefaultSessionsAllowFortyFiveIdleSeconds) {
    auto a = makeDefaultSession();
    auto b = makeDefaultSession();
    // Two calls must give two sessions, so cancelling or closing one does not touch the other.
    EXPECT_NE(a, b);
    EXPECT_EQ(a->configuration().timeoutIntervalForRequest, 45);
    // Compares addresses: the shared manager must use the very session that net::URLSession
    // shares, not an equal one. It has no API version and so behaves like the unversioned manager
    // above.
    EXPECT_EQ(&*NetworkManager::shared().urlSession(), &net::URLSession::shared());
    EXPECT_FALSE(NetworkManager::shared().apiVersion());
}

} // namespace
