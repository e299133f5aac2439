#include "services/SocialSDK.hpp"

#include "services/ServiceLog.hpp"

#include "core/URL.hpp"

namespace services {

namespace {

constexpr std::string_view kLog = "social";

class LocalSocialSDK final : public SocialSDK {
public:
    void setAppID(const std::string& appID) override { setting("appID", appID, appID_); }
    void setClientToken(const std::string& token) override {
        // The token is a credential: the log only says that one is set.
        std::lock_guard lock(mutex_);
        hasClientToken_ = !token.empty();
    }
    void setDisplayName(const std::string& name) override { setting("displayName", name, displayName_); }
    void setAdvertiserIDCollectionEnabled(bool enabled) override {
        setting("advertiserIDCollectionEnabled", enabled, advertiserIDCollection_);
    }
    void setAutoLogAppEventsEnabled(bool enabled) override {
        setting("autoLogAppEventsEnabled", enabled, autoLogAppEvents_);
    }
    void setAdvertiserTrackingEnabled(bool enabled) override {
        setting("advertiserTrackingEnabled", enabled, advertiserTracking_);
    }

    void applicationDidFinishLaunching(const std::optional<Parameters>& launchOptions) override {
        core::Json entry{{"call", "applicationDidFinishLaunching"},
                         {"launchOptions", launchOptions ? toJson(*launchOptions) : core::Json()}};
        {
            std::lock_guard lock(mutex_);
            entry["appID"] = appID_;
            entry["clientTokenSet"] = hasClientToken_;
            entry["autoLogAppEvents"] = autoLogAppEvents_;
        }
        ServiceLog::append(kLog, entry);
        bool autoLog;
        {
            std::lock_guard lock(mutex_);
            autoLog = autoLogAppEvents_;
        }
        if (autoLog)
            logEvent("fb_mobile_activate_app", {});
    }

    bool openURL(const std::string& url, const std::optional<std::string>& sourceApplication,
                 const std::optional<core::Json>& annotation) override {
        std::string appID;
        {
            std::lock_guard lock(mutex_);
            appID = appID_;
        }
        auto parsed = core::URL::parse(url);
        auto scheme = parsed ? parsed->scheme() : std::nullopt;
        bool handled = !appID.empty() && scheme && *scheme == "fb" + appID;
        ServiceLog::append(
            kLog, {{"call", "openURL"},
                   {"url", url},
                   {"sourceApplication", sourceApplication ? core::Json(*sourceApplication) : core::Json()},
                   {"handled", handled}});
        return handled;
    }

    void logEvent(const std::string& name, const Parameters& parameters) override {
        core::Json entry{{"call", "logEvent"}, {"name", name}, {"parameters", toJson(parameters)}};
        {
            std::lock_guard lock(mutex_);
            entry["advertiserTrackingEnabled"] = advertiserTracking_;
        }
        ServiceLog::append(kLog, entry);
    }

private:
    template <class T> void setting(const char* name, const T& value, T& field) {
        {
            std::lock_guard lock(mutex_);
            field = value;
        }
        ServiceLog::append(kLog, {{"call", "setting"}, {"name", name}, {"value", value}});
    }

    std::mutex mutex_;
    std::string appID_;
    bool hasClientToken_ = false;
    std::string displayName_;
    bool advertiserIDCollection_ = true;
    bool autoLogAppEvents_ = true;
    bool advertiserTracking_ = false;
};

detail::SharedSlot<SocialSDK>& slot() {
    static detail::SharedSlot<SocialSDK> s(makeLocalSocialSDK);
    return s;
}

} // namespace

std::shared_ptr<SocialSDK> makeLocalSocialSDK() {
    return std::make_shared<LocalSocialSDK>();
}

std::shared_ptr<SocialSDK> SocialSDK::shared() {
    return slot().get();
}

void SocialSDK::setShared(std::shared_ptr<SocialSDK> service) {
    slot().set(std::move(service));
}

} // namespace services
