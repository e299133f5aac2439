/*
 * Turns the description of an endpoint into a request ready to send. urlRequest joins base URL and
 * path, sets the method and headers, and then places the task's parameters in the query, a form
 * body or a JSON body. encode handles the first two, and both take their items from queryItems, so
 * a value is written the same way in either place.
 */
#include "QuorUtils/Network/EndPointType.hpp"

namespace QuorUtils {

namespace {

// A string as itself, any other value as its JSON text, one item per key.
std::vector<core::URLQueryItem> queryItems(const core::Json& parameters) {
    std::vector<core::URLQueryItem> items;
    // Anything but an object has no keys to name the items, so it gives none.
    if (!parameters.is_object())
        return items;
    for (auto it = parameters.begin(); it != parameters.end(); ++it) {
        std::string value;
        if (it->is_string())
            value = it->get<std::string>();
        else {
            // Numbers, flags, null and nested values come here: 5 becomes the text 5 and null
            // becomes the text null. dump throws on text that is not valid UTF-8; then only that
            // key is left out.
            try {
                value = it->dump();
            } catch (const core::Json::exception&) {
                continue;
            }
        }
        items.push_back({it.key(), value});
    }
    return items;
}

} // namespace

void encode(URLEncoder encoder, net::URLRequest& request, const core::Json& parameters) {
    switch (encoder) {
    case URLEncoder::queryString: {
        if (!request.url)
            return;
        core::URLComponents components(*request.url);
        components.setQueryItems(queryItems(parameters));
        // When the components form no URL, the request keeps the one it had.
        if (auto url = components.url())
            request.url = std::move(*url);
        return;
    }
    case URLEncoder::form: {
        // These components have no URL of their own and serve only to percent-encode the items. An
        // empty result removes the body.
        core::URLComponents components;
        components.setQueryItems(queryItems(parameters));
        const auto& query = components.percentEncodedQuery();
        if (query && !query->empty())
            request.httpBody = core::dataFromString(*query);
        else
            request.httpBody.reset();
        return;
    }
    }
}

net::URLRequest EndPointType::urlRequest() const {
    std::optional<core::URL> url;
    if (auto base = baseURL())
        url = base->appendingPathComponent(path());
    else
        url = core::URL::parse(path());

    net::URLRequest request(url, net::CachePolicy::useProtocolCachePolicy, 60);
    request.httpMethod = std::string(core::toString(httpMethod()));
    // Set first so that later headers can replace it. encode does not change it for formUrl, so a
    // form content type has to come from the endpoint or the task.
    request.setValue("application/json", "Content-Type");
    if (auto endpointHeaders = headers())
        for (const auto& [name, value] : *endpointHeaders)
            request.setValue(value, name);

    HTTPTask t = task();
    switch (t.encoding) {
    case ParameterEncoding::url:
        encode(URLEncoder::queryString, request, t.parameters);
        break;
    case ParameterEncoding::formUrl:
        encode(URLEncoder::form, request, t.parameters);
        break;
    case ParameterEncoding::json:
        try {
            request.httpBody = core::dataFromString(t.parameters.dump());
        } catch (const core::Json::exception&) {
            // Text JSON cannot carry (invalid UTF-8): the request goes without a body.
            request.httpBody.reset();
        }
        break;
    }
    if (t.headers)
        for (const auto& [name, value] : *t.headers)
            request.setValue(value, name);
    return request;
}

} // namespace QuorUtils
