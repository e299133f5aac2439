#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gfx/Canvas.hpp"
#include "gfx/Color.hpp"
#include "gfx/Geometry.hpp"
#include "gfx/Image.hpp"
#include "gfx/Path.hpp"
#include "ui/Animation.hpp"

namespace ui {

class View;

// Layer corners by the platform's names (min is the top on this y-down screen).
enum CornerMask : unsigned {
    layerMinXMinYCorner = gfx::topLeft,
    layerMaxXMinYCorner = gfx::topRight,
    layerMinXMaxYCorner = gfx::bottomLeft,
    layerMaxXMaxYCorner = gfx::bottomRight,
    layerAllCorners = gfx::allCorners,
};

enum class ContentsGravity {
    center, top, bottom, left, right, topLeft, topRight, bottomLeft, bottomRight,
    resize, resizeAspect, resizeAspectFill,
};

// The animatable properties of a layer, as one value so that the model and
// the presentation (model with running animations applied) share a shape.
struct LayerState {
    gfx::Rect bounds;
    gfx::Point position;
    gfx::Point anchorPoint{0.5, 0.5};
    gfx::AffineTransform transform;
    double opacity = 1;
    bool hidden = false;
    std::optional<gfx::DynamicColor> backgroundColor;
    double cornerRadius = 0;
    double borderWidth = 0;
    gfx::DynamicColor borderColor{gfx::Color::black()};
    gfx::DynamicColor shadowColor{gfx::Color::black()};
    double shadowOpacity = 0;
    gfx::Size shadowOffset{0, -3};
    double shadowRadius = 3;
    double strokeStart = 0, strokeEnd = 1;   // shape layers
    std::vector<gfx::Color> colors;          // gradient layers
    std::vector<double> locations;
    // The rectangle the layer covers in its superlayer (bounding box when transformed).
    gfx::Rect frame() const;
    // Layer space (bounds coordinates) to superlayer space.
    gfx::AffineTransform toSuperlayer() const;
};

// A rectangle of content in a tree of layers. Owned by shared pointers; the
// superlayer is weak. Every change of a layer moves its display version (and
// the process's display generation), so a window host knows what to redraw.
class Layer : public std::enable_shared_from_this<Layer> {
public:
    Layer();
    virtual ~Layer();
    static std::shared_ptr<Layer> make() { return std::make_shared<Layer>(); }

    // Geometry.
    gfx::Rect frame() const { return model_.frame(); }
    void setFrame(const gfx::Rect& frame);
    gfx::Rect bounds() const { return model_.bounds; }
    void setBounds(const gfx::Rect& bounds);
    gfx::Point position() const { return model_.position; }
    void setPosition(gfx::Point position);
    gfx::Point anchorPoint() const { return model_.anchorPoint; }
    void setAnchorPoint(gfx::Point anchor);
    gfx::AffineTransform affineTransform() const { return model_.transform; }
    void setAffineTransform(const gfx::AffineTransform& transform);
    double zPosition() const { return zPosition_; }
    void setZPosition(double z);

    // Appearance.
    double opacity() const { return model_.opacity; }
    void setOpacity(double opacity);
    bool isHidden() const { return model_.hidden; }
    void setHidden(bool hidden);
    std::optional<gfx::DynamicColor> backgroundColor() const { return model_.backgroundColor; }
    void setBackgroundColor(std::optional<gfx::DynamicColor> color);
    double cornerRadius() const { return model_.cornerRadius; }
    void setCornerRadius(double radius);
    unsigned maskedCorners() const { return maskedCorners_; }
    void setMaskedCorners(unsigned corners);
    double borderWidth() const { return model_.borderWidth; }
    void setBorderWidth(double width);
    gfx::DynamicColor borderColor() const { return model_.borderColor; }
    void setBorderColor(gfx::DynamicColor color);
    gfx::DynamicColor shadowColor() const { return model_.shadowColor; }
    void setShadowColor(gfx::DynamicColor color);
    double shadowOpacity() const { return model_.shadowOpacity; }
    void setShadowOpacity(double opacity);
    gfx::Size shadowOffset() const { return model_.shadowOffset; }
    void setShadowOffset(gfx::Size offset);
    double shadowRadius() const { return model_.shadowRadius; }
    void setShadowRadius(double radius);
    const std::optional<gfx::Path>& shadowPath() const { return shadowPath_; }
    void setShadowPath(std::optional<gfx::Path> path);
    bool masksToBounds() const { return masksToBounds_; }
    void setMasksToBounds(bool masks);

