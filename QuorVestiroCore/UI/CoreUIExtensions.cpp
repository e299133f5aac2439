/*
 * Helpers over views, layers and images, plus a view base that fills itself from a nib. Named
 * colours come from two stores: the shared registry is asked first, then a table read from the
 * core bundle's JSON files, which loadCoreColors can copy into the registry. Image helpers draw
 * into an offscreen renderer and report failure as an empty optional or an empty image. View
 * helpers act on the view's layer at the moment of the call, so those that read the frame or
 * bounds need a view that is already laid out.
 */
#include "QuorVestiroCore/UI/CoreUIExtensions.hpp"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <numbers>
#include <typeinfo>

#include <nlohmann/json.hpp>

#include "dispatch/DispatchQueue.hpp"
#include "gfx/Path.hpp"
#include "core/URL.hpp"
#include "ui/Animation.hpp"
#include "ui/Application.hpp"
#include "ui/Renderer.hpp"
#include "ui/Resources.hpp"
#include "ui/Screen.hpp"
#include "ui/Storyboard.hpp"
#include "ui/controls/Button.hpp"
#include "ui/controls/Label.hpp"
#include "ui/controls/TextField.hpp"

namespace QuorVestiroCore {

// ---------------------------------------------------------------- texts

void setLocalizedKey(ui::Label& label, const std::optional<std::string>& key) {
    label.setText(key ? std::optional<std::string>(coreLocalized(*key)) : std::nullopt);
    label.layoutIfNeeded();
}

void setLocalizedKey(ui::Button& button, const std::optional<std::string>& key) {
    button.setTitle(key ? std::optional<std::string>(coreLocalized(*key)) : std::nullopt, ui::ControlState::normal);
    button.layoutIfNeeded();
}

// ---------------------------------------------------------------- colours

std::optional<gfx::Color> colorFromHex(std::string_view hex) {
    // The emptiness test comes first because front() on an empty view is undefined.
    if (hex.empty() || hex.front() != '#')
        return std::nullopt;
    hex.remove_prefix(1);
    // Eight digits fill the 32 bits of `v` exactly; a longer text would push the first digits out.
    if (hex.size() != 6 && hex.size() != 8)
        return std::nullopt;
    std::uint32_t v = 0;
    for (char c : hex) {
        // A partly readable text would give a shifted colour: refuse it whole.
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return std::nullopt;
        // The cast to unsigned char is needed as the cctype functions are undefined for negative
        // values. After lowering, "9" gives 9 and "F" gives 15.
        const int d = std::tolower(static_cast<unsigned char>(c));
        v = (v << 4) | static_cast<std::uint32_t>(d <= '9' ? d - '0' : d - 'a' + 10);
    }
    // Scales one channel to 0..1. "#FF8000" gives v = 0xFF8000, so byte(16) is 255/255 = 1,
    // byte(8) is 128/255, about 0.5, and byte(0) is 0.
    auto byte = [&](int shift) { return ((v >> shift) & 0xFF) / 255.0; };
    if (hex.size() == 6)
        return gfx::Color::rgba(byte(16), byte(8), byte(0), 1);
    // With eight digits the alpha is the lowest byte, which moves each colour channel up by eight
    // bits.
    return gfx::Color::rgba(byte(24), byte(16), byte(8), byte(0));
}

namespace {

using ColorTable = std::map<std::string, gfx::DynamicColor>;

// Accepts two forms per name: a plain text used for both appearances, or an object with "light"
// and "dark" texts. Entries of another form are skipped without spoiling the rest of the file.
ColorTable readColorTable(const std::filesystem::path& file) {
    ColorTable table;
    std::ifstream in(file);
    // With exceptions turned off, an unreadable or malformed file yields a discarded value, which
    // is not an object, so the table comes back empty.
    auto json = nlohmann::json::parse(in, nullptr, false);
    if (!json.is_object())
        return table;
    for (auto& [name, value] : json.items()) {
        std::optional<gfx::Color> light, dark;
        if (value.is_string()) {
            light = gfx::Color::fromHex(value.get<std::string>());
        } else if (value.is_object()) {
            if (value.contains("light") && value["light"].is_string())
                light = gfx::Color::fromHex(value["light"].get<std::string>());
            if (value.contains("dark") && value["dark"].is_string())
                dark = gfx::Color::fromHex(value["dark"].get<std::string>());
        }
        // The light colour is required: an entry with only "dark" is dropped, while one with only
        // "light" uses it for dark as well.
        if (light)
            table[name] = gfx::DynamicColor{*light, dark.value_or(*light)};
    }
    return table;
}

// The core bundle's colour tables, read once.
const ColorTable& coreColors() {
    // The language runs this initialiser once, even with several threads calling. The result is
    // kept for the life of the program, an empty one included, so the core bundle must be in place
    // before the first colour lookup that reaches it.
    static const ColorTable table = [] {
        ColorTable all;
        for (const auto& url : coreResourceBundle().urls("json")) {
            if (!url.isFileURL())
                continue;
            const std::filesystem::path path = url.path();
            const std::string name = path.filename().string();
            // The suffix is 12 characters long, so a file named just ".colors.json" is left out.
            if (name.size() > 12 && name.ends_with(".colors.json"))
                all.merge(readColorTable(path));
        }
        return all;
    }();
    return table;
}

} // namespace

std::optional<gfx::DynamicColor> namedColor(const std::string& name) {
    // Asked on each call, so a colour registered later takes over from the core table at the next
    // lookup.
    if (auto registered = gfx::NamedColors::shared().find(name))
        return registered;
    const auto& core = coreColors();
    if (auto it = core.find(name); it != core.end())
        return it->second;
    return std::nullopt;
}

std::optional<gfx::Color> namedColor(const std::string& name, gfx::Appearance appearance) {
    // Resolving gives a fixed colour, which no longer follows a change of appearance.
    if (auto color = namedColor(name))
        return color->resolved(appearance);
    return std::nullopt;
}

gfx::DynamicColor namedColorOr(const std::string& name, gfx::Color fallback) {
    return namedColor(name).value_or(gfx::DynamicColor(fallback));
}

std::size_t loadCoreColors() {
    std::size_t added = 0;
    auto& shared = gfx::NamedColors::shared();
    for (const auto& [name, color] : coreColors()) {
        // Skipping known names keeps the application's own colours. It also makes a repeated call
        // harmless: the names are then found and 0 is returned.
        if (shared.find(name))
            continue;
        shared.set(name, color);
        ++added;
    }
    return added;
}

std::optional<gfx::Image> imageNamed(std::string_view name, double scale) {
    auto asset = ui::Image::named(name);
    if (!asset)
        asset = ui::Image::named(name, coreResourceBundle());
    if (!asset)
        return std::nullopt;
    // `scale` matters for vector art alone; a bitmap asset keeps the resolution it was stored
    // with.
    gfx::Image image = asset->isVector() ? asset->bitmap(scale) : asset->bitmap();
    if (image.empty())
        return std::nullopt;
    return image;
}

std::optional<ui::Image> uiImageNamed(std::string_view name) {
    if (auto image = imageNamed(name))
        return ui::Image(*image);
    return std::nullopt;
}

gfx::Image patternImage(const ui::Layer& layer, gfx::Size size) {
    if (size.width <= 0 || size.height <= 0)
        return {};
    // The layer is drawn with default render options, so no view's appearance is taken into
    // account, unlike in snapshotImage.
    return gfx::ImageRenderer(size, 1, false).image([&](gfx::Canvas& canvas) {
        ui::Renderer::renderContent(canvas, layer, {});
    });
}

// ---------------------------------------------------------------- images

std::optional<gfx::Image> resized(const gfx::Image& image, gfx::Size size) {
    return resized(image, size, image.scale());
}

std::optional<gfx::Image> resized(const gfx::Image& image, gfx::Size size, double scale) {
    if (size.width <= 0 || size.height <= 0 || scale <= 0)
        return std::nullopt;
    gfx::Image out = gfx::ImageRenderer(size, scale, false).image([&](gfx::Canvas& canvas) {
        canvas.setInterpolationQuality(gfx::InterpolationQuality::high);
        // The target rectangle is filled whatever the proportions: a 200 x 100 image resized to 50
        // x 50 is squeezed sideways. Callers who want the aspect kept must compute a fitting size
        // first.
        canvas.drawImage(image, {0, 0, size.width, size.height});
    });
    if (out.empty())
        return std::nullopt;
    return out;
}

gfx::Image blended(const gfx::Image& image, const gfx::Image& overlay, gfx::BlendMode mode) {
    const gfx::Size size = image.size();
    if (size.width <= 0 || size.height <= 0)
        return {};
    // An empty overlay leaves the image's own scale in force.
    const double scale = overlay.empty() ? image.scale() : overlay.scale();
    return gfx::ImageRenderer(size, scale, false).image([&](gfx::Canvas& canvas) {
        canvas.drawImage(image, {0, 0, size.width, size.height});
        const gfx::Size o = overlay.size();
        // Set after the base is drawn, so the mode affects just the overlay. An overlay larger
        // than the image is cut at the canvas edge.
        canvas.setBlendMode(mode);
        canvas.drawImage(overlay, {0, 0, o.width, o.height});
    });
}

std::optional<gfx::Image> fixedOrientation(const gfx::Image& image) {
    if (image.empty())
        return std::nullopt;
    // This early return also keeps the original scale and fractional size, which a redrawn image
    // loses.
    if (image.orientation() == gfx::Orientation::up)
        return image;
    const gfx::Size size = image.size();
    // A size of 100.7 x 50.2 becomes 100 x 50. A side below one point becomes 0 and is refused by
    // the next check.
    const double w = std::floor(size.width), h = std::floor(size.height);
    if (w <= 0 || h <= 0)
        return std::nullopt;
    // Drawing applies the orientation, so the canvas receives the upright picture.
    gfx::Image out = gfx::ImageRenderer({w, h}, 1, false).image([&](gfx::Canvas& canvas) {
        canvas.setInterpolationQuality(gfx::InterpolationQuality::high);
        canvas.drawImage(image, {0, 0, w, h});
    });
    if (out.empty())
        return std::nullopt;
    return out;
}

// ---------------------------------------------------------------- layer properties

std::optional<gfx::Color> borderUIColor(const ui::View& view) {
    // Gives the colour for the view's current appearance; writing it back would replace a light
    // and dark pair with that single colour.
    return view.layer()->borderColor().resolved(view.traitCollection().appearance());
}

void setBorderUIColor(ui::View& view, const std::optional<gfx::DynamicColor>& color) {
    if (color)
        view.layer()->setBorderColor(*color);
}

std::optional<gfx::Color> shadowColor(const ui::View& view) {
    return view.layer()->shadowColor().resolved(view.traitCollection().appearance());
}

void setShadowColor(ui::View& view, const std::optional<gfx::DynamicColor>& color) {
    if (color)
        view.layer()->setShadowColor(*color);
}

void setShouldRasterize(ui::View& view, bool rasterize) {
    view.layer()->setShouldRasterize(rasterize);
    // Set together with the flag so that the cached bitmap matches the screen's pixel density; at
    // a lower scale the view would look soft.
    view.layer()->setRasterizationScale(ui::Screen::main().scale());
}

// ---------------------------------------------------------------- gradients and animations

std::shared_ptr<ui::GradientLayer> applyGradient(ui::View& view, const std::vector<gfx::Color>& colors,
                                                 const GradientStyle& style, gfx::Size size) {
    auto gradient = ui::GradientLayer::make();
    gradient->setFrame({0, 0, size.width, size.height});
    gradient->setColors(colors);
    // With another number of colours no stops are set and the layer's default spread applies.
    if (colors.size() == 3)
        gradient->setLocations({0.25, 0.5, 0.75});
    const auto [start, end] = style.points();
    gradient->setStartPoint(start);
    gradient->setEndPoint(end);
    // Index 0 puts the gradient beneath the sublayers already there. Its frame is fixed at `size`,
    // so a caller whose view changes size has to update the returned layer.
    view.layer()->insertSublayer(gradient, 0);
    return gradient;
}

std::shared_ptr<ui::GradientLayer> makeHorizontalGradientLayer(const std::vector<gfx::Color>& colors,
                                                               gfx::Size size) {
    auto gradient = ui::GradientLayer::make();
    gradient->setFrame({0, 0, size.width, size.height});
    gradient->setColors(colors);
    // Equal y values make the gradient run purely along the x axis, in unit coordinates of the
    // layer.
    gradient->setStartPoint({0, 0.5});
    gradient->setEndPoint({1, 0.5});
    return gradient;
}

void startRotationAnimation(ui::View& view) {
    auto rotation = std::make_shared<ui::BasicAnimation>("transform.rotation.z");
    rotation->toValue = 2 * std::numbers::pi;
    rotation->duration = 1;
    // Each repeat builds on the end of the previous one: after three turns the angle is 6 pi
    // rather than starting again from 0.
    rotation->cumulative = true;
    rotation->repeatCount = std::numeric_limits<float>::max();
    view.layer()->addAnimation(rotation, "rotationAnimation");
}

void shake(ui::View& view) {
    auto animation = std::make_shared<ui::KeyframeAnimation>("transform.translation.x");
    animation->timingFunctions = {};
    animation->calculationMode = ui::KeyframeAnimation::CalculationMode::linear;
    // Nine offsets make eight moves with shrinking swings; the closing 0 brings the view back to
    // its place.
    for (double x : {-20.0, 20.0, -20.0, 20.0, -10.0, 10.0, -5.0, 5.0, 0.0})
        animation->values.emplace_back(x);
    animation->duration = 1;
    animation->timingFunction = ui::TimingFunction::linear;
    view.layer()->addAnimation(animation, "shake");
}

// ---------------------------------------------------------------- other view helpers

ui::LayoutYAxisAnchor safeTopAnchor(ui::View& view) { return view.safeAreaLayoutGuide()->topAnchor(); }
ui::LayoutYAxisAnchor safeBottomAnchor(ui::View& view) { return view.safeAreaLayoutGuide()->bottomAnchor(); }
ui::LayoutXAxisAnchor safeLeadingAnchor(ui::View& view) { return view.safeAreaLayoutGuide()->leadingAnchor(); }
ui::LayoutXAxisAnchor safeTrailingAnchor(ui::View& view) { return view.safeAreaLayoutGuide()->trailingAnchor(); }

void applyCornerRadius(ui::View& view, double radius) {
    view.layer()->setCornerRadius(radius);
    // Clipping makes the content follow the rounded corners, but it also cuts off a shadow set by
    // addShadow. The two functions set this flag to opposite values, so the later call decides.
    view.layer()->setMasksToBounds(true);
}

void setBorder(ui::View& view, const std::optional<gfx::DynamicColor>& color, double width) {
    // No colour means a clear border here, whereas setBorderUIColor leaves the old one in place.
    view.layer()->setBorderColor(color.value_or(gfx::DynamicColor(gfx::Color::clear())));
    view.layer()->setBorderWidth(width);
}

void maskCorners(ui::View& view, unsigned corners, double radius) {
    auto mask = ui::ShapeLayer::make();
    // The mask copies the bounds as they are now. It does not follow a later resize, so call this
    // after layout and again when the size changes.
    mask->setFrame(view.bounds());
    mask->setPath(gfx::Path::roundedRect(view.bounds(), radius, corners));
    view.layer()->setMask(mask);
}

void makeCircular(ui::View& view) {
    // Read once from the width: a view 80 wide gets a radius of 40. It gives a circle for a square
    // view and must be repeated after a resize.
    view.layer()->setCornerRadius(view.frame().width() / 2);
    view.layer()->setMasksToBounds(true);
}

void addShadow(ui::View& view, gfx::DynamicColor color, double offsetY, float opacity, double radius) {
    auto& layer = *view.layer();
    layer.setShadowColor(color);
    layer.setShadowOffset({0, offsetY});
    layer.setShadowOpacity(opacity);
    layer.setShadowRadius(radius);
    // Shadows are drawn outside the bounds, so clipping has to be off for them to show.
    layer.setMasksToBounds(false);
}

bool openURLIfPossible(std::string_view address) {
    auto url = core::URL::parse(address);
    auto& application = ui::Application::shared();
    if (!url || !application.canOpenURL(*url))
        return false;
    // The outcome of opening is not examined: true means the request was handed over.
    application.open(*url);
    return true;
}

bool isSubview(const ui::View& view, const ui::View& of) {
    for (const auto& sub : of.subviews())
        if (sub.get() == &view)
            return true;
    return false;
}

gfx::Image snapshotImage(const ui::View& view, gfx::Size size, bool afterScreenUpdates) {
    if (size.width <= 0 || size.height <= 0)
        return {};
    (void)afterScreenUpdates; // the tree is drawn from its current state either way
    return gfx::ImageRenderer(size, 1, false).image([&](gfx::Canvas& canvas) {
        ui::Renderer::Options options;
        // Takes the view's own appearance so that dynamic colours come out as they do in the view.
        options.appearance = view.traitCollection().appearance();
        ui::Renderer::renderContent(canvas, *view.layer(), options);
    });
}

void protectFromCapture(const std::shared_ptr<ui::View>& view, const std::shared_ptr<ui::TextField>& field) {
    // Weak references keep the queued block from prolonging the life of either view; if one is
    // gone by the time it runs, nothing is changed.
    std::weak_ptr<ui::View> weakView = view;
    std::weak_ptr<ui::TextField> weakField = field;
    dispatch::DispatchQueue::main().async([weakView, weakField] {
        auto view = weakView.lock();
        auto field = weakField.lock();
        if (!view || !field)
            return;
        // The capture state is read once, when the block runs; a later change needs another call.
        field->setSecureTextEntry(!ui::Screen::main().isCaptured());
        const std::shared_ptr<ui::View> canvas = field->canvas();
        // Without a canvas the view stays where it is, though secure entry has already been set.
        if (!canvas)
            return;
        canvas->setUserInteractionEnabled(true);
        auto superview = view->superview();
        // Frame and superview are read before the move, as they describe the old place. A frame of
        // (10, 20, 100, 50) goes to the field, and the view becomes (0, 0, 100, 50) inside the
        // canvas.
        const gfx::Rect frame = view->frame();
        // The field stands where the view stood, and the view draws inside its canvas.
        if (superview)
            superview->insertSubview(field, view, true);
        // Has to follow the insertion, which uses the view as its reference among the siblings.
        // The local shared pointer keeps the view alive until the canvas takes it.
        view->removeFromSuperview();
        field->setFrame(frame);
        view->setFrame({0, 0, frame.width(), frame.height()});
        canvas->addSubview(view);
    });
}

// ---------------------------------------------------------------- nib views

void NibView::didMake() {
    // The set-up runs from this hook and not from the constructor, where a virtual call would not
    // reach a subclass's loadViewFromNib.
    ui::View::didMake();
    setupView();
}

void NibView::setupView() {
    setBackgroundColor(gfx::Color::clear());
    // An override of loadViewFromNib must return a view, as the result is used without a check.
    view = loadViewFromNib();
    view->setFrame(bounds());
    addSubview(view);
    // Turned off so that constraints derived from the frame do not conflict with the four edge
    // constraints below.
    view->setTranslatesAutoresizingMaskIntoConstraints(false);
    // "H:|[childView]|" and "V:|[childView]|".
    view->leadingAnchor().constraintEqualTo(leadingAnchor())->setActive(true);
    view->trailingAnchor().constraintEqualTo(trailingAnchor())->setActive(true);
    view->topAnchor().constraintEqualTo(topAnchor())->setActive(true);
    view->bottomAnchor().constraintEqualTo(bottomAnchor())->setActive(true);
}

std::shared_ptr<ui::View> NibView::loadViewFromNib() {
    // Reduces the class name to its last part, first after "::" and then after ".": "A::B.C"
    // becomes "B.C" and then "C", the nib that is looked up.
    std::string name = className();
    if (auto colon = name.rfind("::"); colon != std::string::npos)
        name = name.substr(colon + 2);
    if (auto dot = name.rfind('.'); dot != std::string::npos)
        name = name.substr(dot + 1);
    auto loaded = ui::Nib::instantiate(name);
    if (!loaded) {
        // Every nib view ships with its nib: a missing one is a programming error.
        std::fprintf(stderr, "QuorVestiroCore - no nib named \"%s\"\n", name.c_str());
        std::fflush(stderr);
        std::abort();
    }
    return loaded;
}

} // namespace QuorVestiroCore
