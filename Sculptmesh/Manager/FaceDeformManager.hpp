#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "Sculptmesh/Detection/LandmarkDetector.hpp"
#include "Sculptmesh/Landmarks/FacialLandmarks.hpp"
#include "Sculptmesh/Manager/SceneView.hpp"
#include "Sculptmesh/Tools/DeformTool.hpp"
#include "Sculptmesh/Tools/DeformerError.hpp"
#include "gfx/Image.hpp"

namespace core {
class UndoManager;
}
namespace dispatch {
class DispatchQueue;
}

namespace Sculptmesh {

class FaceDeformer;

// The library's entry object: sets up a scene for a photo in a view (camera, back plane,
// one skinned face plane and one debug plane per face), drives the tools on the selected
// face with undo and redo, and takes snapshots. Main thread only.
//
// Coordinate spaces: image space (photo's bottom-left origin, y up), top-left image space
// (y down; face boxes and hit points), scene space (photo's centre, y up) and face space
// (a face crop's lower-left corner after turning the photo by minus the face angle).
class FaceDeformManager {
public:
    struct PlaneInfo {
        std::shared_ptr<scene::Node> plane;
        std::shared_ptr<scene::Node> debugPlane;
        Rect boundingBox;          // top-left image space
        double angle = 0;          // radians
        Rect cropRect;             // in the photo turned by minus the angle
        AffineTransform transform; // image space to face space
    };

    static constexpr int segmentCount = 50;

    FaceDeformManager(std::shared_ptr<SceneView> sceneView,
                      std::shared_ptr<LandmarkDetector> landmarkDetector);
    ~FaceDeformManager();
    FaceDeformManager(const FaceDeformManager&) = delete;
    FaceDeformManager& operator=(const FaceDeformManager&) = delete;

    using Completion = std::function<void(std::optional<DeformerError>)>;

    // A fresh set-up (preserveState false) drops the faces and the undo history at once,
    // asks the detector for faces, and has the photo redrawn upright, converted and made a
    // texture on the preparation queue; the new scene shows it alone once that is done
    // (`onPhotoShown` runs then, on the main queue). The completion runs on the main queue
    // once the faces are built (their crops, meshes and bones on the preparation queue) and
    // in the scene, with `faceNotFound` when no face has all 65 points. Answers
    // that come after a newer set-up started are dropped. A set-up that keeps the state
    // shows a new version of the same photo in every plane at once, keeping faces, values
    // and history; it reports `sceneNotInitialized` without a scene or while a fresh
    // set-up's photo is still being prepared.
    void setupScene(const gfx::Image& image, bool preserveState, Completion completion = nullptr);
    // Whether a fresh set-up's photo is not in the scene yet.
    bool isPreparingPhoto() const { return preparing_; }
    // Whether the faces found are being built, off the main thread, before they join the scene.
    bool isBuildingFaces() const { return buildingFaces_; }
    std::function<void()> onPhotoShown;
    // Where photos are prepared; tests hold it.
    static const dispatch::DispatchQueue& preparationQueue();

    int numberOfFaces() const;
    // Image space.
    std::optional<FacialLandmarks> getLandmarks(int index) const;
    std::expected<void, DeformerError> updateLandmarks(int index, FacialLandmarks landmarks);
    std::expected<void, DeformerError> selectFace(int index);
    int selectedFaceIndex() const { return selectedFaceIndex_; }
    // The first face whose box holds the point (top-left image space).
    std::optional<int> indexOfFace(Point point) const;
    void showOverlay(bool showLandmarks, bool showWeights, bool showBones);

    // Tool values of the selected face, -100...100, 0 the neutral face.
    float getValue(DeformTool tool) const;
    std::expected<void, DeformerError> setValue(float value, DeformTool tool);
    void toolValueChangeStarted(DeformTool tool);
    void toolValueChangeEnded(DeformTool tool);
    bool canUndo() const;
    bool canRedo() const;
    void undo();
    void redo();

    // The view's picture at the view's size; the caller owns it.
    gfx::Image getImage();

    void startAnimating();
    void stopAnimating();

    const std::shared_ptr<SceneView>& sceneView() const { return sceneView_; }
    const std::vector<PlaneInfo>& planeInfos() const { return planeInfos_; }
    const std::vector<std::unique_ptr<FaceDeformer>>& faceDeformers() const { return faceDeformers_; }
    const std::optional<gfx::Image>& sourceImage() const { return sourceImage_; }

private:
    struct Action {
        DeformTool tool;
        int faceIndex;
        float initialValue;
        float endValue;
    };

    struct PreparedPhoto;

    void applyAction(const Action& action);
    void showPhoto(const PreparedPhoto& prepared);
    struct BuiltFace;
    void buildFaces(std::vector<FacialLandmarks> faces, const Completion& completion);
    // Gives the existing planes of face i the current photo's crop.
    void recropFacePlane(int index);
    std::shared_ptr<scene::Node> rootChild(const std::string& name) const;

    std::shared_ptr<SceneView> sceneView_;
    std::shared_ptr<LandmarkDetector> landmarkDetector_;
    std::vector<std::unique_ptr<FaceDeformer>> faceDeformers_;
    std::optional<gfx::Image> sourceImage_;
    // The upright photo's pixels, R G B A, for the face crops, the textures and the
    // detector: converted once per photo.
    std::shared_ptr<const gfx::Bitmap> sourcePixels_;
    std::vector<PlaneInfo> planeInfos_;
    std::vector<FacialLandmarks> landmarksList_;
    int selectedFaceIndex_ = 0;
    std::unique_ptr<core::UndoManager> undoManager_;
    float toolInitialValue_ = 0;
    // Outlived by pending detector answers: gone means the manager is gone; a different
    // value means a newer set-up started.
    std::shared_ptr<std::uint64_t> generation_;
    bool preparing_ = false;
    bool buildingFaces_ = false;
    // Faces the detector found before the photo was in the scene, built once it is.
    std::function<void()> heldAnswer_;
    // The detector's answer, when it is asked only once the photo is prepared.
    std::function<void(std::vector<FacialLandmarks>)> searchOnceShown_;
};

} // namespace Sculptmesh
