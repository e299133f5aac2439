/*
 * Declares the set of reshaping tools, a list to iterate over them and the conversions between a
 * tool and its name.
 */
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace Sculptmesh {

// The reshaping tools; their names double as analytics identifiers.
enum class DeformTool {
    eyeSize,
    eyeTilt,
    eyeDistance,
    eyebrowThickness,
    eyebrowLift,
    eyebrowTilt,
    eyebrowShape,
    noseScale,
    noseBridgeWidth,
    noseLift,
    lipSize,
    lipSmile,
    jawSize,
};

// Must list each enumerator once: fromString() searches only this array. Raise the size with each
// new tool; too many entries fail to compile, but missing ones are silently filled with eyeSize.
inline constexpr std::array<DeformTool, 13> allDeformTools{
    DeformTool::eyeSize,          DeformTool::eyeTilt,     DeformTool::eyeDistance,
    DeformTool::eyebrowThickness, DeformTool::eyebrowLift, DeformTool::eyebrowTilt,
    DeformTool::eyebrowShape,     DeformTool::noseScale,   DeformTool::noseBridgeWidth,
    DeformTool::noseLift,         DeformTool::lipSize,     DeformTool::lipSmile,
    DeformTool::jawSize,
};

std::string_view toString(DeformTool tool);

// Exact, case-sensitive match of a case name: fromString<DeformTool>("eyeSize").
template <class E> std::optional<E> fromString(std::string_view name);
template <> std::optional<DeformTool> fromString<DeformTool>(std::string_view name);

} // namespace Sculptmesh
