#pragma once

#include <string_view>

namespace QuorAnalytics {

// Prints "QuorAnalytics - " and the message to standard error when the
// gateway holds no configuration or its configuration is in debug mode.
// Never pass a push token or the user identifier.
void consoleLog(std::string_view message);
// The same gate, for a line of another module: "<module> - <message>".
void consoleLog(std::string_view module, std::string_view message);

} // namespace QuorAnalytics
