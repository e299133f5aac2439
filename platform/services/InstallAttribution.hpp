#pragma once

#include "services/Types.hpp"

namespace services {

// Receives what the attribution service learns of the install. Called on the
// service's own thread.
class AttributionDelegate {
public:
    virtual ~AttributionDelegate() = default;
    // A JSON object of the service's conversion values ("af_status",
    // "media_source", "campaign", ...), of any JSON type.
    virtual void onConversionDataSuccess(const core::Json& conversionData) = 0;
    virtual void onConversionDataFail(const ServiceError& error) = 0;
};

// The install-attribution service. The local service keeps an install id in
// its state folder, writes its calls to the "attribution" log and, at the
// first start of a process, reports the install as organic to its delegate
// on a thread of its own (or a failure when no developer key is set).
class InstallAttribution {
public:
    virtual ~InstallAttribution() = default;

    static std::shared_ptr<InstallAttribution> shared();
    static void setShared(std::shared_ptr<InstallAttribution> service);

    virtual void setDevKey(const std::string& key) = 0;
    virtual void setAppleAppID(const std::string& appID) = 0;
    virtual void setIsDebug(bool debug) = 0;
    virtual void setDelegate(std::weak_ptr<AttributionDelegate> delegate) = 0;
    virtual void setCustomerUserID(const std::optional<std::string>& userID) = 0;
    // The service's id of this install.
    virtual std::string installID() = 0;
    virtual void start() = 0;
    virtual void logEvent(const std::string& name, const Parameters& values) = 0;
};

std::shared_ptr<InstallAttribution> makeLocalInstallAttribution();

} // namespace services
