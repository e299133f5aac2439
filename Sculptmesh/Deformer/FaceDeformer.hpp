#pragma once

#include <map>
#include <memory>
#include <optional>

#include "Sculptmesh/Landmarks/FacialLandmarks.hpp"
#include "Sculptmesh/Skeleton/Skeleton.hpp"
#include "Sculptmesh/Tools/DeformTool.hpp"

namespace Sculptmesh {

// One face: its landmarks in face space, its skeleton and its tool values. A tool only
// changes bone nodes' transforms; the plane's skinner moves the mesh.
class FaceDeformer {
public:
    FaceDeformer(std::shared_ptr<scene::Node> plane, FacialLandmarks landmarks, int segmentCount, int id);

    // Re-skins with new face-space landmarks and applies every tool value again.
    void updateLandmarks(FacialLandmarks landmarks);
    // Moves the tool's bones for `value` (-100...100; not checked here) and stores it.
    void setValue(float value, DeformTool tool);

    int id() const { return id_; }
    const std::optional<FacialLandmarks>& landmarks() const { return landmarks_; }
    const Skeleton& skeleton() const { return skeleton_; }
    Skeleton& skeleton() { return skeleton_; }
    const std::map<DeformTool, float>& toolInputValues() const { return toolInputValues_; }
    float toolScaleFactor() const { return toolScaleFactor_; }

private:
    enum class StoredToolValue { eyebrowLift, eyebrowTilt, eyebrowShape, lipSizeW, lipSizeH, lipSmileScaleH };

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
};

} // namespace Sculptmesh
