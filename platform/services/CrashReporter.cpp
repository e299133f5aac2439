/*
 * Collects custom values, a user ID and a collection switch, and attaches the first two to each
 * error report it writes to the log. The setters store and log their values whether or not the
 * backend is configured, so context set early still appears in later reports. Only record checks
 * the switch and the configuration, at the moment of the error; a report refused then is dropped,
 * not queued.
 */
#include "services/CrashReporter.hpp"

#include "services/Backend.hpp"
#include "services/ServiceLog.hpp"

namespace services {

namespace {

constexpr std::string_view kLog = "crashReporter";

class LocalCrashReporter final : public CrashReporter {
public:
    void setCollectionEnabled(bool enabled) override {
        {
            std::lock_guard lock(mutex_);
            enabled_ = enabled;
        }
        ServiceLog::append(kLog, {{"call", "setCollectionEnabled"}, {"enabled", enabled}});
    }

    void setCustomValue(const core::Json& value, const std::string& key) override {
        {
            std::lock_guard lock(mutex_);
            custom_[key] = value;
        }
        ServiceLog::append(kLog, {{"call", "setCustomValue"}, {"key", key}, {"value", value}});
    }

    void setUserID(const std::string& userID) override {
        {
            std::lock_guard lock(mutex_);
            userID_ = userID;
        }
        ServiceLog::append(kLog, {{"call", "setUserID"}, {"userID", userID}});
    }

    void record(const ServiceError& error, const Parameters& userInfo) override {
        core::Json entry{{"call", "record"}, {"error", toJson(error)}, {"userInfo", toJson(userInfo)}};
        {
            // The switch, custom values and user ID are read under one lock, so a report matches a
            // single state. Backend takes its own mutex inside this one, so code holding Backend's
            // mutex must not call into the reporter.
            std::lock_guard lock(mutex_);
            // With collection off the report stays on the device: nothing would be sent.
            if (!enabled_ || !Backend::isConfigured())
                return;
            entry["customValues"] = toJson(custom_);
            entry["userID"] = userID_;
        }
        ServiceLog::append(kLog, entry);
    }

private:
    std::mutex mutex_;
    bool enabled_ = true;
    // Setting a key again replaces its value, and values stay attached to every later report,
    // since no call here removes them.
    Parameters custom_;
    std::string userID_;
};

detail::SharedSlot<CrashReporter>& slot() {
    static detail::SharedSlot<CrashReporter> s(makeLocalCrashReporter);
    return s;
}

} // namespace

std::shared_ptr<CrashReporter> makeLocalCrashReporter() {
    return std::make_shared<LocalCrashReporter>();
}

std::shared_ptr<CrashReporter> CrashReporter::shared() {
    return slot().get();
}

void CrashReporter::setShared(std::shared_ptr<CrashReporter> service) {
    slot().set(std::move(service));
}

} // namespace services
