#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "Sculptmesh/Landmarks/FacialLandmarks.hpp"
#include "Sculptmesh/Skeleton/BoneType.hpp"
#include "Sculptmesh/Skeleton/VertexWeights.hpp"
#include "gfx/Image.hpp"
#include "scene/Node.hpp"

namespace Sculptmesh {

// One bone: a scene node the tools move, and its rest transform.
struct Bone {
    BoneType type;
    std::shared_ptr<scene::Node> node;
    scene::Matrix4 defaultTransform; // a pure translation
};

// The bones laid over one face plane from its landmarks (face space: origin at the
// plane's lower left, y up, one unit per photo pixel) and the skinner that binds the
// plane's mesh to them.
class Skeleton {
public:
    // The plane's geometry must be a grid of segmentCount segments each way.
    Skeleton(std::shared_ptr<scene::Node> plane, int segmentCount);

    // Builds every bone anew at its rest position, replaces the plane's children with the
    // new top-level bone nodes and attaches a new skinner to the plane.
    void skin(const FacialLandmarks& landmarks);

    // The first bone of that type, or nullptr.
    const Bone* getBone(BoneType type) const;

    // Debug layers over the face, face-sized, y up: landmark squares, weight dots and bone
    // dots. Nothing before skinning or for a face smaller than a pixel.
    std::optional<gfx::Image> getOverlayImage(bool showLandmarks, bool showWeights, bool showBones) const;

    // Every bone swings between its rest transform and its current one, once a second.
    void startAnimating();
    void stopAnimating();

    // The inverse of the bone's rest transform relative to the plane.
    scene::Matrix4 inverseBindTransform(const Bone& bone) const;

    const std::shared_ptr<scene::Node>& plane() const { return plane_; }
    int segmentCount() const { return segmentCount_; }
    const std::optional<FacialLandmarks>& landmarks() const { return landmarks_; }
    // In skinning order: the index the vertex weights refer to.
    const std::vector<Bone>& bones() const { return bones_; }
    const std::vector<VertexInfo>& vertexData() const { return vertexData_; }

private:
    std::shared_ptr<scene::Node> plane_;
    int segmentCount_;
    std::optional<FacialLandmarks> landmarks_;
    std::vector<Bone> bones_;
    std::vector<VertexInfo> vertexData_;
};

} // namespace Sculptmesh
