#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Pictora/Views/GradientStyle.hpp"
#include "QuorUtils/Extensions/CollectionExtensions.hpp"
#include "gfx/Color.hpp"
#include "ui/Layer.hpp"
#include "ui/LayoutConstraint.hpp"
#include "ui/View.hpp"
#include "ui/controls/Button.hpp"
#include "ui/controls/Label.hpp"
#include "ui/controls/VisualEffectView.hpp"

namespace Pictora {

// ---------------------------------------------------------------- layer effects

// A gradient layer of `width` × `height` at the origin, inserted below the
// view's other sublayers. An empty corner mask leaves the layer's own.
std::shared_ptr<ui::GradientLayer> makeGradientLayer(ui::View& view, const std::vector<gfx::Color>& colors,
                                                     GradientStyle style, unsigned corners, double width,
                                                     double height, double cornerRadius);
// A regular blur over the view's bounds, sent behind its subviews.
std::shared_ptr<ui::VisualEffectView> addBlurBackground(const std::shared_ptr<ui::View>& view,
                                                        unsigned corners, double cornerRadius, double alpha);
// Removes the direct subviews that are effect views.
void removeBlurBackground(ui::View& view);
void addShadow(ui::View& view, gfx::Color color, bool clipsToBounds, gfx::Size offset, float opacity,
               double radius);
// A gradient outline of `lineWidth` (start colour fading towards the end
// colour, which lies past the right edge); rounds the view.
std::shared_ptr<ui::GradientLayer> addGradientBorder(ui::View& view, gfx::Color startColor,
                                                     gfx::Color endColor, double cornerRadius,
                                                     double lineWidth);
// Shrinks to 95 % and back over 0.2 s, ignoring touches meanwhile; then `completion`.
void animateTap(const std::shared_ptr<ui::View>& view, std::function<void()> completion = nullptr);
// Moves the view into a capture-hidden container filling its old superview;
// `hidden` turns the hiding on.
void hideFromScreenCapture(const std::shared_ptr<ui::View>& view, bool hidden);
// Closures that hide or show the view.
std::function<void()> hide(const std::shared_ptr<ui::View>& view);
std::function<void()> unhide(const std::shared_ptr<ui::View>& view);

// ---------------------------------------------------------------- properties of interface files

bool topLeft(const ui::View& view);
void setTopLeft(ui::View& view, bool on);
bool topRight(const ui::View& view);
void setTopRight(ui::View& view, bool on);
bool bottomLeft(const ui::View& view);
void setBottomLeft(ui::View& view, bool on);
bool bottomRight(const ui::View& view);
void setBottomRight(ui::View& view, bool on);
inline double cornerRadius(const ui::View& view) {
    return view.layer()->cornerRadius();
}
inline void setCornerRadius(ui::View& view, double radius) {
    view.layer()->setCornerRadius(radius);
}
inline double borderWidth(const ui::View& view) {
    return view.layer()->borderWidth();
}
inline void setBorderWidth(ui::View& view, double width) {
    view.layer()->setBorderWidth(width);
}
std::optional<gfx::Color> borderUIColor(const ui::View& view);
// Nothing changes the colour.
void setBorderUIColor(ui::View& view, std::optional<gfx::Color> color);
inline bool masksToBounds(const ui::View& view) {
    return view.layer()->masksToBounds();
}
inline void setMasksToBounds(ui::View& view, bool masks) {
    view.layer()->setMasksToBounds(masks);
}
inline gfx::Size shadowOffset(const ui::View& view) {
    return view.layer()->shadowOffset();
}
inline void setShadowOffset(ui::View& view, gfx::Size offset) {
    view.layer()->setShadowOffset(offset);
}
inline double shadowRadius(const ui::View& view) {
    return view.layer()->shadowRadius();
}
inline void setShadowRadius(ui::View& view, double radius) {
    view.layer()->setShadowRadius(radius);
}
std::optional<gfx::Color> shadowColor(const ui::View& view);
void setShadowColor(ui::View& view, std::optional<gfx::Color> color);
inline float shadowOpacity(const ui::View& view) {
    return static_cast<float>(view.layer()->shadowOpacity());
}
inline void setShadowOpacity(ui::View& view, float opacity) {
    view.layer()->setShadowOpacity(opacity);
}
inline bool shouldRasterize(const ui::View& view) {
    return view.layer()->shouldRasterize();
}
// Also sets the rasterisation scale to the main screen's.
void setShouldRasterize(ui::View& view, bool rasterize);

// Localised text set from interface files; the key is not kept (reading gives nothing).
void setXibLocalizedKey(ui::Label& label, const std::optional<std::string>& key);
void setXibLocalizedKey(ui::Button& button, const std::optional<std::string>& key);
inline std::optional<std::string> xibLocalizedKey(const ui::Label&) {
    return std::nullopt;
}
inline std::optional<std::string> xibLocalizedKey(const ui::Button&) {
    return std::nullopt;
}

// ---------------------------------------------------------------- colours

// Never fails: AARRGGBB, RRGGBB or RGB after stripping non-alphanumerics at
// both ends; anything else is opaque black.
gfx::Color colorWithHex(std::string_view hex);
// "#RRGGBB" or "#RRGGBBAA"; nothing otherwise.
std::optional<gfx::Color> colorWithHexString(std::string_view hexString);

// ---------------------------------------------------------------- others

// A copy with another multiplier; priority and identifier are the defaults; not active.
ui::ConstraintPtr withMultiplier(const ui::LayoutConstraint& constraint, double multiplier);

using QuorUtils::safeSubscript;

} // namespace Pictora
