#pragma once

#include <optional>
#include <string>

namespace Pictora {

// The phone model the application runs as: PICTORA_DEVICE_MODEL ("iPhone 8"),
// or the one set here (tests); empty for a desktop, which is neither compact
// nor older.
std::string deviceModelName();
void setDeviceModelName(std::optional<std::string> name);

// Small screens: smaller album batches and fonts.
bool isCompactDeviceModel();
// Slow devices: the cheaper face detector and a larger face-size threshold.
bool isOlderDeviceModel();

} // namespace Pictora
