/*
 * Keeps the state of the AI features for one run and carries part of it over restarts. Flags and
 * ids are loaded when the keeper is built, and store functions write later changes to the user
 * defaults under the names from rawValue. Remote values arrive when the remote configuration
 * reports loaded data, and each one is decoded into its own field. The shared instance sits behind
 * one mutex, and resetShared() makes the next access build a new one. Delayed and subscribed work
 * holds the keeper weakly, so it needs a keeper owned by a shared_ptr, as shared() creates.
 */
#include "QuorVestiroCore/Keepers/VestiroSessionKeeper.hpp"

#include "QuorVestiroCore/Core/CoreResources.hpp"
#include "QuorVestiroCore/Core/QuorVestiroCore.hpp"
#include "QuorVestiroCore/Keepers/VestiroEditKeeper.hpp"

#include "QuorAnalytics/Gateway/AnalyticsManager.hpp"
#include "QuorAnalytics/RemoteConfig/RemoteConfigManager.hpp"
#include "QuorAnalytics/Support/Console.hpp"
#include "QuorUtils/Reachability/ReachabilityManager.hpp"

#include "core/Bundle.hpp"
#include "core/Locale.hpp"
#include "core/UUID.hpp"
#include "dispatch/DispatchQueue.hpp"
#include "services/RemoteConfig.hpp"

#include <fstream>
#include <iterator>
#include <mutex>

