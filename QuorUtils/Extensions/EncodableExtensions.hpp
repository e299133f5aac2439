#pragma once

#include "QuorUtils/Persistence/JSONCoding.hpp"
#include "core/Json.hpp"
#include "core/URL.hpp"

#include <expected>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace QuorUtils {

// A record's fields as request parameters, encoded with a new default
// encoder; an empty object when encoding fails or the top level is no object.
template <class T> core::Json asDictionary(const T& value) {
    auto json = core::JSONEncoder{}.encodeToJson(value);
    if (!json || !json->is_object())
        return core::Json::object();
    return std::move(*json);
}

// The shared encoder's text; nothing when encoding fails.
template <class T> std::optional<std::string> jsonString(const T& value) {
    auto text = sharedEncoder().encodeToString(value);
    if (!text)
        return std::nullopt;
    return std::move(*text);
}

// JSON bytes from a new default encoder.
template <class T> std::expected<core::Data, core::EncodingError> jsonData(const T& value) {
    return core::JSONEncoder{}.encode(value);
}

template <class T>
std::expected<void, JSONFileError> write(const T& value, const std::filesystem::path& file) {
    auto data = jsonData(value);
    if (!data)
        return std::unexpected(JSONFileError(data.error()));
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (!out)
        return std::unexpected(JSONFileError(std::make_error_code(std::errc::permission_denied)));
    out.write(reinterpret_cast<const char*>(data->data()), static_cast<std::streamsize>(data->size()));
    out.close();
    if (!out)
        return std::unexpected(JSONFileError(std::make_error_code(std::errc::io_error)));
    return {};
}
template <class T> std::expected<void, JSONFileError> write(const T& value, const core::URL& url) {
    return write(value, std::filesystem::path(url.path()));
}

// The whole file decoded with the shared decoder.
template <class T> std::expected<T, JSONFileError> decodeJSONFile(const std::filesystem::path& file) {
    return detail::decodeWholeFile<T>(file);
}
template <class T> std::expected<T, JSONFileError> decodeJSONFile(const core::URL& url) {
    return decodeJSONFile<T>(std::filesystem::path(url.path()));
}

// A dictionary of JSON values decoded with the shared decoder; nothing on failure.
template <class T> std::optional<T> decoded(const core::Json& dictionary) {
    auto value = decodeDictionary<T>(dictionary);
    if (!value)
        return std::nullopt;
    return std::move(*value);
}

} // namespace QuorUtils
