#pragma once

#include "media/MediaError.hpp"
#include "media/MediaTime.hpp"

#include <expected>
#include <filesystem>
#include <functional>

namespace media {

// Re-encodes the frames of `source` whose times fall in `range` into a new
// H.264 MPEG-4 file (frame times start again at zero). Runs on the calling
// thread; an empty range or one past the end gives an error.
std::expected<void, MediaError> exportTrimmed(const std::filesystem::path& source,
                                              const std::filesystem::path& destination, MediaTimeRange range);

// The same on the global queue; the completion runs there.
void exportTrimmedAsync(std::filesystem::path source, std::filesystem::path destination, MediaTimeRange range,
                        std::function<void(std::expected<void, MediaError>)> completion);

} // namespace media
