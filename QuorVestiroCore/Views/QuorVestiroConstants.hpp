#pragma once

#include <string>

namespace QuorVestiroCore {

// Fallback addresses of the legal and help pages, on the maker's web root
// (the deeplink router's global scheme, a setting); the configuration's own
// constants win where present.
struct QuorVestiroConstants {
    struct Urls {
        static std::string privacyPolicy();
        static std::string terms();
        static std::string faq();
    };
};

class VestiroUtils {
public:
    // Now, in UTC to the second: "2026-12-14T03:04:05Z".
    static std::string currentDateString();
};

} // namespace QuorVestiroCore
