#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace core {

// A locale identifier taken apart: "en_US", "zh-Hans_CN", "pt-BR".
class Locale {
public:
    explicit Locale(std::string_view identifier);

    // From LC_ALL, LC_MESSAGES or LANG ("de_DE.UTF-8" gives "de_DE"; "C" and
    // "POSIX" give "en_US_POSIX"), unless replaced with setCurrent.
    static Locale current();
    static void setCurrent(std::optional<Locale> locale);

    // The user's languages in order, as "fr-CA": LANGUAGE (a colon-separated
    // list) first, then the current locale; never empty ("en" at the last).
    static std::vector<std::string> preferredLanguages();
    static void setPreferredLanguages(std::optional<std::vector<std::string>> languages);

    // Languages written right to left ("ar", "he", "fa", "ur", ...).
    static bool isRightToLeft(std::string_view languageCode);

    const std::string& identifier() const { return identifier_; }
    const std::optional<std::string>& languageCode() const { return language_; }
    const std::optional<std::string>& scriptCode() const { return script_; }
    const std::optional<std::string>& regionCode() const { return region_; }
    bool isRightToLeft() const { return language_ && isRightToLeft(*language_); }

    bool operator==(const Locale& other) const { return identifier_ == other.identifier_; }

private:
    std::string identifier_;
    std::optional<std::string> language_;
    std::optional<std::string> script_;
    std::optional<std::string> region_;
};

namespace detail {
// How many times the preferred languages were worked out from the environment.
std::size_t preferredLanguagesParses();
} // namespace detail

} // namespace core
