/*
 * Splits URL text into parts that stay percent-encoded, checks them against the characters they
 * may hold, and joins parts back into a string. Both classes parse through parseParts(), and a URL
 * comes out of one constructor that renders its string at once. Editing a URL therefore changes a
 * copy of the parts and builds a new object, while URLComponents edits its parts in place and has
 * them checked when a URL is asked for. Most getters decode on the way out, and the few that do
 * not hand back the stored text.
 */
#include "core/URL.hpp"

#include <cctype>
#include <charconv>

namespace core {

namespace {

// Plain ASCII ranges keep the result independent of the locale, and bytes of non-ASCII characters
// fail them whether char is signed or not.
bool isAlpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
bool isHex(char c) {
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool isUnreserved(char c) {
    return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}
bool isSubDelim(char c) {
    switch (c) {
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
        return true;
    default:
        return false;
    }
}
bool isPchar(char c) {
    return isUnreserved(c) || isSubDelim(c) || c == ':' || c == '@';
}

// "%" is in none of the sets: encoding therefore escapes it, and validEncoded() has to treat it as
// the start of an escape. The delimiters that end a part are left out of its set too, such as ":"
// for a user and "?" and "#" for a path.
bool allowed(char c, URLCharacters set) {
    switch (set) {
    case URLCharacters::userAllowed:
        return isUnreserved(c) || isSubDelim(c);
    case URLCharacters::passwordAllowed:
        return isUnreserved(c) || isSubDelim(c);
    case URLCharacters::hostAllowed:
        return isUnreserved(c) || isSubDelim(c) || c == ':' || c == '[' || c == ']';
    case URLCharacters::pathAllowed:
        return isPchar(c) || c == '/';
    case URLCharacters::queryAllowed:
    case URLCharacters::fragmentAllowed:
        return isPchar(c) || c == '/' || c == '?';
    case URLCharacters::queryItemAllowed:
        return (isPchar(c) || c == '/' || c == '?') && c != '&' && c != '=';
    }
    // Reached only by a value outside the enumeration, for which every character counts as not
    // allowed.
    return false;
}

// Every character is in the set or starts a well-formed "%XX" escape.
bool validEncoded(std::string_view s, URLCharacters set) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c == '%') {
            // Both hex digits must lie inside the text, so "%4" at the very end is refused before
            // anything is read past it.
            if (i + 2 >= s.size() || !isHex(s[i + 1]) || !isHex(s[i + 2]))
                return false;
            i += 2;
        } else if (!allowed(c, set)) {
            return false;
        }
    }
    return true;
}

// A scheme needs a letter first, then letters, digits, "+", "-" or "."; an empty one is refused,
// which also rejects text that starts with ":".
bool validScheme(std::string_view s) {
    if (s.empty() || !isAlpha(s[0]))
        return false;
    for (char c : s)
        if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.')
            return false;
    return true;
}

bool validHost(std::string_view h) {
    if (!h.empty() && h.front() == '[') {
        // The size test refuses "[]". Inside the brackets only the characters are checked, not the
        // structure of the address.
        if (h.back() != ']' || h.size() < 3)
            return false;
        for (char c : h.substr(1, h.size() - 2))
            if (!isHex(c) && c != ':' && c != '.' && c != 'v' && c != 'V')
                return false;
        return true;
    }
    for (std::size_t i = 0; i < h.size(); ++i) {
        char c = h[i];
        if (c == '%') {
            if (i + 2 >= h.size() || !isHex(h[i + 1]) || !isHex(h[i + 2]))
                return false;
            i += 2;
        } else if (!isUnreserved(c) && !isSubDelim(c)) {
            return false;
        }
    }
    return true;
}

// Nothing comes back both for an absent part and for one with a malformed escape, so a caller
// cannot tell the two apart.
std::optional<std::string> decodeOpt(const std::optional<std::string>& s) {
    if (!s)
        return std::nullopt;
    return removingPercentEncoding(*s);
}

// Stops at one character so that the root stays "/": "/a//" becomes "/a" and "//" becomes "/".
std::string stripTrailingSlash(std::string p) {
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    return p;
}

} // namespace

