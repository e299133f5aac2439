#pragma once

#include "services/Types.hpp"

namespace services {

struct SessionRecordingConfiguration {
    std::string appKey;
    bool enableMultiSessionRecord = true;
};

// The session-recording service. The local service writes screen names,
// events and hidden views to the "sessionRecording" log while a recording
// runs (and drops them otherwise); a recording starts when an application key
// is given, and its completion comes on the service's own thread.
class SessionRecording {
public:
    virtual ~SessionRecording() = default;

    static std::shared_ptr<SessionRecording> shared();
    static void setShared(std::shared_ptr<SessionRecording> service);

    virtual void setEnableSchematicRecordings(bool enabled) = 0;
    // Opts the user in to recordings overall.
    virtual void optIntoSchematicRecordings() = 0;
    virtual void setUserProperty(const std::string& name, const std::string& value) = 0;
    virtual void setUserIdentity(const std::string& identity) = 0;
    // `completion` learns whether recording started.
    virtual void start(const SessionRecordingConfiguration& configuration,
                       std::function<void(bool started)> completion) = 0;
    // The address of the current session's recording, when there is one.
    virtual std::optional<std::string> urlForCurrentSession() = 0;
    virtual void tagScreenName(const std::string& name) = 0;
    virtual void logEvent(const std::string& name, const Parameters& properties) = 0;
    // Hides a view's content from recordings; the view is named by its address.
    virtual void occludeSensitiveView(const void* view) = 0;
};

std::shared_ptr<SessionRecording> makeLocalSessionRecording();

} // namespace services
