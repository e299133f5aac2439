#pragma once

#include <map>
#include <memory>
#include <optional>

#include "Sculptmesh/Deformer/FoldLimit.hpp"
#include "Sculptmesh/Landmarks/FacialLandmarks.hpp"
#include "Sculptmesh/Skeleton/Skeleton.hpp"
#include "Sculptmesh/Tools/DeformTool.hpp"

namespace Sculptmesh {

// One face: its landmarks in face space, its skeleton and its tool values. A tool only
// changes bone nodes' transforms; the plane's skinner moves the mesh.
//
// Strong values would fold the mesh where a bone's weight falls off faster than the bone
// moves, so the bones are given limited values: each tool keeps its direction and shape,
// but its travel is eased into the part of its range where it alone folds no triangle,
// and tools whose displacements add up to a fold are scaled back together.
class FaceDeformer {
public:
    FaceDeformer(std::shared_ptr<scene::Node> plane, FacialLandmarks landmarks, int segmentCount, int id);

    // Re-skins with new face-space landmarks and applies every tool value again.
    void updateLandmarks(FacialLandmarks landmarks);
    // Stores `value` (-100...100; not checked here) and moves the tool's bones for it.
    void setValue(float value, DeformTool tool);

    // No triangle of the face mesh is squeezed below this share of its rest area.
    static constexpr double minimumAreaRatio = 0.1;

    int id() const { return id_; }
    const std::optional<FacialLandmarks>& landmarks() const { return landmarks_; }
    const Skeleton& skeleton() const { return skeleton_; }
    Skeleton& skeleton() { return skeleton_; }
    const std::map<DeformTool, float>& toolInputValues() const { return toolInputValues_; }
    // The values the bones were last moved for: the input values, limited.
    const std::map<DeformTool, float>& appliedValues() const { return appliedValues_; }
    float toolScaleFactor() const { return toolScaleFactor_; }

private:
    enum class StoredToolValue { eyebrowLift, eyebrowTilt, eyebrowShape, lipSizeW, lipSizeH, lipSmileScaleH };

    // Poses the bones for every stored value, limited.
    void settle();
    // The rest pose with each tool applied at its value.
    void pose(const std::map<DeformTool, float>& values);
    // The value the tool's bones are moved for, alone, for an input value.
    float limitedValue(DeformTool tool, float value);
    // The share of the tool's travel to one side that it can move alone without
    // squeezing a triangle past the minimum area ratio; 1 for the whole of it.
    float foldFreeTravel(DeformTool tool, bool positive);
    // Scales back the tools whose displacements add up to a fold at `together`, the mesh
    // as they place it.
    void limitTogether(std::map<DeformTool, float>& values, const std::vector<scene::Vec3>& together);
    // The fold meter's smallest ratio over the mesh as the bones shown place it.
    double shownMinAreaRatio();
    FoldMeter* meter();
    // Scales `tools` back by one factor, as little as keeps the triangles with a corner in
    // `region` (all triangles when empty) from being squeezed too far.
    void giveWay(std::map<DeformTool, float>& values, const std::vector<DeformTool>& tools,
                 const std::vector<bool>& region);
    // Per vertex: whether the probe moves it for these values.
    std::vector<bool> movedVertices(const std::map<DeformTool, float>& values);
    // The mesh as the probe's bones place it for these values; nothing without a skinner.
    std::optional<std::vector<scene::Vec3>> probePositions(const std::map<DeformTool, float>& values);
    double probeMinAreaRatio(const std::map<DeformTool, float>& values);
    FaceDeformer& probe();

    void apply(DeformTool tool, float value);
    void applyEyeSize(float v);
    void applyEyeTilt(float v);
    void applyEyeDistance(float v);
    void applyEyebrowThickness(float v);
    void applyEyebrowLift(float v);
    void applyEyebrowTilt(float v);
    void applyEyebrowShape(float v);
    void applyNoseScale(float v);
    void applyNoseBridgeWidth(float v);
    void applyNoseLift(float v);
    void applyLipSize(float v);
    void applyLipSmile(float v);
    void applySmileCorner(bool isLeft, float amount, float offset, float angle);
    void applyJawSize(float v);

    scene::Node* node(BoneType type) const;
    // The amount of an incremental tool applied last, if any.
    std::optional<double> previous(StoredToolValue key) const;

    int id_;
    std::optional<FacialLandmarks> landmarks_;
    Skeleton skeleton_;
    std::map<StoredToolValue, double> prevValues_;
    std::map<DeformTool, float> toolInputValues_;
    float toolScaleFactor_;

    std::map<DeformTool, float> appliedValues_;
    // Per tool and side; measured on the probe when first needed.
    std::map<std::pair<DeformTool, bool>, float> travels_;
    // A copy of this face's skeleton on a plane of its own, where limits are tried out
    // without touching the bones shown.
    std::unique_ptr<FaceDeformer> probe_;
    std::optional<FoldMeter> foldMeter_;
};

} // namespace Sculptmesh
