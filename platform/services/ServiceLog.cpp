#include "services/ServiceLog.hpp"

#include "services/Types.hpp"
#include "services/detail/JsonFile.hpp"

#include "core/AtomicFile.hpp"
#include "core/Date.hpp"
#include "core/FileLocations.hpp"

#include <cstdio>
#include <fstream>
#include <mutex>

namespace services {

namespace {

std::mutex& fileMutex() {
    static std::mutex m;
    return m;
}

std::filesystem::path ensure(const std::filesystem::path& dir) {
    (void)core::createDirectoryIfNeeded(dir);
    return dir;
}

} // namespace

core::Json toJson(const Parameters& parameters) {
    core::Json out = core::Json::object();
    for (const auto& [k, v] : parameters)
        out[k] = v;
    return out;
}

core::Json toJson(const ServiceError& error) {
    return {{"domain", error.domain}, {"code", error.code}, {"description", error.description}};
}

std::filesystem::path ServiceLog::directory() {
    return ensure(core::applicationSupportDirectory() / "ServiceLogs");
}

std::filesystem::path ServiceLog::file(std::string_view service) {
    return directory() / (std::string(service) + ".jsonl");
}

void ServiceLog::append(std::string_view service, const core::Json& entry) {
    core::Json line = core::Json::object();
    line["time"] = core::Date::now().iso8601String(true);
    line["service"] = std::string(service);
    if (entry.is_object())
        for (auto it = entry.begin(); it != entry.end(); ++it)
            line[it.key()] = it.value();
    // Invalid UTF-8 in a value must not lose the line.
    std::string text = line.dump(-1, ' ', false, core::Json::error_handler_t::replace);
    std::lock_guard lock(fileMutex());
    std::ofstream out(file(service), std::ios::app | std::ios::binary);
    out << text << '\n';
}

std::vector<core::Json> ServiceLog::read(std::string_view service) {
    std::vector<core::Json> lines;
    std::lock_guard lock(fileMutex());
    std::ifstream in(directory() / (std::string(service) + ".jsonl"), std::ios::binary);
    std::string text;
    while (std::getline(in, text))
        if (auto json = core::parseJson(text))
            lines.push_back(std::move(*json));
    return lines;
}

std::filesystem::path stateDirectory() {
    return ensure(core::applicationSupportDirectory() / "ServiceState");
}

std::optional<core::Json> readState(std::string_view name) {
    std::lock_guard lock(fileMutex());
    return detail::readJsonObject(stateDirectory() / (std::string(name) + ".json"));
}

bool writeState(std::string_view name, const core::Json& state) {
    std::lock_guard lock(fileMutex());
    auto target = stateDirectory() / (std::string(name) + ".json");
    auto written =
        core::writeFileAtomically(target, state.dump(2, ' ', false, core::Json::error_handler_t::replace));
    if (!written)
        std::fprintf(stderr, "services: cannot keep %s: %s\n", target.c_str(), written.error().message().c_str());
    return written.has_value();
}

} // namespace services
