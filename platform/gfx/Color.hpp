#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace gfx {

// An sRGB colour with straight (not premultiplied) components in 0...1.
struct Color {
    double red = 0, green = 0, blue = 0, alpha = 1;

    static constexpr Color rgba(double r, double g, double b, double a = 1) { return {r, g, b, a}; }
    static constexpr Color white(double w, double a = 1) { return {w, w, w, a}; }
    // 0xRRGGBB with a separate alpha.
    static constexpr Color hex(std::uint32_t rgb, double a = 1) {
        return {((rgb >> 16) & 0xff) / 255.0, ((rgb >> 8) & 0xff) / 255.0, (rgb & 0xff) / 255.0, a};
    }
    // "#RGB", "#RRGGBB" or "#RRGGBBAA", with or without the '#'; nothing for anything else.
    static std::optional<Color> fromHex(std::string_view text);
    static constexpr Color black() { return {0, 0, 0, 1}; }
    static constexpr Color whiteColor() { return {1, 1, 1, 1}; }
    static constexpr Color clear() { return {0, 0, 0, 0}; }

    // "#RRGGBB", or "#RRGGBBAA" when the colour is not opaque.
    std::string hexString() const;
    std::uint32_t rgbValue() const;   // 0xRRGGBB, components rounded
    Color withAlpha(double a) const { return {red, green, blue, a}; }
    bool operator==(const Color&) const = default;
};

enum class Appearance { light, dark };

// A colour with a value for each appearance, like an asset catalogue entry.
struct DynamicColor {
    Color light;
    Color dark;
    DynamicColor() = default;
    DynamicColor(Color both) : light(both), dark(both) {}
    DynamicColor(Color l, Color d) : light(l), dark(d) {}
    Color resolved(Appearance appearance) const { return appearance == Appearance::dark ? dark : light; }
    bool operator==(const DynamicColor&) const = default;
};

// Named colours (the asset catalogue's colour sets), registered by whoever
// loads them; thread-safe.
class NamedColors {
public:
    static NamedColors& shared();
    void set(const std::string& name, DynamicColor color);
    std::optional<DynamicColor> find(const std::string& name) const;
    std::optional<Color> resolve(const std::string& name, Appearance appearance) const;
    void removeAll();

private:
    mutable std::mutex mutex_;
    std::map<std::string, DynamicColor> colors_;
};

}  // namespace gfx
