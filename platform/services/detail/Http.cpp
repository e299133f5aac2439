/*
 * Turns a plain HttpRequest into a URLSession call on one shared session and hands the outcome
 * back through the completion, as a response or as a text.
 */
#include "services/detail/Http.hpp"

#include "net/URLSession.hpp"

namespace services::detail {

namespace {

// One session for the services: no cache, its answers on its own queue.
net::URLSession& session() {
    // Made on first use, which C++ runs once even with several callers, and never deleted, so
    // process exit cannot destroy it under a running request.
    static net::URLSession* s = [] {
        auto configuration = net::URLSessionConfiguration::ephemeral();
        configuration.urlCache = nullptr;
        return new net::URLSession(configuration, dispatch::DispatchQueue("services.http"));
    }();
    return *s;
}

} // namespace

void send(const HttpRequest& request,
          std::function<void(std::expected<HttpResponse, std::string> result)> completion) {
    auto url = core::URL::parse(request.url);
    if (!url || (url->scheme() != "http" && url->scheme() != "https")) {
        // Even this early refusal is reported from another queue, so the completion never runs
        // inside send. The text is copied because request may be gone by then.
        dispatch::DispatchQueue::global().async([completion, text = request.url] {
            if (completion)
                completion(std::unexpected("unsupported URL: " + text));
        });
        return;
    }
    net::URLRequest r(*url, net::CachePolicy::reloadIgnoringLocalCacheData, request.timeout);
    r.httpMethod = request.method;
    for (const auto& [name, value] : request.headers)
        r.setValue(value, name);
    if (!request.body.empty())
        r.httpBody = core::dataFromString(request.body);
    session().data(std::move(r), [completion](std::expected<net::DataResponse, net::URLError> result) {
        if (!completion)
            return;
        // Just transport failures end here; a 404 or 500 still arrives as an HttpResponse with
        // that status.
        if (!result)
            return completion(std::unexpected(result.error().description()));
        completion(HttpResponse{result->response.statusCode, core::stringFromData(result->data)});
    });
}

} // namespace services::detail
