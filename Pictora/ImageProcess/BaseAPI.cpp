/*
 * Turns a method, an address and JSON parameters into an HTTP request and sorts the reply into
 * success or failure. The send step first checks reachability, then lets requestURL build the
 * address and strip the parameters used in it; what is left becomes the body. The session's
 * completion then fills a FunctionReply from status, content type and body, and the typed
 * sendRequest decodes it. Early failures are queued on the main queue, which is also the queue
 * given to the session.
 */
#include "Pictora/ImageProcess/BaseAPI.hpp"

#include "Pictora/Shell/Reachability.hpp"
#include "core/URL.hpp"

#include <iostream>

namespace Pictora {

core::Decoded<ErrorMessage> ErrorMessage::decode(const core::JsonReader& r) {
    ErrorMessage m;
    r.read("title", m.title);
    r.read("message", m.message);
    return r.result(std::move(m));
}

void ErrorMessage::encode(core::JsonWriter& w) const {
    w.write("title", title);
    w.write("message", message);
}

BaseAPI& BaseAPI::shared() {
    static BaseAPI api;
    return api;
}

// The check is a public member and can be replaced. If it is set to an empty function, send skips
// the check altogether.
BaseAPI::BaseAPI() : isReachable([] { return Reachability::isConnectedToNetwork(); }) {
    auto configuration = net::URLSessionConfiguration::defaultConfiguration();
    configuration.timeoutIntervalForRequest = 60;
    session_ = std::make_shared<net::URLSession>(configuration, dispatch::DispatchQueue::main());
}

namespace {

std::string textForm(const core::Json& value) {
    // Strings are taken as they are, because dump would put quotes around them: the string abc
    // stays abc, and the number 5 becomes 5.
    if (value.is_string())
        return value.get<std::string>();
    return value.dump();
}

std::string encodeItem(const std::string& text) {
    std::string out;
    for (char c : core::addingPercentEncoding(text, core::URLCharacters::queryItemAllowed)) {
        // Many servers read a plus in a query as a space, so one that survives the encoding is
        // escaped by hand: a+b becomes a%2Bb.
        if (c == '+')
            out += "%2B";
        else
            out += c;
    }
    return out;
}

void replaceAll(std::string& text, const std::string& what, const std::string& with) {
    // An empty search text matches at every position, so the loop might never end.
    if (what.empty())
        return;
    // The search goes on behind the inserted text, so a replacement that contains the searched
    // text is not replaced again.
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

} // namespace

std::string BaseAPI::queryString(const core::Json& parameters) {
    if (!parameters.is_object() || parameters.empty())
        return {};
    std::string out;
    for (auto it = parameters.begin(); it != parameters.end(); ++it) {
        // The first pair gets the question mark and later ones an ampersand: {"a":1,"b":"x y"}
        // gives ?a=1&b=x%20y.
        out += out.empty() ? "?" : "&";
        out += encodeItem(it.key()) + "=" + encodeItem(textForm(it.value()));
    }
    return out;
}

// The parameters are changed in place. GET moves them into the query and leaves null, PUT and
// PATCH keep those that filled no placeholder, and other methods leave them alone. The caller
// sends what remains as the body.
std::optional<std::string> BaseAPI::requestURL(const std::string& method, core::Json& parameters,
                                               const std::string& baseURL, const std::string& path, bool secure) {
    std::string text = baseURL + path;
    std::string query;
    if (!parameters.is_null()) {
        if (method == "GET") {
            query = queryString(parameters);
            parameters = nullptr;
        } else if (method == "PUT" || method == "PATCH") {
            // With the path /items/{id} and {"id":7,"name":"x"}, the address ends in /items/7 and
            // {"name":"x"} remains. If every parameter is used up, an empty object remains, not
            // null, so the body is still sent as {}.
            core::Json rest = core::Json::object();
            for (auto it = parameters.begin(); it != parameters.end(); ++it) {
                std::string placeholder = "{" + it.key() + "}";
                if (text.find(placeholder) != std::string::npos)
                    replaceAll(text, placeholder, textForm(it.value()));
                else
                    rest[it.key()] = it.value();
            }
            parameters = std::move(rest);
        }
    }
    if (!secure) {
        replaceAll(text, "https", "http");
        replaceAll(query, "https", "http");
    }
    // The query is already encoded and is joined only afterwards. Encoding it a second time could
    // turn %2B into %252B.
    text = core::addingPercentEncoding(text, core::URLCharacters::queryAllowed) + query;
    if (!core::URL::parse(text))
        return std::nullopt;
    return text;
}

void BaseAPI::send(const std::string& method, const std::optional<core::Json>& parameters,
                   const std::string& baseURL, const std::string& path, bool secure,
                   const std::string& acceptedContentType,
                   const std::optional<std::map<std::string, std::string>>& headers,
                   std::function<void(const FunctionReply&)> done) {
    auto fail = [&done](std::string title, std::string message, std::optional<net::URLError> transport) {
        FunctionReply reply;
        reply.error = {std::move(title), std::move(message)};
        reply.transportError = std::move(transport);
        // The queued block holds its own copy of the handler, since send has returned by the time
        // it runs. The caller therefore never gets its answer from inside its own call.
        dispatch::DispatchQueue::main().async([done, reply] { done(reply); });
    };
    if (isReachable && !isReachable()) {
        fail("0", "The network is not reachable.", net::URLError{net::URLError::Code::notConnectedToInternet, {}});
        return;
    }
    core::Json params = parameters.value_or(core::Json());
    // Has to come before the body is written, because it removes the parameters that went into the
    // address.
    auto text = requestURL(method, params, baseURL, path, secure);
    if (!text) {
        fail("0", "Invalid URL.", net::URLError{net::URLError::Code::badURL, {}});
        return;
    }
    net::URLRequest request(core::URL::parse(*text));
    request.httpMethod = method;
    if (headers)
        for (const auto& [k, v] : *headers)
            request.setValue(v, k);
    // Null means no body, which covers both missing parameters and GET. The content type is a
    // default only, so the caller's headers must be set before this.
    if (!params.is_null()) {
        request.httpBody = core::dataFromString(params.dump());
        if (!request.headers.contains("Content-Type"))
            request.setValue("application/json", "Content-Type");
    }
    // The handler is moved away here, so the fail helper, which refers to it, must not be used
    // after this point.
    session_->data(request, [done = std::move(done), method, acceptedContentType](auto outcome) {
        FunctionReply reply;
        if (!outcome) {
            reply.error = {"0", outcome.error().description()};
            reply.transportError = outcome.error();
            done(reply);
            return;
        }
        const auto& response = outcome->response;
        const auto& body = outcome->data;
        int status = response.statusCode;
        bool valid = status >= 200 && status <= 599;
        // The content type counts only when there is a body, so an empty reply is not rejected for
        // a missing type.
        if (!body.empty() && response.mimeType() != acceptedContentType)
            valid = false;
        bool parsed = false;
        if (valid && !body.empty())
            parsed = core::parseJson(core::stringFromData(body)).has_value();
        else if (valid && (status == 204 || status == 205 || method == "HEAD"))
            parsed = true;
        bool rawBody = !body.empty() || status == 204 || status == 205;
        std::string title = std::to_string(status);

        // A 204 succeeds whatever else was found, and a 428 with a JSON body takes the success
        // path too. A 200 with an empty body is not parsed and so fails, unless the method was
        // HEAD.
        bool success = status == 204 || (parsed && ((status >= 200 && status <= 299) || status == 428));
        if (success) {
            reply.path = FunctionReply::Path::success;
            reply.body = body;
            // The status travels along on success so that sendRequest can use it as the title if
            // the body does not decode.
            reply.error.title = title;
            done(reply);
            return;
        }
        if (parsed && status >= 300 && status <= 399) {
            reply.error = {title, "Unexpected redirect status."};
            done(reply);
            return;
        }
        if (rawBody) {
            // A body in the ErrorMessage form supplies title and message itself. Otherwise the
            // title is the status and the message is the decoder's own description.
            if (auto message = core::JSONDecoder{}.decode<ErrorMessage>(body))
                reply.error = *message;
            else
                reply.error = {title, message.error().description()};
        } else {
            // With no body only the status is known: an empty 500 gives the title "500" and an
            // empty message.
            reply.error = {title, ""};
        }
        done(reply);
    });
}

} // namespace Pictora
