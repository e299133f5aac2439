/*
 * Resolves links in two ways: a custom-scheme URL is answered at once from its own query, while a
 * link under the configured domain is posted to a resolving service and answered later. Both
 * accept a deep link only if it is an absolute URL, and both read the backend settings anew at
 * each call. The return value of the second way tells whether the link was taken on, not whether
 * it resolved; that comes through the completion.
 */
#include "services/DynamicLinks.hpp"

#include "services/Backend.hpp"
#include "services/ServiceLog.hpp"
#include "services/detail/Http.hpp"

#include "core/URL.hpp"
#include "dispatch/DispatchQueue.hpp"

namespace services {

namespace {

constexpr std::string_view kLog = "dynamicLinks";

// Strips every trailing slash, so the domain comparison can look at the character after the
// domain, and "/resolve" can be appended without doubling the slash.
std::string withoutTrailingSlash(std::string text) {
    while (!text.empty() && text.back() == '/')
        text.pop_back();
    return text;
}

// A bare path or word has no scheme and is refused, so callers get a deep link that stands by
// itself.
bool isAbsoluteLink(const std::string& text) {
    auto url = core::URL::parse(text);
    return url && url->scheme() && !url->scheme()->empty();
}

// The link is the domain itself or below it, as a path: "<domain>", "<domain>/x", "<domain>?q".
bool underDomain(const std::string& link, const std::string& domain) {
    // An empty domain would be a prefix of any link, so it matches nothing; this covers missing
    // settings too.
    if (domain.empty() || !link.starts_with(domain))
        return false;
    if (link.size() == domain.size())
        return true;
    // A prefix alone is not enough: with domain "abc", "abc/x" and "abc?q" match, but "abcd" goes
    // on with "d" and does not.
    char next = link[domain.size()];
    return next == '/' || next == '?';
}

class LocalDynamicLinks final : public DynamicLinks {
public:
    std::optional<DynamicLink> dynamicLinkFromCustomSchemeURL(const std::string& url) override {
        auto options = Backend::options();
        if (!options || options->bundleID.empty())
            return std::nullopt;
        auto components = core::URLComponents::parse(url);
        if (!components || !components->scheme() || *components->scheme() != options->bundleID ||
            components->host() != "dynamic-link")
            return std::nullopt;
        // An item with the right name but a missing or relative value is passed over and the
        // search goes on, so the first usable one wins.
        for (const auto& item : components->queryItems().value_or(std::vector<core::URLQueryItem>{}))
            if (item.name == "deep_link_id" && item.value && isAbsoluteLink(*item.value)) {
                ServiceLog::append(kLog, {{"call", "dynamicLinkFromCustomSchemeURL"}, {"resolved", true}});
                return DynamicLink{*item.value, DynamicLinkMatchType::unique};
            }
        return std::nullopt;
    }

    bool handleUniversalLink(const std::string& url, Completion completion) override {
        auto options = Backend::options();
        std::string domain = options ? withoutTrailingSlash(options->dynamicLinksDomain) : std::string();
        std::string service = options ? withoutTrailingSlash(options->dynamicLinksURL) : std::string();
        // Past this check options holds a value: without settings the domain is empty and
        // underDomain fails. The dereference of options further down relies on that.
        if (!underDomain(url, domain) || service.empty()) {
            ServiceError error{"dynamicLinks", 1, "The link is not a dynamic link."};
            if (completion)
                queue_.async([completion, error] { completion(std::nullopt, error); });
            return false;
        }
        detail::HttpRequest request;
        request.method = "POST";
        request.url = service + "/resolve";
        request.headers = {{"Content-Type", "application/json"}};
        if (!options->apiKey.empty())
            request.headers.emplace_back("x-api-key", options->apiKey);
        request.body = core::Json{{"requestedLink", url}}.dump();
        request.timeout = 30;
        // Captures the completion but not this, so the answer does not depend on the object. Just
        // one of link and error is set on each path.
        detail::send(request, [completion](std::expected<detail::HttpResponse, std::string> result) {
            std::optional<DynamicLink> link;
            std::optional<ServiceError> error;
            if (!result) {
                error = ServiceError{"dynamicLinks", 2, "The link could not be resolved: " + result.error()};
            } else if (result->status != 200) {
                error = ServiceError{"dynamicLinks", result->status, "The link stands for nothing."};
            } else {
                auto body = core::parseJson(result->body);
                // The type is checked before the conversion to a string, which would throw for a
                // deepLink that is a number or null.
                if (body && body->is_object() && body->contains("deepLink") && (*body)["deepLink"].is_string() &&
                    isAbsoluteLink((*body)["deepLink"]))
                    link = DynamicLink{(*body)["deepLink"].get<std::string>(), DynamicLinkMatchType::unique};
                else
                    error = ServiceError{"dynamicLinks", 3, "The service's answer holds no link."};
            }
            ServiceLog::append(kLog, {{"call", "handleUniversalLink"}, {"resolved", link.has_value()}});
            if (completion)
                completion(link, error);
        });
        return true;
    }

private:
    dispatch::DispatchQueue queue_{"services.dynamicLinks"};
};

// Built at first use; shared() and setShared() both go through this one slot.
detail::SharedSlot<DynamicLinks>& slot() {
    static detail::SharedSlot<DynamicLinks> s(makeLocalDynamicLinks);
    return s;
}

} // namespace

std::shared_ptr<DynamicLinks> makeLocalDynamicLinks() {
    return std::make_shared<LocalDynamicLinks>();
}

std::shared_ptr<DynamicLinks> DynamicLinks::shared() {
    return slot().get();
}

void DynamicLinks::setShared(std::shared_ptr<DynamicLinks> service) {
    slot().set(std::move(service));
}

} // namespace services
