#pragma once

#include <optional>
#include <vector>

#include "Sculptmesh/Geometry/Geometry.hpp"
#include "Sculptmesh/Landmarks/FacialLandmarks.hpp"
#include "Sculptmesh/Skeleton/BoneType.hpp"
#include "Sculptmesh/Skeleton/VertexWeights.hpp"

namespace Sculptmesh {

// Where one bone sits at rest, before it is given a scene node.
struct BonePlacement {
    BoneType type = BoneType::anchor;
    // The parent bone; nothing for a bone that hangs directly off the face plane.
    std::optional<BoneType> parent;
    // Rest position in the parent's space: the plane's centre for top-level bones.
    Vec3f position;
    // The group's weight lists (one per mesh vertex), held by the parent of a group or
    // by a childless bone with its own region; empty otherwise.
    VertexWeightLists weights;
};

// Bone groups, each laid out from face-space landmarks (origin at the face plane's lower
// left, in the units of faceSize) over a plane of segmentCount segments per side. A
// group whose regions are missing or too short is left out (nothing or an empty list).
std::optional<BonePlacement> makeEyeBone(const FacialLandmarks& landmarks, int segmentCount, bool isLeft);
std::vector<BonePlacement> makeEyebrowBones(const FacialLandmarks& landmarks, int segmentCount, bool isLeft);
std::vector<BonePlacement> makeNoseBones(const FacialLandmarks& landmarks, int segmentCount);
std::vector<BonePlacement> makeMouthBones(const FacialLandmarks& landmarks, int segmentCount);
std::optional<BonePlacement> makeJawBone(const FacialLandmarks& landmarks, int segmentCount);

// A whole skeleton without its scene: the bones in skinning order (the index the vertex
// weights refer to) and the four-slot weights of every mesh vertex.
struct SkeletonLayout {
    std::vector<BonePlacement> bones;   // weight lists already released
    std::vector<VertexInfo> vertexData; // (segmentCount + 1)^2 entries

    // Skinning index of the first bone of that type.
    std::optional<std::size_t> indexOf(BoneType type) const;
};

SkeletonLayout layoutSkeleton(const FacialLandmarks& landmarks, int segmentCount);

} // namespace Sculptmesh
