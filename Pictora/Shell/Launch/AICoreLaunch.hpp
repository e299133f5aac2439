#pragma once

#include <string>

namespace Pictora {

struct Settings;

// The launch step that starts the AI features with the application's
// configuration file, and the AI core's wiring to the application's settings.
inline constexpr const char* kVestiroConfigName = "vestiro_config";

void configureAICore(const Settings& settings);
void startAICore();

} // namespace Pictora
