/*
 * Splits locale identifiers into language, script and region, and works out the current locale and
 * the ordered list of preferred languages. An override set by the program wins; otherwise the
 * answer comes from environment variables, whose POSIX values are trimmed, parsed into a Locale
 * and, for the list, rebuilt as hyphenated tags. The overrides, the cached list and its parse
 * counter share one non-recursive mutex, so code holding it must not call the public functions
 * that lock it. The cached list is rebuilt once a variable or the overriding locale differs from
 * what it was made from.
 */
#include "core/Locale.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <mutex>

namespace core {

namespace {

std::mutex& overrideMutex() {
    static std::mutex m;
    return m;
}
std::optional<Locale>& currentOverride() {
    static std::optional<Locale> l;
    return l;
}
std::optional<std::vector<std::string>>& languagesOverride() {
    static std::optional<std::vector<std::string>> l;
    return l;
}

// An empty string gives false, unlike std::all_of alone. The cast is needed because the cctype
// functions are undefined for negative char values, which non-ASCII bytes can be.
bool allOf(std::string_view s, int (*pred)(int)) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [&](char c) { return pred(static_cast<unsigned char>(c)); });
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string upper(std::string_view s) {
    std::string out(s);
    for (auto& c : out)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// "de_DE.UTF-8@euro" -> "de_DE"; "C"/"POSIX" -> "en_US_POSIX".
std::string fromPosix(std::string_view value) {
    // Without a dot or at sign, cut is npos and substr keeps the whole value; "C.UTF-8" is cut to
    // "C" first and so is mapped too.
    std::size_t cut = value.find_first_of(".@");
    std::string id(value.substr(0, cut));
    if (id == "C" || id == "POSIX")
        return "en_US_POSIX";
    return id;
}

std::string environmentLocale() {
    // A variable set to an empty string counts as unset, and the search moves on.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"})
        if (const char* v = std::getenv(name); v && *v)
            return fromPosix(v);
    return "en_US_POSIX";
}

// "pt_BR" -> "pt-BR"; "zh_Hans_CN" -> "zh-Hans-CN"; "en_US_POSIX" -> "en-US".
std::string languageTag(const Locale& l) {
    if (!l.languageCode())
        return {};
    std::string tag = *l.languageCode();
    if (l.scriptCode())
        tag += "-" + *l.scriptCode();
    if (l.regionCode())
        tag += "-" + *l.regionCode();
    return tag;
}

} // namespace

// Reads the parts strictly in order: "zh-hans_cn" gives "zh", "Hans" and "CN", while "en_US_POSIX"
// stops after "US". If the first part is not two or three letters, all three codes stay empty and
// only the identifier is kept.
Locale::Locale(std::string_view identifier) : identifier_(identifier) {
    std::vector<std::string_view> parts;
    std::size_t i = 0;
    while (i <= identifier.size()) {
        std::size_t j = identifier.find_first_of("_-", i);
        if (j == std::string_view::npos)
            j = identifier.size();
        parts.push_back(identifier.substr(i, j - i));
        i = j + 1;
    }
    std::size_t k = 0;
    if (k < parts.size() && parts[k].size() >= 2 && parts[k].size() <= 3 && allOf(parts[k], std::isalpha))
        language_ = lower(parts[k++]);
    else
        return;
    if (k < parts.size() && parts[k].size() == 4 && allOf(parts[k], std::isalpha)) {
        std::string s = lower(parts[k++]);
        s[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
        script_ = s;
    }
    if (k < parts.size() && ((parts[k].size() == 2 && allOf(parts[k], std::isalpha)) ||
                             (parts[k].size() == 3 && allOf(parts[k], std::isdigit))))
        region_ = upper(parts[k]);
}

Locale Locale::current() {
    {
        std::lock_guard lock(overrideMutex());
        if (currentOverride())
            return *currentOverride();
    }
    return Locale(environmentLocale());
}

void Locale::setCurrent(std::optional<Locale> locale) {
    std::lock_guard lock(overrideMutex());
    currentOverride() = std::move(locale);
}

namespace {

// The variables that decide the preferred languages and the current locale.
constexpr std::array<const char*, 4> languageVariables{"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};

// The last list parsed and the raw values it came from: views ask for the
// layout direction on every update, and reading the variables again costs far
// less than parsing them. Under overrideMutex.
struct LanguagesCache {
    bool filled = false;
    // An unset variable is kept as nullopt, distinct from one set to an empty string.
    std::array<std::optional<std::string>, languageVariables.size()> values;
    std::optional<std::string> current;
    std::vector<std::string> languages;
};
LanguagesCache& languagesCache() {
    static LanguagesCache cache;
    return cache;
}
std::size_t languageParses = 0;

// With "fr_CA:de::fr_CA" as the list and en_US as current, the result is "fr-CA", "de", "en-US":
// empty items are skipped and a repeat keeps its first place. An item with no valid language gives
// an empty tag, which add drops.
std::vector<std::string> parsePreferredLanguages(const char* list, const Locale& current) {
    std::vector<std::string> out;
    auto add = [&](const std::string& tag) {
        if (!tag.empty() && std::find(out.begin(), out.end(), tag) == out.end())
            out.push_back(tag);
    };
    if (list && *list) {
        std::string_view rest(list);
        while (!rest.empty()) {
            std::size_t colon = rest.find(':');
            auto item = rest.substr(0, colon);
            if (!item.empty())
                add(languageTag(Locale(fromPosix(item))));
            rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
        }
    }
    add(languageTag(current));
    // Reached when the current locale has no language code either, as with an override of "x".
    if (out.empty())
        out.emplace_back("en");
    return out;
}

} // namespace

std::vector<std::string> Locale::preferredLanguages() {
    std::lock_guard lock(overrideMutex());
    if (languagesOverride())
        return *languagesOverride();
    std::array<const char*, languageVariables.size()> raw;
    for (std::size_t i = 0; i < raw.size(); ++i)
        raw[i] = std::getenv(languageVariables[i]);
    const auto& overridden = currentOverride();
    auto& cache = languagesCache();
    const auto same = [](const std::optional<std::string>& kept, const char* value) {
        return kept ? value && *kept == value : !value;
    };
    // Comparing identifiers is enough, since the constructor derives the other fields from the
    // identifier.
    bool fresh = cache.filled && cache.current == (overridden ? std::optional(overridden->identifier()) : std::nullopt);
    for (std::size_t i = 0; fresh && i < raw.size(); ++i)
        fresh = same(cache.values[i], raw[i]);
    if (fresh)
        return cache.languages;
    ++languageParses;
    // Calling Locale::current() here would lock the mutex this thread already holds, so its choice
    // is repeated inline.
    const Locale current = overridden ? *overridden : Locale(environmentLocale());
    cache.languages = parsePreferredLanguages(raw[0], current);
    for (std::size_t i = 0; i < raw.size(); ++i)
        cache.values[i] = raw[i] ? std::optional<std::string>(raw[i]) : std::nullopt;
    cache.current = overridden ? std::optional(overridden->identifier()) : std::nullopt;
    cache.filled = true;
    return cache.languages;
}

std::size_t detail::preferredLanguagesParses() {
    std::lock_guard lock(overrideMutex());
    return languageParses;
}

// Leaves the cache alone: nullopt lifts the override, and the next call still checks the cached
// list against the environment.
void Locale::setPreferredLanguages(std::optional<std::vector<std::string>> languages) {
    std::lock_guard lock(overrideMutex());
    languagesOverride() = std::move(languages);
}

bool Locale::isRightToLeft(std::string_view languageCode) {
    static constexpr std::string_view rtl[] = {"ar", "arc", "ckb", "dv",  "fa", "he", "iw",
                                               "ks", "ps",  "sd",  "syr", "ug", "ur", "yi"};
    // Anything after the first separator is ignored, so "AR-eg" is looked up as "ar".
    std::string code = lower(languageCode.substr(0, languageCode.find_first_of("_-")));
    return std::find(std::begin(rtl), std::end(rtl), code) != std::end(rtl);
}

} // namespace core
