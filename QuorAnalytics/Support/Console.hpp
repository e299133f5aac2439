#pragma once

#include <string_view>

namespace QuorAnalytics {

// Prints "QuorAnalytics - " and the message to standard error when the
// gateway holds no configuration or its configuration is in debug mode.
// Never pass a push token or the user identifier.
void consoleLog(std::string_view message);

} // namespace QuorAnalytics
