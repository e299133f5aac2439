/*
 * Names the bones a face skeleton can have and lists them once more as an array, so that code can
 * loop over them. The two lists must be changed together.
 */
#pragma once

#include <array>
#include <string_view>

namespace Sculptmesh {

// The bones of a face skeleton, in declaration order (skinning order differs; see
// SkeletonLayout).
enum class BoneType {
    anchor,
    leftEye,
    rightEye,
    nose,
    noseBridge,
    noseBody,
    noseTip,
    leftEyeBrow,
    leftEyeBrowSubL,
    leftEyeBrowSubM,
    leftEyeBrowSubR,
    rightEyeBrow,
    rightEyeBrowSubL,
    rightEyeBrowSubM,
    rightEyeBrowSubR,
    jaw,
    mouth,
    mouthInnerLeftEdge,
    mouthOuterLeftEdge,
    mouthInnerRightEdge,
    mouthOuterRightEdge,
    mouthMiddleLeft,
    mouthMiddleRight,
};

// The size is written by hand. A number larger than the entries below would silently fill the rest
// with anchor, the enumerator of value 0; a smaller one does not compile.
inline constexpr std::array<BoneType, 23> allBoneTypes{
    BoneType::anchor,
    BoneType::leftEye,
    BoneType::rightEye,
    BoneType::nose,
    BoneType::noseBridge,
    BoneType::noseBody,
    BoneType::noseTip,
    BoneType::leftEyeBrow,
    BoneType::leftEyeBrowSubL,
    BoneType::leftEyeBrowSubM,
    BoneType::leftEyeBrowSubR,
    BoneType::rightEyeBrow,
    BoneType::rightEyeBrowSubL,
    BoneType::rightEyeBrowSubM,
    BoneType::rightEyeBrowSubR,
    BoneType::jaw,
    BoneType::mouth,
    BoneType::mouthInnerLeftEdge,
    BoneType::mouthOuterLeftEdge,
    BoneType::mouthInnerRightEdge,
    BoneType::mouthOuterRightEdge,
    BoneType::mouthMiddleLeft,
    BoneType::mouthMiddleRight,
};

// The case name, for diagnostics.
std::string_view toString(BoneType type);

} // namespace Sculptmesh
