/*
 * Finds the faces in a photo that are large enough to reshape, and keeps track of which tool is
 * picked in a two-level list of tools. A search starts in detectFaces, runs facesIn on a
 * background queue with either the installed detector or the default one, and hands the filtered,
 * clipped boxes back on the main queue. The tool methods share the two selected index paths: one
 * row picks a list in faceTools, the other an entry in that list. They check these rows before
 * indexing, so a stale selection gives an empty or fallback result.
 */
#include "Pictora/FaceTune/ReshapeVM.hpp"

#include "Pictora/Home/DeviceModel.hpp"
#include "Pictora/Shell/EventsModule.hpp"
#include "dispatch/DispatchQueue.hpp"
#include "vision/FaceDetector.hpp"

#include <algorithm>
#include <memory>
#include <mutex>

namespace Pictora {

namespace {

// Guards gDetector, which the background search reads while another thread may be replacing it.
std::mutex gDetectorMutex;
ReshapeFaceDetector gDetector;

// Returns a copy, so the lock is released before the slow search begins and a replacement affects
// only later searches.
ReshapeFaceDetector currentDetector() {
    std::lock_guard lock(gDetectorMutex);
    return gDetector ? gDetector : ReshapeVM::defaultFaceDetector();
}

// Reshape needs a face more than this many pixels wide or tall.
constexpr double kSmallestFace = 200;

// Stored pixels may lie sideways: a 4000 by 3000 bitmap whose orientation swaps sides gives 3000
// by 4000 here.
gfx::Size uprightPixelSize(const gfx::Image& image) {
    const double w = image.pixelWidth(), h = image.pixelHeight();
    return gfx::swapsSides(image.orientation()) ? gfx::Size{h, w} : gfx::Size{w, h};
}

} // namespace

ReshapeVM::ReshapeVM() = default;

std::optional<std::vector<FaceTool>> ReshapeVM::currentCategoryTools() const {
    const int c = selectedCatIndexPath.row();
    if (c < 0 || c >= static_cast<int>(faceTools.size()))
        return std::nullopt;
    return faceTools[c];
}

std::optional<FaceTool> ReshapeVM::currentTool() const {
    const int c = selectedCatIndexPath.row(), t = selectedIndexPath.row();
    if (c < 0 || c >= static_cast<int>(faceTools.size()) || t < 0 || t >= static_cast<int>(faceTools[c].size()))
        return std::nullopt;
    return faceTools[c][t];
}

// Writes back into the list, since currentTool hands out a copy and changes to that copy are
// otherwise lost. An empty tool or a row out of range changes nothing.
void ReshapeVM::setCurrentTool(const std::optional<FaceTool>& tool) {
    const int c = selectedCatIndexPath.row(), t = selectedIndexPath.row();
    if (!tool || c < 0 || c >= static_cast<int>(faceTools.size()) || t < 0 ||
        t >= static_cast<int>(faceTools[c].size()))
        return;
    faceTools[c][t] = *tool;
}

// The position is in the full catalogue, not in the current list. The catalogue is built once, on
// the first call with a selected tool.
std::optional<int> ReshapeVM::selectedToolCatalogueIndex() const {
    if (!selectedTool)
        return std::nullopt;
    static const std::vector<FaceTool> catalogue = TuneToolManager::allTools();
    for (std::size_t i = 0; i < catalogue.size(); ++i)
        if (catalogue[i].tool == selectedTool->tool)
            return static_cast<int>(i);
    return std::nullopt;
}

// The result is a row in the currently selected list. The selected row wins if it already belongs
// to the category, otherwise the first tool of that category, and 0 when nothing matches.
std::optional<int> ReshapeVM::toolRow(int categoryRow) const {
    const int c = selectedCatIndexPath.row();
    if (categoryRow < 0 || categoryRow >= static_cast<int>(toolCategories.size()) || c < 0 ||
        c >= static_cast<int>(faceTools.size()))
        return 0;
    const FaceTuneCategory category = toolCategories[categoryRow];
    const auto& list = faceTools[c];
    const int row = selectedIndexPath.row();
    if (row >= 0 && row < static_cast<int>(list.size()) && list[row].category == category)
        return row;
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i].category == category)
            return static_cast<int>(i);
    return 0;
}