    // An image shown in the bounds, placed by the gravity.
    const gfx::Image& contents() const { return contents_; }
    void setContents(gfx::Image image);
    ContentsGravity contentsGravity() const { return contentsGravity_; }
    void setContentsGravity(ContentsGravity gravity);
    double contentsScale() const { return contentsScale_; }
    void setContentsScale(double scale) { contentsScale_ = scale; }

    // Kept for callers; drawing is the same either way.
    bool shouldRasterize() const { return shouldRasterize_; }
    void setShouldRasterize(bool value) { shouldRasterize_ = value; }
    double rasterizationScale() const { return rasterizationScale_; }
    void setRasterizationScale(double scale) { rasterizationScale_ = scale; }

    // Blurs what lies behind the layer (within its shape) before drawing it;
    // 0 for none. Visual-effect views use it.
    double backdropBlurRadius() const { return backdropBlur_; }
    void setBackdropBlurRadius(double radius);

    // Left out of screenshots, share snapshots and recordings; shown on screen.
    bool isHiddenFromCapture() const { return hiddenFromCapture_; }
    void setHiddenFromCapture(bool hidden);

    // Under an opaque screen that covers it whole (a covering presentation):
    // left out of drawing, as the platform takes such a screen out of the window,
    // while it keeps its place, state and visibility.
    bool isCovered() const { return covered_; }
    void setCovered(bool covered);
    // Whether the layer shows in its window (neither it nor a superlayer is
    // hidden, transparent or covered, and some of its bounds lies inside the
    // window and the clips above it); nothing when it is in no window's tree.
    std::optional<bool> isShownInWindow() const;
    // Calls `changed` on the main queue after layers change, once for each run of
    // changes, for as long as the returned handle is kept: a watcher of what shows
    // hears of it without looking at every frame. Main thread only.
    static std::shared_ptr<void> watchChanges(std::function<void()> changed);

    const std::string& name() const { return name_; }
    void setName(std::string name) { name_ = std::move(name); }

    // Per-key actions; a null entry disables the implicit animation of that key.
    // This toolkit never animates implicitly, so the map is only kept.
    const std::map<std::string, std::shared_ptr<Animation>>& actions() const { return actions_; }
    void setActions(std::map<std::string, std::shared_ptr<Animation>> actions) { actions_ = std::move(actions); }

    // Tree.
    std::shared_ptr<Layer> superlayer() const { return superlayer_.lock(); }
    const std::vector<std::shared_ptr<Layer>>& sublayers() const { return sublayers_; }
    void addSublayer(const std::shared_ptr<Layer>& layer);
    void insertSublayer(const std::shared_ptr<Layer>& layer, std::size_t index);
    void insertSublayer(const std::shared_ptr<Layer>& layer, const std::shared_ptr<Layer>& below, bool above = false);
    void removeFromSuperlayer();
    const std::shared_ptr<Layer>& mask() const { return mask_; }
    // The mask's alpha (in this layer's coordinates) cuts the layer's content.
    void setMask(std::shared_ptr<Layer> mask);

    // The view whose backing layer this is (nothing for standalone layers).
    View* delegateView() const { return view_; }

    // Converts a point between this layer's bounds space and another's in the same tree.
    gfx::Point convert(gfx::Point point, const Layer* to) const;
    gfx::AffineTransform transformToRoot(bool presentation = false) const;

