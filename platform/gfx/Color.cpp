/*
 * Converts colours to and from hex text and keeps a process-wide table of named colours. Parsing
 * turns digits into components in 0...1, and writing clamps and rounds them back to bytes. Each
 * access to the table's map holds its mutex.
 */
#include "gfx/Color.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace gfx {

namespace {
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
int to255(double v) { return static_cast<int>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0)); }
}  // namespace

std::optional<Color> Color::fromHex(std::string_view text) {
    if (!text.empty() && text.front() == '#') text.remove_prefix(1);
    if (text.size() != 3 && text.size() != 6 && text.size() != 8) return std::nullopt;
    int digits[8];
    for (size_t i = 0; i < text.size(); ++i) {
        digits[i] = hexDigit(text[i]);
        if (digits[i] < 0) return std::nullopt;
    }
    // One digit stands for a doubled pair, and times 17 does that: 8 becomes 136, which is 0x88.
    if (text.size() == 3)
        return Color{digits[0] * 17 / 255.0, digits[1] * 17 / 255.0, digits[2] * 17 / 255.0, 1};
    auto byte = [&](int i) { return (digits[2 * i] * 16 + digits[2 * i + 1]) / 255.0; };
    return Color{byte(0), byte(1), byte(2), text.size() == 8 ? byte(3) : 1.0};
}

std::uint32_t Color::rgbValue() const {
    return static_cast<std::uint32_t>(to255(red) << 16 | to255(green) << 8 | to255(blue));
}

std::string Color::hexString() const {
    char buf[12];
    // Compares the rounded alpha, so 0.999 (254.7, rounded to 255) counts as opaque and is written
    // without alpha digits.
    if (to255(alpha) == 255)
        std::snprintf(buf, sizeof buf, "#%02X%02X%02X", to255(red), to255(green), to255(blue));
    else
        std::snprintf(buf, sizeof buf, "#%02X%02X%02X%02X", to255(red), to255(green), to255(blue), to255(alpha));
    return buf;
}

NamedColors& NamedColors::shared() {
    static NamedColors instance;
    return instance;
}

void NamedColors::set(const std::string& name, DynamicColor color) {
    std::lock_guard lock(mutex_);
    // Replaces the colour if the name is already registered.
    colors_[name] = color;
}

std::optional<DynamicColor> NamedColors::find(const std::string& name) const {
    std::lock_guard lock(mutex_);
    auto it = colors_.find(name);
    if (it == colors_.end()) return std::nullopt;
    // Returns a copy, which stays valid after the lock is released and the entry replaced or
    // removed.
    return it->second;
}

std::optional<Color> NamedColors::resolve(const std::string& name, Appearance appearance) const {
    // Takes no lock here: find locks the mutex itself, and std::mutex must not be locked twice by
    // one thread.
    auto c = find(name);
    if (!c) return std::nullopt;
    return c->resolved(appearance);
}

void NamedColors::removeAll() {
    std::lock_guard lock(mutex_);
    colors_.clear();
}

}  // namespace gfx
