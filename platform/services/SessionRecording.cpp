/*
 * Writes the calls of a session recording to the "sessionRecording" log instead of capturing a
 * screen. Settings, user properties and identity are only stored until start(), which creates a
 * session id and logs them together in one entry. Screen tags, events and occluded views are then
 * logged under that id; before a start they are dropped. A mutex guards the stored values, and the
 * start completion runs on the service's queue.
 */
#include "services/SessionRecording.hpp"

#include "services/ServiceLog.hpp"

#include "core/URL.hpp"
#include "core/UUID.hpp"
#include "dispatch/DispatchQueue.hpp"

#include <cstdio>

namespace services {

namespace {

constexpr std::string_view kLog = "sessionRecording";

class LocalSessionRecording final : public SessionRecording {
public:
    void setEnableSchematicRecordings(bool enabled) override {
        std::lock_guard lock(mutex_);
        schematic_ = enabled;
    }
    void optIntoSchematicRecordings() override {
        std::lock_guard lock(mutex_);
        optedIn_ = true;
    }
    void setUserProperty(const std::string& name, const std::string& value) override {
        std::lock_guard lock(mutex_);
        properties_[name] = value;
    }
    void setUserIdentity(const std::string& identity) override {
        std::lock_guard lock(mutex_);
        identity_ = identity;
    }

    void start(const SessionRecordingConfiguration& configuration,
               std::function<void(bool started)> completion) override {
        bool started = false;
        core::Json entry{{"call", "start"}};
        {
            std::lock_guard lock(mutex_);
            // Needs an app key and no session yet. The id is not cleared anywhere in this class,
            // so a second start() on the same object reports false and keeps the first session.
            if (!configuration.appKey.empty() && !sessionID_) {
                sessionID_ = core::UUID().uuidString();
                started = true;
                entry["session"] = *sessionID_;
                entry["multiSession"] = configuration.enableMultiSessionRecord;
                // A snapshot: changes made to these settings after the start do not reach the log.
                entry["schematic"] = schematic_;
                entry["optedIn"] = optedIn_;
                entry["userProperties"] = toJson(properties_);
                entry["identity"] = identity_;
            }
        }
        if (started)
            ServiceLog::append(kLog, entry);
        // The completion hears of a refused start as well, with false.
        if (completion)
            queue_.async([completion, started] { completion(started); });
    }

    std::optional<std::string> urlForCurrentSession() override {
        std::lock_guard lock(mutex_);
        if (!sessionID_)
            return std::nullopt;
        // The log file's URL with the session id as its fragment, which matches the "session"
        // field of that session's lines.
        return core::URL::fileURL(ServiceLog::file(kLog)).absoluteString() + "#" + *sessionID_;
    }

    void tagScreenName(const std::string& name) override {
        record({{"call", "tagScreenName"}, {"name", name}});
    }

    void logEvent(const std::string& name, const Parameters& properties) override {
        record({{"call", "logEvent"}, {"name", name}, {"properties", toJson(properties)}});
    }

    void occludeSensitiveView(const void* view) override {
        char address[32];
        // Only the pointer's text is logged; the view itself is not read, so it need not be a live
        // object.
        std::snprintf(address, sizeof address, "%p", view);
        record({{"call", "occludeSensitiveView"}, {"view", address}});
    }

private:
    // Only a running recording takes calls.
    void record(core::Json entry) {
        {
            // The id is checked and copied under the lock, and the file is written after its
            // release, so slow disk work does not hold up other callers.
            std::lock_guard lock(mutex_);
            if (!sessionID_)
                return;
            entry["session"] = *sessionID_;
        }
        ServiceLog::append(kLog, entry);
    }

    dispatch::DispatchQueue queue_{"services.sessionRecording"};
    // Guards the members below; the queue above needs no lock here.
    std::mutex mutex_;
    bool schematic_ = false;
    bool optedIn_ = false;
    Parameters properties_;
    std::string identity_;
    // Having a value is what marks the recording as running; there is no separate flag.
    std::optional<std::string> sessionID_;
};

// A function-local static is built at the first call, once even when threads race, so nothing
// depends on the order of static initialization between files.
detail::SharedSlot<SessionRecording>& slot() {
    static detail::SharedSlot<SessionRecording> s(makeLocalSessionRecording);
    return s;
}

} // namespace

std::shared_ptr<SessionRecording> makeLocalSessionRecording() {
    return std::make_shared<LocalSessionRecording>();
}

std::shared_ptr<SessionRecording> SessionRecording::shared() {
    return slot().get();
}

void SessionRecording::setShared(std::shared_ptr<SessionRecording> service) {
    slot().set(std::move(service));
}

} // namespace services
