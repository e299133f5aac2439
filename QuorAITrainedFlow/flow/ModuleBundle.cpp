/*
 * Locates the module's resource bundle once and keeps the answer, and passes on the analytics user
 * id.
 */
#include "QuorAITrainedFlow/flow/ModuleBundle.hpp"

#include "QuorAnalytics/Gateway/AnalyticsManager.hpp"

#include <filesystem>
#include <vector>

namespace QuorAITrainedFlow {

namespace {
// Only its address matters: it names the binary that holds the module's code.
const int bundleFinderAnchor = 0;
} // namespace

const std::optional<core::Bundle>& moduleBundle() {
    // A failed search is kept as well, so a bundle that appears later goes unnoticed until the
    // next launch. The static also keeps the returned reference valid between calls.
    static const std::optional<core::Bundle> bundle = []() -> std::optional<core::Bundle> {
        const core::Bundle main = core::Bundle::main();
        std::vector<std::optional<std::filesystem::path>> candidates{main.resourcePath()};
        if (auto code = core::Bundle::containing(&bundleFinderAnchor))
            candidates.push_back(code->resourcePath());
        candidates.push_back(main.bundlePath());
        // The first directory that holds the bundle wins; candidates without a path are skipped.
        for (const auto& dir : candidates)
            if (dir)
                if (auto found = core::Bundle::at(*dir / (std::string(kModuleBundleName) + ".bundle")))
                    return found;
        return std::nullopt;
    }();
    return bundle;
}

std::string installationUserId() { return QuorAnalytics::AnalyticsManager::shared().userId(); }

} // namespace QuorAITrainedFlow
