#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace Pictora {

// The hardware identifier ("iPhone14,5"): the one set here (tests), else
// PICTORA_DEVICE_IDENTIFIER, else the kernel's machine name ("x86_64").
std::string deviceIdentifier();
void setDeviceIdentifier(std::optional<std::string> identifier);

// The marketing name of a hardware identifier; an unknown one comes back unchanged.
std::string modelName(std::string_view identifier);
// The marketing name of this device, asked afresh on every call.
std::string deviceModelName();

// Small screens: smaller album batches and fonts.
bool isCompactDeviceModel();
// Slow devices: the cheaper face detector and a larger face-size threshold.
bool isOlderDeviceModel();

} // namespace Pictora
