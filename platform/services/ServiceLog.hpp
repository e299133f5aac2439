#pragma once

#include "core/Json.hpp"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>

namespace services {

// Where the local services keep what they would have sent: one JSON object
// per line in "<service>.jsonl", in the "ServiceLogs" folder of the
// application's data folder, readable by the user alone. Appends are
// serialised across threads. A log is kept to a few files of a bounded size:
// once "<service>.jsonl" would grow past kFileBytes it becomes
// "<service>.jsonl.1" (and that ".2", ...), the oldest dropped.
class ServiceLog {
public:
    static constexpr std::size_t kFileBytes = 1u << 20;
    static constexpr std::size_t kKeptFiles = 3;

    static std::filesystem::path directory();
    static std::filesystem::path file(std::string_view service);

    // Appends `entry` with "time" (ISO-8601 of the process clock) and "service"
    // put in front. A line that cannot be written (a full disk) is dropped; the
    // first of a run of such failures, and the first line written after it, is
    // said on standard error.
    static void append(std::string_view service, const core::Json& entry);
    // Ends logging for the rest of the process: later lines are dropped without a
    // word. A program calls it as it exits, once its services have handed over
    // what they hold, so that nothing logs while the statics are destroyed.
    static void close();

    // Every line of a service's kept files that parses, oldest first.
    static std::vector<core::Json> read(std::string_view service);
};

// The local services' own state (install ids, tokens, fetched values), kept in
// "ServiceState" beside the logs.
std::filesystem::path stateDirectory();
std::optional<core::Json> readState(std::string_view name);
// Replaces the state whole (core::writeFileAtomically); false, reported on
// standard error, when it could not.
bool writeState(std::string_view name, const core::Json& state);

} // namespace services
