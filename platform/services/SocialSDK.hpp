#pragma once

#include "services/Types.hpp"

#include <cstdint>
#include <vector>

namespace services {

// One photo of a share, as encoded image data (JPEG or PNG).
struct SharePhoto {
    std::vector<std::uint8_t> imageData;
    bool isUserGenerated = false;
};

struct SharePhotoContent {
    std::vector<SharePhoto> photos;
};

enum class ShareDialogMode { automatic, native, shareSheet, browser, web, feedBrowser, feedWeb };
std::string toString(ShareDialogMode mode);

// What the share dialog reports; every call comes on the main queue.
class SharingDelegate {
public:
    virtual ~SharingDelegate() = default;
    virtual void sharerDidComplete(const Parameters& results) { (void)results; }
    virtual void sharerDidFail(const ServiceError& error) { (void)error; }
    virtual void sharerDidCancel() {}
};

// The social network's share dialog: content, a presenting screen (opaque
// here), a delegate held weakly and a mode; show() hands it to the SDK.
class ShareDialog {
public:
    const void* fromViewController = nullptr;
    SharePhotoContent content;
    std::weak_ptr<SharingDelegate> delegate;
    ShareDialogMode mode = ShareDialogMode::automatic;

    // False when the content cannot be shared (no photo, or a photo without data).
    bool show() const;
};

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
    // Shows a share dialog; its reports go to the dialog's delegate.
    virtual bool showShareDialog(const ShareDialog& dialog) = 0;
};

std::shared_ptr<SocialSDK> makeLocalSocialSDK();

} // namespace services
