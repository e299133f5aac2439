#pragma once

#include <cstdint>
#include <vector>

#include "Sculptmesh/Geometry/Geometry.hpp"

namespace Sculptmesh {

// A weight and the bone's number within its bone group (child number, or 0 for a
// bone without children).
struct WeightIndexPair {
    float w = 0;
    std::uint8_t i = 0;

    friend constexpr bool operator==(WeightIndexPair, WeightIndexPair) = default;
};

// Closest point of an axis-aligned ellipse, with the Newton step kept in double.
Point closestPointOnEllipse(Point center, double radiusX, double radiusY, Point point);

// An ellipse of full weight that fades linearly to nothing `falloff` beyond the border
// (measured from the smaller radius).
struct RadialWeightDistributor {
    Point center;
    double radiusX = 0;
    double radiusY = 0;
    double falloff = 0;
    double weightMultiplier = 1;

    std::vector<WeightIndexPair> weights(Point at) const;
};

// A rectangle of full weight that fades to nothing over a distance per side.
struct RectWeightDistributor {
    double weightMultiplier = 1;
    Rect rect;
    double topFalloff = 0;
    double leftFalloff = 0;
    double bottomFalloff = 0;
    double rightFalloff = 0;

    std::vector<WeightIndexPair> weights(Point at) const;
};

// A thick polyline whose radius and falloff vary along it; the weight near a segment is
// shared between the bones of its two ends.
class CapsuleWeightDistributor {
public:
    struct CapsulePoint {
        Point position;
        double innerRadius = 0; // full weight within
        double outerRadius = 0; // no weight from here on
        EasingMethod radiusChangeSpeed = EasingMethod::normal;
        EasingMethod falloffSpeed = EasingMethod::normal;
        double weightMultiplier = 1;
    };

    CapsuleWeightDistributor(std::vector<CapsulePoint> points, double weightMultiplier)
        : points(std::move(points)), weightMultiplier_(weightMultiplier) {}
    virtual ~CapsuleWeightDistributor() = default;

    double weightMultiplier() const { return weightMultiplier_; }

    // Pairs name capsule points by position; segments of zero length are never used.
    virtual std::vector<WeightIndexPair> weights(Point at) const;

    std::vector<CapsulePoint> points;

private:
    double weightMultiplier_;
};

} // namespace Sculptmesh
