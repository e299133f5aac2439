#pragma once

#include "QuorVestiroCore/Warning/QuorWarning.hpp"

#include "gfx/Geometry.hpp"
#include "gfx/Image.hpp"

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace QuorAIEditorFlow {

// Face boxes of a photo, in the pixels of its upright form (origin top left), or why the
// detector could not look at it.
using FaceBoxes = std::expected<std::vector<gfx::Rect>, std::string>;
using FaceBoxDetector = std::function<FaceBoxes(const gfx::Image& photo)>;

// The on-device face detector at its most thorough, turned by the photo's orientation.
FaceBoxDetector makeFaceBoxDetector();

// Whether a photo shows a face large enough for a face illusion. Make one per
// photo: the face count of an earlier photo stays when a later one has none.
class FaceDetectOperation {
public:
    FaceDetectOperation();
    explicit FaceDetectOperation(FaceBoxDetector detector);
    virtual ~FaceDetectOperation() = default;

    // The grown boxes of the faces that passed, in the detector's order.
    std::vector<gfx::Rect> foundedFaces;
    // Faces the detector returned on the last check that returned any.
    int firstFaceCount = 0;
    double facePixelHeight = 100;
    double facePixelWidth = 100;
    FaceBoxDetector detector;

    // Nothing when the photo may go on; faceTooFar when every face is too
    // small; noFace when none is found or the photo has no pixels;
    // somethingWrong when the detector failed, so the photo was never looked at.
    virtual std::optional<QuorVestiroCore::QuorWarning> detectFaces(const gfx::Image& photo);
};

} // namespace QuorAIEditorFlow