// Takes plain text, not encoded text: since "%" is itself escaped, "%20" would come out as
// "%2520".
std::string addingPercentEncoding(std::string_view text, URLCharacters set) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (allowed(c, set)) {
            out.push_back(c);
        } else {
            // The unsigned byte keeps the table index in range where char is signed: byte 0xE9
            // gives the digits E and 9, so "%E9".
            auto b = static_cast<unsigned char>(c);
            out.push_back('%');
            out.push_back(digits[b >> 4]);
            out.push_back(digits[b & 0x0f]);
        }
    }
    return out;
}

// Works byte by byte and does not check that the result is valid UTF-8. One bad escape fails the
// whole text, not just that spot.
std::optional<std::string> removingPercentEncoding(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        if (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2]))
            return std::nullopt;
        // The digits were checked above, so the conversion cannot fail and the value stays within
        // 0 to 255.
        int v = 0;
        std::from_chars(text.data() + i + 1, text.data() + i + 3, v, 16);
        out.push_back(static_cast<char>(v));
        i += 2;
    }
    return out;
}

// ---- URL::Parts

std::string URL::Parts::build() const {
    std::string s;
    if (scheme) {
        s += *scheme;
        s += ':';
    }
    if (host) {
        s += "//";
        if (user) {
            s += *user;
            if (password) {
                s += ':';
                s += *password;
            }
            s += '@';
        }
        s += *host;
        if (port) {
            s += ':';
            s += *port;
        }
    }
    s += path;
    if (query) {
        s += '?';
        s += *query;
    }
    if (fragment) {
        s += '#';
        s += *fragment;
    }
    return s;
}

// Cuts the text from the outside in: fragment, query, scheme, authority, and what is left is the
// path. The order matters, because a "?" after "#" belongs to the fragment: "a#b?c" has the
// fragment "b?c" and no query. The first part that fails its check fails the whole parse.
std::optional<URL::Parts> URL::parseParts(std::string_view s) {
    Parts p;
    std::size_t hash = s.find('#');
    if (hash != std::string_view::npos) {
        auto frag = s.substr(hash + 1);
        if (!validEncoded(frag, URLCharacters::fragmentAllowed))
            return std::nullopt;
        p.fragment = std::string(frag);
        s = s.substr(0, hash);
    }
    std::size_t qm = s.find('?');
    if (qm != std::string_view::npos) {
        auto q = s.substr(qm + 1);
        if (!validEncoded(q, URLCharacters::queryAllowed))
            return std::nullopt;
        p.query = std::string(q);
        s = s.substr(0, qm);
    }
    std::size_t colon = s.find(':');
    std::size_t slash = s.find('/');
    // A colon marks a scheme only before the first slash, so "a/b:c" is a relative path, while
    // "a:b" has the scheme "a" and the path "b".
    if (colon != std::string_view::npos && (slash == std::string_view::npos || colon < slash)) {
        auto scheme = s.substr(0, colon);
        if (!validScheme(scheme))
            return std::nullopt; // a first segment holding ":" is no valid relative path
        p.scheme = std::string(scheme);
        s = s.substr(colon + 1);
    }
    if (s.starts_with("//")) {
        s = s.substr(2);
        std::size_t end = s.find('/');
        auto authority = s.substr(0, end);
        // With no slash the authority runs to the end and the path is empty; substr() must not be
        // given npos as its start, as it would throw.
        s = end == std::string_view::npos ? std::string_view{} : s.substr(end);
        // Splits at the last "@". An earlier one stays in the user or password, whose sets lack
        // "@", so "a@b@h" is refused.
        std::size_t at = authority.rfind('@');
        if (at != std::string_view::npos) {
            auto info = authority.substr(0, at);
            authority = authority.substr(at + 1);
            // The first colon ends the user name. A second one would fall into the password, where
            // it has to be escaped.
            std::size_t c = info.find(':');
            auto user = info.substr(0, c);
            if (!validEncoded(user, URLCharacters::userAllowed))
                return std::nullopt;
            p.user = std::string(user);
            if (c != std::string_view::npos) {
                auto pass = info.substr(c + 1);
                if (!validEncoded(pass, URLCharacters::passwordAllowed))
                    return std::nullopt;
                p.password = std::string(pass);
            }
        }
        std::size_t portColon = authority.rfind(':');
        // A "]" after the last colon means that colon is part of a bracketed address: "[::1]" has
        // no port, while "[::1]:80" has port 80.
        if (portColon != std::string_view::npos && authority.find(']', portColon) == std::string_view::npos) {
            auto port = authority.substr(portColon + 1);
            for (char c : port)
                if (!isDigit(c))
                    return std::nullopt;
            // Five characters at most keep the number well within an int, so the conversion below
            // cannot overflow. Leading zeros count, so "000080" is refused.
            if (port.size() > 5)
                return std::nullopt;
            if (!port.empty()) {
                int v = 0;
                std::from_chars(port.data(), port.data() + port.size(), v);
                if (v > 65535)
                    return std::nullopt;
                p.port = std::string(port);
            }
            authority = authority.substr(0, portColon);
        }
        if (!validHost(authority))
            return std::nullopt;
        p.host = std::string(authority);
    }
    if (!validEncoded(s, URLCharacters::pathAllowed))
        return std::nullopt;
    p.path = std::string(s);
    return p;
}

