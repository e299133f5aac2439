#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace core {

// Character sets for percent-encoding, as the platform names them.
enum class URLCharacters {
    userAllowed,
    passwordAllowed,
    hostAllowed,
    pathAllowed,
    queryAllowed,
    fragmentAllowed,
    // The query allowed set without "&" and "=": what query item names and
    // values are encoded with. "+" stays as it is.
    queryItemAllowed,
};

// Percent-encodes every UTF-8 byte outside the allowed set ("%20" for a space).
std::string addingPercentEncoding(std::string_view text, URLCharacters allowed);
// Decodes "%XX" escapes; nothing when an escape is malformed. "+" is not a space.
std::optional<std::string> removingPercentEncoding(std::string_view text);

class URLComponents;

// An absolute or relative URL in the form RFC 3986 allows; characters outside
// it (spaces, non-ASCII, malformed escapes) make parsing fail.
class URL {
public:
    static std::optional<URL> parse(std::string_view text);
    // "file://" plus the absolute path (relative paths resolve against the
    // current directory); a directory URL ends with "/".
    static URL fileURL(const std::filesystem::path& path, bool isDirectory = false);

    const std::string& absoluteString() const { return string_; }

    std::optional<std::string> scheme() const;
    // Decoded; nothing when the URL has no host or an empty one.
    std::optional<std::string> host() const;
    std::optional<int> port() const;
    std::optional<std::string> user() const;
    std::optional<std::string> password() const;
    // Decoded, without a trailing slash (except for the root "/").
    std::string path() const;
    std::string percentEncodedPath() const;
    // Still percent-encoded, as the platform returns it.
    std::optional<std::string> query() const;
    std::optional<std::string> fragment() const;

    bool isFileURL() const;
    bool hasDirectoryPath() const;
    std::vector<std::string> pathComponents() const;
    std::string lastPathComponent() const;
    std::string pathExtension() const;

    // Joins with exactly one slash; the component is percent-encoded for a path
    // ("/" inside it separates further components). Query and fragment stay.
    URL appendingPathComponent(std::string_view component, bool isDirectory = false) const;
    URL appendingPathExtension(std::string_view extension) const;
    URL deletingLastPathComponent() const;
    URL deletingPathExtension() const;

    bool operator==(const URL& other) const { return string_ == other.string_; }
    bool operator<(const URL& other) const { return string_ < other.string_; }

private:
    friend class URLComponents;
    struct Parts {
        std::optional<std::string> scheme;
        std::optional<std::string> user;
        std::optional<std::string> password;
        std::optional<std::string> host; // present (maybe empty) when there is an authority
        std::optional<std::string> port;
        std::string path;
        std::optional<std::string> query;
        std::optional<std::string> fragment;
        std::string build() const;
    };
    static std::optional<Parts> parseParts(std::string_view text);
    explicit URL(Parts parts);
    URL withPath(std::string encodedPath) const;

    Parts parts_;
    std::string string_;
};

struct URLQueryItem {
    std::string name;
    std::optional<std::string> value;
    bool operator==(const URLQueryItem&) const = default;
};

// A URL taken apart and put back together. Plain setters percent-encode what
// they are given; the percentEncoded variants take text that already is.
class URLComponents {
public:
    URLComponents() = default;
    explicit URLComponents(const URL& url) : parts_(url.parts_) {}
    static std::optional<URLComponents> parse(std::string_view text);

    std::optional<std::string> scheme() const { return parts_.scheme; }
    std::optional<std::string> host() const;
    std::optional<int> port() const;
    std::string path() const;
    const std::string& percentEncodedPath() const { return parts_.path; }
    std::optional<std::string> query() const;
    const std::optional<std::string>& percentEncodedQuery() const { return parts_.query; }
    std::optional<std::string> fragment() const;
    // Split on "&" and the first "=", decoded; nothing when there is no query.
    std::optional<std::vector<URLQueryItem>> queryItems() const;

    void setScheme(std::optional<std::string> scheme) { parts_.scheme = std::move(scheme); }
    void setHost(std::optional<std::string_view> host);
    void setPort(std::optional<int> port);
    void setPath(std::string_view path);
    void setPercentEncodedPath(std::string path) { parts_.path = std::move(path); }
    void setQuery(std::optional<std::string_view> query);
    void setPercentEncodedQuery(std::optional<std::string> query) { parts_.query = std::move(query); }
    void setFragment(std::optional<std::string_view> fragment);
    // Names and values are encoded with the query-item set: "&", "=" and
    // "#" are escaped, "+" is kept, a space becomes "%20". An empty list gives
    // an empty query ("?"), nothing removes the query.
    void setQueryItems(const std::optional<std::vector<URLQueryItem>>& items);

    // Nothing when the parts cannot form a URL (a path that does not start
    // with "/" after a host, or one that starts with "//" without a host).
    std::optional<URL> url() const;
    std::string string() const { return parts_.build(); }

private:
    URL::Parts parts_;
};

} // namespace core

template <> struct std::hash<core::URL> {
    std::size_t operator()(const core::URL& url) const noexcept {
        return std::hash<std::string>()(url.absoluteString());
    }
};
