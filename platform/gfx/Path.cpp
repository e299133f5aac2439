/*
 * Builds a path as a flat list of move, line, curve and close elements. The shape builders reduce
 * to the move, line, curve and close primitives, which append an element and keep the current
 * point and the subpath start in step with it. Quadratic curves, arcs and ellipses become cubics,
 * so a reader of the list meets one kind of curve. Bounds and transforms then work on the stored
 * points alone.
 */
#include "gfx/Path.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace gfx {

namespace {
constexpr double kPi = std::numbers::pi;
// Cubic control-point distance for a quarter ellipse.
constexpr double kKappa = 0.5522847498307936;
}  // namespace

void Path::moveTo(Point p) {
    elements_.push_back({Op::move, {p, {}, {}}});
    current_ = p;
    subpathStart_ = p;
}

// With no current point this becomes a move, so no line element is stored.
void Path::lineTo(Point p) {
    if (!current_) return moveTo(p);
    elements_.push_back({Op::line, {p, {}, {}}});
    current_ = p;
}

void Path::curveTo(Point c1, Point c2, Point end) {
    if (!current_) moveTo(c1);
    elements_.push_back({Op::curve, {c1, c2, end}});
    current_ = end;
}

// Raises the quadratic to a cubic by placing each control two thirds of the way from an end point
// to c. From (0,0) with c (3,3) and end (6,0), the controls are (2,2) and (4,2).
void Path::quadCurveTo(Point c, Point end) {
    if (!current_) moveTo(c);
    Point s = *current_;
    curveTo({s.x + 2.0 / 3 * (c.x - s.x), s.y + 2.0 / 3 * (c.y - s.y)},
            {end.x + 2.0 / 3 * (c.x - end.x), end.y + 2.0 / 3 * (c.y - end.y)}, end);
}

void Path::closeSubpath() {
    if (!current_) return;
    elements_.push_back({Op::close, {}});
    // Drawing may go on from the subpath start without a new move element.
    current_ = subpathStart_;
}

void Path::addArc(Point c, double r, double a0, double a1, bool clockwise) {
    double sweep = a1 - a0;
    // Whole turns are added until the sweep has the sign of the direction, then it is capped at
    // one turn. Clockwise from 0 to -π/2 gives 3π/2, the long way round.
    if (clockwise) {
        while (sweep < 0) sweep += 2 * kPi;
        sweep = std::min(sweep, 2 * kPi);
    } else {
        while (sweep > 0) sweep -= 2 * kPi;
        sweep = std::max(sweep, -2 * kPi);
    }
    Point start{c.x + r * std::cos(a0), c.y + r * std::sin(a0)};
    if (current_) lineTo(start);
    else moveTo(start);
    // One cubic covers at most a quarter turn, which keeps the error small. The 1e-9 stops
    // rounding noise from splitting an exact quarter in two.
    const int segments = std::max(1, static_cast<int>(std::ceil(std::fabs(sweep) / (kPi / 2) - 1e-9)));
    const double step = sweep / segments;
    // For a quarter turn this equals kKappa. A negative step makes k negative, which turns the
    // control points to the other side for anticlockwise arcs.
    const double k = 4.0 / 3.0 * std::tan(step / 4);
    double a = a0;
    for (int i = 0; i < segments; ++i) {
        double b = a + step;
        Point p0{c.x + r * std::cos(a), c.y + r * std::sin(a)};
        Point p3{c.x + r * std::cos(b), c.y + r * std::sin(b)};
        Point c1{p0.x - k * r * std::sin(a), p0.y + k * r * std::cos(a)};
        Point c2{p3.x + k * r * std::sin(b), p3.y - k * r * std::cos(b)};
        curveTo(c1, c2, p3);
        a = b;
    }
}

void Path::addRect(const Rect& rect) {
    Rect r = rect.standardized();
    moveTo({r.minX(), r.minY()});
    lineTo({r.maxX(), r.minY()});
    lineTo({r.maxX(), r.maxY()});
    lineTo({r.minX(), r.maxY()});
    closeSubpath();
}

