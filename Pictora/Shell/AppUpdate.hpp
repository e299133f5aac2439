#pragma once

#include "core/Bundle.hpp"
#include "core/Json.hpp"
#include "core/URL.hpp"

#include <functional>
#include <optional>
#include <string>

namespace Pictora {

enum class VersionCheckType { appstore, remoteconfig, local };

enum class UpgradeStep { firstInstalled, reInstalled, nothingChanged };

enum class UpdateCheckError { urlError, parsingError };

// The platform's default text for an error that supplies none of its own.
std::string localizedDescription(UpdateCheckError error);

// The version record of an update source.
struct AppConfig {
    std::optional<std::string> minVersion;
    std::optional<std::string> itunesAppId;

    static core::Decoded<AppConfig> decode(const core::JsonReader& r) {
        AppConfig c;
        r.read("minVersion", c.minVersion);
        r.read("itunesAppId", c.itunesAppId);
        return r.result(std::move(c));
    }
    void encode(core::JsonWriter& w) const {
        w.write("minVersion", minVersion);
        w.write("itunesAppId", itunesAppId);
    }
};

// A value with someone who wants to hear about it.
template <class T> struct UpdateObservable {
    std::function<void(T)> observer;
    T value{};
};

// What an update check works with.
class AppUpdate {
public:
    std::optional<std::string> bundleId;
    std::string appVersion;
    std::optional<AppConfig> configData;
    VersionCheckType versionCheckType = VersionCheckType::appstore;
    UpdateObservable<bool> appUpdateRemoteOk;
};

// The store page of the application, made once: "itms-apps://" + store host +
// "/app/id" + the id the main bundle's info names under "AppStoreID".
const std::optional<core::URL>& appStoreURL();

// The bundle's "CFBundleShortVersionString"; empty when the bundle lacks it.
std::string appVersion(const core::Bundle& bundle);

} // namespace Pictora