    // Animations, kept by key; adding under a used key replaces (and stops) the old one.
    void addAnimation(const std::shared_ptr<Animation>& animation, const std::string& key = {});
    void removeAnimation(const std::string& key);
    void removeAllAnimations();
    std::shared_ptr<Animation> animation(const std::string& key) const;
    std::vector<std::string> animationKeys() const;
    bool hasAnimations() const { return !animations_.empty(); }
    // An animation that keeps touches away from the view is running.
    bool blocksUserInteraction() const;

    const LayerState& model() const { return model_; }
    // The model with every running animation applied at the current dispatch time.
    LayerState presentation() const;

    // Value access by key path ("opacity", "position", "bounds", "bounds.size",
    // "transform", "transform.rotation.z", "transform.scale", "backgroundColor",
    // "cornerRadius", "borderWidth", "borderColor", "shadowOpacity", "shadowRadius",
    // "shadowOffset", "shadowColor", "strokeStart", "strokeEnd", "colors", "locations").
    static std::optional<AnimationValue> value(const LayerState& state, const std::string& keyPath);
    static bool setValue(LayerState& state, const std::string& keyPath, const AnimationValue& value);
    std::optional<AnimationValue> modelValue(const std::string& keyPath) const { return value(model_, keyPath); }
    void setModelValue(const std::string& keyPath, const AnimationValue& value);

    // Content of subclasses (gradient, shape), drawn in bounds coordinates
    // after the background and the contents image.
    virtual void drawContents(gfx::Canvas& canvas, const LayerState& state, gfx::Appearance appearance) const;

    // A fade transition's picture of the layer when it was added.
    struct TransitionSnapshot {
        gfx::Image image;
        std::shared_ptr<Animation> animation;
        double begin = 0;
    };
    const std::optional<TransitionSnapshot>& transitionSnapshot() const { return transition_; }

    // Marks what the layer itself draws as changed (not its sublayers).
    void setNeedsDisplay();
    // Marks everything every layer draws as changed (a setting all drawing reads).
    static void setNeedsDisplayEverywhere();
    // Tells hosts to look again (a layout is pending) without marking anything.
    static void setNeedsUpdate();
    // Grows on every change of any layer; a host looks for damage when it moves.
    static std::uint64_t displayGeneration();
    // Grows on every setNeedsDisplayEverywhere().
    static std::uint64_t everywhereGeneration();
    // Number of animations running in the process.
    static std::size_t runningAnimationCount();
    // Unique for the process's life (addresses are reused).
    std::uint64_t identifier() const { return identifier_; }
    // Grows on every change of what the layer itself draws or of its model.
    std::uint64_t displayVersion() const { return displayVersion_; }
    // An animation or transition of the layer is running (not a finished one that stays).
    bool hasRunningAnimations() const;
    // When its running animations may next change how it looks (animation time): now
    // while one moves, the end of their holds while all hold, infinity when none runs.
    double nextPresentationChange() const;
    // Where the layer's own drawing can reach, in its bounds space: its bounds,
    // contents placed by the gravity, and what subclasses and its view draw.
    virtual gfx::Rect drawnExtent(const LayerState& state) const;

    // The time animations are shown at: the dispatch clock, or the time a host
    // froze so that everything of one frame is drawn at one instant.
    static double animationTime();
    class FrozenTime {
    public:
        FrozenTime();
        ~FrozenTime();
        FrozenTime(const FrozenTime&) = delete;
        FrozenTime& operator=(const FrozenTime&) = delete;
    };

protected:
    void changed(const std::string& keyPath, const LayerState& before);
    // The model, changed in place without an animation.
    LayerState& mutableModel() { return model_; }

private:
    friend class View;
    struct Running {
        std::string key;
        std::shared_ptr<Animation> animation;
        double begin = 0;
        std::uint64_t id = 0;
    };
    void finishAnimation(std::uint64_t id);
    void stop(Running running, bool finished);

