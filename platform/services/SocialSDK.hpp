#pragma once

#include "services/Types.hpp"

namespace services {

// The social-network SDK: settings, application events, the launch hook and
// the URL hook. The local SDK writes its calls to the "social" log.
class SocialSDK {
public:
    virtual ~SocialSDK() = default;

    static std::shared_ptr<SocialSDK> shared();
    static void setShared(std::shared_ptr<SocialSDK> service);

    virtual void setAppID(const std::string& appID) = 0;
    virtual void setClientToken(const std::string& token) = 0;
    virtual void setDisplayName(const std::string& name) = 0;
    virtual void setAdvertiserIDCollectionEnabled(bool enabled) = 0;
    virtual void setAutoLogAppEventsEnabled(bool enabled) = 0;
    virtual void setAdvertiserTrackingEnabled(bool enabled) = 0;

    // The application has launched; the options may be absent.
    virtual void applicationDidFinishLaunching(const std::optional<Parameters>& launchOptions) = 0;
    // True when the URL is the SDK's own (its scheme is "fb" followed by the
    // application id) and it took it.
    virtual bool openURL(const std::string& url, const std::optional<std::string>& sourceApplication,
                         const std::optional<core::Json>& annotation) = 0;
    virtual void logEvent(const std::string& name, const Parameters& parameters) = 0;
};

std::shared_ptr<SocialSDK> makeLocalSocialSDK();

} // namespace services
