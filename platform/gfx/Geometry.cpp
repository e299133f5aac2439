/*
 * Does the arithmetic for rectangles and two-dimensional affine transforms. Rectangle operations
 * bring the size to non-negative form through standardized() and then work on edges, so a
 * rectangle with a negative width reports the same edges as its flipped twin. Operations that move
 * or combine rectangles test for the null one first, because its infinite origin would spoil the
 * sums and maxima. Transforms are combined by concatenating(), on which translatedBy, scaledBy and
 * rotatedBy are built, and applying() carries a rectangle through a transform by its corners.
 */
#include "gfx/Geometry.hpp"

#include <algorithm>

namespace gfx {

namespace {
constexpr double kInf = std::numeric_limits<double>::infinity();
}

Rect Rect::null() { return {kInf, kInf, 0, 0}; }

// The edges stay finite: minX is -max/2 and maxX is -max/2 + max = max/2, so the size and midpoint
// can be computed without meeting infinity or NaN.
Rect Rect::infinite() {
    constexpr double big = std::numeric_limits<double>::max() / 2;
    return {-big, -big, std::numeric_limits<double>::max(), std::numeric_limits<double>::max()};
}

bool Rect::isNull() const { return std::isinf(origin.x) && origin.x > 0 && std::isinf(origin.y) && origin.y > 0; }
bool Rect::isEmpty() const { return isNull() || size.width == 0 || size.height == 0; }
// An exact comparison: a rectangle that is merely very large does not count.
bool Rect::isInfinite() const { return *this == infinite(); }

Rect Rect::standardized() const {
    if (isNull()) return *this;
    Rect r = *this;
    // The origin moves before the sign flips, since it needs the old width: {10, 0, -4, 5} becomes
    // {6, 0, 4, 5}.
    if (r.size.width < 0) { r.origin.x += r.size.width; r.size.width = -r.size.width; }
    if (r.size.height < 0) { r.origin.y += r.size.height; r.size.height = -r.size.height; }
    return r;
}

double Rect::minX() const { return standardized().origin.x; }
double Rect::minY() const { return standardized().origin.y; }
double Rect::maxX() const { auto r = standardized(); return r.origin.x + r.size.width; }
double Rect::maxY() const { auto r = standardized(); return r.origin.y + r.size.height; }
double Rect::midX() const { auto r = standardized(); return r.origin.x + r.size.width / 2; }
double Rect::midY() const { auto r = standardized(); return r.origin.y + r.size.height / 2; }

Rect Rect::insetBy(double dx, double dy) const {
    if (isNull()) return *this;
    Rect r = standardized();
    r.origin.x += dx;
    r.origin.y += dy;
    r.size.width -= 2 * dx;
    r.size.height -= 2 * dy;
    // Width 10 inset by 5 leaves an empty rectangle that still has a position; inset by 6 it would
    // be -2 wide, so it becomes null.
    if (r.size.width < 0 || r.size.height < 0) return null();
    return r;
}

Rect Rect::inset(const EdgeInsets& e) const {
    if (isNull()) return *this;
    Rect r = standardized();
    // Unlike insetBy, this keeps a negative size: x 0, width 10 with 8 off both sides gives x 8,
    // width -6, which minX() and maxX() read as 2 to 8.
    return {r.origin.x + e.left, r.origin.y + e.top, r.size.width - e.left - e.right,
            r.size.height - e.top - e.bottom};
}

Rect Rect::offsetBy(double dx, double dy) const {
    if (isNull()) return *this;
    Rect r = standardized();
    r.origin.x += dx;
    r.origin.y += dy;
    return r;
}

Rect Rect::integral() const {
    if (isNull()) return *this;
    Rect r = standardized();
    // Edges are rounded outwards, not the size: x 0.5 with width 1 spans 0 to 2, so the width
    // becomes 2.
    double x0 = std::floor(r.minX()), y0 = std::floor(r.minY());
    double x1 = std::ceil(r.maxX()), y1 = std::ceil(r.maxY());
    return {x0, y0, x1 - x0, y1 - y0};
}

Rect Rect::unionWith(const Rect& o) const {
    // Null adds nothing to a union; without these two tests its infinite edge would win the
    // maximum below.
    if (isNull()) return o.standardized();
    if (o.isNull()) return standardized();
    double x0 = std::min(minX(), o.minX()), y0 = std::min(minY(), o.minY());
    double x1 = std::max(maxX(), o.maxX()), y1 = std::max(maxY(), o.maxY());
    return {x0, y0, x1 - x0, y1 - y0};
}

Rect Rect::intersection(const Rect& o) const {
    if (isNull() || o.isNull()) return null();
    double x0 = std::max(minX(), o.minX()), y0 = std::max(minY(), o.minY());
    double x1 = std::min(maxX(), o.maxX()), y1 = std::min(maxY(), o.maxY());
    // Rectangles that only touch pass this test and give a zero-width or zero-height result with a
    // position, which intersects() then rejects as empty.
    if (x0 > x1 || y0 > y1) return null();
    return {x0, y0, x1 - x0, y1 - y0};
}

bool Rect::intersects(const Rect& o) const {
    Rect i = intersection(o);
    return !i.isEmpty();
}

bool Rect::contains(Point p) const {
    if (isNull()) return false;
    return p.x >= minX() && p.x < maxX() && p.y >= minY() && p.y < maxY();
}

bool Rect::contains(const Rect& o) const {
    if (isNull() || o.isNull()) return false;
    // Both edges are inclusive here, so a rectangle contains itself although contains(Point)
    // leaves out its far corner.
    return o.minX() >= minX() && o.maxX() <= maxX() && o.minY() >= minY() && o.maxY() <= maxY();
}

Rect Rect::applying(const AffineTransform& t) const {
    if (isNull()) return *this;
    Rect r = standardized();
    // All four corners are needed because a rotation can make any of them the extreme: a 10 by 20
    // rectangle at the origin, turned by a quarter, spans x -20 to 0 and y 0 to 10.
    Point corners[4] = {t.apply(Point{r.minX(), r.minY()}), t.apply(Point{r.maxX(), r.minY()}),
                        t.apply(Point{r.minX(), r.maxY()}), t.apply(Point{r.maxX(), r.maxY()})};
    double x0 = corners[0].x, x1 = x0, y0 = corners[0].y, y1 = y0;
    for (const auto& p : corners) {
        x0 = std::min(x0, p.x); x1 = std::max(x1, p.x);
        y0 = std::min(y0, p.y); y1 = std::max(y1, p.y);
    }
    return {x0, y0, x1 - x0, y1 - y0};
}

AffineTransform AffineTransform::makeTranslation(double tx, double ty) { return {1, 0, 0, 1, tx, ty}; }
AffineTransform AffineTransform::makeScale(double sx, double sy) { return {sx, 0, 0, sy, 0, 0}; }

// A positive angle turns the x axis towards the y axis: (1, 0) goes to (cos, sin).
AffineTransform AffineTransform::makeRotation(double radians) {
    double s = std::sin(radians), c = std::cos(radians);
    return {c, s, -s, c, 0, 0};
}

// The matrix product with points as row vectors, so the receiver acts first and its translation
// also passes through m's linear part.
AffineTransform AffineTransform::concatenating(const AffineTransform& m) const {
    return {a * m.a + b * m.c,        a * m.b + b * m.d,
            c * m.a + d * m.c,        c * m.b + d * m.d,
            tx * m.a + ty * m.c + m.tx, tx * m.b + ty * m.d + m.ty};
}

// The new step goes on the left, so it acts first: translatedBy(10, 0) on a doubling takes x = 3
// to (3 + 10) * 2 = 26, not 16.
AffineTransform AffineTransform::translatedBy(double x, double y) const {
    return makeTranslation(x, y).concatenating(*this);
}
AffineTransform AffineTransform::scaledBy(double sx, double sy) const {
    return makeScale(sx, sy).concatenating(*this);
}
AffineTransform AffineTransform::rotatedBy(double r) const { return makeRotation(r).concatenating(*this); }

// The finite test also turns away determinants that overflowed or became NaN.
bool AffineTransform::isInvertible() const {
    double det = a * d - b * c;
    return det != 0 && std::isfinite(det);
}

AffineTransform AffineTransform::inverted() const {
    if (!isInvertible()) return *this;
    double det = a * d - b * c;
    AffineTransform r{d / det, -b / det, -c / det, a / det, 0, 0};
    // The translation is undone after the linear part, so it goes through the inverse matrix
    // first: for x' = 2x + 10 the inverse is x = 0.5x' - 5.
    r.tx = -(tx * r.a + ty * r.c);
    r.ty = -(tx * r.b + ty * r.d);
    return r;
}

Point AffineTransform::apply(Point p) const { return {a * p.x + c * p.y + tx, b * p.x + d * p.y + ty}; }
// A rotation or mirroring can make the resulting width or height negative.
Size AffineTransform::apply(Size s) const { return {a * s.width + c * s.height, b * s.width + d * s.height}; }

}  // namespace gfx
