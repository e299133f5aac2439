/*
 * Keeps header fields as an ordered list of name and value pairs, reads typed facts out of them,
 * and puts transfer errors into words. Lookups by name go through equalsIgnoringCase, and set and
 * add look for an existing entry before they append one, so a name occurs at most once whatever
 * its case. The response helpers build on value() and answer nullopt or -1 when the field is
 * missing.
 */
#include "net/HTTPHeaders.hpp"
#include "net/URLError.hpp"
#include "net/URLRequest.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace net {

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    // The size test comes first because this form of std::equal reads as many characters from b as
    // a has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // tolower is undefined for negative values, which a plain char above 127 can be,
               // hence the casts.
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

void HTTPHeaders::set(std::string_view name, std::string_view value) {
    for (auto& [n, v] : items_)
        if (equalsIgnoringCase(n, name)) {
            // Only the value changes, so the entry keeps its place and spelling: set("accept",
            // "b") after set("Accept", "a") leaves Accept: b.
            v = std::string(value);
            return;
        }
    items_.emplace_back(std::string(name), std::string(value));
}

void HTTPHeaders::add(std::string_view name, std::string_view value) {
    for (auto& [n, v] : items_)
        if (equalsIgnoringCase(n, name)) {
            // No space follows the comma: adding "b" to "a" gives "a,b".
            v += ",";
            v += value;
            return;
        }
    items_.emplace_back(std::string(name), std::string(value));
}

void HTTPHeaders::remove(std::string_view name) {
    std::erase_if(items_, [&](const auto& item) { return equalsIgnoringCase(item.first, name); });
}

std::optional<std::string> HTTPHeaders::value(std::string_view name) const {
    for (const auto& [n, v] : items_)
        if (equalsIgnoringCase(n, name))
            return v;
    return std::nullopt;
}

bool HTTPHeaders::containsExactly(std::string_view name) const {
    return std::any_of(items_.begin(), items_.end(), [&](const auto& item) { return item.first == name; });
}

std::map<std::string, std::string> HTTPHeaders::dictionary() const {
    // The map sorts by exact spelling. No entry is lost, since the names in the list already
    // differ by more than case.
    return {items_.begin(), items_.end()};
}

std::optional<std::string> HTTPURLResponse::mimeType() const {
    auto type = headers.value("Content-Type");
    if (!type)
        return std::nullopt;
    // Without a ';' find gives npos and the whole value is kept. "Text/HTML ; charset=utf-8" is
    // cut to "Text/HTML ", loses the blank and ends as "text/html".
    std::string out = type->substr(0, type->find(';'));
    while (!out.empty() && std::isspace(static_cast<unsigned char>(out.back())))
        out.pop_back();
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

long long HTTPURLResponse::expectedContentLength() const {
    auto length = headers.value("Content-Length");
    long long n = -1;
    // from_chars stops at the first character that is no digit, so "120, 120" reads as 120. Text
    // with no number at its start, or a number too large for long long, gives -1.
    if (!length || std::from_chars(length->data(), length->data() + length->size(), n).ec != std::errc())
        return -1;
    return n;
}

const char* toString(URLError::Code code) {
    switch (code) {
    case URLError::Code::unknown:
        return "unknown";
    case URLError::Code::cancelled:
        return "cancelled";
    case URLError::Code::badURL:
        return "badURL";
    case URLError::Code::timedOut:
        return "timedOut";
    case URLError::Code::unsupportedURL:
        return "unsupportedURL";
    case URLError::Code::cannotFindHost:
        return "cannotFindHost";
    case URLError::Code::cannotConnectToHost:
        return "cannotConnectToHost";
    case URLError::Code::networkConnectionLost:
        return "networkConnectionLost";
    case URLError::Code::httpTooManyRedirects:
        return "httpTooManyRedirects";
    case URLError::Code::appTransportSecurityRequiresSecureConnection:
        return "appTransportSecurityRequiresSecureConnection";
    case URLError::Code::badServerResponse:
        return "badServerResponse";
    case URLError::Code::notConnectedToInternet:
        return "notConnectedToInternet";
    case URLError::Code::cannotCreateFile:
        return "cannotCreateFile";
    case URLError::Code::dataLengthExceedsMaximum:
        return "dataLengthExceedsMaximum";
    case URLError::Code::cannotWriteToFile:
        return "cannotWriteToFile";
    case URLError::Code::cannotOpenFile:
        return "cannotOpenFile";
    case URLError::Code::secureConnectionFailed:
        return "secureConnectionFailed";
    case URLError::Code::serverCertificateUntrusted:
        return "serverCertificateUntrusted";
    }
    // Reached only by a value cast from a number that has no enumerator.
    return "unknown";
}

std::string URLError::description() const {
    std::string text = std::string("URLError ") + toString(code) + " (" + std::to_string(errorCode()) + ")";
    if (!message.empty())
        text += ": " + message;
    return text;
}

} // namespace net
