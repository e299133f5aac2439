#pragma once

#include "services/Types.hpp"

#include "core/Data.hpp"

namespace services {

enum class RemoteConfigSource { remote, defaultValue, staticValue };

// One value as the service holds it: text, read as data, Boolean, string or
// number.
class RemoteConfigValue {
public:
    RemoteConfigValue() = default;
    RemoteConfigValue(std::string text, RemoteConfigSource source)
        : text_(std::move(text)), source_(source) {}

    core::Data dataValue() const;
    // True for "1", "true", "t", "yes", "y" and "on", in any letter case.
    bool boolValue() const;
    const std::string& stringValue() const { return text_; }
    // The text read as a decimal number; 0 when it is none.
    double numberValue() const;
    RemoteConfigSource source() const { return source_; }

private:
    std::string text_;
    RemoteConfigSource source_ = RemoteConfigSource::staticValue;
};

struct RemoteConfigSettings {
    // Fetches within this many seconds of the last one use the fetched values.
    double minimumFetchInterval = 43'200;
    double fetchTimeout = 60;
};

enum class RemoteConfigFetchAndActivateStatus { successFetchedFromRemote, successUsingPreFetchedData, error };

// The hosted backend suite's remote configuration. The local service fetches
// the JSON document {"entries": {key: value}} from the backend's
// "REMOTE_CONFIG_URL", activates its values at once and keeps them in its
// state folder, so they outlive the process. Completions come on the
// service's own thread.
class RemoteConfig {
public:
    virtual ~RemoteConfig() = default;

    static std::shared_ptr<RemoteConfig> shared();
    static void setShared(std::shared_ptr<RemoteConfig> service);

    virtual RemoteConfigSettings configSettings() = 0;
    virtual void setConfigSettings(const RemoteConfigSettings& settings) = 0;
    // Values used for keys the active configuration does not hold; a string
    // stays as it is, other JSON values as their JSON text.
    virtual void setDefaults(const std::map<std::string, core::Json>& defaults) = 0;
    // The active value, else the default, else an empty static value.
    virtual RemoteConfigValue configValue(const std::string& key) = 0;

    using FetchCompletion = std::function<void(RemoteConfigFetchAndActivateStatus status,
                                               const std::optional<ServiceError>& error)>;
    virtual void fetchAndActivate(FetchCompletion completion) = 0;
};

std::shared_ptr<RemoteConfig> makeLocalRemoteConfig();

} // namespace services
