/*
 * Serves configuration values as text, looking first in the fetched set and then in the caller's
 * defaults. A fetch passes a throttle check, sends one HTTP request and, if the reply holds a
 * valid document, swaps in the new set and saves it with the fetch time. The saved state is read
 * lazily, before the first lookup or throttle check, so both carry over from an earlier process.
 * One mutex guards the values, while completions run on the service's own queue.
 */
#include "services/RemoteConfig.hpp"

#include "services/Backend.hpp"
#include "services/ServiceLog.hpp"
#include "services/detail/Http.hpp"

#include "core/Date.hpp"
#include "dispatch/DispatchQueue.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace services {

namespace {

constexpr std::string_view kLog = "remoteConfig";

// A string is taken without the quotes dump() would add: "on" stays on, while true becomes the
// text true and 3.5 the text 3.5.
std::string textOf(const core::Json& value) {
    return value.is_string() ? value.get<std::string>() : value.dump();
}

// shared_from_this() in fetchAndActivate() needs the object to be owned by a shared_ptr, as
// makeLocalRemoteConfig() arranges.
class LocalRemoteConfig final : public RemoteConfig, public std::enable_shared_from_this<LocalRemoteConfig> {
public:
    RemoteConfigSettings configSettings() override {
        std::lock_guard lock(mutex_);
        return settings_;
    }
    void setConfigSettings(const RemoteConfigSettings& settings) override {
        std::lock_guard lock(mutex_);
        settings_ = settings;
    }
    void setDefaults(const std::map<std::string, core::Json>& defaults) override {
        std::lock_guard lock(mutex_);
        // The new defaults replace the old set whole; keys missing from the new map are gone.
        defaults_.clear();
        for (const auto& [k, v] : defaults)
            defaults_[k] = textOf(v);
    }

    RemoteConfigValue configValue(const std::string& key) override {
        std::lock_guard lock(mutex_);
        load();
        if (auto it = active_.find(key); it != active_.end())
            return {it->second, RemoteConfigSource::remote};
        if (auto it = defaults_.find(key); it != defaults_.end())
            return {it->second, RemoteConfigSource::defaultValue};
        return {};
    }

    void fetchAndActivate(FetchCompletion completion) override {
        auto options = Backend::options();
        if (!options || options->remoteConfigURL.empty()) {
            finish(
                completion, RemoteConfigFetchAndActivateStatus::error,
                ServiceError{"remoteConfig", 1, "The backend is not configured for remote configuration."});
            return;
        }
        detail::HttpRequest request;
        {
            std::lock_guard lock(mutex_);
            load();
            double now = core::Date::now().timeIntervalSince1970();
            // With the default interval of 43,200 seconds and a last fetch at 1,000, a call at
            // 44,199 is throttled and one at 44,200 fetches. With no successful fetch on record
            // the request is sent.
            if (lastFetch_ && now - *lastFetch_ < settings_.minimumFetchInterval) {
                ServiceLog::append(kLog, {{"call", "fetchAndActivate"}, {"throttled", true}});
                // Fine to call with mutex_ held: finish() only queues the completion and takes no
                // lock itself.
                finish(completion, RemoteConfigFetchAndActivateStatus::successUsingPreFetchedData,
                       std::nullopt);
                return;
            }
            request.timeout = settings_.fetchTimeout;
        }
        request.url = options->remoteConfigURL;
        request.headers = {{"Accept", "application/json"}};
        // A pending request does not keep the service alive. If the service is gone when the reply
        // comes, the reply is dropped and the completion is not called.
        std::weak_ptr<LocalRemoteConfig> weak = shared_from_this();
        detail::send(request, [weak, completion](std::expected<detail::HttpResponse, std::string> result) {
            auto self = weak.lock();
            if (!self)
                return;
            self->received(std::move(result), completion);
        });
    }

private:
    void received(std::expected<detail::HttpResponse, std::string> result,
                  const FetchCompletion& completion) {
        // Logs the description before moving it into the error; the other order would log a
        // moved-from string.
        auto fail = [&](int code, std::string description) {
            ServiceLog::append(kLog, {{"call", "fetchAndActivate"}, {"error", description}});
            finish(completion, RemoteConfigFetchAndActivateStatus::error,
                   ServiceError{"remoteConfig", code, std::move(description)});
        };
        // The checks run from transport to status to document shape. Each failure returns before
        // active_ and lastFetch_ are touched, so the old values stay in use and the next call is
        // not throttled on its account.
        if (!result)
            return fail(2, "The fetch failed: " + result.error());
        if (result->status < 200 || result->status > 299)
            return fail(3, "The server answered with status " + std::to_string(result->status) + ".");
        auto json = core::parseJson(result->body);
        if (!json || !json->is_object() || !json->contains("entries") || !(*json)["entries"].is_object())
            return fail(4, "The configuration document is malformed.");
        std::map<std::string, std::string> values;
        for (auto it = (*json)["entries"].begin(); it != (*json)["entries"].end(); ++it)
            values[it.key()] = textOf(it.value());
        {
            std::lock_guard lock(mutex_);
            // The whole set is replaced, so a key the new document leaves out falls back to its
            // default. The file is written under the same lock, which keeps memory and disk in
            // step when two replies arrive together.
            active_ = values;
            lastFetch_ = core::Date::now().timeIntervalSince1970();
            core::Json state{{"active", values}, {"lastFetch", *lastFetch_}};
            writeState("remoteConfig", state);
        }
        ServiceLog::append(kLog, {{"call", "fetchAndActivate"}, {"keys", values.size()}});
        finish(completion, RemoteConfigFetchAndActivateStatus::successFetchedFromRemote, std::nullopt);
    }

