#pragma once

#include "core/Bundle.hpp"
#include "core/Json.hpp"
#include "core/URL.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace QuorUtils {

// Facts about the running application, read afresh on every call.
class Environment {
public:
    static core::URL documentsDirectory();
    static core::URL cachesDirectory();
    // "" when the main bundle has none.
    static std::string bundleIdentifier();
    static std::string appVersion();
    static std::string buildVersion();
    static std::string osVersion();
    // The current locale's language code; "" when it has none.
    static std::string languageCode();
    // languageCode() with "zh" written as "zh-CN".
    static std::string preferredLanguage();
    static std::string preferredLanguage(std::string_view languageCode);
};

// The server set a module talks to.
enum class RemoteEnvironment { dev, prod };

// The operating system and the hardware model.
class UIDevice {
public:
    // The machine field of uname(), e.g. "x86_64" here, "iPhone14,2" on a phone.
    static std::string modelIdentifier();
    // The marketing name of modelIdentifier(), or the identifier itself.
    static std::string modelName();
    static std::string modelName(std::string_view identifier);
};

// The utility module's resource bundle "QuorUtils_QuorUtils.bundle", found on
// first use and kept. A missing bundle stops the program: the module's
// resources were not shipped.
const core::Bundle& moduleBundle();

// Looks for "QuorUtils_QuorUtils.bundle" in each directory in turn.
std::optional<core::Bundle>
findModuleBundle(const std::vector<std::optional<std::filesystem::path>>& candidates);
// findModuleBundle, or a fatal stop when no candidate holds the bundle.
core::Bundle locateModuleBundle(const std::vector<std::optional<std::filesystem::path>>& candidates);

} // namespace QuorUtils

template <> struct core::EnumStrings<QuorUtils::RemoteEnvironment> {
    static constexpr std::pair<QuorUtils::RemoteEnvironment, std::string_view> cases[] = {
        {QuorUtils::RemoteEnvironment::dev, "dev"},
        {QuorUtils::RemoteEnvironment::prod, "prod"},
    };
};

namespace QuorUtils {
inline std::string_view rawValue(RemoteEnvironment e) {
    return core::toString(e);
}
} // namespace QuorUtils
