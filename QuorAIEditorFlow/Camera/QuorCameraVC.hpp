#pragma once

#include "QuorVestiroCore/Base/VestiroBaseVC.hpp"

#include "gfx/Geometry.hpp"
#include "gfx/Image.hpp"

#include <memory>
#include <optional>

namespace media {
class CaptureSession;
class CaptureDeviceInput;
class CapturePhotoOutput;
class CaptureVideoPreviewLayer;
class CapturePhoto;
struct MediaError;
enum class CaptureDevicePosition;
} // namespace media
namespace ui {
class Button;
class ImageView;
class Label;
} // namespace ui

namespace QuorAIEditorFlow {

// Told the outcome of the camera screen, always after it has closed.
class QuorCameraDelegate {
public:
    virtual ~QuorCameraDelegate() = default;
    virtual void cameraDidTapGallery() = 0;
    // Upright, at scale 1.
    virtual void cameraDidCapture(const gfx::Image& photo) = 0;
};

class QuorCameraViewModel : public QuorVestiroCore::VestiroBaseVM {
public:
    // The whole frame, without the square and its shades.
    bool dontCrop = false;
};

// The editor's full-screen camera: a live front-camera preview, a square to
// frame the face in, and close, gallery, shutter and flip buttons. The camera
// runs only while the screen is up.
class QuorCameraVC : public QuorVestiroCore::VestiroBaseVC<QuorCameraViewModel> {
public:
    QuorCameraVC();
    ~QuorCameraVC() override;
    std::string className() const override { return "QuorCameraVC"; }

    std::weak_ptr<ui::View> squareContrainer;
    std::weak_ptr<ui::ImageView> squareImgView;
    std::weak_ptr<ui::View> cameraView;
    std::weak_ptr<ui::Button> btnClose;
    std::weak_ptr<ui::Button> btnGallery;
    std::weak_ptr<ui::Button> btnTakePhoto;
    std::weak_ptr<ui::Button> btnFrontBack;
    std::weak_ptr<ui::View> viewTopAlpha;
    std::weak_ptr<ui::View> viewMiddleAlpha;
    // Shown in place of the preview on a machine without a camera.
    std::weak_ptr<ui::Label> lblNoCamera;
    std::weak_ptr<ui::Button> btnNoCameraGallery;

    std::shared_ptr<media::CaptureSession> captureSession;
    std::shared_ptr<media::CaptureDeviceInput> input;
    std::shared_ptr<media::CapturePhotoOutput> photoOutput;
    std::shared_ptr<media::CaptureVideoPreviewLayer> preview;
    // The square in the coordinates of cameraView, measured on each appearance.
    gfx::Rect imgRect;
    media::CaptureDevicePosition cameraPosition;
    // Weak: the presenters keep the screen for reuse, and a screen presenter
    // owning its camera would otherwise never be freed.
    std::weak_ptr<QuorCameraDelegate> delegate;

    virtual void setupUI();
    virtual void setupCamera();
    // No camera: says so and offers the gallery instead of the shutter.
    void showNoCamera();
    virtual void switchCamera();
    // The part of the photo under the square, at scale 1, in the photo's orientation.
    virtual std::optional<gfx::Image> cropToSquare(const gfx::Image& photo);
    virtual void takePhoto();
    virtual void flipCamera();
    void deliverPhoto(const gfx::Image& photo);

    void btnCloseTapped();
    void btnGalleryTapped();
    void btnTakePhotoTapped();
    void btnFrontBackTapped();
    void captureOutput(const std::optional<media::CapturePhoto>& photo, const std::optional<media::MediaError>& error);

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewDidDisappear(bool animated) override;
    void viewDidLayoutSubviews() override;
    void onStateChanged(const QuorVestiroCore::ViewState&) override {}

private:
    std::weak_ptr<QuorCameraVC> weakSelf();
};

} // namespace QuorAIEditorFlow
