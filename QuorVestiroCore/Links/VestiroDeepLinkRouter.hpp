#pragma once

#include "QuorVestiroCore/Keepers/Guarded.hpp"
#include "QuorVestiroCore/Records/VestiroDeeplink.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace QuorVestiroCore {

// Turns link strings into AI links and keeps the pending one.
class VestiroDeepLinkRouter {
public:
    static VestiroDeepLinkRouter& shared();
    // The web root of AI links, from the application's settings.
    static void setGlobalScheme(std::string root);
    static std::string globalScheme();

    virtual ~VestiroDeepLinkRouter() = default;

    Guarded<std::optional<VestiroDeeplink>> deeplinkParameters;

    // Stores the parse, also when it gives nothing.
    virtual void handle(const std::string& link);
    virtual std::optional<VestiroDeeplink> deeplink(const std::string& link) const;

    // A link is an AI link when it holds the product title in lower case
    // ("vestiro" without one) and a "path" query item; only "path", "op" and
    // "correlation" are read.
    static std::optional<VestiroDeeplink> parse(std::string_view link);
    // The value of the first query item of that exact name.
    static std::optional<std::string> queryValue(std::string_view link, std::string_view name);
};

} // namespace QuorVestiroCore
