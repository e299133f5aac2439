#include "QuorVestiroCore/Keepers/VestiroSessionKeeper.hpp"

#include "QuorVestiroCore/Service/QuorAIService.hpp"

#include <memory>

namespace QuorVestiroCore {

// The push token goes to the AI events service's user devices, through a
// client of its own (API version 2) that lives until the answer.
VestiroSessionKeeper::DeviceRegistrar aiServiceDeviceRegistrar() {
    return [](const VestiroSessionKeeper::DeviceRegistration& registration, std::function<void(bool)> done) {
        auto service = std::make_shared<QuorAIService>(nullptr, 2);
        EventsUserDeviceParams params;
        params.user_id = registration.user_id;
        params.push_token = registration.push_token;
        params.app_id = registration.app_id;
        params.app_platform = registration.app_platform;
        service->registerUserDevice(params, [service, done = std::move(done)](auto outcome) mutable {
            done(outcome && outcome->result.has_value());
        });
    };
}

} // namespace QuorVestiroCore
