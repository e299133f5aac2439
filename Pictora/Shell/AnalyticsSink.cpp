/*
 * Keeps the process's single event sink and supplies the console sink used by default. Callers
 * reach the current sink through shared(), and each console method builds one JSON record that
 * line() prints.
 */
#include "Pictora/Shell/AnalyticsSink.hpp"

#include <cstdio>
#include <mutex>

namespace Pictora {

namespace {
// Guards the slot only, not the calls made on the sink. The reference from shared() outlives the
// lock, so it is good only while something still owns that sink.
std::mutex sinkMutex;
std::shared_ptr<AnalyticsSink>& sinkSlot() {
    static std::shared_ptr<AnalyticsSink> sink = std::make_shared<ConsoleAnalyticsSink>();
    return sink;
}

core::Json toJson(const Parameters& parameters) {
    core::Json out = core::Json::object();
    for (const auto& [k, v] : parameters)
        out[k] = v;
    return out;
}

// Parameters may carry bytes from links that are not UTF-8; they print as U+FFFD.
void line(const core::Json& record) {
    // An indent of -1 keeps the record on one line.
    const std::string text = record.dump(-1, ' ', false, core::Json::error_handler_t::replace);
    std::fprintf(stderr, "[Pictora] analytics %s\n", text.c_str());
}
} // namespace

AnalyticsSink& AnalyticsSink::shared() {
    std::lock_guard lock(sinkMutex);
    return *sinkSlot();
}

void AnalyticsSink::setShared(std::shared_ptr<AnalyticsSink> sink) {
    std::lock_guard lock(sinkMutex);
    // Null brings back a console sink, so shared() has an object to dereference.
    sinkSlot() = sink ? std::move(sink) : std::make_shared<ConsoleAnalyticsSink>();
}

void ConsoleAnalyticsSink::logEvent(const std::string& name, const Parameters& parameters, bool) {
    line({{"event", name}, {"parameters", toJson(parameters)}});
}

void ConsoleAnalyticsSink::logSessionRecordingEvent(const std::string& name, const Parameters& parameters) {
    line({{"sessionRecordingEvent", name}, {"parameters", toJson(parameters)}});
}

void ConsoleAnalyticsSink::setUserProperty(const std::string& name, const std::optional<std::string>& value) {
    // A property without a value is printed as JSON null.
    line({{"userProperty", name}, {"value", value ? core::Json(*value) : core::Json()}});
}

void ConsoleAnalyticsSink::recordError(const std::string& domain, const std::string& description) {
    line({{"error", domain}, {"description", description}});
}

} // namespace Pictora
