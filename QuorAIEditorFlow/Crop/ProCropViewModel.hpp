#pragma once

#include "QuorAIEditorFlow/FaceCheck/FaceDetectOperation.hpp"

#include "QuorVestiroCore/Base/VestiroBaseVM.hpp"
#include "QuorVestiroCore/Records/RemoteValues.hpp"

#include "gfx/Geometry.hpp"
#include "gfx/Image.hpp"

#include <optional>
#include <string>
#include <vector>

namespace QuorAIEditorFlow {

// What the crop screen's face detection found.
class ProCropViewState : public QuorVestiroCore::ViewState {
public:
    enum class Kind { faceFirstOk, faceIsNotOk, faceFirstNo };
    static std::shared_ptr<const ProCropViewState> faceFirstOk(std::optional<gfx::Rect> focus) {
        return std::make_shared<const ProCropViewState>(Kind::faceFirstOk, focus, "");
    }
    static std::shared_ptr<const ProCropViewState> faceIsNotOk(std::string message) {
        return std::make_shared<const ProCropViewState>(Kind::faceIsNotOk, std::nullopt, std::move(message));
    }
    static std::shared_ptr<const ProCropViewState> faceFirstNo() {
        return std::make_shared<const ProCropViewState>(Kind::faceFirstNo, std::nullopt, "");
    }
    ProCropViewState(Kind kind, std::optional<gfx::Rect> focus, std::string message)
        : kind(kind), focus(focus), message(std::move(message)) {}
    const Kind kind;
    const std::optional<gfx::Rect> focus;
    const std::string message;
};

class ProCropViewModel : public QuorVestiroCore::VestiroBaseVM {
public:
    ProCropViewModel();

    std::optional<gfx::Image> image;
    // The ratios offered, in the chips' order.
    const std::vector<QuorVestiroCore::ProCropRatioEnum> ratios;
    // The photo's size, the proportions of "Original".
    QuorVestiroCore::CropProportion cOrgRatio;
    QuorVestiroCore::ProCropRatioEnum selectedRatio = QuorVestiroCore::ProCropRatioEnum::c1x1;
    // Screen points per photo unit at the last fit.
    double initialRatio = 1.0;
    // The faces of the last detection, grown by their margin, in photo units.
    std::vector<gfx::Rect> foundedFaces;
    // The square framed first, in photo units.
    gfx::Rect focusRect;
    double facePixelHeight = 100;
    double facePixelWidth = 100;
    FaceBoxDetector detector;

    // Finds the faces of the photo's upright copy; publishes faceFirstOk or
    // faceFirstNo, nothing when there is no photo to look at.
    virtual void detectFaces();
    virtual gfx::Rect clampFocusRect(gfx::Size imageSize);
    virtual void publishFaceVerdict();
};

} // namespace QuorAIEditorFlow
