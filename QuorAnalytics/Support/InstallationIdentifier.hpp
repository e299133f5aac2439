#pragma once

#include <string>

namespace QuorAnalytics {

// The per-installation user identifier: a random UUID made on first use and
// kept in "QuorAnalytics/installation-id" in the application's data folder,
// so it outlives cleared user defaults but not a new installation.
class InstallationIdentifier {
public:
    static std::string value();
};

} // namespace QuorAnalytics
