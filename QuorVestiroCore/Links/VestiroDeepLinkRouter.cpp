/*
 * Recognises AI links among link strings and turns them into records. handle() stores the parsed
 * result as the pending link, so an unrecognised link clears the earlier one, while deeplink()
 * only returns it. The web root is kept apart from the router, behind its own mutex.
 */
#include "QuorVestiroCore/Links/VestiroDeepLinkRouter.hpp"

#include "QuorVestiroCore/Core/QuorVestiroCore.hpp"

#include "core/URL.hpp"

#include <algorithm>
#include <cctype>
#include <mutex>

namespace QuorVestiroCore {

namespace {
std::mutex& schemeMutex() {
    static std::mutex m;
    return m;
}
std::string& schemeValue() {
    static std::string value;
    return value;
}
} // namespace

VestiroDeepLinkRouter& VestiroDeepLinkRouter::shared() {
    // Never deleted, so the router stays usable while other static objects are destroyed at exit.
    static VestiroDeepLinkRouter* router = new VestiroDeepLinkRouter();
    return *router;
}

void VestiroDeepLinkRouter::setGlobalScheme(std::string root) {
    std::lock_guard lock(schemeMutex());
    schemeValue() = std::move(root);
}

std::string VestiroDeepLinkRouter::globalScheme() {
    std::lock_guard lock(schemeMutex());
    // The copy is made while the lock is held, so a concurrent setGlobalScheme cannot change it
    // under the caller.
    return schemeValue();
}

void VestiroDeepLinkRouter::handle(const std::string& link) { deeplinkParameters.set(parse(link)); }

std::optional<VestiroDeeplink> VestiroDeepLinkRouter::deeplink(const std::string& link) const { return parse(link); }

std::optional<std::string> VestiroDeepLinkRouter::queryValue(std::string_view link, std::string_view name) {
    auto components = core::URLComponents::parse(link);
    if (!components)
        return std::nullopt;
    auto items = components->queryItems();
    if (!items)
        return std::nullopt;
    // Names are compared exactly, case included. With path=a&path=b the answer for "path" is a.
    for (const auto& item : *items)
        if (item.name == name)
            return item.value;
    return std::nullopt;
}

std::optional<VestiroDeeplink> VestiroDeepLinkRouter::parse(std::string_view link) {
    std::string keyword = "vestiro";
    if (auto config = QuorVestiroCore::shared().config(); config && config->app_title) {
        keyword = *config->app_title;
        // Taking unsigned char matters because std::tolower is undefined for negative values other
        // than EOF. The link itself is not lowered, so a title of "Abc" needs "abc" in the link.
        std::ranges::transform(keyword, keyword.begin(), [](unsigned char c) { return std::tolower(c); });
    }
    if (link.find(keyword) == std::string_view::npos)
        return std::nullopt;
    auto path = queryValue(link, "path");
    if (!path)
        return std::nullopt;
    VestiroDeeplink result;
    // A parsed link carries no usage state, whatever the record starts with.
    result.usage_state.reset();
    result.path = core::fromString<VestiroPathType>(*path);
    if (auto op = queryValue(link, "op"))
        result.op = core::fromString<VestiroDeeplinkOp>(*op);
    result.correlation = queryValue(link, "correlation");
    return result;
}

} // namespace QuorVestiroCore
