#pragma once

#include "services/Types.hpp"

namespace services {

enum class DynamicLinkMatchType { none, weak, defaultMatch, unique };

// A resolved dynamic link: the deep link it stands for.
struct DynamicLink {
    std::optional<std::string> url;
    DynamicLinkMatchType matchType = DynamicLinkMatchType::none;
};

// The hosted backend suite's dynamic links. Links under the domain of the
// backend settings ("DYNAMIC_LINKS_DOMAIN"), short ("<domain>/<code>") or long
// ("<domain>?link=<deep link>"), are resolved by the service
// ("DYNAMIC_LINKS_URL", POST "/resolve"). The application's own custom-scheme
// form "<bundle id>://dynamic-link?deep_link_id=<deep link>" carries its deep
// link. Resolutions go to the "dynamicLinks" log.
class DynamicLinks {
public:
    virtual ~DynamicLinks() = default;

    static std::shared_ptr<DynamicLinks> shared();
    static void setShared(std::shared_ptr<DynamicLinks> service);

    // The deep link of a custom-scheme URL of the application; nothing for
    // any other URL (or before the backend is configured).
    virtual std::optional<DynamicLink> dynamicLinkFromCustomSchemeURL(const std::string& url) = 0;

    using Completion = std::function<void(const std::optional<DynamicLink>& link, const std::optional<ServiceError>& error)>;
    // True when the link is under the service's domain: it is resolved, and the
    // completion gets the link (or an error when it stands for nothing). For
    // any other link false, and the completion gets an error at once. The
    // completion runs once, on a thread of the services.
    virtual bool handleUniversalLink(const std::string& url, Completion completion) = 0;
};

std::shared_ptr<DynamicLinks> makeLocalDynamicLinks();

} // namespace services
