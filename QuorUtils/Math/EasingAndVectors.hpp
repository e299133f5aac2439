#pragma once

#include "math/Math.hpp"

namespace QuorUtils {

// The one definition of the curves and small vectors lives in the platform's
// math; the module names them as its own.
using math::allEasingMethods;
using math::angle;
using math::closestPointOnEllipse;
using math::closestPointOnSegment;
using math::distance;
using math::distanceToSegment;
using math::ease;
using math::EasingMethod;
using math::FloatVec2;
using math::length;
using math::midpoint;
using math::normalized;
using math::RectF;
using math::rotated;
using math::Vec2f;
using math::Vec3f;
using namespace math::vector_operators;

} // namespace QuorUtils
