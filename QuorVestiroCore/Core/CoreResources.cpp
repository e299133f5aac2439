/*
 * Finds the module's resource bundle and reads its localized texts. The search has a form that
 * reports failure and one that aborts; coreResourceBundle uses the aborting one and keeps the
 * result for the process.
 */
#include "QuorVestiroCore/Core/CoreResources.hpp"

#include "ui/Resources.hpp"

#include <cstdio>
#include <cstdlib>

namespace QuorVestiroCore {

namespace {
// Defined in this source file so that its address lies in the binary this code was linked into.
const BundleFinder bundleFinderAnchor{};
}

std::optional<core::Bundle> findCoreBundle(const std::vector<std::optional<std::filesystem::path>>& candidates) {
    for (const auto& dir : candidates) {
        if (!dir)
            continue;
        if (auto bundle = core::Bundle::at(*dir / (std::string(kCoreBundleName) + ".bundle")))
            return bundle;
    }
    return std::nullopt;
}

core::Bundle locateCoreBundle(const std::vector<std::optional<std::filesystem::path>>& candidates) {
    if (auto bundle = findCoreBundle(candidates))
        return *bundle;
    std::fprintf(stderr, "Fatal error: unable to find bundle named %s\n", kCoreBundleName);
    std::fflush(stderr);
    std::abort();
}

const core::Bundle& coreResourceBundle() {
    // A function-local static: concurrent first callers wait for a single search, and the returned
    // reference stays valid until static destruction.
    static const core::Bundle bundle = [] {
        const core::Bundle main = core::Bundle::main();
        std::optional<std::filesystem::path> codeResources;
        if (auto code = core::Bundle::containing(&bundleFinderAnchor))
            codeResources = code->resourcePath();
        // Order matters, as the first directory holding the bundle wins. An unknown code location
        // stays empty and is skipped.
        return locateCoreBundle({main.resourcePath(), codeResources, main.bundlePath()});
    }();
    return bundle;
}

std::string coreLocalized(std::string_view key) {
    return ui::localized(key, "Localizable", coreResourceBundle());
}

} // namespace QuorVestiroCore
