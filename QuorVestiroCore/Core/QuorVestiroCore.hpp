#pragma once

#include "QuorVestiroCore/Records/VestiroConfig.hpp"
#include "QuorVestiroCore/Records/VestiroDeeplink.hpp"

#include "core/Json.hpp"

#include <memory>

#include <mutex>
#include <optional>
#include <string>

namespace ui {
class ViewController;
}

namespace QuorVestiroCore {

class QuorWarningDelegate;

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

    // A pending AI link from launch options or a notification's payload, under
    // "link"; true when one is pending afterwards.
    virtual bool handleLaunchOptions(const core::Json& options);
    // Makes the link pending and its path the analytics path; the flow that opens it.
    virtual std::optional<VestiroFlowOperation> open(const VestiroDeeplink& deeplink);
    // The standard warning with this raw value over the visible screen;
    // nothing for an id that names no warning.
    virtual void showWarning(const std::string& id, std::shared_ptr<QuorWarningDelegate> delegate);
    // The feedback form over `presenter`, for an AI model or none.
    virtual void showFeedback(const std::shared_ptr<ui::ViewController>& presenter, std::optional<std::string> aiModelId);

private:
    mutable std::mutex mutex_;
    std::optional<VestiroConfig> config_;
    bool isInitialized_ = false;
};

} // namespace QuorVestiroCore