// string_ is built from parts_, not from the argument, which has been moved from by then. This
// needs parts_ to stay declared before string_ in the class.
URL::URL(Parts parts) : parts_(std::move(parts)), string_(parts_.build()) {}

// Refuses empty text, which parseParts() itself would accept as an empty relative path, as
// URLComponents::parse() does.
std::optional<URL> URL::parse(std::string_view text) {
    if (text.empty())
        return std::nullopt;
    auto parts = parseParts(text);
    if (!parts)
        return std::nullopt;
    return URL(std::move(*parts));
}

URL URL::fileURL(const std::filesystem::path& path, bool isDirectory) {
    // Normalising is purely textual: "." and ".." are folded without looking at the disk, so
    // symbolic links are not resolved.
    std::string abs = std::filesystem::absolute(path).lexically_normal().string();
    Parts p;
    p.scheme = "file";
    p.host = "";
    p.path = addingPercentEncoding(abs, URLCharacters::pathAllowed);
    if (isDirectory && !p.path.ends_with('/'))
        p.path += '/';
    return URL(std::move(p));
}

std::optional<std::string> URL::scheme() const {
    return parts_.scheme;
}

std::optional<std::string> URL::host() const {
    if (!parts_.host || parts_.host->empty())
        return std::nullopt;
    return removingPercentEncoding(*parts_.host);
}

std::optional<int> URL::port() const {
    if (!parts_.port)
        return std::nullopt;
    // Parsing has let through only one to five digits, so stoi() does not throw.
    return std::stoi(*parts_.port);
}

std::optional<std::string> URL::user() const {
    return decodeOpt(parts_.user);
}

std::optional<std::string> URL::password() const {
    return decodeOpt(parts_.password);
}

std::string URL::path() const {
    return stripTrailingSlash(removingPercentEncoding(parts_.path).value_or(parts_.path));
}

std::string URL::percentEncodedPath() const {
    return parts_.path;
}

std::optional<std::string> URL::query() const {
    return parts_.query;
}

std::optional<std::string> URL::fragment() const {
    return parts_.fragment;
}

