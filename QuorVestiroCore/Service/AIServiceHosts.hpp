#pragma once

#include <string>

namespace QuorVestiroCore {

// Where the AI services live and the keys they check. Handed over at start
// from the application's settings; nothing here is built in.
struct AIServiceHosts {
    // The platform's REST base: "/image-process/..." is appended.
    std::string platformURL;
    // The super-resolution service, posted to at its root.
    std::string superResolutionURL;
    // The events service: "quorvane/user-devices" is appended.
    std::string eventsURL;
    // "x-api-key" of the device registration.
    std::string platformKey;
    // "x-api-key" of effect applies.
    std::string gatewayKey;
    // The feedback host: "/feedback" is appended.
    std::string feedbackURL{};

    static AIServiceHosts current();
    static void setCurrent(AIServiceHosts hosts);
};

// The application's bundle identifier, "" when it has none.
std::string appIdentifier();

// Every AI request names this platform.
inline constexpr const char* kAppPlatform = "IOS";
// Every upload is named so.
inline constexpr const char* kFileKey = "test.jpeg";

} // namespace QuorVestiroCore
