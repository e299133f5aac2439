/*
 * Offers stateless helpers for constraints, type names, colours, windows and scenes, layers,
 * bitmaps and permissions. The equal and greaterOrEqual helpers return active constraints, while
 * withMultiplier and makeConstraint leave activation to the caller. The names built by
 * typeDescription serve the header's templates as reuse identifiers and nib names, so changing
 * their form changes which nibs and registrations are found.
 */
#include "QuorUtils/UI/UIKitExtensions.hpp"

#include <cctype>
#include <cstdlib>
#include <cxxabi.h>
#include <iostream>

#include "gfx/Canvas.hpp"

namespace QuorUtils {

void fatalProgrammingError(const std::string& message) {
    std::cerr << "QuorUtils: fatal error: " << message << std::endl;
    // abort neither unwinds the stack nor runs destructors, so no caller can catch this or tidy up
    // after it.
    std::abort();
}

// The source constraint is left as it is, so a caller that swaps the two must change the active
// state of both.
ui::ConstraintPtr withMultiplier(const ui::LayoutConstraint& c, double multiplier) {
    auto copy =
        std::make_shared<ui::LayoutConstraint>(c.firstItem(), c.firstAttribute(), c.relation(),
                                               c.secondItem(), c.secondAttribute(), multiplier, c.constant());
    copy->setPriority(c.priority());
    copy->setShouldBeArchived(c.shouldBeArchived());
    copy->setIdentifier(c.identifier());
    return copy;
}

ui::ConstraintPtr makeConstraint(const std::shared_ptr<ui::LayoutItem>& item, ui::LayoutAttribute attribute,
                                 ui::LayoutRelation relatedBy, const std::shared_ptr<ui::LayoutItem>& toItem,
                                 ui::LayoutAttribute toAttribute, double multiplier, double constant) {
    return ui::LayoutConstraint::make(item, attribute, relatedBy, toItem, toAttribute, multiplier, constant);
}

ui::ConstraintPtr equal(const ui::LayoutDimension& dimension, double toConstant, float priority) {
    auto c = dimension.constraintEqualToConstant(toConstant);
    // The priority is set before activation, so the constraint enters the layout with its final
    // value.
    c->setPriority(priority);
    c->setActive(true);
    return c;
}

ui::ConstraintPtr greaterOrEqual(const ui::LayoutDimension& dimension, double toConstant, float priority) {
    auto c = dimension.constraintGreaterThanOrEqualToConstant(toConstant);
    c->setPriority(priority);
    c->setActive(true);
    return c;
}

namespace detail {

std::string demangle(const char* name) {
    int status = 0;
    // The demangler allocates its result with malloc, so it is copied into a string and then
    // freed. On failure the mangled name is returned instead, and freeing a null pointer does
    // nothing.
    char* out = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    std::string result = status == 0 && out ? out : name;
    std::free(out);
    return result;
}

std::string typeDescription(const std::type_info& type) {
    std::string full = demangle(type.name());
    // Template arguments are kept as written.
    std::vector<std::string> parts;
    std::string current;
    int depth = 0;
    for (std::size_t i = 0; i < full.size(); ++i) {
        const char ch = full[i];
        if (ch == '<' || ch == '(')
            ++depth;
        if (ch == '>' || ch == ')')
            --depth;
        // Splits only outside brackets: "App::Box<App::Item>" yields "App" and "Box<App::Item>",
        // which ends up as "Box<App::Item>".
        if (depth == 0 && ch == ':' && i + 1 < full.size() && full[i + 1] == ':') {
            parts.push_back(current);
            current.clear();
            ++i;
            continue;
        }
        current += ch;
    }
    parts.push_back(current);
    // Types live in a module's namespace; one file's own (anonymous) namespace stands in for it.
    const bool anonymousModule = parts.front() == "(anonymous namespace)";
    // Whether the first part was anonymous is noted before this removal. "(anonymous
    // namespace)::Outer::Inner" thus keeps "Outer", while "App::(anonymous namespace)::Cell" still
    // loses "App" and becomes "Cell".
    std::erase(parts, std::string("(anonymous namespace)"));
    // A type in the global namespace has a single part, which is its own name and must stay.
    if (!anonymousModule && parts.size() > 1)
        parts.erase(parts.begin());
    std::string out;
    for (const auto& p : parts)
        out += (out.empty() ? "" : ".") + p;
    return out;
}

} // namespace detail

gfx::Color makeColor(int red, int green, int blue, double alpha) {
    // The division is in floating point, so 128 becomes about 0.502. Channels are not clamped
    // here.
    return gfx::Color::rgba(red / 255.0, green / 255.0, blue / 255.0, alpha);
}

gfx::Color makeColor(std::string_view hex, double alpha) {
    // A '#' is skipped only as the very first character; after leading spaces it ends the number
    // at once and gives black.
    std::size_t i = !hex.empty() && hex[0] == '#' ? 1 : 0;
    while (i < hex.size() && std::isspace(static_cast<unsigned char>(hex[i])))
        ++i;
    // The prefix is skipped only when a hex digit follows it. A bare "0x" is read as the digit 0,
    // stops at the x and gives black.
    if (i + 2 < hex.size() && hex[i] == '0' && (hex[i + 1] == 'x' || hex[i + 1] == 'X') &&
        std::isxdigit(static_cast<unsigned char>(hex[i + 2])))
        i += 2;
    std::uint64_t value = 0;
    // Reading stops at the first character that is not a hex digit. "#FF8000" gives 255, 128 and
    // 0, but the short "#F80" is read as 0x000F80, which gives 0, 15 and 128. Extra leading digits
    // fall outside the low 24 bits, and beyond 16 digits the unsigned shift drops them without
    // error.
    for (; i < hex.size() && std::isxdigit(static_cast<unsigned char>(hex[i])); ++i) {
        const char ch = static_cast<char>(std::tolower(static_cast<unsigned char>(hex[i])));
        value = (value << 4) | static_cast<std::uint64_t>(ch <= '9' ? ch - '0' : ch - 'a' + 10);
    }
    return gfx::Color::rgba(((value >> 16) & 0xFF) / 255.0, ((value >> 8) & 0xFF) / 255.0,
                            (value & 0xFF) / 255.0, alpha);
}

std::shared_ptr<ui::Window> firstWindow() {
    auto windows = ui::Application::shared().windows();
    return windows.empty() ? nullptr : windows.front();
}

std::shared_ptr<ui::ViewController> rootViewController() {
    auto window = firstWindow();
    // Null when there is no window, so callers have to check the result.
    return window ? window->rootViewController() : nullptr;
}

std::shared_ptr<ui::WindowScene> windowScene(const ui::Application& application) {
    auto scenes = application.connectedScenes();
    // With several scenes connected this takes the first in the list, without looking at its
    // state.
    return scenes.empty() ? nullptr : scenes.front();
}

std::shared_ptr<ui::SceneDelegate> sceneDelegate(const ui::Application& application) {
    auto scene = windowScene(application);
    return scene ? scene->delegate() : nullptr;
}

void disableImplicitAnimations(ui::Layer& layer) {
    std::map<std::string, std::shared_ptr<ui::Animation>> actions;
    // The keys are entered with a null animation rather than left out, so the map names each
    // change that is to have none.
    for (const char* key : {"onOrderIn", "onOrderOut", "sublayers", "contents", "position", "bounds"})
        actions[key] = nullptr;
    layer.setActions(std::move(actions));
}

std::shared_ptr<ui::GradientLayer> makeGradientLayer(const std::vector<gfx::Color>& colors,
                                                     gfx::Point startPoint, gfx::Point endPoint) {
    auto layer = ui::GradientLayer::make();
    layer->setColors(colors);
    layer->setStartPoint(startPoint);
    layer->setEndPoint(endPoint);
    return layer;
}

std::optional<gfx::Bitmap> makeBitmapContext(const gfx::Image& image) {
    if (image.empty())
        return std::nullopt;
    // Bitmap, canvas scale and target rectangle all use pixels, so an image of 200 by 100 pixels
    // is drawn one to one.
    gfx::Bitmap bitmap(image.pixelWidth(), image.pixelHeight(), gfx::PixelLayout::bgra8Premultiplied);
    gfx::Canvas canvas(bitmap, 1);
    canvas.drawImage(image, {0, 0, double(image.pixelWidth()), double(image.pixelHeight())});
    return bitmap;
}

void requestCaptureAccess(CaptureMediaType media, std::function<void(bool)> completion) {
    // Anything other than video asks for the microphone, so a new media type would need its own
    // case here.
    ui::Permissions::shared().request(media == CaptureMediaType::video ? ui::PermissionKind::camera
                                                                       : ui::PermissionKind::microphone,
                                      std::move(completion));
}

void requestTrackingAuthorization(std::function<void(bool)> completion) {
    ui::Permissions::shared().request(ui::PermissionKind::tracking, std::move(completion));
}

ui::AuthorizationStatus currentTrackingStatus() {
    // Uses the same permission kind as requestTrackingAuthorization, but returns the status
    // directly instead of through a completion.
    return ui::Permissions::shared().status(ui::PermissionKind::tracking);
}

} // namespace QuorUtils
