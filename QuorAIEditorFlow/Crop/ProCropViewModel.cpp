/*
 * Looks for faces in the crop screen's photo and publishes what it finds as state. An upright copy
 * goes to the detector, the boxes found are scaled to photo units, and CropGeometry turns them
 * into grown faces and one focus square. The faces and the square are stored before the matching
 * state is set, so whoever reacts to the state can already read them.
 */
#include "QuorAIEditorFlow/Crop/ProCropViewModel.hpp"

#include "QuorAIEditorFlow/Crop/CropGeometry.hpp"

#include "QuorVestiroCore/Core/CoreResources.hpp"
#include "QuorVestiroCore/UI/CoreUIExtensions.hpp"

#include <cstdio>

namespace QuorAIEditorFlow {

using QuorVestiroCore::ProCropRatioEnum;

ProCropViewModel::ProCropViewModel()
    : ratios{ProCropRatioEnum::cOrg,   ProCropRatioEnum::c1x1,     ProCropRatioEnum::c9x16, ProCropRatioEnum::c4x5,
             ProCropRatioEnum::c5x4,   ProCropRatioEnum::c2x3,     ProCropRatioEnum::cStories,
             ProCropRatioEnum::cReels, ProCropRatioEnum::cPost,    ProCropRatioEnum::cTiktok,
             ProCropRatioEnum::cPortrait},
      detector(makeFaceBoxDetector()) {}

void ProCropViewModel::detectFaces() {
    if (!image)
        return;
    // The upright copy is detected as it stands, with no orientation of its own.
    auto upright = QuorVestiroCore::fixedOrientation(*image);
    if (!upright || upright->empty())
        return;
    auto found = detector ? detector(*upright) : FaceBoxes{};
    // A failed check leaves foundedFaces and focusRect as the previous detection set them; only
    // the state changes.
    if (!found) {
        std::fprintf(stderr, "The face check failed: %s\n", found.error().c_str());
        state = ProCropViewState::faceIsNotOk(QuorVestiroCore::coreLocalized("The photo could not be checked for faces."));
        return;
    }
    auto& boxes = *found;
    // Boxes are divided by the image scale, so at scale 3 a box 300 wide becomes 100 units wide; a
    // scale of zero or less counts as 1.
    const double scale = upright->scale() > 0 ? upright->scale() : 1;
    for (auto& box : boxes)
        box = {box.minX() / scale, box.minY() / scale, box.width() / scale, box.height() / scale};
    const auto framing = CropGeometry::frameFaces(boxes, upright->size());
    foundedFaces = framing.faces;
    if (!framing.focusRect) {
        state = ProCropViewState::faceFirstNo();
        return;
    }
    focusRect = *framing.focusRect;
    state = ProCropViewState::faceFirstOk(clampFocusRect(upright->size()));
}

gfx::Rect ProCropViewModel::clampFocusRect(gfx::Size imageSize) {
    focusRect = CropGeometry::clampFocusRect(focusRect, imageSize);
    return focusRect;
}

void ProCropViewModel::publishFaceVerdict() {
    state = ProCropViewState::faceIsNotOk(QuorVestiroCore::coreLocalized("There are no faces in the photo!"));
}

} // namespace QuorAIEditorFlow
