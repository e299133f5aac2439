/*
 * Holds the process-wide backend options and reads them from a JSON settings file. Loading and
 * configuring are separate steps: fromFile only returns options, and nothing counts as configured
 * until they are passed to configure. One mutex guards the stored optional, whose presence is the
 * configured state that the services query.
 */
#include "services/Backend.hpp"

#include "services/ServiceLog.hpp"
#include "services/detail/JsonFile.hpp"

#include "core/Json.hpp"

#include <mutex>

namespace services {

namespace {

std::mutex& mutex() {
    static std::mutex m;
    return m;
}

// Callers must hold mutex() for as long as they use the returned reference.
std::optional<BackendOptions>& current() {
    static std::optional<BackendOptions> options;
    return options;
}

std::string stringField(const core::Json& json, const char* key) {
    auto it = json.find(key);
    // A missing key and a value of another type both give an empty string, so a numeric PROJECT_ID
    // makes fromFile return nothing, while a numeric API_KEY just leaves that field empty.
    if (it == json.end() || !it->is_string())
        return {};
    return it->get<std::string>();
}

} // namespace

std::optional<BackendOptions> BackendOptions::fromFile(const std::filesystem::path& path) {
    auto json = detail::readJsonObject(path);
    if (!json)
        return std::nullopt;
    BackendOptions options;
    options.projectID = stringField(*json, "PROJECT_ID");
    if (options.projectID.empty())
        return std::nullopt;
    options.apiKey = stringField(*json, "API_KEY");
    options.senderID = stringField(*json, "SENDER_ID");
    options.bundleID = stringField(*json, "BUNDLE_ID");
    options.remoteConfigURL = stringField(*json, "REMOTE_CONFIG_URL");
    options.documentStoreURL = stringField(*json, "DOCUMENT_STORE_URL");
    options.dynamicLinksDomain = stringField(*json, "DYNAMIC_LINKS_DOMAIN");
    options.dynamicLinksURL = stringField(*json, "DYNAMIC_LINKS_URL");
    return options;
}

void Backend::configure(const BackendOptions& options) {
    {
        // The lock ends before the log write; the mutex is not recursive, so calling isConfigured
        // or options while holding it would deadlock.
        std::lock_guard lock(mutex());
        current() = options;
    }
    ServiceLog::append("backend", {{"call", "configure"}, {"projectID", options.projectID}});
}

bool Backend::isConfigured() {
    std::lock_guard lock(mutex());
    return current().has_value();
}

std::optional<BackendOptions> Backend::options() {
    std::lock_guard lock(mutex());
    // Returns a copy made under the lock, which stays valid after a later configure or reset.
    return current();
}

void Backend::reset() {
    std::lock_guard lock(mutex());
    current().reset();
}

} // namespace services
