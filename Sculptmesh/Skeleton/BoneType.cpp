/*
 * Maps each bone to the text of its enumerator; Skeleton names its scene nodes with it.
 */
#include "Sculptmesh/Skeleton/BoneType.hpp"

namespace Sculptmesh {

// The views point at string literals, so they stay valid for the whole run and need no owner.
std::string_view toString(BoneType type) {
    // Without a default label, compilers can warn when a new enumerator has no case here.
    switch (type) {
    case BoneType::anchor:
        return "anchor";
    case BoneType::leftEye:
        return "leftEye";
    case BoneType::rightEye:
        return "rightEye";
    case BoneType::nose:
        return "nose";
    case BoneType::noseBridge:
        return "noseBridge";
    case BoneType::noseBody:
        return "noseBody";
    case BoneType::noseTip:
        return "noseTip";
    case BoneType::leftEyeBrow:
        return "leftEyeBrow";
    case BoneType::leftEyeBrowSubL:
        return "leftEyeBrowSubL";
    case BoneType::leftEyeBrowSubM:
        return "leftEyeBrowSubM";
    case BoneType::leftEyeBrowSubR:
        return "leftEyeBrowSubR";
    case BoneType::rightEyeBrow:
        return "rightEyeBrow";
    case BoneType::rightEyeBrowSubL:
        return "rightEyeBrowSubL";
    case BoneType::rightEyeBrowSubM:
        return "rightEyeBrowSubM";
    case BoneType::rightEyeBrowSubR:
        return "rightEyeBrowSubR";
    case BoneType::jaw:
        return "jaw";
    case BoneType::mouth:
        return "mouth";
    case BoneType::mouthInnerLeftEdge:
        return "mouthInnerLeftEdge";
    case BoneType::mouthOuterLeftEdge:
        return "mouthOuterLeftEdge";
    case BoneType::mouthInnerRightEdge:
        return "mouthInnerRightEdge";
    case BoneType::mouthOuterRightEdge:
        return "mouthOuterRightEdge";
    case BoneType::mouthMiddleLeft:
        return "mouthMiddleLeft";
    case BoneType::mouthMiddleRight:
        return "mouthMiddleRight";
    }
    // Reached only by a value outside the enumerators, such as one cast from an integer; the
    // caller then gets an empty view.
    return {};
}

} // namespace Sculptmesh