std::vector<gfx::Rect> ReshapeVM::keptFaces(const std::vector<gfx::Rect>& detected, gfx::Size size) {
    std::vector<gfx::Rect> kept;
    for (const gfx::Rect& b : detected) {
        // One long side is enough: 201 by 150 stays, while exactly 200 by 200 is dropped. The test
        // uses the size before clipping, so a kept box may end up smaller.
        if (!(b.width() > kSmallestFace || b.height() > kSmallestFace))
            continue;
        // Incoming boxes measure y from the bottom edge, and the result measures from the top.
        // With a photo 1000 high, a box at y 600 and 300 high gets top 100.
        const double top = size.height - (b.minY() + b.height());
        const double left = std::max(b.minX(), 0.0);
        const double upper = std::max(top, 0.0);
        const double right = std::min(b.minX() + b.width(), size.width);
        const double bottom = std::min(top + b.height(), size.height);
        kept.push_back({left, upper, right - left, bottom - upper});
    }
    return kept;
}

void ReshapeVM::detectFaces(const gfx::Image& image, std::function<void(std::vector<gfx::Rect>)> completion) {
    auto done = std::make_shared<std::function<void(std::vector<gfx::Rect>)>>(std::move(completion));
    if (image.empty() || image.bitmap().empty()) {
        // Even an empty photo is answered through the main queue, so a caller there gets its
        // completion after this call returns. No event is logged on this path.
        dispatch::DispatchQueue::main().async([done] { (*done)({}); });
        return;
    }
    // A whole-photo search takes a while: it stays off the main thread.
    const bool lowAccuracy = isOlderDeviceModel();
    dispatch::DispatchQueue::global().async([image, lowAccuracy, done] {
        auto kept = facesIn(image, lowAccuracy);
        dispatch::DispatchQueue::main().async([done, kept = std::move(kept)] {
            EventsModule::shared().log(EventName::faceAnalyzeStart, std::nullopt, 0, true);
            (*done)(kept);
        });
    });
}

// A detector that fails and a photo without faces both give an empty list.
std::vector<gfx::Rect> ReshapeVM::facesIn(const gfx::Image& image, bool lowAccuracy) {
    if (image.empty() || image.bitmap().empty())
        return {};
    auto detector = currentDetector();
    auto found = detector ? detector(image, lowAccuracy) : std::nullopt;
    return found ? keptFaces(*found, uprightPixelSize(image)) : std::vector<gfx::Rect>{};
}

// Passing an empty function brings the default detector back. A replacement must return pixel
// boxes in the upright photo with y measured from the bottom, because keptFaces flips them.
void ReshapeVM::setFaceDetector(ReshapeFaceDetector detector) {
    std::lock_guard lock(gDetectorMutex);
    gDetector = std::move(detector);
}

ReshapeFaceDetector ReshapeVM::defaultFaceDetector() {
    return [](const gfx::Image& picture, bool lowAccuracy) -> std::optional<std::vector<gfx::Rect>> {
        vision::DetectionOptions options;
        // Faces too small to keep are not searched for; the rest are all found.
        const gfx::Size upright = uprightPixelSize(picture);
        // The minimum is a fraction of the shorter side: 200 / 3000 is about 0.067. The floor of
        // 1.0 avoids dividing by zero.
        options.minimumFaceSize = kSmallestFace / std::max(1.0, std::min(upright.width, upright.height));
        options.smallestFoundFace = kSmallestFace;
        if (lowAccuracy)
            options.detectionSide = 480;
        // The photo's own pixels: the search reads the few it needs for its scaled gray copy.
        auto faces = vision::detectFaces(picture, options);
        if (!faces)
            return std::nullopt;
        std::vector<gfx::Rect> boxes;
        for (const auto& face : *faces) {
            const auto& b = face.boundingBox;
            // Scales fractions to upright pixels: x 0.25 in a photo 4000 wide becomes 1000.
            boxes.push_back({b.x * upright.width, b.y * upright.height, b.width * upright.width,
                             b.height * upright.height});
        }
        return boxes;
    };
}

} // namespace Pictora