    LayerState model_;
    std::uint64_t identifier_;
    std::uint64_t displayVersion_ = 1;
    double zPosition_ = 0;
    unsigned maskedCorners_ = layerAllCorners;
    std::optional<gfx::Path> shadowPath_;
    bool masksToBounds_ = false;
    gfx::Image contents_;
    ContentsGravity contentsGravity_ = ContentsGravity::resize;
    double contentsScale_ = 1;
    bool shouldRasterize_ = false;
    double rasterizationScale_ = 1;
    bool hiddenFromCapture_ = false;
    bool covered_ = false;
    double backdropBlur_ = 0;
    std::string name_;
    std::map<std::string, std::shared_ptr<Animation>> actions_;
    std::weak_ptr<Layer> superlayer_;
    std::vector<std::shared_ptr<Layer>> sublayers_;
    std::shared_ptr<Layer> mask_;
    View* view_ = nullptr;
    std::vector<Running> animations_;
    std::optional<TransitionSnapshot> transition_;
};

enum class GradientType { axial, radial, conic };

class GradientLayer : public Layer {
public:
    static std::shared_ptr<GradientLayer> make() { return std::make_shared<GradientLayer>(); }
    // Animatable as "colors" (per colour component) and "locations".
    const std::vector<gfx::Color>& colors() const { return model().colors; }
    void setColors(std::vector<gfx::Color> colors);
    const std::vector<double>& locations() const { return model().locations; }
    void setLocations(std::vector<double> locations);
    // Unit coordinates of the bounds.
    gfx::Point startPoint() const { return start_; }
    void setStartPoint(gfx::Point p);
    gfx::Point endPoint() const { return end_; }
    void setEndPoint(gfx::Point p);
    GradientType type() const { return type_; }
    void setType(GradientType type);
    void drawContents(gfx::Canvas& canvas, const LayerState& state, gfx::Appearance appearance) const override;

private:
    gfx::Point start_{0.5, 0}, end_{0.5, 1};
    GradientType type_ = GradientType::axial;
};

class ShapeLayer : public Layer {
public:
    static std::shared_ptr<ShapeLayer> make() { return std::make_shared<ShapeLayer>(); }
    const gfx::Path& path() const { return path_; }
    void setPath(gfx::Path path);
    std::optional<gfx::DynamicColor> fillColor() const { return fill_; }
    void setFillColor(std::optional<gfx::DynamicColor> color);
    std::optional<gfx::DynamicColor> strokeColor() const { return stroke_; }
    void setStrokeColor(std::optional<gfx::DynamicColor> color);
    double lineWidth() const { return lineWidth_; }
    void setLineWidth(double width);
    const std::vector<double>& lineDashPattern() const { return dash_; }
    void setLineDashPattern(std::vector<double> pattern);
    double lineDashPhase() const { return dashPhase_; }
    void setLineDashPhase(double phase);
    gfx::LineCap lineCap() const { return cap_; }
    void setLineCap(gfx::LineCap cap);
    gfx::LineJoin lineJoin() const { return join_; }
    void setLineJoin(gfx::LineJoin join);
    gfx::FillRule fillRule() const { return fillRule_; }
    void setFillRule(gfx::FillRule rule);
    double strokeStart() const { return model().strokeStart; }
    double strokeEnd() const { return model().strokeEnd; }
    void setStrokeStart(double value) { setModelValue("strokeStart", value); }
    void setStrokeEnd(double value) { setModelValue("strokeEnd", value); }
    void drawContents(gfx::Canvas& canvas, const LayerState& state, gfx::Appearance appearance) const override;
    gfx::Rect drawnExtent(const LayerState& state) const override;

private:
    gfx::Path path_;
    std::optional<gfx::DynamicColor> fill_{gfx::Color::black()};
    std::optional<gfx::DynamicColor> stroke_;
    double lineWidth_ = 1;
    std::vector<double> dash_;
    double dashPhase_ = 0;
    gfx::LineCap cap_ = gfx::LineCap::butt;
    gfx::LineJoin join_ = gfx::LineJoin::miter;
    gfx::FillRule fillRule_ = gfx::FillRule::nonZero;
};

}  // namespace ui
