/*
 * Handles UTF-8 text by code point on top of glib. Functions that count, trim, filter or search
 * first decode the text into code points with their byte ranges, then cut the original text by
 * those ranges, so the pieces they keep are copied byte for byte. Search also folds both text and
 * target, which removes case and diacritics, and maps each hit back to byte offsets. Upper-casing
 * leaves the decoded form aside and hands the whole string to glib, while hashing, byte conversion
 * and JSON parsing go straight to the core and crypto libraries.
 */
#include "QuorUtils/Extensions/StringExtensions.hpp"

#include "core/Data.hpp"
#include "crypto/Crypto.hpp"

#include <glib.h>

#include <random>

namespace QuorUtils {

namespace {

// begin and end form a half-open byte range, and each entry begins where the one before ended:
// "aé" decodes to [0, 1) and [1, 3).
struct CodePoint {
    gunichar value;
    std::size_t begin;
    std::size_t end;
};

// Decodes UTF-8; an invalid byte stands for itself as U+FFFD so that offsets
// still cover the whole text.
std::vector<CodePoint> decode(std::string_view text) {
    std::vector<CodePoint> out;
    const char* p = text.data();
    const char* end = text.data() + text.size();
    while (p < end) {
        // glib returns -1 for an invalid sequence and -2 for one cut off by the end; the remaining
        // length keeps it from reading past the view.
        gunichar c = g_utf8_get_char_validated(p, end - p);
        std::size_t length = 1;
        if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
            c = 0xFFFD;
        } else {
            // The length comes from the lead byte alone, so it is asked for only once the sequence
            // is known to be valid. An invalid sequence advances by 1 byte, so a three-byte
            // character cut to two bytes gives two U+FFFD entries.
            length = static_cast<std::size_t>(g_utf8_next_char(p) - p);
        }
        const auto begin = static_cast<std::size_t>(p - text.data());
        out.push_back({c, begin, begin + length});
        p += length;
    }
    return out;
}

void appendUtf8(std::string& out, gunichar c) {
    char buffer[8];
    // glib writes no terminating NUL here, so the returned count decides how much of the buffer is
    // appended.
    const int n = g_unichar_to_utf8(c, buffer);
    out.append(buffer, static_cast<std::size_t>(n));
}

bool isMark(gunichar c) {
    const auto type = g_unichar_type(c);
    return type == G_UNICODE_NON_SPACING_MARK || type == G_UNICODE_SPACING_MARK ||
           type == G_UNICODE_ENCLOSING_MARK;
}

// A character without its case and its diacritics: canonical decomposition,
// marks dropped, case folded.
std::vector<gunichar> fold(gunichar c) {
    gunichar decomposed[G_UNICHAR_MAX_DECOMPOSITION_LENGTH];
    // FALSE asks for the canonical decomposition only: é becomes e plus U+0301, and dropping the
    // mark leaves e.
    const gsize n = g_unichar_fully_decompose(c, FALSE, decomposed, G_UNICHAR_MAX_DECOMPOSITION_LENGTH);
    std::string base;
    for (gsize i = 0; i < n; ++i)
        if (!isMark(decomposed[i]))
            appendUtf8(base, decomposed[i]);
    std::vector<gunichar> out;
    // A combining mark on its own folds to nothing, so it adds no unit to a search.
    if (base.empty())
        return out;
    // Folding works on a string because one character may become several: ß folds to "ss".
    gchar* folded = g_utf8_casefold(base.data(), static_cast<gssize>(base.size()));
    for (const gchar* p = folded; *p; p = g_utf8_next_char(p))
        out.push_back(g_utf8_get_char(p));
    g_free(folded);
    return out;
}

} // namespace

std::string uppercased(std::string_view text, const std::optional<std::string>& languageCode) {
    // g_utf8_strup needs valid input. With an explicit length a NUL byte fails this check too, so
    // the C string read back below is the whole result.
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
        return std::string(text);
    // glib would take the dotted-i rule from the C library's locale; the
    // application's locale is its own, so the rule is applied here.
    std::string source(text);
    // The code must be exactly "tr" or "az"; a longer tag such as "tr-TR" takes the default
    // mapping.
    if (languageCode && (*languageCode == "tr" || *languageCode == "az")) {
        std::string replaced;
        // Going byte by byte is enough because bytes of multi-byte characters are 0x80 or above
        // and never equal 'i'. "izmir" becomes "İzmİr" here and "İZMİR" after glib.
        for (char c : source)
            replaced += c == 'i' ? std::string("\xC4\xB0") : std::string(1, c);
        source = std::move(replaced);
    }
    gchar* upper = g_utf8_strup(source.data(), static_cast<gssize>(source.size()));
    std::string out(upper);
    g_free(upper);
    return out;
}

