/*
 * Computes how strongly a point is bound to the bones of a region shaped as an ellipse, a
 * rectangle or a thick polyline. Each weights() call depends only on the region's fields and the
 * point, and returns an empty list out of reach. The ellipse and rectangle give one pair numbered
 * 0, while the polyline gives one or two pairs numbered by its points.
 */
#include "Sculptmesh/Skeleton/WeightDistributors.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Sculptmesh {

Point closestPointOnEllipse(Point center, double radiusX, double radiusY, Point point) {
    return math::closestPointOnEllipse(point, center, radiusX, radiusY, math::EllipseStep::wide);
}

std::vector<WeightIndexPair> RadialWeightDistributor::weights(Point at) const {
    // Scaled by the radii, the ellipse becomes a unit circle, so a squared length below 1 means
    // inside. There d stays 0, the weight is full and no closest point is needed.
    const double ex = (at.x - center.x) / radiusX;
    const double ey = (at.y - center.y) / radiusY;
    double d = 0;
    if (ex * ex + ey * ey >= 1)
        d = math::distance(at, closestPointOnEllipse(center, radiusX, radiusY, at));
    const double reach = std::min(radiusX, radiusY) + falloff;
    // Written as a negation so that a NaN distance also gives no weight.
    if (!(d < reach))
        return {};
    return {{static_cast<float>(1 - d / reach) * static_cast<float>(weightMultiplier), 0}};
}

std::vector<WeightIndexPair> RectWeightDistributor::weights(Point at) const {
    const double x0 = rect.x, x1 = rect.x + rect.width;
    const double y0 = rect.y, y1 = rect.y + rect.height;
    if (x0 <= at.x && at.x <= x1 && y0 <= at.y && at.y <= y1)
        return {{static_cast<float>(weightMultiplier), 0}};
    if (at.x < x0 - leftFalloff || at.x >= x1 + rightFalloff || at.y < y0 - bottomFalloff ||
        at.y >= y1 + topFalloff)
        return {};

    // dx and dy hold true distances only on the sides where the point lies outside; the branches
    // below use just those. At a corner both fades multiply: 10 out of 20 to the left and 5 out of
    // 20 below give 0.5 * 0.75 = 0.375.
    const double dx = at.x < x0 ? x0 - at.x : at.x - x1;
    const double dy = at.y > y1 ? at.y - y1 : y0 - at.y;
    const double fl = 1 - dx / leftFalloff;
    const double fr = 1 - dx / rightFalloff;
    const double ft = 1 - dy / topFalloff;
    const double fb = 1 - dy / bottomFalloff;
    double factor;
    if (at.x < x0 && at.y < y0)
        factor = fl * fb;
    else if (at.x > x1 && at.y < y0)
        factor = fb * fr;
    else if (at.x < x0 && at.y > y1)
        factor = fl * ft;
    else if (at.x > x1 && at.y > y1)
        factor = ft * fr;
    else if (at.x < x0)
        factor = fl;
    else if (at.x > x1)
        factor = fr;
    else if (at.y > y1)
        factor = ft;
    else
        factor = fb;
    return {{static_cast<float>(factor * weightMultiplier), 0}};
}

std::vector<WeightIndexPair> CapsuleWeightDistributor::weights(Point at) const {
    // Local bone numbers are 8-bit, so segment s needs s + 1 <= 255.
    const std::size_t segments = std::min<std::size_t>(points.size() < 2 ? 0 : points.size() - 1, 255);
    // The value segments means "none found" and remains if there are fewer than two points or all
    // segments have zero length.
    std::size_t best = segments;
    double bestDistance = std::numeric_limits<double>::infinity();
    double bestT = 0;
    for (std::size_t s = 0; s < segments; ++s) {
        const Point a = points[s].position, b = points[s + 1].position;
        if (a == b)
            continue;
        const SegmentDistance found = distanceToSegment(a, b, at);
        // On a tie, as at a shared joint, the earlier segment wins.
        if (found.distance < bestDistance) {
            best = s;
            bestDistance = found.distance;
            bestT = found.t;
        }
    }
    if (best == segments)
        return {};

    const CapsulePoint& from = points[best];
    const CapsulePoint& to = points[best + 1];
    const double d = bestDistance;
    const double h = math::ease(from.radiusChangeSpeed, static_cast<float>(bestT));
    const double outer = from.outerRadius + (to.outerRadius - from.outerRadius) * h;
    if (d >= outer)
        return {};
    const double inner = from.innerRadius + (to.innerRadius - from.innerRadius) * h;

    const double a = math::distance(at, from.position);
    const double b = math::distance(at, to.position);
    const auto index = [](std::size_t n) { return static_cast<std::uint8_t>(n); };
    const float fromWeight = static_cast<float>(from.weightMultiplier * weightMultiplier_);
    const float toWeight = static_cast<float>(to.weightMultiplier * weightMultiplier_);
    // Close to an end point, that bone alone gets its full weight. If both ends are that close,
    // the first one wins.
    if (inner > a)
        return {{fromWeight, index(best)}};
    if (inner > b)
        return {{toWeight, index(best + 1)}};

    // q is 0 at the first end and 1 at the second. With q = 0.25 and both eased fades at 0.4,
    // falloff is 0.6 and the shares are 0.45 and 0.15 before the multipliers.
    const float q = static_cast<float>(a / (a + b));
    const float f = static_cast<float>(std::max(d - inner, 0.0) / (outer - inner));
    const float u = math::ease(from.falloffSpeed, f);
    const float v = math::ease(to.falloffSpeed, f);
    const float falloff = 1 - ((1 - q) * u + q * v);
    return {{(1 - q) * falloff * fromWeight, index(best)}, {q * falloff * toWeight, index(best + 1)}};
}

} // namespace Sculptmesh
