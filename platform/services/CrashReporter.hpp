#pragma once

#include "services/Types.hpp"

namespace services {

// The hosted backend suite's crash reporter. The local reporter writes custom
// values, the user id and recorded non-fatal errors to the "crashReporter"
// log, errors only while collection is on and the backend is configured.
class CrashReporter {
public:
    virtual ~CrashReporter() = default;

    static std::shared_ptr<CrashReporter> shared();
    static void setShared(std::shared_ptr<CrashReporter> service);

    virtual void setCollectionEnabled(bool enabled) = 0;
    virtual void setCustomValue(const core::Json& value, const std::string& key) = 0;
    virtual void setUserID(const std::string& userID) = 0;
    // A non-fatal error.
    virtual void record(const ServiceError& error, const Parameters& userInfo) = 0;
};

std::shared_ptr<CrashReporter> makeLocalCrashReporter();

} // namespace services