std::string trimmed(std::string_view text) {
    const auto points = decode(text);
    std::size_t first = 0;
    // last is exclusive; the two indexes move towards each other and stop when they meet.
    std::size_t last = points.size();
    while (first < last && g_unichar_isspace(points[first].value))
        ++first;
    while (last > first && g_unichar_isspace(points[last - 1].value))
        --last;
    // Empty or all-blank text ends here, since points[last - 1] below needs at least one character
    // left.
    if (first == last)
        return {};
    return std::string(text.substr(points[first].begin, points[last - 1].end - points[first].begin));
}

std::vector<std::uint8_t> utf8Bytes(std::string_view text) {
    return core::dataFromString(text);
}

std::string sha1(std::string_view text) {
    return core::upperHexString(crypto::sha1(text));
}

std::optional<core::Json> jsonObject(std::string_view text) {
    return core::parseJson(text);
}

// The original bytes are kept, so decimal digits of other scripts stay as they are: "a1٣b" gives
// "1٣". A caller that parses the result as a number must expect them.
std::string digitsOnly(std::string_view text) {
    std::string out;
    for (const auto& c : decode(text))
        if (g_unichar_isdigit(c.value))
            out.append(text.substr(c.begin, c.end - c.begin));
    return out;
}

std::size_t indexAt(std::string_view text, std::size_t characters) {
    const auto points = decode(text);
    // An index equal to the character count gives the text's size, so the result also serves as an
    // exclusive end. Each call decodes the whole text.
    if (characters >= points.size())
        return text.size();
    return points[characters].begin;
}

// Both ends go through indexAt, so a range that runs past the end is cut short. For "héllo", from
// 1 and length 3 give bytes [1, 5), which is "éll".
std::string substring(std::string_view text, std::size_t from, std::size_t length) {
    const std::size_t begin = indexAt(text, from);
    const std::size_t end = indexAt(text, from + length);
    return std::string(text.substr(begin, end - begin));
}

std::string capitalizingFirstLetter(std::string_view text) {
    const auto points = decode(text);
    if (points.empty())
        return {};
    std::string out;
    // Title case differs from upper case for digraph letters: ǆ becomes ǅ, not Ǆ.
    appendUtf8(out, g_unichar_totitle(points.front().value));
    out.append(text.substr(points.front().end));
    return out;
}

std::string randomString(std::size_t length) {
    static constexpr std::string_view letters =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    // Each thread seeds its own engine on first use, so concurrent calls share no generator state
    // and need no lock.
    thread_local std::mt19937 engine{std::random_device{}()};
    // Both bounds are inclusive, hence the - 1: indexes run from 0 to 61.
    std::uniform_int_distribution<std::size_t> pick(0, letters.size() - 1);
    std::string out;
    out.reserve(length);
    for (std::size_t i = 0; i < length; ++i)
        out.push_back(letters[pick(engine)]);
    return out;
}

std::vector<std::pair<std::size_t, std::size_t>> occurrences(std::string_view text, std::string_view target) {
    // Each folded unit remembers the character it came from, so a match maps
    // back to whole characters of the original text.
    struct Unit {
        gunichar value;
        // An index into points, not a byte offset.
        std::size_t source;
        bool firstOfSource;
        bool lastOfSource;
    };
    const auto points = decode(text);
    std::vector<Unit> units;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const auto folded = fold(points[i].value);
        for (std::size_t k = 0; k < folded.size(); ++k)
            units.push_back({folded[k], i, k == 0, k + 1 == folded.size()});
    }
    std::vector<gunichar> needle;
    for (const auto& c : decode(target))
        for (gunichar f : fold(c.value))
            needle.push_back(f);

    std::vector<std::pair<std::size_t, std::size_t>> out;
    // The needle is also empty when the target holds nothing but combining marks. Leaving here
    // keeps needle.size() - 1 below from wrapping round.
    if (needle.empty())
        return out;
    std::size_t at = 0;
    while (at + needle.size() <= units.size()) {
        // A match must start and end on whole characters: "ss" finds ß, but "s" does not, because
        // it would cover only half of its folding.
        bool match = units[at].firstOfSource && units[at + needle.size() - 1].lastOfSource;
        for (std::size_t k = 0; match && k < needle.size(); ++k)
            match = units[at + k].value == needle[k];
        if (!match) {
            ++at;
            continue;
        }
        // Marks have no units, so the range is widened over points instead: "cafe" followed by
        // U+0301 matches "cafe" as [0, 6), not [0, 4).
        std::size_t lastSource = units[at + needle.size() - 1].source;
        // Combining marks that follow the match belong to its last character.
        while (lastSource + 1 < points.size() && isMark(points[lastSource + 1].value))
            ++lastSource;
        out.emplace_back(points[units[at].source].begin, points[lastSource].end);
        // Searching resumes behind the match, so "aa" in "aaaa" gives [0, 2) and [2, 4).
        at += needle.size();
    }
    return out;
}

} // namespace QuorUtils
