#pragma once

#include "QuorVestiroCore/Analysis/VestiroEffectData.hpp"
#include "QuorVestiroCore/Keepers/Guarded.hpp"
#include "QuorVestiroCore/Records/AllPathsConfig.hpp"
#include "QuorVestiroCore/Records/AnimateDiffSelection.hpp"
#include "QuorVestiroCore/Records/FeedRecords.hpp"
#include "QuorVestiroCore/Records/RemoteValues.hpp"

#include "core/Json.hpp"
#include "core/UserDefaults.hpp"
#include "rx/Publisher.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace services {
class RemoteConfig;
}

namespace QuorVestiroCore {

// Told when a screen of the AI flows appears.
class VestiroKeeperDelegate {
public:
    virtual ~VestiroKeeperDelegate() = default;
    virtual void vestiroScreenDidAppear() = 0;
};

// The AI features' session: remote values, flags and ids kept across
// restarts, and flags of this run. Every field is guarded, so the screens,
// the remote-configuration handler, the push registration and the events
// keeper's builder may use it from their own threads.
class VestiroSessionKeeper : public std::enable_shared_from_this<VestiroSessionKeeper> {
public:
    enum class Keys {
        starPromptAsked,
        shouldShowRating,
        feedItemsV2Data,
        ai_effects_data,
        custom_prompt_config,
        tapInfoSeen,
        swipeInfoSeen,
        aiEffectRWisOn,
        videoTapInfoSeen,
        pCorrelationId,
        vCorrelationId,
    };

    // Registers the push token with the AI events service; the callback says
    // whether a success came back (on any thread).
    struct DeviceRegistration {
        std::string user_id;
        std::string push_token;
        std::string app_id;
        std::string app_platform = "IOS";
    };
    using DeviceRegistrar = std::function<void(const DeviceRegistration&, std::function<void(bool)>)>;

    static VestiroSessionKeeper& shared();
    // A new keeper over the same user defaults at the next access (tests, a new run).
    static void resetShared();
    // By default (and after an empty one is set) the AI service client's user-devices call.
    static void setDeviceRegistrar(DeviceRegistrar registrar);

    VestiroSessionKeeper();

    // ---- held for the run
    Guarded<std::optional<core::UserDefaults>> sharedUserDefaults;
    Guarded<std::optional<AllPathsConfig>> allPathsConfig;
    Guarded<bool> isRealVestiroApp{true};
    Guarded<std::weak_ptr<VestiroKeeperDelegate>> delegate;
    Guarded<std::optional<ExportPromotion>> exportPromotion;
    Guarded<std::optional<AnimateDiffSelectionData>> animateDiffSelections;
    Guarded<bool> isVPNCheckEnabled{false};
    Guarded<bool> ratingSeen{false};
    Guarded<bool> fmcTokenSent{false};
    Guarded<bool> appCamefromBackground{false};
    Guarded<std::int64_t> dayCount{0};
    Guarded<std::int64_t> baby_future_delay{0};

    // ---- written through to the user defaults
    Guarded<std::optional<FeedItemsData>> feedItemsV2Data;
    Guarded<std::optional<VestiroEffectData>> ai_effects_data;
    Guarded<std::optional<IllusionCustomPrompt>> custom_prompt_config;
    Guarded<bool> starPromptAsked;
    Guarded<bool> shouldShowRating;
    Guarded<bool> tapInfoSeen;
    Guarded<bool> swipeInfoSeen;
    Guarded<bool> aiEffectRWisOn;
    Guarded<std::optional<std::string>> pCorrelationId;
    Guarded<std::optional<std::string>> vCorrelationId;
    Guarded<bool> videoTapInfoSeen;

    // Applies the remote values after every activated fetch.
    void observeRemoteConfig();
    // One pass over the remote values, each step on its own.
    void applyRemoteValues(services::RemoteConfig& remoteConfig);
    // Hides features from store reviewers, and from VPN users while the switch is on.
    bool isRestricted() const;
    // Registers the push token one second later, unless this run already has.
    void sendPushTokenIfNeeded();
    // A new image id for the current edit, also sent with every later event.
    void renewImageId();
    bool isRightToLeftLanguage() const;

private:
    std::vector<rx::AnyCancellable> disposeBag_;
};

std::string_view rawValue(VestiroSessionKeeper::Keys key);
VestiroSessionKeeper::DeviceRegistrar aiServiceDeviceRegistrar();

} // namespace QuorVestiroCore
