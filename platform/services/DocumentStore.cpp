/*
 * Turns a document write into an HTTP PUT and reports its outcome to the caller. A write passes a
 * check of the settings and ids, then the request, then one shared reporting lambda, so early
 * failures and server answers reach the completion through the same queue. The free functions at
 * the end build the local store and read or replace the shared one held in the slot.
 */
#include "services/DocumentStore.hpp"

#include "services/Backend.hpp"
#include "services/ServiceLog.hpp"
#include "services/detail/Http.hpp"

#include "core/URL.hpp"
#include "dispatch/DispatchQueue.hpp"

namespace services {

namespace {

constexpr std::string_view kLog = "documentStore";

// An id becomes one step of the URL path: a "/" inside it would add a level, and "." or ".." could
// be resolved away as relative steps. So "a/b" is refused while "a.b" passes.
bool validSegment(const std::string& s) {
    return !s.empty() && s != "." && s != ".." && s.find('/') == std::string::npos;
}

class LocalDocumentStore final : public DocumentStore {
public:
    void setData(const std::string& collection, const std::string& documentID, const DocumentFields& fields,
                 std::function<void(const std::optional<ServiceError>& error)> completion) override {
        // Captures a copy of the queue and not the store, so the reply handler below never touches
        // the store object. An empty completion is allowed.
        auto done = [queue = queue_, completion](std::optional<ServiceError> error) {
            if (completion)
                queue.async([completion, error] { completion(error); });
        };
        auto options = Backend::options();
        if (!options || options->documentStoreURL.empty())
            return done(
                ServiceError{"documentStore", 1, "The backend is not configured for the document store."});
        if (!validSegment(collection) || !validSegment(documentID))
            return done(ServiceError{"documentStore", 2, "Invalid collection or document id."});

        std::string base = options->documentStoreURL;
        // The path below brings its own "/", so a base of "x//" gives the same URL as "x".
        while (!base.empty() && base.back() == '/')
            base.pop_back();
        detail::HttpRequest request;
        request.method = "PUT";
        request.url = base + "/" +
                      core::addingPercentEncoding(collection, core::URLCharacters::queryItemAllowed) + "/" +
                      core::addingPercentEncoding(documentID, core::URLCharacters::queryItemAllowed);
        request.headers = {{"Content-Type", "application/json"}};
        request.body = core::Json{{"fields", toJson(fields)}}.dump();
        request.timeout = 60;
        std::string path = collection + "/" + documentID;
        // An HTTP failure uses the status as its error code, so a 404 gives code 404, while 1 to 3
        // mark failures without an answer from the server.
        detail::send(request, [done, path](std::expected<detail::HttpResponse, std::string> result) {
            std::optional<ServiceError> error;
            if (!result)
                error = ServiceError{"documentStore", 3, "The write failed: " + result.error()};
            else if (result->status < 200 || result->status > 299)
                error =
                    ServiceError{"documentStore", result->status,
                                 "The server answered with status " + std::to_string(result->status) + "."};
            // Writes refused before the request leave no entry here. A null error in the log marks
            // success.
            ServiceLog::append(kLog, {{"call", "setData"},
                                      {"document", path},
                                      {"error", error ? core::Json(error->description) : core::Json()}});
            done(error);
        });
    }

private:
    dispatch::DispatchQueue queue_{"services.documentStore"};
};

// A function-local static is built at the first call, whatever the order in which other globals
// are initialised.
detail::SharedSlot<DocumentStore>& slot() {
    static detail::SharedSlot<DocumentStore> s(makeLocalDocumentStore);
    return s;
}

} // namespace

core::Json toJson(const DocumentFields& fields) {
    // An explicit object, so that an empty field map becomes {} and not null.
    core::Json out = core::Json::object();
    for (const auto& [k, v] : fields)
        std::visit(
            [&](const auto& value) {
                // Chosen at compile time for each alternative, so the plain assignment is not
                // instantiated for ServerTimestamp, which has no value to store.
                if constexpr (std::is_same_v<std::decay_t<decltype(value)>, ServerTimestamp>)
                    out[k] = {{".sv", "timestamp"}};
                else
                    out[k] = value;
            },
            v);
    return out;
}

std::shared_ptr<DocumentStore> makeLocalDocumentStore() {
    return std::make_shared<LocalDocumentStore>();
}

std::shared_ptr<DocumentStore> DocumentStore::shared() {
    return slot().get();
}

void DocumentStore::setShared(std::shared_ptr<DocumentStore> service) {
    slot().set(std::move(service));
}

} // namespace services
