/*
 * Reads the settings file into one Settings value, checks it, and hands its parts to the services
 * that need them. load() goes through loadFile() to parse(), which either returns a complete value
 * or the first problem as a text. apply() then pushes the values into the bundle, the screen and
 * the network clients. Apart from that, one process-wide value sits behind a mutex: current()
 * loads it on first use and setCurrent() replaces it. Applying a value and making it the current
 * one are separate steps, and neither does the other.
 */
#include "Pictora/App/Settings.hpp"

#include "Pictora/ImageProcess/GraphQL/GraphQLNetwork.hpp"
#include "Pictora/ImageProcess/ImageProcessConfig.hpp"
#include "QuorAnalytics/Support/ServiceHosts.hpp"
#include "QuorUtils/Security/QRVUtils.hpp"
#include "QuorVestiroCore/Analysis/VuvaviNetwork.hpp"
#include "QuorVestiroCore/Service/AIServiceHosts.hpp"
#include "core/AtomicFile.hpp"
#include "core/Bundle.hpp"
#include "core/FileLocations.hpp"
#include "core/URL.hpp"
#include "services/PushChannel.hpp"
#include "ui/Screen.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include <unistd.h>

namespace Pictora {

namespace {

std::mutex settingsMutex;
// The process-wide value, empty until it is loaded or set. Hold settingsMutex while using the
// slot, as current() and setCurrent() do.
std::optional<Settings>& currentSlot() {
    static std::optional<Settings> settings;
    return settings;
}

// The search goes on behind the inserted value, so a value that contains its own token is not
// expanded again and the loop ends. The token must not be empty.
std::string replaceAll(std::string text, const std::string& token, const std::string& value) {
    for (auto at = text.find(token); at != std::string::npos; at = text.find(token, at + value.size()))
        text.replace(at, token.size(), value);
    return text;
}

// "${server}" is the server's address, "${serverAuthority}" its "host:port".
std::string expand(std::string text, const std::string& server) {
    std::string authority = server;
    if (auto scheme = authority.find("://"); scheme != std::string::npos)
        authority.erase(0, scheme + 3);
    if (auto slash = authority.find('/'); slash != std::string::npos)
        authority.erase(slash);
    return replaceAll(replaceAll(std::move(text), "${serverAuthority}", authority), "${server}", server);
}

// An unreadable file gives nullopt and an empty one an empty text, so callers can tell the two
// apart. Binary mode keeps the bytes as they are.
std::optional<std::string> readFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Reads required texts and reports the first one missing by its path.
class Reader {
public:
    // Only a reference to the JSON is kept, so the document must outlive the reader.
    Reader(const core::Json& root, std::string server) : root_(root), server_(std::move(server)) {}

    // Walks the path one key at a time: "analytics.social.appId" steps into "analytics", then
    // "social", and ends at the text "appId". A key that itself holds a dot cannot be reached this
    // way. A failure is noted and an empty text returned, which lets parse() read everything in a
    // row and check for an error once at the end.
    std::string text(std::string_view path) {
        const core::Json* node = &root_;
        std::string_view rest = path;
        while (!rest.empty()) {
            auto dot = rest.find('.');
            auto key = std::string(rest.substr(0, dot));
            if (!node->is_object() || !node->contains(key)) {
                fail(path, "is missing");
                return {};
            }
            node = &(*node)[key];
            rest = dot == std::string_view::npos ? std::string_view{} : rest.substr(dot + 1);
        }
        if (!node->is_string()) {
            fail(path, "must be a text");
            return {};
        }
        return expand(node->get<std::string>(), server_);
    }

