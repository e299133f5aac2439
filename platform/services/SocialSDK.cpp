/*
 * Keeps the social SDK's settings in memory, writes its calls to the "social" log and turns shared
 * photos into files in a local folder. A share starts at ShareDialog::show(), which checks the
 * content and passes the dialog to the shared SDK; the outcome goes back to the dialog's delegate
 * through the main queue. Settings and events may come from different threads, so one mutex guards
 * the stored values, and it is released before each log append and before one public method calls
 * another.
 */
#include "services/SocialSDK.hpp"

#include "services/ServiceLog.hpp"

#include "core/AtomicFile.hpp"
#include "core/URL.hpp"
#include "core/UUID.hpp"
#include "dispatch/DispatchQueue.hpp"

#include <filesystem>

namespace services {

namespace {

constexpr std::string_view kLog = "social";

class LocalSocialSDK final : public SocialSDK {
public:
    // Most setters go through setting(), which stores the value and logs it.
    void setAppID(const std::string& appID) override { setting("appID", appID, appID_); }
    void setClientToken(const std::string& token) override {
        // The token is a credential: the log only says that one is set.
        std::lock_guard lock(mutex_);
        // An empty token counts as none, so passing "" turns the flag off again. The flag shows up
        // in the launch entry as clientTokenSet.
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

    // Logs the launch together with the settings in force, then sends the activation event if
    // automatic events are on. Settings made after this call are missing from the launch entry, so
    // they belong before it.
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
        // logEvent() locks mutex_ itself and a std::mutex cannot be taken twice by one thread, so
        // the flag is copied out and the lock dropped first.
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
        // With application id "1234", a URL of scheme "fb1234" is handled and one of scheme "fb12"
        // is not. The test for an empty id matters: without it the bare scheme "fb" would match
        // before an id is set.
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
            // The tracking flag is stored with each event as it stood at that moment, so a later
            // change does not alter earlier entries.
            entry["advertiserTrackingEnabled"] = advertiserTracking_;
        }
        ServiceLog::append(kLog, entry);
    }

    // The local network takes the shared photos into its outbox folder beside
    // the log, one file per photo, and reports completion.
    bool showShareDialog(const ShareDialog& dialog) override {
        auto delegate = dialog.delegate;
        auto folder = ServiceLog::directory() / "SocialShares";
        std::error_code error;
        // The error_code overload reports trouble without throwing, and a folder that already
        // exists is no error.
        std::filesystem::create_directories(folder, error);
        core::Json photos = core::Json::array();
        std::optional<ServiceError> failure;
        if (error)
            failure = ServiceError{"social", 1, "the share folder cannot be made: " + error.message()};
        // Stops at the first failure. Photos written before it keep their files and stay listed in
        // the log entry.
        for (const auto& photo : dialog.content.photos) {
            if (failure)
                break;
            // The size test comes first so that the two indexes are in range. Data that does not
            // begin with 0x89 'P' gets the .jpg ending.
            bool png = photo.imageData.size() > 4 && photo.imageData[0] == 0x89 && photo.imageData[1] == 'P';
            auto file = folder / (core::UUID().uuidString() + (png ? ".png" : ".jpg"));
            if (auto written = core::writeFileAtomically(file, photo.imageData); !written) {
                failure = ServiceError{"social", 2, "the shared photo cannot be written: " + written.error().message()};
                break;
            }
            photos.push_back({{"file", file.string()},
                              {"bytes", photo.imageData.size()},
                              {"userGenerated", photo.isUserGenerated}});
        }
        ServiceLog::append(kLog, {{"call", "shareDialog"},
                                  {"mode", toString(dialog.mode)},
                                  {"photos", photos},
                                  {"error", failure ? core::Json(failure->description) : core::Json()}});
        // The delegate is told later, when this call may have returned, so the lambda owns copies
        // of what it needs. The delegate stays weak: one destroyed in the meantime is skipped, not
        // kept alive.
        dispatch::DispatchQueue::main().async([delegate, failure, count = photos.size()] {
            auto target = delegate.lock();
            if (!target)
                return;
            if (failure)
                target->sharerDidFail(*failure);
            else
                target->sharerDidComplete({{"photos", count}});
        });
        // The result is known before the delegate hears of it: true means that every photo was
        // written.
        return !failure;
    }

private:
    // Value and field must have the same type, as T is deduced from both. The append takes its
    // data from the argument, so it needs no lock.
    template <class T> void setting(const char* name, const T& value, T& field) {
        {
            std::lock_guard lock(mutex_);
            field = value;
        }
        ServiceLog::append(kLog, {{"call", "setting"}, {"name", name}, {"value", value}});
    }

    // Guards all the fields below.
    std::mutex mutex_;
    std::string appID_;
    bool hasClientToken_ = false;
    std::string displayName_;
    bool advertiserIDCollection_ = true;
    bool autoLogAppEvents_ = true;
    bool advertiserTracking_ = false;
};

// The slot is built on the first call, which C++ makes thread-safe, so it does not depend on the
// order in which globals are initialised.
detail::SharedSlot<SocialSDK>& slot() {
    static detail::SharedSlot<SocialSDK> s(makeLocalSocialSDK);
    return s;
}

} // namespace

std::string toString(ShareDialogMode mode) {
    switch (mode) {
    case ShareDialogMode::automatic: return "automatic";
    case ShareDialogMode::native: return "native";
    case ShareDialogMode::shareSheet: return "shareSheet";
    case ShareDialogMode::browser: return "browser";
    case ShareDialogMode::web: return "web";
    case ShareDialogMode::feedBrowser: return "feedBrowser";
    case ShareDialogMode::feedWeb: return "feedWeb";
    }
    // Reached only by a value outside the enumeration, such as one cast from an integer.
    return "automatic";
}

// Checks all photos before anything is shared: with two photos of which the second is empty,
// nothing is written or logged and the delegate is not called. A false that comes from the local
// SDK is different, as the delegate is then also sent a failure.
bool ShareDialog::show() const {
    if (content.photos.empty())
        return false;
    for (const auto& photo : content.photos)
        if (photo.imageData.empty())
            return false;
    return SocialSDK::shared()->showShareDialog(*this);
}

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
