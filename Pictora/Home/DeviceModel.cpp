#include "Pictora/Home/DeviceModel.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <mutex>
#include <string_view>

namespace Pictora {

namespace {

std::mutex gMutex;
std::optional<std::string> gOverride;

constexpr std::array<std::string_view, 10> kCompact = {
    "iPhone 5s", "iPhone 6",  "iPhone 6s", "iPhone 7", "iPhone 8", "iPhone SE",
    "iPhone SE (2nd generation)", "iPhone SE (3rd generation)", "iPhone 12 mini", "iPhone 13 mini"};
constexpr std::array<std::string_view, 11> kOlder = {
    "iPhone 5s", "iPhone 6", "iPhone 6 Plus", "iPhone 6s", "iPhone 6s Plus", "iPhone 7",
    "iPhone 7 Plus", "iPhone 8", "iPhone 8 Plus", "iPhone SE", "iPhone SE (2nd generation)"};

template <std::size_t N> bool listed(const std::array<std::string_view, N>& list) {
    auto name = deviceModelName();
    return std::find(list.begin(), list.end(), name) != list.end();
}

} // namespace

std::string deviceModelName() {
    {
        std::lock_guard lock(gMutex);
        if (gOverride)
            return *gOverride;
    }
    const char* env = std::getenv("PICTORA_DEVICE_MODEL");
    return env ? env : "";
}

void setDeviceModelName(std::optional<std::string> name) {
    std::lock_guard lock(gMutex);
    gOverride = std::move(name);
}

bool isCompactDeviceModel() { return listed(kCompact); }
bool isOlderDeviceModel() { return listed(kOlder); }

} // namespace Pictora
