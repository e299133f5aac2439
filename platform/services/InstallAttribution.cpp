/*
 * Keeps a persistent install id, logs attribution calls and makes one conversion report per
 * object. The setters only store values under a mutex; start() takes a snapshot of them, logs it,
 * and at its first call queues the report for the delegate. Settings must therefore be in place
 * before the first start() to count in the report. The id is loaded or created on first need,
 * which is also when it is decided whether this is the first launch.
 */
#include "services/InstallAttribution.hpp"

#include "services/ServiceLog.hpp"

#include "core/UUID.hpp"

#include "dispatch/DispatchQueue.hpp"

namespace services {

namespace {

constexpr std::string_view kLog = "attribution";

class LocalInstallAttribution final : public InstallAttribution {
public:
    void setDevKey(const std::string& key) override {
        std::lock_guard lock(mutex_);
        devKey_ = key;
    }
    void setAppleAppID(const std::string& appID) override {
        std::lock_guard lock(mutex_);
        appID_ = appID;
    }
    void setIsDebug(bool debug) override {
        std::lock_guard lock(mutex_);
        debug_ = debug;
    }
    // Held weakly, so the service does not keep the delegate alive; its owner must do that until
    // the report has run.
    void setDelegate(std::weak_ptr<AttributionDelegate> delegate) override {
        std::lock_guard lock(mutex_);
        delegate_ = std::move(delegate);
    }
    void setCustomerUserID(const std::optional<std::string>& userID) override {
        {
            std::lock_guard lock(mutex_);
            customerUserID_ = userID;
        }
        ServiceLog::append(kLog, {{"call", "setCustomerUserID"},
                                  {"customerUserID", userID ? core::Json(*userID) : core::Json()}});
    }

    std::string installID() override {
        std::lock_guard lock(mutex_);
        return installIDLocked();
    }

    // Each call is logged, but a repeated call makes no second report, even if the key or delegate
    // has changed since.
    void start() override {
        bool report = false;
        bool firstLaunch = false;
        bool missingKey = false;
        std::weak_ptr<AttributionDelegate> delegate;
        core::Json entry{{"call", "start"}};
        {
            std::lock_guard lock(mutex_);
            // Must come before firstLaunch_ is read below, because loading the id is what sets
            // that flag.
            entry["installID"] = installIDLocked();
            entry["appID"] = appID_;
            entry["debug"] = debug_;
            entry["customerUserID"] = customerUserID_ ? core::Json(*customerUserID_) : core::Json();
            missingKey = devKey_.empty();
            // Tested and set under the lock, so of two threads calling start() together only one
            // reports.
            if (!reported_) {
                reported_ = true;
                report = true;
                firstLaunch = firstLaunch_;
            }
            delegate = delegate_;
        }
        ServiceLog::append(kLog, entry);
        if (!report)
            return;
        // The conversion report comes on the service's own thread, as the real one does.
        queue_.async([delegate, firstLaunch, missingKey] {
            auto target = delegate.lock();
            if (!target)
                return;
            if (missingKey) {
                target->onConversionDataFail({"attribution", 401, "No developer key is set."});
                return;
            }
            target->onConversionDataSuccess({{"af_status", "Organic"},
                                             {"af_message", "organic install"},
                                             {"is_first_launch", firstLaunch}});
        });
    }

    void logEvent(const std::string& name, const Parameters& values) override {
        ServiceLog::append(kLog, {{"call", "logEvent"}, {"name", name}, {"values", toJson(values)}});
    }

private:
    // The caller must hold mutex_, which is not recursive; that is why start() calls this and not
    // installID(). After the first call the cached id is returned and firstLaunch_ stays as it
    // was, so asking for the id before start() does not hide a first launch.
    std::string installIDLocked() {
        if (!installID_) {
            auto state = readState("attribution").value_or(core::Json::object());
            if (auto it = state.find("installID"); it != state.end() && it->is_string()) {
                installID_ = it->get<std::string>();
                firstLaunch_ = false;
            } else {
                installID_ = core::UUID().uuidString();
                // The id is added to the state that was read, so other values in it are kept. A
                // stored id that is not a string counts as missing and is replaced.
                state["installID"] = *installID_;
                writeState("attribution", state);
                firstLaunch_ = true;
            }
        }
        return *installID_;
    }

    dispatch::DispatchQueue queue_{"services.attribution"};
    std::mutex mutex_;
    std::string devKey_;
    std::string appID_;
    bool debug_ = false;
    std::weak_ptr<AttributionDelegate> delegate_;
    std::optional<std::string> customerUserID_;
    std::optional<std::string> installID_;
    bool firstLaunch_ = false;
    // Lives in memory only, so a new process reports again, then with firstLaunch_ false if the id
    // was saved.
    bool reported_ = false;
};

detail::SharedSlot<InstallAttribution>& slot() {
    static detail::SharedSlot<InstallAttribution> s(makeLocalInstallAttribution);
    return s;
}

} // namespace

std::shared_ptr<InstallAttribution> makeLocalInstallAttribution() {
    return std::make_shared<LocalInstallAttribution>();
}

std::shared_ptr<InstallAttribution> InstallAttribution::shared() {
    return slot().get();
}

void InstallAttribution::setShared(std::shared_ptr<InstallAttribution> service) {
    slot().set(std::move(service));
}

} // namespace services