// Starts at the right end and passes through maximum y first, the same direction as addRect and
// addRoundedRect.
void Path::addEllipse(const Rect& rect) {
    Rect r = rect.standardized();
    const double rx = r.width() / 2, ry = r.height() / 2, cx = r.midX(), cy = r.midY();
    const double kx = kKappa * rx, ky = kKappa * ry;
    moveTo({cx + rx, cy});
    curveTo({cx + rx, cy + ky}, {cx + kx, cy + ry}, {cx, cy + ry});
    curveTo({cx - kx, cy + ry}, {cx - rx, cy + ky}, {cx - rx, cy});
    curveTo({cx - rx, cy - ky}, {cx - kx, cy - ry}, {cx, cy - ry});
    curveTo({cx + kx, cy - ry}, {cx + rx, cy - ky}, {cx + rx, cy});
    closeSubpath();
}

void Path::addRoundedRect(const Rect& rect, double radius, unsigned corners) {
    Rect r = rect.standardized();
    // A 10 by 4 rectangle with radius 5 gets radius 2, so neighbouring corners never overlap.
    const double rad = std::clamp(radius, 0.0, std::min(r.width(), r.height()) / 2);
    if (rad <= 0 || (corners & allCorners) == 0) return addRect(r);
    const double k = kKappa * rad;
    // A square corner has radius 0: its curve is skipped and the two edges meet at the corner
    // itself.
    auto rTL = (corners & topLeft) ? rad : 0, rTR = (corners & topRight) ? rad : 0;
    auto rBR = (corners & bottomRight) ? rad : 0, rBL = (corners & bottomLeft) ? rad : 0;
    const double x0 = r.minX(), y0 = r.minY(), x1 = r.maxX(), y1 = r.maxY();
    moveTo({x0 + rTL, y0});
    lineTo({x1 - rTR, y0});
    if (rTR > 0) curveTo({x1 - rTR + k, y0}, {x1, y0 + rTR - k}, {x1, y0 + rTR});
    lineTo({x1, y1 - rBR});
    if (rBR > 0) curveTo({x1, y1 - rBR + k}, {x1 - rBR + k, y1}, {x1 - rBR, y1});
    lineTo({x0 + rBL, y1});
    if (rBL > 0) curveTo({x0 + rBL - k, y1}, {x0, y1 - rBL + k}, {x0, y1 - rBL});
    lineTo({x0, y0 + rTL});
    if (rTL > 0) curveTo({x0, y0 + rTL - k}, {x0 + rTL - k, y0}, {x0 + rTL, y0});
    closeSubpath();
}

void Path::addPath(const Path& other) {
    for (const auto& e : other.elements_) elements_.push_back(e);
    current_ = other.current_ ? other.current_ : current_;
    subpathStart_ = other.subpathStart_;
}

Path Path::rect(const Rect& r) { Path p; p.addRect(r); return p; }
Path Path::ellipse(const Rect& r) { Path p; p.addEllipse(r); return p; }
Path Path::roundedRect(const Rect& r, double radius, unsigned corners) {
    Path p;
    p.addRoundedRect(r, radius, corners);
    return p;
}

std::optional<Point> Path::currentPoint() const { return current_; }

Rect Path::boundingBox() const {
    Rect box = Rect::null();
    for (const auto& e : elements_) {
        // Only points the op uses are counted; the unused slots would otherwise stretch the box.
        int n = e.op == Op::curve ? 3 : (e.op == Op::close ? 0 : 1);
        for (int i = 0; i < n; ++i) box = box.unionWith(Rect{e.points[i], Size{}});
    }
    return box;
}

Path Path::applying(const AffineTransform& t) const {
    Path p = *this;
    for (auto& e : p.elements_)
        for (auto& pt : e.points) pt = t.apply(pt);
    // The pen state is mapped too, so the copy can be extended in the new coordinates.
    if (p.current_) p.current_ = t.apply(*p.current_);
    p.subpathStart_ = t.apply(p.subpathStart_);
    return p;
}

}  // namespace gfx
