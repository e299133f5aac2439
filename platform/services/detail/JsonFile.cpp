/*
 * Loads the file into memory and parses it in one go; an empty file or a top-level array such as
 * [1] gives nullopt.
 */
#include "services/detail/JsonFile.hpp"

#include <fstream>
#include <sstream>

namespace services::detail {

std::optional<core::Json> readJsonObject(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::stringstream buffer;
    buffer << in.rdbuf();
    auto json = core::parseJson(buffer.str());
    if (!json || !json->is_object())
        return std::nullopt;
    return json;
}

} // namespace services::detail