    // The lambda copies the completion and the error, since the caller's references may be gone by
    // the time the queue runs it. An empty completion is skipped.
    void finish(const FetchCompletion& completion, RemoteConfigFetchAndActivateStatus status,
                std::optional<ServiceError> error) {
        if (completion)
            queue_.async([completion, status, error] { completion(status, error); });
    }

    // Values activated by an earlier process.
    void load() {
        // The caller holds mutex_. The flag is set before reading, so a missing state file is
        // looked for once only. As fetchAndActivate() loads before it sends, a later load() cannot
        // mix saved values into fetched ones.
        if (loaded_)
            return;
        loaded_ = true;
        auto state = readState("remoteConfig");
        if (!state)
            return;
        // Entries of an unexpected type are ignored, leaving the member as it was.
        if (auto it = state->find("active"); it != state->end() && it->is_object())
            for (auto v = it->begin(); v != it->end(); ++v)
                active_[v.key()] = textOf(v.value());
        if (auto it = state->find("lastFetch"); it != state->end() && it->is_number())
            lastFetch_ = it->get<double>();
    }

    dispatch::DispatchQueue queue_{"services.remoteConfig"};
    // Guards every member below it.
    std::mutex mutex_;
    RemoteConfigSettings settings_;
    std::map<std::string, std::string> defaults_;
    std::map<std::string, std::string> active_;
    // Seconds since 1970 of the last successful fetch; empty when there has been none.
    std::optional<double> lastFetch_;
    bool loaded_ = false;
};

detail::SharedSlot<RemoteConfig>& slot() {
    static detail::SharedSlot<RemoteConfig> s(makeLocalRemoteConfig);
    return s;
}

} // namespace

core::Data RemoteConfigValue::dataValue() const {
    return core::dataFromString(text_);
}

bool RemoteConfigValue::boolValue() const {
    std::string lower = text_;
    // The unsigned char parameter matters: std::tolower is undefined for negative values other
    // than EOF, which a plain char can hold for non-ASCII text.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    return lower == "1" || lower == "true" || lower == "t" || lower == "yes" || lower == "y" || lower == "on";
}

// strtod reads the longest leading number, so "12px" gives 12. For "abc" it consumes nothing, end
// stays at the start and the result is 0.
double RemoteConfigValue::numberValue() const {
    if (text_.empty())
        return 0;
    char* end = nullptr;
    double v = std::strtod(text_.c_str(), &end);
    return end == text_.c_str() ? 0 : v;
}

std::shared_ptr<RemoteConfig> makeLocalRemoteConfig() {
    return std::make_shared<LocalRemoteConfig>();
}

std::shared_ptr<RemoteConfig> RemoteConfig::shared() {
    return slot().get();
}

void RemoteConfig::setShared(std::shared_ptr<RemoteConfig> service) {
    slot().set(std::move(service));
}

} // namespace services
