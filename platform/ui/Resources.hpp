#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/Bundle.hpp"
#include "gfx/Canvas.hpp"
#include "gfx/Color.hpp"
#include "gfx/Image.hpp"
#include "gfx/Text.hpp"

namespace ui {

// ---------------------------------------------------------------- fonts

// A font by its PostScript-style name ("Inter-SemiBold", "Poppins-MediumItalic",
// "Helvetica"): family, weight and slant from the name. A family that is not
// installed falls back to its registered fallback, else to Inter.
gfx::Font fontNamed(std::string_view name, double size);
gfx::Font systemFont(double size, int weight = gfx::FontWeight::regular);
gfx::Font boldSystemFont(double size);
gfx::Font italicSystemFont(double size);
void setFontFallback(const std::string& family, const std::string& fallbackFamily);
// The family a font is drawn with after fallbacks.
std::string resolvedFamily(std::string_view family);

// ---------------------------------------------------------------- images

enum class ImageRenderingMode { automatic, alwaysOriginal, alwaysTemplate };

// An image asset: pixels (PNG, JPEG...) or a vector document (SVG), with the
// rendering mode (template images take the tint colour) and right-to-left
// flipping of the platform's images.
class Image {
public:
    Image() = default;
    Image(gfx::Image bitmap);
    static Image fromSVG(gfx::SVGDocument document);
    // Looks in the bundle's resources (then its "Images" folder) for
    // "<name>.svg", "<name>@3x.png", "<name>@2x.png", "<name>.png", "<name>.jpg".
    // Found images are cached by bundle and name.
    static std::optional<Image> named(std::string_view name, const std::optional<core::Bundle>& bundle = std::nullopt);
    static std::optional<Image> fromFile(const std::filesystem::path& path);
    static void clearCache();

    bool empty() const { return !svg_ && bitmap_.empty(); }
    explicit operator bool() const { return !empty(); }
    gfx::Size size() const;
    bool isVector() const { return svg_.has_value(); }
    // The pixels (a vector image drawn at its size and `scale`).
    gfx::Image bitmap(double scale = 0) const;

    ImageRenderingMode renderingMode() const { return mode_; }
    Image withRenderingMode(ImageRenderingMode mode) const;
    bool isTemplate() const { return mode_ == ImageRenderingMode::alwaysTemplate; }
    bool flipsForRightToLeftLayoutDirection() const { return flips_; }
    Image imageFlippedForRightToLeftLayoutDirection() const;
    // Drawn into `rect`; a template image (or any image when `tint` is forced)
    // takes the tint colour; mirrored horizontally when `rightToLeft` and it flips.
    void draw(gfx::Canvas& canvas, const gfx::Rect& rect, std::optional<gfx::Color> tint = std::nullopt,
              bool rightToLeft = false) const;
    // The image drawn at its size with the tint applied (for layers' contents).
    gfx::Image rendered(double scale, std::optional<gfx::Color> tint = std::nullopt, bool rightToLeft = false) const;

    bool operator==(const Image& o) const;

private:
    // rendered() with the tint, kept between draws.
    gfx::Image tinted(double scale, const gfx::Color& tint) const;
    gfx::Image bitmap_;
    std::optional<gfx::SVGDocument> svg_;
    ImageRenderingMode mode_ = ImageRenderingMode::automatic;
    bool flips_ = false;
};

// ---------------------------------------------------------------- colours

// Loads a colour table into gfx::NamedColors: a JSON object of name to
// "#RRGGBB[AA]" or {"light": "#...", "dark": "#..."} (a missing dark value
// takes the light one). Returns how many were loaded, or nothing when the
// file cannot be read or is not such an object; bad entries are skipped.
std::optional<std::size_t> loadNamedColors(const std::filesystem::path& file);
// Every "*.colors.json" of the bundle's resources.
std::size_t loadNamedColors(const core::Bundle& bundle);
std::optional<gfx::DynamicColor> namedColor(const std::string& name);

// ---------------------------------------------------------------- localisation

// The value of `key` in `table` ("Localizable" when empty) for the user's
// preferred languages, from "<language>.lproj/<table>.strings" (or ".json")
// in the bundle's resources, falling back to "en" and "Base"; the key itself
// when no table has it.
std::string localized(std::string_view key, std::string_view table = {},
                      const std::optional<core::Bundle>& bundle = std::nullopt);
// Fills printf-style placeholders (%@, %s, %d, %i, %u, %ld, %lu, %lld, %f
// with precision, and positional %1$@) from `arguments`, given as text; %% is
// a percent sign. Missing arguments leave the placeholder empty.
std::string formatLocalized(std::string_view format, const std::vector<std::string>& arguments);
template <class... Args>
std::string localizedFormat(std::string_view key, Args&&... args) {
    std::vector<std::string> list;
    auto add = [&](auto&& a) {
        using T = std::decay_t<decltype(a)>;
        if constexpr (std::is_convertible_v<T, std::string_view>) list.emplace_back(std::string_view(a));
        else list.push_back(std::to_string(a));
    };
    (add(std::forward<Args>(args)), ...);
    return formatLocalized(localized(key), list);
}
// Drops cached tables (after the language changes).
void clearLocalizationCache();

// ---------------------------------------------------------------- pasteboard

// The in-process pasteboard; every change bumps changeCount.
class Pasteboard {
public:
    static Pasteboard& general();
    std::optional<std::string> string() const;
    void setString(std::string text);
    const std::vector<std::string>& strings() const { return strings_; }
    void setStrings(std::vector<std::string> strings);
    std::optional<gfx::Image> image() const;
    void setImage(gfx::Image image);
    std::optional<std::string> url() const { return url_; }
    void setURL(std::string url);
    bool hasStrings() const { return !strings_.empty(); }
    bool hasImages() const { return !images_.empty(); }
    bool hasURLs() const { return url_.has_value(); }
    std::int64_t changeCount() const { return changeCount_; }
    void clear();

private:
    std::vector<std::string> strings_;
    std::vector<gfx::Image> images_;
    std::optional<std::string> url_;
    std::int64_t changeCount_ = 0;
};

// ---------------------------------------------------------------- haptics
// There is no haptic hardware here: what the generators play is recorded, so
// it can be observed (see playedFeedback()).

class ImpactFeedbackGenerator {
public:
    enum class Style { light, medium, heavy, soft, rigid };
    explicit ImpactFeedbackGenerator(Style style = Style::medium) : style_(style) {}
    void prepare() {}
    void impactOccurred(double intensity = 1);
    Style style() const { return style_; }

private:
    Style style_;
};

class NotificationFeedbackGenerator {
public:
    enum class Type { success, warning, error };
    void prepare() {}
    void notificationOccurred(Type type);
};

class SelectionFeedbackGenerator {
public:
    void prepare() {}
    void selectionChanged();
};

struct PlayedFeedback {
    enum class Kind { impact, notification, selection };
    Kind kind = Kind::selection;
    // Impacts only.
    ImpactFeedbackGenerator::Style style = ImpactFeedbackGenerator::Style::medium;
    double intensity = 1;
    // Notifications only.
    NotificationFeedbackGenerator::Type type = NotificationFeedbackGenerator::Type::success;
    bool operator==(const PlayedFeedback&) const = default;
};

// The feedback played since the last clear, oldest first (the latest 256).
std::vector<PlayedFeedback> playedFeedback();
void clearPlayedFeedback();

}  // namespace ui
