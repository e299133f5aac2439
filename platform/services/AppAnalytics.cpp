/*
 * Keeps the analytics state (default parameters, user properties, user ID) in memory and writes
 * each accepted call to a log as a JSON entry. Every call first asks Backend whether it is
 * configured and otherwise returns without touching state or log, so defaults or a user ID set
 * before configuration are not remembered later. Setters change the state under the mutex, and
 * logEvent reads it back to complete each event. Callers reach the current implementation through
 * one process-wide slot.
 */
#include "services/AppAnalytics.hpp"

#include "services/Backend.hpp"
#include "services/ServiceLog.hpp"

namespace services {

namespace {

constexpr std::string_view kLog = "appAnalytics";

class LocalAppAnalytics final : public AppAnalytics {
public:
    void logEvent(const std::string& name, const std::optional<Parameters>& parameters) override {
        if (!Backend::isConfigured())
            return;
        core::Json entry{{"call", "logEvent"}, {"name", name}};
        Parameters merged;
        {
            // Defaults, user ID and properties are copied under one lock, so an event never mixes
            // state from halfway through a setter. The merge and the log write need only the local
            // copies and run unlocked.
            std::lock_guard lock(mutex_);
            merged = defaults_;
            entry["userID"] = userID_ ? core::Json(*userID_) : core::Json();
            entry["userProperties"] = toJson(properties_);
        }
        if (parameters)
            for (const auto& [k, v] : *parameters)
                merged[k] = v;
        entry["parameters"] = toJson(merged);
        ServiceLog::append(kLog, entry);
    }

    void setDefaultEventParameters(const std::optional<Parameters>& parameters) override {
        if (!Backend::isConfigured())
            return;
        {
            std::lock_guard lock(mutex_);
            // Replaces the whole set rather than merging, so keys missing from the new parameters
            // stop being sent.
            defaults_ = parameters.value_or(Parameters{});
        }
        ServiceLog::append(kLog, {{"call", "setDefaultEventParameters"},
                                  {"parameters", parameters ? toJson(*parameters) : core::Json()}});
    }

    void setUserProperty(const std::optional<std::string>& value, const std::string& name) override {
        if (!Backend::isConfigured())
            return;
        {
            std::lock_guard lock(mutex_);
            if (value)
                properties_[name] = *value;
            else
                properties_.erase(name);
        }
        ServiceLog::append(kLog, {{"call", "setUserProperty"},
                                  {"name", name},
                                  {"value", value ? core::Json(*value) : core::Json()}});
    }

    void setUserID(const std::optional<std::string>& userID) override {
        if (!Backend::isConfigured())
            return;
        {
            std::lock_guard lock(mutex_);
            userID_ = userID;
        }
        ServiceLog::append(kLog,
                           {{"call", "setUserID"}, {"userID", userID ? core::Json(*userID) : core::Json()}});
    }

private:
    std::mutex mutex_;
    Parameters defaults_;
    Parameters properties_;
    std::optional<std::string> userID_;
};

detail::SharedSlot<AppAnalytics>& slot() {
    static detail::SharedSlot<AppAnalytics> s(makeLocalAppAnalytics);
    return s;
}

} // namespace

std::shared_ptr<AppAnalytics> makeLocalAppAnalytics() {
    return std::make_shared<LocalAppAnalytics>();
}

std::shared_ptr<AppAnalytics> AppAnalytics::shared() {
    return slot().get();
}

void AppAnalytics::setShared(std::shared_ptr<AppAnalytics> service) {
    slot().set(std::move(service));
}

} // namespace services
