/*
 * Resolves the hardware identifier of the running device and turns it into a marketing name, from
 * which two yes-or-no device classes follow. Control runs in one line: the identifier is picked
 * from its sources, looked up in a constant table, and the resulting name is searched for in a
 * short list of names. The override is the sole mutable state and is read and written under a
 * mutex. Nothing is cached, so a changed override or environment variable shows in the next call.
 */
#include "Pictora/Home/DeviceModel.hpp"

#include <sys/utsname.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

namespace Pictora {

namespace {

// Held for both the read and the write of gOverride, so a caller on another thread sees a whole
// string or none.
std::mutex gMutex;
std::optional<std::string> gOverride;

// Both views point at string literals, which live as long as the program, so a row owns no memory.
struct Row {
    std::string_view identifier;
    std::string_view name;
};

// Several identifiers may share one name: "iPhone9,1" and "iPhone9,3" both give "iPhone 7". The
// name column also serves as the key for the two lists below, so respelling a name here changes
// which devices they match.
constexpr Row kModels[] = {
    {"iPod5,1", "iPod Touch 5"},
    {"iPod7,1", "iPod Touch 6"},
    {"iPod9,1", "iPod touch (7th generation)"},
    {"iPhone3,1", "iPhone 4"},
    {"iPhone3,2", "iPhone 4"},
    {"iPhone3,3", "iPhone 4"},
    {"iPhone4,1", "iPhone 4s"},
    {"iPhone5,1", "iPhone 5"},
    {"iPhone5,2", "iPhone 5"},
    {"iPhone5,3", "iPhone 5c"},
    {"iPhone5,4", "iPhone 5c"},
    {"iPhone6,1", "iPhone 5s"},
    {"iPhone6,2", "iPhone 5s"},
    {"iPhone7,2", "iPhone 6"},
    {"iPhone7,1", "iPhone 6 Plus"},
    {"iPhone8,1", "iPhone 6s"},
    {"iPhone8,2", "iPhone 6s Plus"},
    {"iPhone9,1", "iPhone 7"},
    {"iPhone9,3", "iPhone 7"},
    {"iPhone9,2", "iPhone 7 Plus"},
    {"iPhone9,4", "iPhone 7 Plus"},
    {"iPhone8,4", "iPhone SE"},
    {"iPhone10,1", "iPhone 8"},
    {"iPhone10,4", "iPhone 8"},
    {"iPhone10,2", "iPhone 8 Plus"},
    {"iPhone10,5", "iPhone 8 Plus"},
    {"iPhone10,3", "iPhone X"},
    {"iPhone10,6", "iPhone X"},
    {"iPhone11,2", "iPhone XS"},
    {"iPhone11,4", "iPhone XS Max"},
    {"iPhone11,6", "iPhone XS Max"},
    {"iPhone11,8", "iPhone XR"},
    {"iPhone12,1", "iPhone 11"},
    {"iPhone12,3", "iPhone 11 Pro"},
    {"iPhone12,5", "iPhone 11 Pro Max"},
    {"iPhone12,8", "iPhone SE (2nd generation)"},
    {"iPhone13,1", "iPhone 12 mini"},
    {"iPhone13,2", "iPhone 12"},
    {"iPhone13,3", "iPhone 12 Pro"},
    {"iPhone13,4", "iPhone 12 Pro Max"},
    {"iPhone14,4", "iPhone 13 mini"},
    {"iPhone14,5", "iPhone 13"},
    {"iPhone14,2", "iPhone 13 Pro"},
    {"iPhone14,3", "iPhone 13 Pro Max"},
    {"iPhone14,6", "iPhone SE (3rd generation)"},
    {"iPhone14,7", "iPhone 14"},
    {"iPhone15,2", "iPhone 14 Pro"},
    {"iPhone15,3", "iPhone 14 Pro Max"},
    {"iPad2,1", "iPad 2"},
    {"iPad2,2", "iPad 2"},
    {"iPad2,3", "iPad 2"},
    {"iPad2,4", "iPad 2"},
    {"iPad3,1", "iPad 3"},
    {"iPad3,2", "iPad 3"},
    {"iPad3,3", "iPad 3"},
    {"iPad3,4", "iPad 4"},
    {"iPad3,5", "iPad 4"},
    {"iPad3,6", "iPad 4"},
    {"iPad4,1", "iPad Air"},
    {"iPad4,2", "iPad Air"},
    {"iPad4,3", "iPad Air"},
    {"iPad5,3", "iPad Air 2"},
    {"iPad5,4", "iPad Air 2"},
    {"iPad6,11", "iPad 5"},
    {"iPad6,12", "iPad 5"},
    {"iPad7,5", "iPad 6"},
    {"iPad7,6", "iPad 6"},
    {"iPad2,5", "iPad Mini"},
    {"iPad2,6", "iPad Mini"},
    {"iPad2,7", "iPad Mini"},
    {"iPad4,4", "iPad Mini 2"},
    {"iPad4,5", "iPad Mini 2"},
    {"iPad4,6", "iPad Mini 2"},
    {"iPad4,7", "iPad Mini 3"},
    {"iPad4,8", "iPad Mini 3"},
    {"iPad4,9", "iPad Mini 3"},
    {"iPad5,1", "iPad Mini 4"},
    {"iPad5,2", "iPad Mini 4"},
    {"iPad6,3", "iPad Pro 9.7 Inch"},
    {"iPad6,4", "iPad Pro 9.7 Inch"},
    {"iPad6,7", "iPad Pro 12.9 Inch"},
    {"iPad6,8", "iPad Pro 12.9 Inch"},
    {"iPad7,1", "iPad Pro (12.9-inch) (2nd generation)"},
    {"iPad7,2", "iPad Pro (12.9-inch) (2nd generation)"},
    {"iPad7,3", "iPad Pro (10.5-inch)"},
    {"iPad7,4", "iPad Pro (10.5-inch)"},
    {"iPad8,1", "iPad Pro (11-inch)"},
    {"iPad8,2", "iPad Pro (11-inch)"},
    {"iPad8,3", "iPad Pro (11-inch)"},
    {"iPad8,4", "iPad Pro (11-inch)"},
    {"iPad8,5", "iPad Pro (12.9-inch) (3rd generation)"},
    {"iPad8,6", "iPad Pro (12.9-inch) (3rd generation)"},
    {"iPad8,7", "iPad Pro (12.9-inch) (3rd generation)"},
    {"iPad8,8", "iPad Pro (12.9-inch) (3rd generation)"},
    {"iPad8,11", "iPad Pro (12.9-inch) (4th generation)"},
    {"iPad8,12", "iPad Pro (12.9-inch) (4th generation)"},
    {"AppleTV5,3", "Apple TV"},
    {"AppleTV6,2", "Apple TV 4K"},
    {"AudioAccessory1,1", "HomePod"},
};
// Adding or removing a row means changing this count too, or the build stops.
static_assert(std::size(kModels) == 99);

// Entries are marketing names, not identifiers, and must match the name column of kModels letter
// for letter.
constexpr std::array<std::string_view, 10> kCompact = {
    "iPhone 5s", "iPhone 6",  "iPhone 6s", "iPhone 7", "iPhone 8", "iPhone SE",
    "iPhone SE (2nd generation)", "iPhone SE (3rd generation)", "iPhone 12 mini", "iPhone 13 mini"};
constexpr std::array<std::string_view, 11> kOlder = {
    "iPhone 5s", "iPhone 6", "iPhone 6 Plus", "iPhone 6s", "iPhone 6s Plus", "iPhone 7",
    "iPhone 7 Plus", "iPhone 8", "iPhone 8 Plus", "iPhone SE", "iPhone SE (2nd generation)"};

// Compares the whole name, so "iPhone 12" does not match "iPhone 12 mini". An identifier without a
// row stands in as its own name, so a machine such as "x86_64" is in neither list.
template <std::size_t N> bool listed(const std::array<std::string_view, N>& list) {
    auto name = deviceModelName();
    return std::find(list.begin(), list.end(), name) != list.end();
}

std::string kernelMachine() {
    utsname info;
    std::memset(&info, 0, sizeof info);
    // A failed call yields an empty string, which then passes through modelName unchanged and
    // matches no list.
    if (uname(&info) != 0)
        return {};
    std::string machine;
    // Walks the whole fixed-size array and skips zeros instead of stopping at the first one. This
    // relies on the array being zeroed beforehand, otherwise stale bytes after the name would be
    // appended.
    for (char c : info.machine)
        if (c != '\0')
            machine.push_back(c);
    return machine;
}

} // namespace

std::string deviceIdentifier() {
    {
        // The inner block releases the lock before the environment and the kernel are asked. The
        // returned copy is still made under the lock.
        std::lock_guard lock(gMutex);
        // Tests for presence, not content: an override holding an empty string still wins over the
        // other sources.
        if (gOverride)
            return *gOverride;
    }
    if (const char* env = std::getenv("PICTORA_DEVICE_IDENTIFIER"))
        return env;
    return kernelMachine();
}

// Passing std::nullopt removes the override and brings back the environment variable or the
// kernel's name.
void setDeviceIdentifier(std::optional<std::string> identifier) {
    std::lock_guard lock(gMutex);
    gOverride = std::move(identifier);
}

std::string modelName(std::string_view identifier) {
    // A linear scan with exact, case-sensitive comparison: "iPhone14,5" gives "iPhone 13", while
    // "iphone14,5" would come back as it is.
    for (const auto& row : kModels)
        if (row.identifier == identifier)
            return std::string(row.name);
    return std::string(identifier);
}

std::string deviceModelName() { return modelName(deviceIdentifier()); }

// The two classes overlap: an "iPhone 8" is in both lists, an "iPhone 8 Plus" only in the older
// one.
bool isCompactDeviceModel() { return listed(kCompact); }
bool isOlderDeviceModel() { return listed(kOlder); }

} // namespace Pictora
