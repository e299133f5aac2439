#pragma once

#include <optional>
#include <vector>

#include "gfx/Geometry.hpp"

namespace gfx {

// Corners of a rounded rectangle (y grows downwards: "top" is the minimum y).
enum RectCorner : unsigned {
    topLeft = 1u << 0,
    topRight = 1u << 1,
    bottomLeft = 1u << 2,
    bottomRight = 1u << 3,
    allCorners = 0xFu,
};

// A vector path in user space, independent of any canvas. Arcs are stored
// as cubic Béziers so a path can be transformed exactly.
class Path {
public:
    enum class Op { move, line, curve, close };
    struct Element {
        Op op;
        Point points[3];   // move/line: [0]; curve: control 1, control 2, end
    };

    static Path rect(const Rect& r);
    static Path ellipse(const Rect& r);
    // Corners not in `corners` stay square; the radius is capped at half the shorter side.
    static Path roundedRect(const Rect& r, double radius, unsigned corners = allCorners);

    void moveTo(Point p);
    void lineTo(Point p);
    void quadCurveTo(Point control, Point end);
    void curveTo(Point control1, Point control2, Point end);
    // An arc of a circle; angles in radians from the +x axis towards +y
    // (downwards), `clockwise` as seen on screen. Starts with a line from the
    // current point, or a move when there is none.
    void addArc(Point center, double radius, double startAngle, double endAngle, bool clockwise);
    void closeSubpath();
    void addRect(const Rect& r);
    void addEllipse(const Rect& r);
    void addRoundedRect(const Rect& r, double radius, unsigned corners = allCorners);
    void addPath(const Path& other);

    bool empty() const { return elements_.empty(); }
    const std::vector<Element>& elements() const { return elements_; }
    std::optional<Point> currentPoint() const;
    // Bounds of every point including control points; null when empty.
    Rect boundingBox() const;
    Path applying(const AffineTransform& t) const;

private:
    std::vector<Element> elements_;
    std::optional<Point> current_;
    Point subpathStart_;
};

}  // namespace gfx
