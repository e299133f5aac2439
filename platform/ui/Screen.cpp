/*
 * Reads the simulated device from text and keeps the one shared screen built from it. The text is
 * parsed once, on the first call to main(); later changes go through the setters.
 */
#include "ui/Screen.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace ui {

std::optional<DeviceProfile> DeviceProfile::parse(std::string_view text) {
    DeviceProfile p;
    std::string s(text);
    double w = 0, h = 0, scale = 0;
    int used = 0;
    // %n stores the characters read and does not count as a match: "390x844@3:47,0,34,0" gives 3
    // matches and used = 9.
    if (std::sscanf(s.c_str(), "%lfx%lf@%lf%n", &w, &h, &scale, &used) != 3) return std::nullopt;
    if (!(w > 0 && h > 0 && scale > 0 && scale <= 4)) return std::nullopt;
    p.size = {w, h};
    p.scale = scale;
    std::string rest = s.substr(static_cast<std::size_t>(used));
    if (!rest.empty()) {
        double t, l, b, r;
        int n = 0;
        // The insets must use up the rest, so trailing text is refused.
        if (std::sscanf(rest.c_str(), ":%lf,%lf,%lf,%lf%n", &t, &l, &b, &r, &n) != 4 || static_cast<std::size_t>(n) != rest.size())
            return std::nullopt;
        // Insets must leave some area free on both axes.
        if (t < 0 || l < 0 || b < 0 || r < 0 || t + b >= h || l + r >= w) return std::nullopt;
        p.safeAreaInsets = {t, l, b, r};
    }
    return p;
}

UserInterfaceIdiom DeviceProfile::idiom() const {
    return std::min(size.width, size.height) >= 600 ? UserInterfaceIdiom::pad : UserInterfaceIdiom::phone;
}

Screen& Screen::main() {
    static Screen screen = [] {
        Screen s;
        if (const char* env = std::getenv("PICTORA_DEVICE_PROFILE")) {
            if (auto p = DeviceProfile::parse(env)) s.profile_ = *p;
        }
        return s;
    }();
    return screen;
}

}  // namespace ui
