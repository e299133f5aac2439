#include "Pictora/Shell/AppUpdate.hpp"

namespace Pictora {

namespace {
constexpr const char* kAppStoreHost = "apps.apple.com";
}

std::string localizedDescription(UpdateCheckError error) {
    return "The operation couldn\u2019t be completed. (Pictora.UpdateCheckError error " +
           std::to_string(static_cast<int>(error)) + ".)";
}

const std::optional<core::URL>& appStoreURL() {
    static const std::optional<core::URL> url = [] {
        std::string id = core::Bundle::main().infoString("AppStoreID").value_or("");
        return core::URL::parse(std::string("itms-apps://") + kAppStoreHost + "/app/id" + id);
    }();
    return url;
}

std::string appVersion(const core::Bundle& bundle) {
    // A bundle without its version is a packaging fault; the screen shows
    // nothing rather than stopping the program.
    return bundle.infoString("CFBundleShortVersionString").value_or("");
}

} // namespace Pictora
