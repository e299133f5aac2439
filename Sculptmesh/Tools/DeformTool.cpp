/*
 * Converts tools to their names and back. The switch in toString() is the single source of the
 * names: fromString() compares its input with toString() of each listed tool, so a changed literal
 * affects both directions.
 */
#include "Sculptmesh/Tools/DeformTool.hpp"

namespace Sculptmesh {

std::string_view toString(DeformTool tool) {
    switch (tool) {
    case DeformTool::eyeSize:
        return "eyeSize";
    case DeformTool::eyeTilt:
        return "eyeTilt";
    case DeformTool::eyeDistance:
        return "eyeDistance";
    case DeformTool::eyebrowThickness:
        return "eyebrowThickness";
    case DeformTool::eyebrowLift:
        return "eyebrowLift";
    case DeformTool::eyebrowTilt:
        return "eyebrowTilt";
    case DeformTool::eyebrowShape:
        return "eyebrowShape";
    case DeformTool::noseScale:
        return "noseScale";
    case DeformTool::noseBridgeWidth:
        return "noseBridgeWidth";
    case DeformTool::noseLift:
        return "noseLift";
    case DeformTool::lipSize:
        return "lipSize";
    case DeformTool::lipSmile:
        return "lipSmile";
    case DeformTool::jawSize:
        return "jawSize";
    }
    // Reached only for a value outside the enumerators; the result is an empty view.
    return {};
}

template <> std::optional<DeformTool> fromString<DeformTool>(std::string_view name) {
    for (DeformTool tool : allDeformTools)
        if (toString(tool) == name)
            return tool;
    // An empty or unknown name ends here, as does one in different case.
    return std::nullopt;
}

} // namespace Sculptmesh
