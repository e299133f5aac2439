#pragma once

#include "core/Json.hpp"

#include <filesystem>
#include <optional>

namespace services::detail {

// The JSON object a file holds; nothing when the file cannot be read or holds
// anything else.
std::optional<core::Json> readJsonObject(const std::filesystem::path& path);

} // namespace services::detail