bool URL::isFileURL() const {
    if (!parts_.scheme)
        return false;
    std::string s = *parts_.scheme;
    for (auto& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s == "file";
}

bool URL::hasDirectoryPath() const {
    // Looks at the stored path because path() strips the slash this depends on.
    return parts_.path.ends_with('/');
}

// The root counts as a component of its own and empty segments are skipped: "/a//b/" gives "/",
// "a" and "b".
std::vector<std::string> URL::pathComponents() const {
    std::vector<std::string> out;
    std::string p = path();
    if (p.starts_with('/'))
        out.emplace_back("/");
    std::size_t i = 0;
    while (i < p.size()) {
        std::size_t j = p.find('/', i);
        if (j == std::string::npos)
            j = p.size();
        if (j > i)
            out.emplace_back(p.substr(i, j - i));
        i = j + 1;
    }
    return out;
}

std::string URL::lastPathComponent() const {
    auto comps = pathComponents();
    return comps.empty() ? std::string() : comps.back();
}

std::string URL::pathExtension() const {
    std::string last = lastPathComponent();
    std::size_t dot = last.rfind('.');
    // A leading dot marks a hidden name and a trailing dot has nothing after it, so ".profile" and
    // "a." have no extension, while "a.tar.gz" has "gz".
    if (dot == std::string::npos || dot == 0 || dot + 1 == last.size())
        return {};
    return last.substr(dot + 1);
}

// The last component is the one before any run of trailing slashes, so
// extension edits work on it and put the whole run back.
static std::pair<std::string, std::string> splitTrailingSlashes(const std::string& path) {
    std::size_t end = path.find_last_not_of('/');
    if (end == std::string::npos)
        return {std::string(), path};
    return {path.substr(0, end + 1), path.substr(end + 1)};
}

// Expects text that is already encoded and does not check it. The other parts are copied, and the
// constructor renders the string anew.
URL URL::withPath(std::string encodedPath) const {
    Parts p = parts_;
    p.path = std::move(encodedPath);
    return URL(std::move(p));
}

URL URL::appendingPathComponent(std::string_view component, bool isDirectory) const {
    std::string encoded = addingPercentEncoding(component, URLCharacters::pathAllowed);
    // Leading slashes of the component are dropped so that the join holds exactly one; a component
    // made only of slashes adds nothing.
    std::size_t lead = encoded.find_first_not_of('/');
    encoded = lead == std::string::npos ? std::string() : encoded.substr(lead);
    std::string path = parts_.path;
    if (!encoded.empty()) {
        while (!path.empty() && path.back() == '/')
            path.pop_back();
        // Tests the original path as well, since the loop has emptied "/" by now: "/" plus "b"
        // gives "/b". After a host a slash is needed even for an empty path, while an empty
        // relative path plus "b" stays "b".
        if (!path.empty() || parts_.host || parts_.path.starts_with('/'))
            path += '/';
        path += encoded;
    }
    if (isDirectory && !path.ends_with('/'))
        path += '/';
    return withPath(std::move(path));
}

URL URL::appendingPathExtension(std::string_view extension) const {
    if (extension.empty() || parts_.path.empty() || parts_.path == "/")
        return *this;
    auto [path, slashes] = splitTrailingSlashes(parts_.path);
    path += '.';
    path += addingPercentEncoding(extension, URLCharacters::pathAllowed);
    return withPath(std::move(path) + slashes);
}

// The result keeps the slash before the removed component: "/a/b/" becomes "/a/", "/a" becomes
// "/", and the relative "a" becomes an empty path.
URL URL::deletingLastPathComponent() const {
    std::string path = parts_.path;
    if (path.empty() || path == "/")
        return *this;
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    std::size_t slash = path.rfind('/');
    path = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    return withPath(std::move(path));
}

URL URL::deletingPathExtension() const {
    // Whether there is an extension is decided on the decoded name, so the rules for hidden names
    // and trailing dots hold here too. The cut is then made in the encoded path, which leaves its
    // other escapes untouched: "/a/b%2Etxt" becomes "/a/b".
    std::string ext = pathExtension();
    if (ext.empty())
        return *this;
    auto [path, slashes] = splitTrailingSlashes(parts_.path);
    // The extension's dot is the last one of the last encoded segment, written
    // either plainly or as "%2E".
    const std::size_t segment = path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1;
    std::size_t dot = std::string::npos;
    for (std::size_t i = segment; i < path.size(); ++i) {
        if (path[i] == '.')
            dot = i;
        else if (path[i] == '%' && i + 2 < path.size() && path[i + 1] == '2' && (path[i + 2] == 'E' || path[i + 2] == 'e'))
            dot = i;
    }
    if (dot == std::string::npos)
        return *this;
    path.erase(dot);
    return withPath(std::move(path) + slashes);
}

// ---- URLComponents

std::optional<URLComponents> URLComponents::parse(std::string_view text) {
    auto parts = URL::parseParts(text);
    if (!parts)
        return std::nullopt;
    URLComponents c;
    c.parts_ = std::move(*parts);
    return c;
}

std::optional<std::string> URLComponents::host() const {
    // An empty host comes back as an empty string here, whereas URL::host() reports nothing.
    return decodeOpt(parts_.host);
}

std::optional<int> URLComponents::port() const {
    if (!parts_.port)
        return std::nullopt;
    return std::stoi(*parts_.port);
}

std::string URLComponents::path() const {
    return removingPercentEncoding(parts_.path).value_or(parts_.path);
}

std::optional<std::string> URLComponents::query() const {
    // Decoding loses the difference between a separator and an escaped "&": "a=1%262" reads as
    // "a=1&2". Use queryItems() to take a query apart.
    return decodeOpt(parts_.query);
}

std::optional<std::string> URLComponents::fragment() const {
    return decodeOpt(parts_.fragment);
}

std::optional<std::vector<URLQueryItem>> URLComponents::queryItems() const {
    if (!parts_.query)
        return std::nullopt;
    std::vector<URLQueryItem> items;
    std::string_view q = *parts_.query;
    if (q.empty())
        return items;
    std::size_t i = 0;
    // "a=1&b&c=" gives a with "1", b without a value and c with an empty one. Splitting comes
    // before decoding, so an escaped "&" or "=" stays inside its item. Empty stretches count, so
    // "a&" ends with an item whose name is empty.
    while (true) {
        std::size_t amp = q.find('&', i);
        auto pair = q.substr(i, amp == std::string_view::npos ? std::string_view::npos : amp - i);
        std::size_t eq = pair.find('=');
        URLQueryItem item;
        auto name = pair.substr(0, eq);
        // A malformed escape does not fail the list; the name, like the value below, is then kept
        // as written.
        item.name = removingPercentEncoding(name).value_or(std::string(name));
        if (eq != std::string_view::npos) {
            auto value = pair.substr(eq + 1);
            item.value = removingPercentEncoding(value).value_or(std::string(value));
        }
        items.push_back(std::move(item));
        if (amp == std::string_view::npos)
            break;
        i = amp + 1;
    }
    return items;
}

void URLComponents::setHost(std::optional<std::string_view> host) {
    // Brackets and colons are in the host set, so "[::1]" is stored unchanged.
    if (host)
        parts_.host = addingPercentEncoding(*host, URLCharacters::hostAllowed);
    else
        parts_.host.reset();
}

// The range is not checked here: with a host set, url() gives nothing for -1 or 70000.
void URLComponents::setPort(std::optional<int> port) {
    if (port)
        parts_.port = std::to_string(*port);
    else
        parts_.port.reset();
}

void URLComponents::setPath(std::string_view path) {
    // "?" and "#" are escaped and so stay part of the path: "a?b" is stored as "a%3Fb".
    parts_.path = addingPercentEncoding(path, URLCharacters::pathAllowed);
}

void URLComponents::setQuery(std::optional<std::string_view> query) {
    if (query)
        parts_.query = addingPercentEncoding(*query, URLCharacters::queryAllowed);
    else
        parts_.query.reset();
}

void URLComponents::setFragment(std::optional<std::string_view> fragment) {
    if (fragment)
        parts_.fragment = addingPercentEncoding(*fragment, URLCharacters::fragmentAllowed);
    else
        parts_.fragment.reset();
}

void URLComponents::setQueryItems(const std::optional<std::vector<URLQueryItem>>& items) {
    if (!items) {
        parts_.query.reset();
        return;
    }
    std::string q;
    for (std::size_t i = 0; i < items->size(); ++i) {
        if (i > 0)
            q += '&';
        const auto& item = (*items)[i];
        q += addingPercentEncoding(item.name, URLCharacters::queryItemAllowed);
        // An item without a value is written without "=", which lets queryItems() tell it from an
        // empty value: the name "a b" with "1&2", then a bare "c", gives "a%20b=1%262&c".
        if (item.value) {
            q += '=';
            q += addingPercentEncoding(*item.value, URLCharacters::queryItemAllowed);
        }
    }
    parts_.query = std::move(q);
}

std::optional<URL> URLComponents::url() const {
    // Without the slash, host and path would run together: "h" and "a" would read back as the host
    // "ha".
    if (parts_.host && !parts_.path.empty() && !parts_.path.starts_with('/'))
        return std::nullopt;
    // Written without a host, the path "//x" would read back as the host "x".
    if (!parts_.host && parts_.path.starts_with("//"))
        return std::nullopt;
    // Reparsing alone would miss some bad schemes: "a/b" with the path "c" gives "a/b:c", which
    // parses as a path without a scheme.
    if (parts_.scheme && !validScheme(*parts_.scheme))
        return std::nullopt;
    // Percent-encoded setters take the caller's word; check it here.
    auto reparsed = URL::parseParts(parts_.build());
    if (!reparsed)
        return std::nullopt;
    return URL(parts_);
}

} // namespace core
