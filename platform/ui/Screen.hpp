#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "gfx/Geometry.hpp"

namespace ui {

enum class UserInterfaceIdiom { phone, pad };

// The phone the desktop window stands in for: points, pixels per point and
// the insets the system keeps clear.
struct DeviceProfile {
    gfx::Size size{390, 844};
    double scale = 3;
    gfx::EdgeInsets safeAreaInsets{47, 0, 34, 0};
    // "390x844@3" with optional ":top,left,bottom,right" insets; nothing when malformed.
    static std::optional<DeviceProfile> parse(std::string_view text);
    // A tablet when the shorter side has at least 600 points, as the
    // smallest tablets have.
    UserInterfaceIdiom idiom() const;
    bool operator==(const DeviceProfile&) const = default;
};

class Screen {
public:
    // Made from PICTORA_DEVICE_PROFILE when set, else the default profile.
    static Screen& main();
    const DeviceProfile& profile() const { return profile_; }
    void setProfile(const DeviceProfile& profile) { profile_ = profile; }
    gfx::Rect bounds() const { return {{0, 0}, profile_.size}; }
    double scale() const { return profile_.scale; }
    UserInterfaceIdiom userInterfaceIdiom() const { return profile_.idiom(); }
    gfx::EdgeInsets safeAreaInsets() const { return profile_.safeAreaInsets; }
    // Whether the screen is being recorded or mirrored (never, unless a test says so).
    bool isCaptured() const { return captured_; }
    void setCaptured(bool captured) { captured_ = captured; }

private:
    DeviceProfile profile_;
    bool captured_ = false;
};

}  // namespace ui
