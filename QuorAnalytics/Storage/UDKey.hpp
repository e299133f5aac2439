/*
 * Names the values persisted in user defaults and ties each name to the string it is stored under,
 * through a specialisation of core::EnumStrings. It also declares the helper that makes random
 * strings.
 */
#pragma once

#include "QuorUtils/Persistence/UserDefaultsKey.hpp"

#include "core/Json.hpp"

#include <string>
#include <string_view>

namespace QuorAnalytics {

// Everything the module keeps between launches, by user-defaults key.
enum class UDKey {
    firstLaunch,
    sessionCount,
    oldUserId,
    attributionStatus,
    campaign,
    mediaSource,
    ad,
    adset,
    attributionSub,
    pushUserId,
    pushToken,
    pushTokenUpdateDate,
    appConfig,
    lastAppConfigRetrievalDate,
};

// Random identifiers of a process run.
class Utils {
public:
    // `length` characters, each drawn uniformly from letters and digits.
    static std::string randomString(std::size_t length);
};

} // namespace QuorAnalytics

// The stored string can differ from the enumerator: attributionStatus is kept as "afStatus" and
// pushToken as "fcmToken". Enumerators can be renamed freely, but changing a string here leaves
// values saved under the old one unread. A new enumerator needs its own row.
template <> struct core::EnumStrings<QuorAnalytics::UDKey> {
    using K = QuorAnalytics::UDKey;
    static constexpr std::pair<K, std::string_view> cases[] = {
        {K::firstLaunch, "firstLaunch"},
        {K::sessionCount, "sessionCount"},
        {K::oldUserId, "oldUserId"},
        {K::attributionStatus, "afStatus"},
        {K::campaign, "campaign"},
        {K::mediaSource, "mediaSource"},
        {K::ad, "af_ad"},
        {K::adset, "adset"},
        {K::attributionSub, "afSub"},
        {K::pushUserId, "fcmUserId"},
        {K::pushToken, "fcmToken"},
        {K::pushTokenUpdateDate, "fcmTokenUpdateDate"},
        {K::appConfig, "appConfig"},
        {K::lastAppConfigRetrievalDate, "lastAppConfigRetrievalDate"},
    };
};

static_assert(QuorUtils::StringRawRepresentableEnum<QuorAnalytics::UDKey>);