    // Keeps the first problem only; later ones do not replace it. The result reads like
    // "analytics.appleAppID" is missing, with the path in quotes.
    void fail(std::string_view path, std::string_view what) {
        if (!error_)
            error_ = "\"" + std::string(path) + "\" " + std::string(what);
    }
    const std::optional<std::string>& error() const { return error_; }

private:
    const core::Json& root_;
    std::string server_;
    std::optional<std::string> error_;
};

} // namespace

// The first source that applies wins: the environment variable, the bundled file, the resource
// folder set at build time, and last a file in the working directory. An empty PICTORA_CONFIG
// counts as not set. A named file is returned without a look at whether it exists, so a wrong name
// shows up as a read error in loadFile() and does not fall back to the bundled file.
std::filesystem::path Settings::defaultPath() {
    if (const char* named = std::getenv("PICTORA_CONFIG"); named && *named)
        return named;
    if (auto bundled = core::Bundle::main().path("settings", "json"))
        return *bundled;
#ifdef PICTORA_MODULE_RESOURCES
    return std::filesystem::path(PICTORA_MODULE_RESOURCES) / "settings.json";
#else
    return "settings.json";
#endif
}

std::expected<Settings, std::string> Settings::load() { return loadFile(defaultPath()); }

// Each of the three steps, reading, JSON syntax and content, has its own message, and all of them
// name the file. The file is also passed on to parse(), which keeps it in Settings::source.
std::expected<Settings, std::string> Settings::loadFile(const std::filesystem::path& file) {
    auto text = readFile(file);
    if (!text)
        return std::unexpected("settings file " + file.string() + " cannot be read");
    auto json = core::parseJson(*text);
    if (!json)
        return std::unexpected("settings file " + file.string() + " is not valid JSON");
    auto settings = parse(*json, file);
    if (!settings)
        return std::unexpected("settings file " + file.string() + ": " + settings.error());
    return settings;
}

// Works in a fixed order: "server" first, because every other text may refer to it, then the
// required texts, then the optional blocks and the checks on single values. Nothing global is
// changed, so a failed parse leaves the running settings alone.
std::expected<Settings, std::string> Settings::parse(const core::Json& json, std::filesystem::path source) {
    if (!json.is_object())
        return std::unexpected("the settings must be a JSON object");
    Settings s;
    s.source = std::move(source);
    // This reader has no server to fill in yet; it exists to read "server" itself.
    Reader bare(json, {});
    s.server = bare.text("server");
    if (bare.error())
        return std::unexpected(*bare.error());
    auto serverURL = core::URL::parse(s.server);
    // The scheme is compared by its beginning, so "http" and "https" both pass. Host and scheme
    // are looked at only after the address has parsed.
    if (!serverURL || !serverURL->host() || serverURL->scheme().value_or("").rfind("http", 0) != 0)
        return std::unexpected("\"server\" must be an http(s) address, not \"" + s.server + "\"");
    int port = serverURL->port().value_or(serverURL->scheme() == "https" ? 443 : 80);
    s.serverPort = static_cast<std::uint16_t>(port);

    Reader r(json, s.server);
    s.bundleIdentifier = r.text("bundleIdentifier");
    s.shortVersion = r.text("shortVersion");
    s.buildVersion = r.text("buildVersion");
    s.displayName = r.text("displayName");
    s.deviceProfile = r.text("deviceProfile");
    s.webSiteRoot = r.text("webSiteRoot");
    s.catalogueHost = r.text("catalogueHost");
    s.contentHost = r.text("contentHost");
    s.platformHost = r.text("platformHost");
    s.eventsHost = r.text("eventsHost");
    s.eventsApiKey = r.text("eventsApiKey");
    s.feedbackHost = r.text("feedbackHost");
    s.pushChannelURL = r.text("pushChannelURL");
    s.requestSigningKey = r.text("requestSigningKey");
    s.analytics.appleAppID = r.text("analytics.appleAppID");
    s.analytics.productAnalyticsKey = r.text("analytics.productAnalyticsKey");
    s.analytics.attributionDevKey = r.text("analytics.attributionDevKey");
    s.analytics.backendSettingsFile = r.text("analytics.backendSettingsFile");
    s.analytics.social.appId = r.text("analytics.social.appId");
    s.analytics.social.clientToken = r.text("analytics.social.clientToken");
    s.analytics.social.displayName = r.text("analytics.social.displayName");
    s.analytics.sessionRecordingKey = r.text("analytics.sessionRecordingKey");
    s.imageProcess.uploadFunctionURL = r.text("imageProcess.uploadFunctionURL");
    s.imageProcess.statusFunctionURL = r.text("imageProcess.statusFunctionURL");
    s.imageProcess.graphQLURL = r.text("imageProcess.graphQLURL");
    s.imageProcess.realtimeURL = r.text("imageProcess.realtimeURL");
    s.imageProcess.gatewayHost = r.text("imageProcess.gatewayHost");
    s.imageProcess.apiKey = r.text("imageProcess.apiKey");
    s.imageProcess.appId = r.text("imageProcess.appId");
    s.imageProcess.platform = r.text("imageProcess.platform");
    s.aiService.baseURL = r.text("aiService.baseURL");
    s.aiService.apiKey = r.text("aiService.apiKey");
    s.aiService.platformURL = r.text("aiService.platformURL");
    s.aiService.superResolutionURL = r.text("aiService.superResolutionURL");
    s.aiService.eventsURL = r.text("aiService.eventsURL");
    s.aiService.platformKey = r.text("aiService.platformKey");
    s.aiService.gatewayKey = r.text("aiService.gatewayKey");
    s.aiService.graphQLURL = r.text("aiService.graphQLURL");
    s.aiService.realtimeURL = r.text("aiService.realtimeURL");
    s.aiService.gatewayHost = r.text("aiService.gatewayHost");
    // One check covers all the reads above. A new required text belongs before this line, or its
    // absence would go unreported.
    if (r.error())
        return std::unexpected(*r.error());
    if (json.contains("storeAndSupport")) {
        const auto& block = json["storeAndSupport"];
        // Unlike the required texts, a value here that is absent or not a text is passed over
        // without an error and the field stays empty. The same holds when the whole block is not
        // an object.
        auto text = [&](const char* key, std::string& out) {
            if (block.is_object() && block.contains(key) && block[key].is_string())
                out = expand(block[key].get<std::string>(), s.server);
        };
        text("storeHost", s.storeAndSupport.storeHost);
        text("storeWebHost", s.storeAndSupport.storeWebHost);
        text("shareLink", s.storeAndSupport.shareLink);
        text("supportEmail", s.storeAndSupport.supportEmail);
        text("taveloStoreId", s.storeAndSupport.taveloStoreId);
        text("ombreloStoreId", s.storeAndSupport.ombreloStoreId);
        text("vestiroStoreId", s.storeAndSupport.vestiroStoreId);
        text("ombreloSocialAppId", s.storeAndSupport.ombreloSocialAppId);
    }

    // The code in SingleInstance.cpp builds file names and a link scheme from a bundle identifier.
    // A slash would lead into another folder, and a colon or a blank cannot be part of a scheme.
    if (s.bundleIdentifier.empty() || s.bundleIdentifier.find_first_of(":/ ") != std::string::npos)
        return std::unexpected("\"bundleIdentifier\" must be a non-empty name without \":\", \"/\" or spaces");
    // AES takes 16, 24 or 32 bytes; any other key would sign nothing without a word.
    if (auto size = s.requestSigningKey.size(); size != 0 && size != 16 && size != 24 && size != 32)
        return std::unexpected("\"requestSigningKey\" must be empty or 16, 24 or 32 bytes long");
    // The profile is parsed here only to reject a bad one early; the text is kept and apply()
    // parses it again.
    if (!ui::DeviceProfile::parse(s.deviceProfile))
        return std::unexpected("\"deviceProfile\" must look like \"390x844@3\", not \"" + s.deviceProfile + "\"");
    if (json.contains("apiKeys")) {
        const auto& keys = json["apiKeys"];
        if (!keys.is_object())
            return std::unexpected("\"apiKeys\" must be an object of texts");
        // These names are free, so an entry is not checked against a list, but one value that is
        // not a text fails the whole file. The values get the same "${server}" filling as the
        // others.
        for (const auto& [name, value] : keys.items()) {
            if (!value.is_string())
                return std::unexpected("\"apiKeys." + name + "\" must be a text");
            s.apiKeys[name] = expand(value.get<std::string>(), s.server);
        }
    }
    return s;
}

// Copies values out and keeps no link to this object, so a later change to the settings needs
// another apply(). Some values go to several places: contentHost and platformHost feed both the
// image-process client and the analytics hosts, and feedbackHost goes to the image-process client
// and the AI service.
void Settings::apply() const {
    auto bundle = core::Bundle::main();
    bundle.setInfoValue("CFBundleIdentifier", bundleIdentifier);
    bundle.setInfoValue("CFBundleShortVersionString", shortVersion);
    bundle.setInfoValue("CFBundleVersion", buildVersion);
    bundle.setInfoValue("CFBundleDisplayName", displayName);
    if (auto profile = ui::DeviceProfile::parse(deviceProfile))
        ui::Screen::main().setProfile(*profile);

    // The configuration is built in full and then set in one go. It has to be in place before the
    // gateway client is dropped below, since a client made in between would still carry the old
    // values.
    ImageProcessConfig config;
    config.uploadFunctionURL = imageProcess.uploadFunctionURL;
    config.statusFunctionURL = imageProcess.statusFunctionURL;
    config.restBaseURL = platformHost;
    config.graphQLURL = imageProcess.graphQLURL;
    config.realtimeURL = imageProcess.realtimeURL;
    config.gatewayHost = imageProcess.gatewayHost;
    config.apiKey = imageProcess.apiKey;
    config.appId = imageProcess.appId;
    config.platform = imageProcess.platform;
    config.catalogueBaseURL = catalogueHost;
    config.contentHost = contentHost;
    config.feedbackHost = feedbackHost;
    ImageProcessConfig::setCurrent(std::move(config));
    // The gateway client is made again, from these settings, on its next use.
    GraphQLNetwork::setShared(nullptr);

    // One deployment: the development set is the production set.
    QuorAnalytics::ServiceHosts::Set hosts{contentHost, eventsHost, platformHost, eventsApiKey};
    // The same set is passed twice, once for each of the two environments.
    QuorAnalytics::ServiceHosts::setCurrent({hosts, hosts});

    QuorVestiroCore::AIServiceHosts::setCurrent({aiService.platformURL, aiService.superResolutionURL,
                                                 aiService.eventsURL, aiService.platformKey, aiService.gatewayKey,
                                                 feedbackHost});
    QuorVestiroCore::VuvaviSettings gateway;
    gateway.mainEndpoint = aiService.graphQLURL;
    gateway.realtimeEndpoint = aiService.realtimeURL;
    gateway.hostValue = aiService.gatewayHost;
    gateway.authValue = aiService.gatewayKey;
    QuorVestiroCore::VuvaviSettings::configure(gateway);

    services::PushChannel::shared()->setAddress(pushChannelURL);

    QuorUtils::QRVUtils::shared().installApiKeyFromSetting(requestSigningKey);
}

// The caller gets a path either way and must not assume it is the original: a filled copy lies in
// another folder and has another name.
std::expected<std::filesystem::path, std::string> Settings::expandedFile(const std::filesystem::path& file) const {
    auto read = readFile(file);
    if (!read)
        return std::unexpected("the file " + file.string() + " cannot be read");
    // The token is searched without its closing brace, so one search finds both "${server}" and
    // "${serverAuthority}".
    if (read->find("${server") == std::string::npos)
        return file;
    auto text = expand(std::move(*read), server);
    // Named by its content: instances run against other servers never share a copy.
    char digest[17];
    // Sixteen hex digits and the closing zero fill the 17 characters exactly. "backend.json"
    // becomes "backend-", the digits and ".json"; the same text gives the same name again, so
    // repeated calls in one build reuse one copy.
    std::snprintf(digest, sizeof digest, "%016zx", std::hash<std::string>{}(text));
    auto directory = core::temporaryDirectory();
    auto target = directory / (file.stem().string() + "-" + digest + file.extension().string());
    // It holds the keys: readable by this user alone, and never written through a link.
    if (auto written = core::writeFileAtomically(target, text, 0600); !written)
        return std::unexpected("the filled copy of " + file.string() + " cannot be written: " + written.error().message());
    return target;
}

std::string Settings::expanded(std::string text) const { return expand(std::move(text), server); }

// The lock is held through the load, so threads that arrive together load the file once and then
// see the same value. A failed load throws and leaves the slot empty, which means the next call
// tries the file again.
const Settings& Settings::current() {
    std::lock_guard lock(settingsMutex);
    auto& slot = currentSlot();
    if (!slot) {
        auto loaded = load();
        if (!loaded)
            throw std::runtime_error(loaded.error());
        slot = std::move(*loaded);
    }
    return *slot;
}

// Passing nullopt empties the slot, and the next current() reads the settings file anew.
void Settings::setCurrent(std::optional<Settings> settings) {
    std::lock_guard lock(settingsMutex);
    currentSlot() = std::move(settings);
}

} // namespace Pictora
