/*
 * Reports where and on what the program runs, and finds the module's resource bundle. The text
 * queries ask the core library, /etc/os-release or uname() and turn a missing answer into an empty
 * string. Device names come from a fixed table searched by machine identifier, with the identifier
 * itself as the fallback. The bundle search works differently: it runs once, keeps its result, and
 * ends the program when no candidate directory holds the bundle.
 */
#include "QuorUtils/Environment/Environment.hpp"

#include "core/FileLocations.hpp"
#include "core/Locale.hpp"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sys/utsname.h>

namespace QuorUtils {

namespace {

// Found next to the code's own binary.
class BundleFinder {};
// Its address is what counts, not its content: moduleBundle() passes it on to find the bundle
// containing this code. It therefore has to stay defined in this module's own binary.
const BundleFinder bundleFinderAnchor{};

constexpr std::string_view kModuleBundle = "QuorUtils_QuorUtils.bundle";

// A row owns nothing. The initializer_list refers to an array whose life is tied to the object
// initialised with the braces, here the static table. Rows built as temporaries and copied into
// another container could be left pointing at arrays that are gone.
struct DeviceRow {
    std::string_view name;
    std::initializer_list<std::string_view> identifiers;
};

// Checked in order; the first match wins.
const std::array<DeviceRow, 63>& deviceTable() {
    // The size is written out and has to grow with each new row: one row too many does not
    // compile, while one too few leaves an empty row that matches nothing. Names can't be derived
    // from the numbers, since "iPhone14,5" is an iPhone 13 and "iPhone14,7" an iPhone 14.
    static const std::array<DeviceRow, 63> table{{
        {"iPod Touch 5", {"iPod5,1"}},
        {"iPod Touch 6", {"iPod7,1"}},
        {"iPod touch (7th generation)", {"iPod9,1"}},
        {"iPhone 4", {"iPhone3,1", "iPhone3,2", "iPhone3,3"}},
        {"iPhone 4s", {"iPhone4,1"}},
        {"iPhone 5", {"iPhone5,1", "iPhone5,2"}},
        {"iPhone 5c", {"iPhone5,3", "iPhone5,4"}},
        {"iPhone 5s", {"iPhone6,1", "iPhone6,2"}},
        {"iPhone 6", {"iPhone7,2"}},
        {"iPhone 6 Plus", {"iPhone7,1"}},
        {"iPhone 6s", {"iPhone8,1"}},
        {"iPhone 6s Plus", {"iPhone8,2"}},
        {"iPhone 7", {"iPhone9,1", "iPhone9,3"}},
        {"iPhone 7 Plus", {"iPhone9,2", "iPhone9,4"}},
        {"iPhone SE", {"iPhone8,4"}},
        {"iPhone 8", {"iPhone10,1", "iPhone10,4"}},
        {"iPhone 8 Plus", {"iPhone10,2", "iPhone10,5"}},
        {"iPhone X", {"iPhone10,3", "iPhone10,6"}},
        {"iPhone XS", {"iPhone11,2"}},
        {"iPhone XS Max", {"iPhone11,4", "iPhone11,6"}},
        {"iPhone XR", {"iPhone11,8"}},
        {"iPhone 11", {"iPhone12,1"}},
        {"iPhone 11 Pro", {"iPhone12,3"}},
        {"iPhone 11 Pro Max", {"iPhone12,5"}},
        {"iPhone SE (2nd generation)", {"iPhone12,8"}},
        {"iPhone 12 mini", {"iPhone13,1"}},
        {"iPhone 12", {"iPhone13,2"}},
        {"iPhone 12 Pro", {"iPhone13,3"}},
        {"iPhone 12 Pro Max", {"iPhone13,4"}},
        {"iPhone 13 mini", {"iPhone14,4"}},
        {"iPhone 13", {"iPhone14,5"}},
        {"iPhone 13 Pro", {"iPhone14,2"}},
        {"iPhone 13 Pro Max", {"iPhone14,3"}},
        {"iPhone SE (3rd generation)", {"iPhone14,6"}},
        {"iPhone 14", {"iPhone14,7"}},
        {"iPhone 14 Plus", {"iPhone14,8"}},
        {"iPhone 14 Pro", {"iPhone15,2"}},
        {"iPhone 14 Pro Max", {"iPhone15,3"}},
        {"iPhone 15", {"iPhone15,4"}},
        {"iPhone 15 Plus", {"iPhone15,5"}},
        {"iPhone 15 Pro", {"iPhone16,1"}},
        {"iPhone 15 Pro Max", {"iPhone16,2"}},
        {"iPad 2", {"iPad2,1", "iPad2,2", "iPad2,3", "iPad2,4"}},
        {"iPad 3", {"iPad3,1", "iPad3,2", "iPad3,3"}},
        {"iPad 4", {"iPad3,4", "iPad3,5", "iPad3,6"}},
        {"iPad Air", {"iPad4,1", "iPad4,2", "iPad4,3"}},
        {"iPad Air 2", {"iPad5,3", "iPad5,4"}},
        {"iPad 5", {"iPad6,11", "iPad6,12"}},
        {"iPad 6", {"iPad7,5", "iPad7,6"}},
        {"iPad Mini", {"iPad2,5", "iPad2,6", "iPad2,7"}},
        {"iPad Mini 2", {"iPad4,4", "iPad4,5", "iPad4,6"}},
        {"iPad Mini 3", {"iPad4,7", "iPad4,8", "iPad4,9"}},
        {"iPad Mini 4", {"iPad5,1", "iPad5,2"}},
        {"iPad Pro 9.7 Inch", {"iPad6,3", "iPad6,4"}},
        {"iPad Pro 12.9 Inch", {"iPad6,7", "iPad6,8"}},
        {"iPad Pro (12.9-inch) (2nd generation)", {"iPad7,1", "iPad7,2"}},
        {"iPad Pro (10.5-inch)", {"iPad7,3", "iPad7,4"}},
        {"iPad Pro (11-inch)", {"iPad8,1", "iPad8,2", "iPad8,3", "iPad8,4"}},
        {"iPad Pro (12.9-inch) (3rd generation)", {"iPad8,5", "iPad8,6", "iPad8,7", "iPad8,8"}},
        {"iPad Pro (12.9-inch) (4th generation)", {"iPad8,11", "iPad8,12"}},
        {"Apple TV", {"AppleTV5,3"}},
        {"Apple TV 4K", {"AppleTV6,2"}},
        {"HomePod", {"AudioAccessory1,1"}},
    }};
    return table;
}

// Returns the value of the first VERSION_ID line. A file that can't be opened simply yields no
// lines, so it ends in the same empty result as a file without that line, and osVersion() then
// falls back to the kernel.
std::string osReleaseVersion() {
    std::ifstream in("/etc/os-release");
    std::string line;
    while (std::getline(in, line)) {
        // Searching backwards from position 0 can match at the start only, which makes this a
        // prefix test.
        if (line.rfind("VERSION_ID=", 0) != 0)
            continue;
        // 11 is the length of "VERSION_ID=" and has to change with it.
        std::string value = line.substr(11);
        // The value may be quoted or bare: "12" in quotes and a plain 12 both give 12. The length
        // check keeps a lone quote character from making size() - 2 wrap around.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\''))
            value = value.substr(1, value.size() - 2);
        return value;
    }
    return {};
}

} // namespace

core::URL Environment::documentsDirectory() {
    return core::URL::fileURL(core::documentsDirectory(), true);
}

core::URL Environment::cachesDirectory() {
    return core::URL::fileURL(core::cachesDirectory(), true);
}

std::string Environment::bundleIdentifier() {
    return core::Bundle::main().identifier().value_or("");
}

std::string Environment::appVersion() {
    return core::Bundle::main().shortVersion().value_or("");
}

std::string Environment::buildVersion() {
    return core::Bundle::main().buildVersion().value_or("");
}

// The distribution's version ("12"), else the kernel release.
std::string Environment::osVersion() {
    std::string version = osReleaseVersion();
    if (!version.empty())
        return version;
    // An empty VERSION_ID also ends up here, not just a missing one.
    utsname info{};
    if (uname(&info) != 0)
        return {};
    return info.release;
}

std::string Environment::languageCode() {
    return core::Locale::current().languageCode().value_or("");
}

std::string Environment::preferredLanguage() {
    return preferredLanguage(languageCode());
}

// Copies the input piece by piece and writes "zh-CN" for each "zh". For "zh-Hant" the match at 0
// adds "zh-CN", pos becomes 2, and the rest "-Hant" follows, giving "zh-CN-Hant". A code without
// "zh" comes back unchanged.
std::string Environment::preferredLanguage(std::string_view code) {
    std::string out;
    std::size_t pos = 0;
    while (true) {
        auto found = code.find("zh", pos);
        if (found == std::string_view::npos) {
            // When "zh" ends the input, pos equals its length; substr() allows that and returns an
            // empty view.
            out.append(code.substr(pos));
            return out;
        }
        out.append(code.substr(pos, found - pos));
        out.append("zh-CN");
        // Moves past the two characters matched in the input. The search must not run over the
        // output, because the replacement contains "zh" itself and would be found again without
        // end.
        pos = found + 2;
    }
}

std::string UIDevice::modelIdentifier() {
    utsname info{};
    if (uname(&info) != 0)
        return {};
    // Every byte is visited; zero bytes are skipped.
    std::string out;
    // The loop covers the fixed array by its size and so does not depend on a terminating zero.
    for (char c : info.machine)
        if (c != 0)
            out.push_back(c);
    return out;
}

std::string UIDevice::modelName() {
    return modelName(modelIdentifier());
}

// Compares whole identifiers exactly, including case: "iPhone14,2" gives "iPhone 13 Pro". An
// identifier outside the table, such as "x86_64" or the empty text left by a failed uname(), is
// returned as it is.
std::string UIDevice::modelName(std::string_view identifier) {
    for (const auto& row : deviceTable())
        for (auto id : row.identifiers)
            if (id == identifier)
                return std::string(row.name);
    return std::string(identifier);
}

std::optional<core::Bundle>
findModuleBundle(const std::vector<std::optional<std::filesystem::path>>& candidates) {
    for (const auto& dir : candidates) {
        // An empty entry stands for a directory the caller could not determine, so callers need
        // not filter their list.
        if (!dir)
            continue;
        // The order of the candidates is their priority, as the first directory with a bundle ends
        // the search.
        if (auto bundle = core::Bundle::at(*dir / kModuleBundle))
            return bundle;
    }
    return std::nullopt;
}

core::Bundle locateModuleBundle(const std::vector<std::optional<std::filesystem::path>>& candidates) {
    if (auto bundle = findModuleBundle(candidates))
        return *bundle;
    std::fprintf(stderr, "Fatal error: unable to find bundle named QuorUtils_QuorUtils\n");
    // abort() does not promise to flush open streams, so the message is pushed out first.
    std::fflush(stderr);
    std::abort();
}

const core::Bundle& moduleBundle() {
    // The static is initialised on the first call, once even when several threads arrive together.
    // The returned reference stays valid from then on, and a bundle that appears or moves later is
    // not noticed.
    static const core::Bundle bundle = [] {
        const core::Bundle main = core::Bundle::main();
        // Stays empty when no bundle contains this code, and the search then skips it.
        std::optional<std::filesystem::path> codeResources;
        if (auto code = core::Bundle::containing(&bundleFinderAnchor))
            codeResources = code->resourcePath();
        std::vector<std::optional<std::filesystem::path>> candidates{main.resourcePath(), codeResources,
                                                                     main.bundlePath()};
#ifdef PICTORA_MODULE_RESOURCES
        // Runs from the build tree find the resources where the sources keep them.
        candidates.emplace_back(std::filesystem::path(PICTORA_MODULE_RESOURCES));
#endif
        return locateModuleBundle(candidates);
    }();
    return bundle;
}

} // namespace QuorUtils
