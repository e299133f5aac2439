#pragma once

#include "QuorVestiroCore/Keepers/EventName.hpp"
#include "QuorVestiroCore/Keepers/Guarded.hpp"
#include "QuorVestiroCore/Records/VestiroDeeplink.hpp"

#include "core/Json.hpp"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace dispatch {
class DispatchQueue;
}

namespace QuorVestiroCore {

using EventParameters = std::map<std::string, core::Json>;

// The analytics context of the AI flow in progress, added to every event of
// the AI flows before it goes to the analytics manager.
class VestiroEventsKeeper {
public:
    static VestiroEventsKeeper& shared();

    VestiroEventsKeeper();
    virtual ~VestiroEventsKeeper();

    Guarded<std::optional<VestiroPathType>> path;
    Guarded<std::optional<std::string>> collection;
    Guarded<std::optional<std::vector<std::string>>> genders;
    Guarded<std::optional<std::vector<std::string>>> skins;
    Guarded<std::optional<std::string>> cropRatio;

    // Returns at once. The parameters are built on one serial queue, with the
    // keepers' values of that moment, and the events reach the analytics
    // manager on the main queue in the order they were logged.
    virtual void logEvent(EventName event, const std::optional<EventParameters>& params = std::nullopt);

    // The screen's parameters with the common ones laid over them.
    EventParameters buildParameters(const std::optional<EventParameters>& params) const;

private:
    std::unique_ptr<dispatch::DispatchQueue> queue_;
};

} // namespace QuorVestiroCore
