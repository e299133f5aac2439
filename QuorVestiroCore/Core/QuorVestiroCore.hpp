#pragma once

#include "QuorVestiroCore/Records/VestiroConfig.hpp"

#include <mutex>
#include <optional>
#include <string>

namespace QuorVestiroCore {

// The AI features' entry object: started once at launch with the name of the
// configuration file among the main bundle's resources.
class QuorVestiroCore {
public:
    static QuorVestiroCore& shared();

    virtual ~QuorVestiroCore() = default;

    // A copy of the decoded configuration, or nothing.
    virtual std::optional<VestiroConfig> config() const;
    virtual void setConfig(std::optional<VestiroConfig> config);
    bool isInitialized() const;

    // Decodes "<configFileName>.json" of the main bundle (a missing or bad
    // file keeps the configuration held), then starts the session keeper's
    // watch on remote configuration.
    virtual void start(const std::string& configFileName, bool isRealVestiroApp);

private:
    mutable std::mutex mutex_;
    std::optional<VestiroConfig> config_;
    bool isInitialized_ = false;
};

} // namespace QuorVestiroCore
