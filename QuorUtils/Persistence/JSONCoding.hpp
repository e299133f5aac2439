#pragma once

#include "core/Bundle.hpp"
#include "core/Data.hpp"
#include "core/FileLocations.hpp"
#include "core/Json.hpp"

#include <expected>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

namespace QuorUtils {

// The one shared decoder and encoder: dates as milliseconds since 1970; the
// encoder pretty-prints.
inline const core::JSONDecoder& sharedDecoder() {
    return core::JSONDecoder::shared();
}
inline const core::JSONEncoder& sharedEncoder() {
    return core::JSONEncoder::shared();
}

// Byte helpers of the platform, under the module's names.
using core::createDirectoryIfNeeded;
using core::hexString;
using core::hexStrings;
using core::toArray;
using core::upperHexString;

// The bytes parsed as JSON; nothing when they are not JSON.
inline std::optional<core::Json> jsonObject(const core::Data& data) {
    return core::parseJson(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}

// A failure of reading, writing or coding a JSON file.
using JSONFileError = std::variant<std::error_code, core::EncodingError, core::DecodingError>;

// A string-keyed dictionary of JSON values decoded as T with the shared decoder.
template <class T> core::Decoded<T> decodeDictionary(const core::Json& dictionary) {
    if (!dictionary.is_object())
        return std::unexpected(core::DecodingError{
            core::DecodingError::Kind::typeMismatch, {}, "Expected to decode Dictionary."});
    return sharedDecoder().decode<T>(dictionary);
}

// A list of JSON values decoded as a list of T with the shared decoder.
template <class T> core::Decoded<std::vector<T>> decodeArray(const core::Json& array) {
    if (!array.is_array())
        return std::unexpected(
            core::DecodingError{core::DecodingError::Kind::typeMismatch, {}, "Expected to decode Array."});
    return sharedDecoder().decode<std::vector<T>>(array);
}

namespace detail {
inline std::expected<std::string, std::error_code> readWholeFile(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec))
        return std::unexpected(ec ? ec : std::make_error_code(std::errc::no_such_file_or_directory));
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::unexpected(std::make_error_code(std::errc::permission_denied));
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad())
        return std::unexpected(std::make_error_code(std::errc::io_error));
    return text.str();
}

// The whole file decoded as T with the shared decoder.
template <class T> std::expected<T, JSONFileError> decodeWholeFile(const std::filesystem::path& path) {
    auto text = readWholeFile(path);
    if (!text)
        return std::unexpected(JSONFileError(text.error()));
    auto decoded = sharedDecoder().decode<T>(*text);
    if (!decoded)
        return std::unexpected(JSONFileError(decoded.error()));
    return std::move(*decoded);
}
} // namespace detail

// The resource "<name>.json" of the main bundle decoded with the shared
// decoder. A resource that is not there is a reading error
// (no_such_file_or_directory).
template <class T> std::expected<T, JSONFileError> decodeJSON(std::string_view name) {
    auto path = core::Bundle::main().path(name, "json");
    if (!path)
        return std::unexpected(JSONFileError(std::make_error_code(std::errc::no_such_file_or_directory)));
    return detail::decodeWholeFile<T>(*path);
}

} // namespace QuorUtils
