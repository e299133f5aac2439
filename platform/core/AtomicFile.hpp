#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

namespace core {

// Replaces `file` with `bytes` whole or not at all: they go to a temporary file
// of their own beside it, which is synced and renamed over it before the folder
// is synced. Readers see the old content or the new, never a mix, and once this
// succeeds a crash keeps the new. A failure leaves the old file and no
// temporary one. The folder must exist; a file replaced keeps its permissions,
// a new one gets `newFileMode` less the umask.
std::expected<void, std::error_code> writeFileAtomically(const std::filesystem::path& file,
                                                          std::span<const std::uint8_t> bytes,
                                                          unsigned newFileMode = 0666);
std::expected<void, std::error_code> writeFileAtomically(const std::filesystem::path& file, std::string_view text,
                                                          unsigned newFileMode = 0666);

// The whole of a file: nothing when there is no file there, an error when one
// is there but cannot be read (no permission, not a regular file), so that
// neither is taken for the other.
std::expected<std::optional<std::string>, std::error_code> readWholeFile(const std::filesystem::path& file);

// How the names of `file`'s temporary files begin (".<name>.tmp-"), for
// clearing those a killed writer left.
std::string atomicWriteTemporaryPrefix(const std::filesystem::path& file);
// A temporary file's name beside `file`, of the same form, for a writer that builds
// the file there and renames it over `file` once whole.
std::filesystem::path temporaryPathBeside(const std::filesystem::path& file);
// Removes the temporary files beside `file` last written more than `age` ago: a
// killed writer's leftovers.
void removeTemporariesBeside(const std::filesystem::path& file, std::chrono::seconds age);

// Moves a damaged `file` aside for the person to look at or mend, as
// "<name>.unreadable-<UTC time>" (with "-2", "-3"... when several come in one second),
// and removes the oldest such copies beyond the newest `kept`: a file damaged at every
// start would otherwise fill its folder. The copy's path, or why the file could not be moved.
std::expected<std::filesystem::path, std::error_code> keepAside(const std::filesystem::path& file, std::size_t kept);

} // namespace core
