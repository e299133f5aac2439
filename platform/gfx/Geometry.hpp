#pragma once

#include <cmath>
#include <limits>
#include <optional>

namespace gfx {

struct Point {
    double x = 0, y = 0;
    static constexpr Point zero() { return {}; }
    bool operator==(const Point&) const = default;
};

struct Size {
    double width = 0, height = 0;
    static constexpr Size zero() { return {}; }
    bool operator==(const Size&) const = default;
};

struct EdgeInsets {
    double top = 0, left = 0, bottom = 0, right = 0;
    static constexpr EdgeInsets zero() { return {}; }
    bool operator==(const EdgeInsets&) const = default;
};

struct AffineTransform;

// A rectangle with the platform's semantics: every query works on the
// standardized form (non-negative size), and the "null" rectangle (origin at
// infinity) stands for "no rectangle", e.g. the intersection of disjoint ones.
struct Rect {
    Point origin;
    Size size;

    constexpr Rect() = default;
    constexpr Rect(Point o, Size s) : origin(o), size(s) {}
    constexpr Rect(double x, double y, double w, double h) : origin{x, y}, size{w, h} {}

    static constexpr Rect zero() { return {}; }
    static Rect null();
    static Rect infinite();

    bool operator==(const Rect&) const = default;

    bool isNull() const;
    bool isEmpty() const;   // null, or zero width or height
    bool isInfinite() const;

    double minX() const;
    double midX() const;
    double maxX() const;
    double minY() const;
    double midY() const;
    double maxY() const;
    double width() const { return std::fabs(size.width); }
    double height() const { return std::fabs(size.height); }

    Rect standardized() const;
    Rect insetBy(double dx, double dy) const;   // null when the result has negative size
    Rect inset(const EdgeInsets& insets) const;
    Rect offsetBy(double dx, double dy) const;
    Rect integral() const;                      // smallest whole-number rect containing this
    Rect unionWith(const Rect& other) const;
    Rect intersection(const Rect& other) const; // null when disjoint
    bool intersects(const Rect& other) const;
    bool contains(Point p) const;               // min edges inclusive, max edges exclusive
    bool contains(const Rect& other) const;
    Rect applying(const AffineTransform& t) const;  // bounding box of the transformed corners
};

// x' = a x + c y + tx, y' = b x + d y + ty.
struct AffineTransform {
    double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;

    static constexpr AffineTransform identity() { return {}; }
    static AffineTransform makeTranslation(double tx, double ty);
    static AffineTransform makeScale(double sx, double sy);
    static AffineTransform makeRotation(double radians);

    bool operator==(const AffineTransform&) const = default;
    bool isIdentity() const { return *this == identity(); }

    // These prepend the operation: it applies before the receiver, as
    // translatedBy/scaledBy/rotatedBy do on the platform.
    AffineTransform translatedBy(double tx, double ty) const;
    AffineTransform scaledBy(double sx, double sy) const;
    AffineTransform rotatedBy(double radians) const;
    // The receiver, then `other`.
    AffineTransform concatenating(const AffineTransform& other) const;
    bool isInvertible() const;
    // The inverse; a singular transform comes back unchanged, as on the platform.
    AffineTransform inverted() const;

    Point apply(Point p) const;
    Size apply(Size s) const;   // no translation
    Rect apply(const Rect& r) const { return r.applying(*this); }
};

inline Point operator+(Point a, Point b) { return {a.x + b.x, a.y + b.y}; }
inline Point operator-(Point a, Point b) { return {a.x - b.x, a.y - b.y}; }
inline Size operator*(Size s, double f) { return {s.width * f, s.height * f}; }

}  // namespace gfx
