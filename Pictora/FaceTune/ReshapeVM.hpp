#pragma once

#include "Pictora/FaceTune/TuneToolManager.hpp"
#include "Pictora/Shell/Base/BaseViewModel.hpp"
#include "gfx/Geometry.hpp"
#include "gfx/Image.hpp"
#include "ui/IndexPath.hpp"

#include <functional>
#include <optional>
#include <vector>

namespace Pictora {

// Finds face boxes in the upright picture, in its pixels with the origin at
// the bottom left. Nothing: no detector could be made. Runs off the main thread.
using ReshapeFaceDetector = std::function<std::optional<std::vector<gfx::Rect>>(const gfx::Image&, bool lowAccuracy)>;

// The reshape screen's copy of the catalogue, its selection, and the faces of
// its photo. Main thread.
class ReshapeVM : public BaseViewModel {
public:
    ReshapeVM();

    std::vector<std::vector<FaceTool>> faceTools{{}};
    std::vector<FaceTuneCategory> toolCategories;
    ui::IndexPath selectedIndexPath = ui::IndexPath::forItem(0, 0);
    ui::IndexPath selectedCatIndexPath = ui::IndexPath::forItem(0, 0);
    std::optional<FaceTool> selectedTool;
    int selectedToolIndex = 0;
    // Top-left origin, in the upright photo's pixels.
    std::vector<gfx::Rect> faceRects;
    int faceIndex = 0;
    int tempFaceIndex = 0;
    gfx::Point tempFacePoint;
    bool firstDeformApplied = false;
    bool firstSavingApplied = false;

    std::optional<std::vector<FaceTool>> currentCategoryTools() const;
    std::optional<FaceTool> currentTool() const;
    // Out of range, or nothing: no change.
    void setCurrentTool(const std::optional<FaceTool>& tool);
    std::optional<int> selectedToolCatalogueIndex() const;
    std::optional<int> toolRow(int categoryRow) const;

    // Detects on the global queue; `completion` runs on the main queue with the
    // faces kept (wider or taller than 200 pixels), flipped to a top-left origin
    // and clipped to the photo, in the detector's order.
    void detectFaces(const gfx::Image& image, std::function<void(std::vector<gfx::Rect>)> completion);
    // The pure part: boxes from the detector (bottom-left origin) to the kept rectangles.
    static std::vector<gfx::Rect> keptFaces(const std::vector<gfx::Rect>& detected, gfx::Size pixelSize);
    // The faces detectFaces keeps, found on the calling thread.
    static std::vector<gfx::Rect> facesIn(const gfx::Image& image, bool lowAccuracy);

    // The detector every new view model uses; nothing restores the platform's.
    static void setFaceDetector(ReshapeFaceDetector detector);
    static ReshapeFaceDetector defaultFaceDetector();
};

} // namespace Pictora
