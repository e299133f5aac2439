#pragma once

// View, colour and image helpers of the AI core, shared by the AI flows and
// the main module's feed screens.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "QuorVestiroCore/Core/CoreResources.hpp"
#include "QuorVestiroCore/UI/GradientStyle.hpp"
#include "gfx/Canvas.hpp"
#include "gfx/Color.hpp"
#include "gfx/Geometry.hpp"
#include "gfx/Image.hpp"
#include "ui/Layer.hpp"
#include "ui/LayoutConstraint.hpp"
#include "ui/Resources.hpp"
#include "ui/View.hpp"

namespace ui {
class Label;
class Button;
class TextField;
} // namespace ui

namespace QuorVestiroCore {

// ---------------------------------------------------------------- texts

// The label's text (or the button's normal title) becomes the key's
// coreLocalized text, or is cleared for nothing; then the view lays out at once.
// The key is not kept: reading gives nothing.
void setLocalizedKey(ui::Label& label, const std::optional<std::string>& key);
void setLocalizedKey(ui::Button& button, const std::optional<std::string>& key);
inline std::optional<std::string> localizedKey(const ui::Label&) { return std::nullopt; }
inline std::optional<std::string> localizedKey(const ui::Button&) { return std::nullopt; }

// ---------------------------------------------------------------- colours

// "#RRGGBB" (opaque) or "#RRGGBBAA"; every character after "#" must be a
// hexadecimal digit. Nothing for anything else.
std::optional<gfx::Color> colorFromHex(std::string_view hex);

// The named colours of the AI screens ("VestiroMainColor", ...), light and
// dark. A colour the application registered under the name wins; otherwise
// the core bundle's colour tables are loaded on first use.
std::optional<gfx::DynamicColor> namedColor(const std::string& name);
// Resolved for one appearance.
std::optional<gfx::Color> namedColor(const std::string& name, gfx::Appearance appearance);
// The named colour, or `fallback` for a name nothing knows.
gfx::DynamicColor namedColorOr(const std::string& name, gfx::Color fallback = gfx::Color::clear());
// Loads the core bundle's "*.colors.json" into the shared named colours
// without replacing colours already registered; returns how many were added.
std::size_t loadCoreColors();

// An image asset drawn by name: the main bundle's, else the one the core
// bundle ships. Vector art is rasterised at `scale` pixels per point.
std::optional<gfx::Image> imageNamed(std::string_view name, double scale = 2);
// imageNamed at the default scale, as image views and buttons take it.
std::optional<ui::Image> uiImageNamed(std::string_view name);

// The layer drawn into an image of `size` (not opaque, scale 1): the tile of a
// pattern colour (a gradient text colour with makeHorizontalGradientLayer).
// Empty for an empty size.
gfx::Image patternImage(const ui::Layer& layer, gfx::Size size);

// ---------------------------------------------------------------- images

// The image stretched into `size` points, not opaque, at its own scale (or at
// `scale`). Nothing for an empty size.
std::optional<gfx::Image> resized(const gfx::Image& image, gfx::Size size);
std::optional<gfx::Image> resized(const gfx::Image& image, gfx::Size size, double scale);
// The receiver at (0, 0, its size) with the overlay on top at (0, 0, the
// overlay's size) in `mode`; the receiver's size, the overlay's scale.
// An empty receiver gives an empty image.
gfx::Image blended(const gfx::Image& image, const gfx::Image& overlay, gfx::BlendMode mode);
// The image redrawn upright at scale 1 and the same point size (fractions
// dropped); an upright image comes back unchanged. Mirrored orientations are
// turned like their plain ones and unmirrored. Nothing for an empty image.
std::optional<gfx::Image> fixedOrientation(const gfx::Image& image);

// ---------------------------------------------------------------- layer properties

enum class ConstraintRelation { equal, equalOrLess, equalOrGreater };

inline double cornerRadius(const ui::View& v) { return v.layer()->cornerRadius(); }
inline void setCornerRadius(ui::View& v, double r) { v.layer()->setCornerRadius(r); }
inline double borderWidth(const ui::View& v) { return v.layer()->borderWidth(); }
inline void setBorderWidth(ui::View& v, double w) { v.layer()->setBorderWidth(w); }
std::optional<gfx::Color> borderUIColor(const ui::View& view);
// Nothing leaves the colour as it is.
void setBorderUIColor(ui::View& view, const std::optional<gfx::DynamicColor>& color);
inline bool masksToBounds(const ui::View& v) { return v.layer()->masksToBounds(); }
inline void setMasksToBounds(ui::View& v, bool m) { v.layer()->setMasksToBounds(m); }
inline gfx::Size shadowOffset(const ui::View& v) { return v.layer()->shadowOffset(); }
inline void setShadowOffset(ui::View& v, gfx::Size o) { v.layer()->setShadowOffset(o); }
inline double shadowRadius(const ui::View& v) { return v.layer()->shadowRadius(); }
inline void setShadowRadius(ui::View& v, double r) { v.layer()->setShadowRadius(r); }
std::optional<gfx::Color> shadowColor(const ui::View& view);
// Nothing leaves the colour as it is.
void setShadowColor(ui::View& view, const std::optional<gfx::DynamicColor>& color);
inline float shadowOpacity(const ui::View& v) { return static_cast<float>(v.layer()->shadowOpacity()); }
inline void setShadowOpacity(ui::View& v, float o) { v.layer()->setShadowOpacity(o); }
inline bool shouldRasterize(const ui::View& v) { return v.layer()->shouldRasterize(); }
// Also sets the rasterisation scale to the main screen's.
void setShouldRasterize(ui::View& view, bool rasterize);

// ---------------------------------------------------------------- gradients and animations

// A gradient layer of (0, 0, size) with the colours, spread at 0.25, 0.5,
// 0.75 when there are three, pointed by the style, inserted at the bottom of
// the view's layer. Earlier gradient layers stay.
std::shared_ptr<ui::GradientLayer> applyGradient(ui::View& view, const std::vector<gfx::Color>& colors,
                                                 const GradientStyle& style, gfx::Size size);
// A left-to-right gradient layer of (0, 0, size), not added anywhere.
std::shared_ptr<ui::GradientLayer> makeHorizontalGradientLayer(const std::vector<gfx::Color>& colors,
                                                               gfx::Size size);
// A full turn a second, repeated until the caller removes "rotationAnimation".
void startRotationAnimation(ui::View& view);
// A one-second sideways shake under the key "shake".
void shake(ui::View& view);

// ---------------------------------------------------------------- other view helpers

ui::LayoutYAxisAnchor safeTopAnchor(ui::View& view);
ui::LayoutYAxisAnchor safeBottomAnchor(ui::View& view);
ui::LayoutXAxisAnchor safeLeadingAnchor(ui::View& view);
ui::LayoutXAxisAnchor safeTrailingAnchor(ui::View& view);
void applyCornerRadius(ui::View& view, double radius);
void setBorder(ui::View& view, const std::optional<gfx::DynamicColor>& color, double width);
// Masks the layer with the bounds, the given corners (gfx corner bits) rounded.
void maskCorners(ui::View& view, unsigned corners, double radius);
void makeCircular(ui::View& view);
void addShadow(ui::View& view, gfx::DynamicColor color, double offsetY, float opacity, double radius);
// Whether the view is one of `other`'s direct subviews.
bool isSubview(const ui::View& view, const ui::View& of);
// The view tree drawn into (0, 0, size) at scale 1; empty for an empty size.
gfx::Image snapshotImage(const ui::View& view, gfx::Size size, bool afterScreenUpdates);
// Later, on the main queue: the field takes the view's place in its
// superview, centred on it, with the view inside the field's capture-hidden
// canvas; secure entry (and so the hiding) is on unless the screen is being
// captured.
void protectFromCapture(const std::shared_ptr<ui::View>& view, const std::shared_ptr<ui::TextField>& field);

// The address opened by the application when it can open it; whether it was.
bool openURLIfPossible(std::string_view address);

// ---------------------------------------------------------------- nib views

// A view whose content comes from the nib named after its class (the class
// name without outer scopes), filling it edge to edge. A subclass without its
// nib stops the program when the view is made.
class NibView : public ui::View {
public:
    NibView() = default;
    explicit NibView(const gfx::Rect& frame) : ui::View(frame) {}
    void didMake() override;

    std::shared_ptr<ui::View> view;

    void setupView();
    virtual std::shared_ptr<ui::View> loadViewFromNib();
};

} // namespace QuorVestiroCore