namespace QuorVestiroCore {

// The returned text is the name under which a value lies in the user defaults. Changing one leaves
// the value stored under the earlier name unread.
std::string_view rawValue(VestiroSessionKeeper::Keys key) {
    using K = VestiroSessionKeeper::Keys;
    switch (key) {
    case K::starPromptAsked: return "starPromptAsked";
    case K::shouldShowRating: return "shouldShowRating";
    case K::feedItemsV2Data: return "feedItemsV2Data";
    case K::ai_effects_data: return "ai_effects_data";
    case K::custom_prompt_config: return "custom_prompt_config";
    case K::tapInfoSeen: return "tapInfoSeen";
    case K::swipeInfoSeen: return "swipeInfoSeen";
    case K::aiEffectRWisOn: return "aiEffectRWisOn";
    case K::videoTapInfoSeen: return "videoTapInfoSeen";
    case K::pCorrelationId: return "pCorrelationId";
    case K::vCorrelationId: return "vCorrelationId";
    }
    // Reached only by a value outside the enumeration. With no default label above, a compiler can
    // warn when a new key has no case.
    return {};
}

namespace {

using Keys = VestiroSessionKeeper::Keys;

core::UserDefaults defaults() { return core::UserDefaults::standard(); }

bool loadedFlag(Keys key) { return defaults().boolValue(rawValue(key)); }
std::optional<std::string> loadedText(Keys key) { return defaults().string(rawValue(key)); }

// The returned function captures only the key and asks for the standard defaults at each call, so
// it never refers back to the keeper that holds it.
std::function<void(const bool&)> storeFlag(Keys key) {
    return [key](const bool& value) { defaults().set(rawValue(key), core::PlistValue(value)); };
}
std::function<void(const std::optional<std::string>&)> storeText(Keys key) {
    return [key](const std::optional<std::string>& value) { defaults().set(rawValue(key), value); };
}
// The record's JSON; when it cannot be encoded the stored value stays.
template <class T> std::function<void(const std::optional<T>&)> storeRecord(Keys key) {
    return [key](const std::optional<T>& value) {
        // An absent record deletes its entry, so setting a field to nothing also clears what an
        // earlier run stored.
        if (!value) {
            defaults().remove(rawValue(key));
            return;
        }
        if (auto data = core::JSONEncoder{}.encode(*value))
            defaults().set(rawValue(key), core::PlistValue(std::move(*data)));
    };
}

std::mutex& sharedMutex() {
    static std::mutex mutex;
    return mutex;
}
// Callers hold sharedMutex() while they use this pointer. It is empty before the first shared()
// and after resetShared().
std::shared_ptr<VestiroSessionKeeper>& sharedInstance() {
    static std::shared_ptr<VestiroSessionKeeper> keeper;
    return keeper;
}
VestiroSessionKeeper::DeviceRegistrar& registrar() {
    static VestiroSessionKeeper::DeviceRegistrar r = aiServiceDeviceRegistrar();
    return r;
}

std::optional<std::string> readText(const std::optional<std::filesystem::path>& path) {
    if (!path)
        return std::nullopt;
    // Binary mode passes the bytes on unchanged. A file that cannot be opened gives nothing, while
    // an empty one gives an empty string that goes on to the decoder.
    std::ifstream in(*path, std::ios::binary);
    if (!in)
        return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Names the entry and where its value broke, never the value itself: remote
// values may carry keys, and a decoding message can quote what it read.
void report(std::string_view entry, const core::DecodingError& error) {
    using Kind = core::DecodingError::Kind;
    const char* what = error.kind == Kind::keyNotFound     ? "a key is missing"
                       : error.kind == Kind::valueNotFound ? "a value is missing"
                       : error.kind == Kind::typeMismatch  ? "a value has the wrong type"
                                                           : "a value is unreadable";
    // A missing key in the promotion gives: remote value "export_promotion" not applied: a key is
    // missing. The coding path follows after " at " when the error has one.
    std::string line = "remote value \"" + std::string(entry) + "\" not applied: " + what;
    if (!error.codingPath.empty())
        line += " at " + error.codingPath;
    QuorAnalytics::consoleLog("QuorVestiroCore", line);
}

} // namespace

// The lock covers both the check and the construction, so two threads cannot build two keepers.
// The mutex is not recursive, so the constructor must not call shared().
VestiroSessionKeeper& VestiroSessionKeeper::shared() {
    std::lock_guard lock(sharedMutex());
    auto& keeper = sharedInstance();
    if (!keeper)
        keeper = std::make_shared<VestiroSessionKeeper>();
    return *keeper;
}

void VestiroSessionKeeper::resetShared() {
    // Declared before the lock and therefore destroyed after it is released. The old keeper's
    // destructor then runs outside the mutex and cannot block on it.
    std::shared_ptr<VestiroSessionKeeper> old;
    std::lock_guard lock(sharedMutex());
    old.swap(sharedInstance());
}

void VestiroSessionKeeper::setDeviceRegistrar(DeviceRegistrar r) {
    registrar() = r ? std::move(r) : aiServiceDeviceRegistrar();
}

// Flags and ids start from their stored values, but the three records start empty and are filled
// by applyRemoteValues. Each field gets the store function for the same key it was loaded from.
VestiroSessionKeeper::VestiroSessionKeeper()
    : feedItemsV2Data(std::nullopt, storeRecord<FeedItemsData>(Keys::feedItemsV2Data)),
      ai_effects_data(std::nullopt, storeRecord<VestiroEffectData>(Keys::ai_effects_data)),
      custom_prompt_config(std::nullopt, storeRecord<IllusionCustomPrompt>(Keys::custom_prompt_config)),
      starPromptAsked(loadedFlag(Keys::starPromptAsked), storeFlag(Keys::starPromptAsked)),
      shouldShowRating(loadedFlag(Keys::shouldShowRating), storeFlag(Keys::shouldShowRating)),
      tapInfoSeen(loadedFlag(Keys::tapInfoSeen), storeFlag(Keys::tapInfoSeen)),
      swipeInfoSeen(loadedFlag(Keys::swipeInfoSeen), storeFlag(Keys::swipeInfoSeen)),
      aiEffectRWisOn(loadedFlag(Keys::aiEffectRWisOn), storeFlag(Keys::aiEffectRWisOn)),
      pCorrelationId(loadedText(Keys::pCorrelationId), storeText(Keys::pCorrelationId)),
      vCorrelationId(loadedText(Keys::vCorrelationId), storeText(Keys::vCorrelationId)),
      videoTapInfoSeen(loadedFlag(Keys::videoTapInfoSeen), storeFlag(Keys::videoTapInfoSeen)) {}

// Each call adds another subscription, and each subscription applies the values again.
void VestiroSessionKeeper::observeRemoteConfig() {
    std::weak_ptr<VestiroSessionKeeper> weak = weak_from_this();
    // The keeper owns the subscription, so a strong capture here would form a cycle and keep the
    // keeper alive for good.
    auto subscription = QuorAnalytics::RemoteConfigManager::shared().isDataLoaded.sink([weak](const bool& loaded) {
        if (!loaded)
            return;
        if (auto keeper = weak.lock())
            keeper->applyRemoteValues(QuorAnalytics::RemoteConfigManager::shared().remoteConfig());
    });
    disposeBag_.push_back(std::move(subscription));
}

// A value that fails to decode does not stop the ones after it. Without a bundled fallback, the
// field keeps what it held before.
void VestiroSessionKeeper::applyRemoteValues(services::RemoteConfig& remoteConfig) {
    const core::JSONDecoder decoder;
    auto data = [&](const std::string& key) { return remoteConfig.configValue(key).dataValue(); };

    if (auto v = decoder.decode<AnimateDiffSelectionData>(data("animate_diff_selections")))
        animateDiffSelections.set(std::move(*v));
    else
        report("animate_diff_selections", v.error());

    if (auto v = decoder.decode<AllPathsConfig>(data("all_paths_config"))) {
        allPathsConfig.set(std::move(*v));
    } else {
        report("all_paths_config", v.error());
        // The bundled copy replaces the field even if an earlier pass had set it from the remote
        // value. If the file is absent or does not decode, the field stays as it was.
        if (auto file = readText(coreResourceBundle().path("all_paths_config", "json")))
            if (auto local = decoder.decode<AllPathsConfig>(*file))
                allPathsConfig.set(std::move(*local));
    }

    // The feed's key depends on the product's configuration, so it is worked out in every pass and
    // also names the entry in the log.
    const std::string feedKey = feedItemsRemoteKey(QuorVestiroCore::shared().config());
    if (auto v = decoder.decode<FeedItemsData>(data(feedKey)))
        feedItemsV2Data.set(std::move(*v));
    else
        report(feedKey, v.error());

    if (auto v = decoder.decode<ExportPromotion>(data("export_promotion")))
        exportPromotion.set(std::move(*v));
    else
        report("export_promotion", v.error());

    if (auto v = decoder.decode<VestiroEffectData>(data("ai_effects_items")))
        ai_effects_data.set(std::move(*v));
    else
        report("ai_effects_items", v.error());

    if (auto v = decoder.decode<IllusionCustomPrompt>(data("custom_prompt_config"))) {
        custom_prompt_config.set(std::move(*v));
    } else if (auto file = readText(core::Bundle::main().path("illusion_custom_prompt", "json"))) {
        if (auto local = decoder.decode<IllusionCustomPrompt>(*file))
            custom_prompt_config.set(std::move(*local));
    }

    isVPNCheckEnabled.set(remoteConfig.configValue("isVPNCheckEnabled").boolValue());
}

// The reviewer test comes first and restricts whatever the switch says. The VPN state is asked for
// only when the switch is on, and the switch is off until remote values have been applied.
bool VestiroSessionKeeper::isRestricted() const {
    if (QuorAnalytics::AnalyticsManager::shared().isUserReviewer())
        return true;
    if (isVPNCheckEnabled.get())
        return QuorUtils::ReachabilityManager::isVPNConnected();
    return false;
}

void VestiroSessionKeeper::sendPushTokenIfNeeded() {
    std::weak_ptr<VestiroSessionKeeper> weak = weak_from_this();
    // The analytics manager lives on the main queue, so the delayed step runs there.
    dispatch::DispatchQueue::main().asyncAfter(1.0, [weak] {
        // The sent flag is tested when the delay ends, not when the call is made, so a
        // registration that succeeded in between is noticed.
        auto keeper = weak.lock();
        if (!keeper || keeper->fmcTokenSent.get())
            return;
        auto& analytics = QuorAnalytics::AnalyticsManager::shared();
        auto token = analytics.pushToken();
        // Calling an empty std::function throws, so an empty registrar ends the attempt here, just
        // as a missing token does.
        if (!token || !registrar())
            return;
        DeviceRegistration request;
        request.user_id = analytics.userId();
        request.push_token = *token;
        request.app_id = core::Bundle::main().identifier().value_or("");
        // Only a success sets the flag. After a failure it stays false, and a later call to
        // sendPushTokenIfNeeded tries again.
        registrar()(request, [weak](bool success) {
            if (!success)
                return;
            if (auto keeper = weak.lock())
                keeper->fmcTokenSent.set(true);
        });
    });
}

void VestiroSessionKeeper::renewImageId() {
    auto& edit = VestiroEditKeeper::shared();
    edit.imgId.set(core::UUID().uuidString());
    // The id is read back from the edit keeper, so the event parameter follows what that keeper
    // holds. An absent id is passed on as no value.
    auto id = edit.imgId.get();
    QuorAnalytics::AnalyticsManager::shared().setCommonEventParameter(
        "imageId", id ? std::optional<core::Json>(*id) : std::nullopt);
}

// Only the exact codes "ar" and "he" count; every other code gives false.
bool VestiroSessionKeeper::isRightToLeftLanguage() const {
    auto language = core::Locale::current().languageCode();
    return language == "ar" || language == "he";
}

} // namespace QuorVestiroCore
