/*
 * Scales, grows, squares and mirrors rectangles by arithmetic on origin and size, rounding only in
 * integral. The overloads with bounds compute the plain result first, then pass it to one shared
 * step that intersects it with the bounds and turns an empty overlap into nullopt.
 */
#include "QuorUtils/Images/RectHelpers.hpp"

namespace QuorUtils {

namespace {
std::optional<gfx::Rect> within(const gfx::Rect& r, const gfx::Rect& bounds) {
    const gfx::Rect i = r.intersection(bounds);
    if (i.isEmpty())
        return std::nullopt;
    return i;
}
} // namespace

gfx::Rect scaled(const gfx::Rect& r, double f) {
    return {r.origin.x * f, r.origin.y * f, r.size.width * f, r.size.height * f};
}

gfx::Rect expanded(const gfx::Rect& r, double dx, double dy) {
    return {r.origin.x - dx / 2, r.origin.y - dy / 2, r.size.width + dx, r.size.height + dy};
}

std::optional<gfx::Rect> expanded(const gfx::Rect& r, double dx, double dy, const gfx::Rect& bounds) {
    return within(expanded(r, dx, dy), bounds);
}

gfx::Rect scaledAboutCenter(const gfx::Rect& r, double f) {
    // Moving the origin by half the added size keeps the centre: x = 20, width 10 and f = 1.5 give
    // x = 17.5 and width 15, both centred on 25.
    return {r.origin.x - (f - 1) * r.size.width / 2, r.origin.y - (f - 1) * r.size.height / 2,
            r.size.width * f, r.size.height * f};
}

std::optional<gfx::Rect> scaledAboutCenter(const gfx::Rect& r, double f, const gfx::Rect& bounds) {
    return within(scaledAboutCenter(r, f), bounds);
}

std::optional<gfx::Rect> integral(const gfx::Rect& r, const gfx::Rect& bounds) {
    return within(r.integral(), bounds);
}

gfx::Rect enclosingSquare(const gfx::Rect& r) {
    const double w = r.size.width, h = r.size.height;
    if (w > h)
        return {r.origin.x, r.origin.y - (w - h) / 2, w, w};
    return {r.origin.x - (h - w) / 2, r.origin.y, h, h};
}

gfx::Rect flipped(const gfx::Rect& r, double height) {
    // In a height of 100, y = 10 with height 20 becomes 70; flipping again gives 10 back.
    return {r.origin.x, height - r.size.height - r.origin.y, r.size.width, r.size.height};
}

} // namespace QuorUtils
