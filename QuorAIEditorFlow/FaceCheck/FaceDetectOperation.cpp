/*
 * Looks for faces in a photo and decides whether one is large enough, answering with nothing if so
 * and with a warning otherwise. The detector is a replaceable function returning pixel boxes or an
 * error text; detectFaces grows each box and keeps those over the size limits in foundedFaces.
 */
#include "QuorAIEditorFlow/FaceCheck/FaceDetectOperation.hpp"

#include "vision/FaceDetector.hpp"

#include <algorithm>
#include <cstdio>

namespace QuorAIEditorFlow {

using QuorVestiroCore::QuorWarning;

FaceBoxDetector makeFaceBoxDetector() {
    return [](const gfx::Image& photo) -> FaceBoxes {
        std::vector<gfx::Rect> boxes;
        if (photo.bitmap().empty())
            return boxes;
        auto faces = vision::detectFaces(photo);
        if (!faces)
            return std::unexpected(faces.error().message);
        const double width = photo.pixelWidth(), height = photo.pixelHeight();
        for (const auto& face : *faces) {
            // Boxes arrive as fractions of the photo: y 0.1 and height 0.3 in a photo 1000 high
            // give a top of 600 and a height of 300.
            const auto& b = face.boundingBox;
            // The detector's origin is bottom left.
            boxes.push_back({b.x * width, (1 - b.y - b.height) * height, b.width * width, b.height * height});
        }
        return boxes;
    };
}

FaceDetectOperation::FaceDetectOperation() : FaceDetectOperation(makeFaceBoxDetector()) {}

FaceDetectOperation::FaceDetectOperation(FaceBoxDetector detector) : detector(std::move(detector)) {}

std::optional<QuorWarning> FaceDetectOperation::detectFaces(const gfx::Image& photo) {
    foundedFaces.clear();
    // A photo without pixels cannot show a face.
    if (photo.empty())
        return QuorWarning::noFace;
    // An unset detector counts as having found nothing, not as a failure.
    const auto found = detector ? detector(photo) : FaceBoxes{};
    // A detector that could not look has not found the photo faceless.
    if (!found) {
        std::fprintf(stderr, "The face check failed: %s\n", found.error().c_str());
        return QuorWarning::somethingWrong;
    }
    const auto& faces = *found;
    if (!faces.empty()) {
        firstFaceCount = static_cast<int>(faces.size());
        // Boxes and photo size are both in upright pixels, whatever the scale or orientation.
        const double W = photo.pixelWidth(), H = photo.pixelHeight();
        for (const auto& face : faces) {
            const double x = face.minX(), y = face.minY(), w = face.width(), h = face.height();
            // One margin serves both dimensions, capped so the grown size never exceeds the
            // photo's. A 160 by 200 face gets 50 and becomes 210 by 250; in a photo 180 wide it
            // gets 20 and becomes 180 by 220.
            double g = h * 0.25;
            if (W < w + g)
                g = W - w;
            if (H < h + g)
                g = H - h;
            const double grownW = w + g, grownH = h + g;
            // Exceeding either limit is enough, but merely equalling both is not.
            if (facePixelHeight < grownH || facePixelWidth < grownW)
                foundedFaces.push_back({x - g / 2, y - g / 2, grownW, grownH});
        }
    }
    if (!foundedFaces.empty())
        return std::nullopt;
    if (firstFaceCount != 0)
        return QuorWarning::faceTooFar;
    return QuorWarning::noFace;
}

} // namespace QuorAIEditorFlow
