/*
 * Holds the AI features' shared configuration and start-up state. Starting reads the
 * configuration, loads the colours, then prepares the session keeper; accessors copy values out
 * under one mutex.
 */
#include "QuorVestiroCore/Core/QuorVestiroCore.hpp"
#include "QuorVestiroCore/UI/CoreUIExtensions.hpp"

#include "QuorVestiroCore/Keepers/VestiroSessionKeeper.hpp"

#include "core/Bundle.hpp"

#include <fstream>
#include <iterator>

namespace QuorVestiroCore {

QuorVestiroCore& QuorVestiroCore::shared() {
    // Allocated and never deleted, so code running during process exit can still use the
    // reference.
    static QuorVestiroCore* core = new QuorVestiroCore();
    return *core;
}

std::optional<VestiroConfig> QuorVestiroCore::config() const {
    std::lock_guard lock(mutex_);
    return config_;
}

void QuorVestiroCore::setConfig(std::optional<VestiroConfig> config) {
    std::lock_guard lock(mutex_);
    config_ = std::move(config);
}

bool QuorVestiroCore::isInitialized() const {
    std::lock_guard lock(mutex_);
    return isInitialized_;
}

void QuorVestiroCore::start(const std::string& configFileName, bool isRealVestiroApp) {
    if (auto path = core::Bundle::main().path(configFileName, "json")) {
        std::ifstream in(*path, std::ios::binary);
        if (in) {
            std::string text(std::istreambuf_iterator<char>(in), {});
            // The stored configuration is replaced only after a successful decode.
            if (auto decoded = core::JSONDecoder{}.decode<VestiroConfig>(text))
                setConfig(std::move(*decoded));
        }
    }
    // The AI screens' colours join the application's named colours.
    loadCoreColors();
    auto& keeper = VestiroSessionKeeper::shared();
    // Set before the watch starts, so anything the watch triggers already sees it.
    keeper.isRealVestiroApp.set(isRealVestiroApp);
    keeper.observeRemoteConfig();
    // Locked only now because setConfig takes the same non-recursive mutex; holding it from the
    // top would deadlock. Setting the flag last means true implies the steps above are done.
    std::lock_guard lock(mutex_);
    isInitialized_ = true;
}

} // namespace QuorVestiroCore
