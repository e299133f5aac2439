/*
 * Turns the text of an asset filter into clauses and tests assets against them, and gives names to
 * two enums. Parsing splits the text at its conjunctions, then cuts each part at a comparison
 * operator. Values end up as doubles, so flags, media types and sizes share one comparison.
 * Evaluation reads an asset by the same key names that the parser accepts, so the two key lists
 * must stay in step.
 */
#include "photos/Types.hpp"
#include "photos/Asset.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <sstream>

namespace photos {

namespace {

std::string trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front())))
        s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())))
        s.remove_suffix(1);
    return std::string(s);
}

// Works byte for byte, so the result is as long as the input and a position found in it holds in
// the original text too; the splitting in fromFormat() relies on this.
std::string upper(std::string s) {
    for (auto& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Flags become 1 or 0 and the media type its raw number, to match the parsed values. An unknown
// key gives nothing, which evaluate() takes as no match.
std::optional<double> keyValue(const Asset& asset, const std::string& key) {
    if (key == "mediaType")
        return static_cast<double>(asset.mediaType);
    if (key == "favorite" || key == "isFavorite")
        return asset.isFavorite ? 1 : 0;
    if (key == "pixelWidth")
        return asset.pixelWidth;
    if (key == "pixelHeight")
        return asset.pixelHeight;
    if (key == "duration")
        return asset.duration;
    return std::nullopt;
}

} // namespace

// Fails as a whole: one part without an operator, with an unknown key or with an unreadable value
// gives nothing, and so does empty text. "favorite = yes && pixelWidth >= 100" becomes favorite ==
// 1 and pixelWidth >= 100.
std::optional<Predicate> Predicate::fromFormat(std::string_view format) {
    Predicate predicate;
    predicate.format_ = trim(format);
    std::string rest = predicate.format_;
    // Split on AND / && (case-insensitive, surrounded by spaces).
    std::vector<std::string> parts;
    for (;;) {
        std::string up = upper(rest);
        std::size_t cut = std::string::npos, width = 0;
        // The earlier of the two conjunctions wins, so a text that mixes both forms is still cut
        // from left to right.
        for (auto [token, w] : {std::pair<const char*, std::size_t>{" AND ", 5}, {" && ", 4}}) {
            auto at = up.find(token);
            if (at != std::string::npos && at < cut) {
                cut = at;
                width = w;
            }
        }
        if (cut == std::string::npos) {
            parts.push_back(trim(rest));
            break;
        }
        parts.push_back(trim(rest.substr(0, cut)));
        rest = rest.substr(cut + width);
    }
    // Longer operators come before the ones they contain: were "<" tried before "<=", "duration <=
    // 5" would be cut to the value "= 5" and refused.
    static const char* ops[] = {"==", "!=", "<=", ">=", "<", ">", "="};
    for (const auto& part : parts) {
        Clause clause;
        std::size_t at = std::string::npos;
        for (const char* op : ops) {
            at = part.find(op);
            if (at != std::string::npos) {
                clause.op = op == std::string("=") ? "==" : op;
                clause.key = trim(part.substr(0, at));
                std::string value = upper(trim(part.substr(at + std::string(op).size())));
                if (value == "YES" || value == "TRUE")
                    clause.value = 1;
                else if (value == "NO" || value == "FALSE")
                    clause.value = 0;
                else {
                    char* end = nullptr;
                    clause.value = std::strtod(value.c_str(), &end);
                    if (value.empty() || *end != '\0')
                        return std::nullopt;
                }
                break;
            }
        }
        if (at == std::string::npos || clause.key.empty())
            return std::nullopt;
        static const char* keys[] = {"mediaType",  "favorite",    "isFavorite",
                                     "pixelWidth", "pixelHeight", "duration"};
        if (std::none_of(std::begin(keys), std::end(keys), [&](const char* k) { return clause.key == k; }))
            return std::nullopt;
        predicate.clauses_.push_back(clause);
    }
    return predicate;
}

Predicate Predicate::mediaType(MediaType type) {
    // The built text, such as "mediaType == 2" for video, has a known key and a whole number, so
    // it parses and the dereference holds.
    return *fromFormat("mediaType == " + std::to_string(static_cast<int>(type)));
}

// Stops at the first clause that does not hold; a predicate without clauses accepts every asset.
bool Predicate::evaluate(const Asset& asset) const {
    for (const auto& c : clauses_) {
        auto v = keyValue(asset, c.key);
        if (!v)
            return false;
        // The last branch stands for ">=", as the parser has already stored a single "=" as "==".
        bool ok = c.op == "=="   ? *v == c.value
                  : c.op == "!=" ? *v != c.value
                  : c.op == "<"  ? *v < c.value
                  : c.op == "<=" ? *v <= c.value
                  : c.op == ">"  ? *v > c.value
                                 : *v >= c.value;
        if (!ok)
            return false;
    }
    return true;
}

std::string_view toString(AuthorizationStatus status) {
    switch (status) {
    case AuthorizationStatus::notDetermined:
        return "notDetermined";
    case AuthorizationStatus::restricted:
        return "restricted";
    case AuthorizationStatus::denied:
        return "denied";
    case AuthorizationStatus::authorized:
        return "authorized";
    case AuthorizationStatus::limited:
        return "limited";
    }
    // Reached only by a value outside the enum, as from a cast.
    return "unknown";
}

std::string_view toString(MediaType type) {
    switch (type) {
    case MediaType::image:
        return "image";
    case MediaType::video:
        return "video";
    case MediaType::audio:
        return "audio";
    default:
        return "unknown";
    }
}

} // namespace photos
