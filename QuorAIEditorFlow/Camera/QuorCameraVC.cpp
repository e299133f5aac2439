/*
 * Runs a camera screen that shows a live preview, takes a photo, cuts it to the square drawn on
 * screen and gives it to a delegate. The views are built first, then dressed, then the capture
 * session is set up; layout places them, and the square's position is measured once the screen has
 * appeared. A capture comes back through a callback, is decoded, cropped and turned upright, and
 * is delivered after the screen has been dismissed. The preview doubles as the sign that a camera
 * was found: while it is null the screen offers the gallery instead.
 */
#include "QuorAIEditorFlow/Camera/QuorCameraVC.hpp"

#include "QuorVestiroCore/Keepers/VestiroEventsKeeper.hpp"
#include "QuorVestiroCore/UI/NamedViews.hpp"

#include "dispatch/DispatchQueue.hpp"
#include "gfx/Codec.hpp"
#include "gfx/ImageOps.hpp"
#include "media/Capture.hpp"
#include "ui/Presentation.hpp"
#include "ui/Resources.hpp"
#include "ui/controls/Button.hpp"
#include "ui/controls/ImageView.hpp"
#include "ui/controls/Label.hpp"
#include "vision/FaceDetector.hpp"

#include <cmath>
#include <cstdio>

namespace QuorAIEditorFlow {

using QuorVestiroCore::EventName;
using QuorVestiroCore::VestiroEventsKeeper;

namespace {

// Used when the resources have no colour named VestiroPageBg.
const gfx::DynamicColor kPageBackground{gfx::Color::hex(0x0E0E12)};
const gfx::DynamicColor kShade{gfx::Color{0, 0, 0, 0.55}};
const gfx::DynamicColor kClosePlate{gfx::Color{0, 0, 0, 0.35}};
const gfx::DynamicColor kOnPage{gfx::Color::hex(0x1C1C1E), gfx::Color::hex(0xF2F2F7)};

std::optional<ui::Image> asset(const char* name) { return ui::Image::named(name); }

} // namespace

// The output exists from the start and joins the session in setupCamera. The front position
// matches the camera that setupCamera asks for first.
QuorCameraVC::QuorCameraVC()
    : photoOutput(media::CapturePhotoOutput::make()), cameraPosition(media::CaptureDevicePosition::front) {}

// The session is shared with the closures that start it and may outlive this object, so it is
// stopped explicitly. It is null if the view was never loaded.
QuorCameraVC::~QuorCameraVC() {
    if (captureSession)
        captureSession->stopRunning();
}

// For callbacks that may run after the screen is gone. A strong pointer in a button's callback
// would also keep the controller alive through its own view tree.
std::weak_ptr<QuorCameraVC> QuorCameraVC::weakSelf() {
    return std::static_pointer_cast<QuorCameraVC>(sharedController());
}

// Builds the tree without frames, which viewDidLayoutSubviews sets. The order of adding is the
// stacking order: camera at the bottom, then the shades and the square, then the buttons.
void QuorCameraVC::loadView() {
    auto root = ui::View::make();
    auto camera = ui::View::make();
    camera->setAccessibilityIdentifier("cameraView");
    camera->setClipsToBounds(true);
    root->addSubview(camera);

    auto top = ui::View::make();
    top->setAccessibilityIdentifier("viewTopAlpha");
    top->setBackgroundColor(kShade);
    top->setUserInteractionEnabled(false);
    auto middle = ui::View::make();
    middle->setAccessibilityIdentifier("viewMiddleAlpha");
    middle->setBackgroundColor(kShade);
    middle->setUserInteractionEnabled(false);
    auto container = ui::View::make();
    container->setAccessibilityIdentifier("squareContrainer");
    container->setUserInteractionEnabled(false);
    auto square = ui::View::make<ui::ImageView>();
    square->setAccessibilityIdentifier("squareImgView");
    // The artwork is stretched to the view's exact frame, because that frame is what the crop is
    // measured from.
    square->setContentMode(ui::ContentMode::scaleToFill);
    container->addSubview(square);
    root->addSubview(top);
    root->addSubview(middle);
    root->addSubview(container);

    auto close = QuorVestiroCore::makeBackButton("btnClose");
    auto gallery = QuorVestiroCore::makeNamedButton("btnGallery");
    auto shutter = QuorVestiroCore::makeNamedButton("btnTakePhoto");
    auto flip = QuorVestiroCore::makeNamedButton("btnFrontBack");
    for (const auto& b : {close, gallery, shutter, flip})
        root->addSubview(b);

    auto noCamera = QuorVestiroCore::makeNamedLabel(
        "lblNoCamera", 17, 500, QuorVestiroCore::centredLines(ui::localized("No camera was found on this computer.")));
    noCamera->setTextColor(kOnPage);
    // This label and the button below stay hidden until showNoCamera reveals them.
    noCamera->setHidden(true);
    auto noCameraGallery = QuorVestiroCore::makeNamedButton("btnNoCameraGallery");
    noCameraGallery->setTitle(ui::localized("Choose from Gallery"));
    noCameraGallery->setTitleColor(gfx::DynamicColor(gfx::Color::white(1)));
    noCameraGallery->setBackgroundColor(gfx::DynamicColor(gfx::Color::hex(0x6C4DFF)));
    noCameraGallery->layer()->setCornerRadius(12);
    noCameraGallery->setHidden(true);
    root->addSubview(noCamera);
    root->addSubview(noCameraGallery);

    const auto weak = weakSelf();
    // Both gallery buttons lead to the same handler, so the delegate cannot tell them apart.
    noCameraGallery->addTarget(ui::ControlEvent::touchUpInside, [weak] {
        if (auto self = weak.lock())
            self->btnGalleryTapped();
    });
    close->addTarget(ui::ControlEvent::touchUpInside, [weak] {
        if (auto self = weak.lock())
            self->btnCloseTapped();
    });
    gallery->addTarget(ui::ControlEvent::touchUpInside, [weak] {
        if (auto self = weak.lock())
            self->btnGalleryTapped();
    });
    shutter->addTarget(ui::ControlEvent::touchUpInside, [weak] {
        if (auto self = weak.lock())
            self->btnTakePhotoTapped();
    });
    flip->addTarget(ui::ControlEvent::touchUpInside, [weak] {
        if (auto self = weak.lock())
            self->btnFrontBackTapped();
    });

    // The members are weak. The locals keep the views alive up to here, and afterwards the root
    // does, so a view left out of the tree would be gone when this method returns.
    cameraView = camera;
    viewTopAlpha = top;
    viewMiddleAlpha = middle;
    squareContrainer = container;
    squareImgView = square;
    btnClose = close;
    btnGallery = gallery;
    btnTakePhoto = shutter;
    btnFrontBack = flip;
    lblNoCamera = noCamera;
    btnNoCameraGallery = noCameraGallery;
    setView(root);
}

// Places everything from the current bounds. For a view 390 by 844 with insets of 47 above and 34
// below, the square starts at y 187, the shades cover 0 to 199 and 565 to 844, and the row of
// buttons starts at 690.
void QuorCameraVC::viewDidLayoutSubviews() {
    VestiroBaseVC::viewDidLayoutSubviews();
    const auto bounds = view()->bounds();
    const auto safe = view()->safeAreaInsets();
    const double W = bounds.width(), H = bounds.height();
    if (auto camera = cameraView.lock()) {
        camera->setFrame(bounds);
        // The preview is a layer and not a view of its own, so it has to be resized here by hand.
        // It is null until setupCamera has found a device.
        if (preview)
            preview->setFrame(camera->bounds());
    }
    // The square spans the width, a little above the middle.
    const double side = W;
    // The first value keeps the square below the close button, which ends at safe.top + 56. It
    // wins in wide windows: at 800 by 600 without insets the second is -140, so the square starts
    // at 64.
    const double squareTop = std::max(safe.top + 64, std::round((H - side) / 2 - 40));
    if (auto container = squareContrainer.lock()) {
        container->setFrame({0, squareTop, side, side});
        // In the container's coordinates. The inset of 12 is the same 12 by which the shades reach
        // into the container, so they end where the drawn square begins.
        if (auto square = squareImgView.lock())
            square->setFrame({12, 12, side - 24, side - 24});
    }
    if (auto top = viewTopAlpha.lock())
        top->setFrame({0, 0, W, squareTop + 12});
    // In a wide window the square can reach past the bottom edge; the maximum then gives a height
    // of zero instead of a negative one.
    if (auto middle = viewMiddleAlpha.lock())
        middle->setFrame({0, squareTop + side - 12, W, std::max(0.0, H - squareTop - side + 12)});
    if (auto close = btnClose.lock())
        close->setFrame({16, safe.top + 12, 44, 44});
    const double rowY = H - safe.bottom - 120;
    if (auto shutter = btnTakePhoto.lock())
        shutter->setFrame({(W - 76) / 2, rowY, 76, 76});
    // The side buttons are 48 high beside a shutter of 76, so 14 down puts them on one centre
    // line.
    if (auto gallery = btnGallery.lock())
        gallery->setFrame({40, rowY + 14, 48, 48});
    if (auto flip = btnFrontBack.lock())
        flip->setFrame({W - 88, rowY + 14, 48, 48});
    if (auto label = lblNoCamera.lock())
        label->setFrame({32, H / 2 - 80, W - 64, 60});
    if (auto gallery = btnNoCameraGallery.lock())
        gallery->setFrame({48, H / 2, W - 96, 52});
}

void QuorCameraVC::viewDidLoad() {
    VestiroBaseVC::viewDidLoad();
    // The face search of this road finds the detector loaded rather than waiting seconds for it.
    vision::preloadModelsInBackground();
    // setupUI has to come first: showNoCamera, called from setupCamera, takes away the close
    // button's plate and changes its tint, and setupUI would put both back.
    setupUI();
    setupCamera();
}

void QuorCameraVC::setupUI() {
    view()->setBackgroundColor(ui::namedColor("VestiroPageBg").value_or(kPageBackground));
    // The cross on a dark plate of its own, so it reads over any preview.
    if (auto b = btnClose.lock()) {
        // A template image is drawn in the tint colour, which lets showNoCamera recolour the
        // cross.
        if (auto cross = asset("vestiro_camClose"))
            b->setImage(cross->withRenderingMode(ui::ImageRenderingMode::alwaysTemplate));
        b->setTintColor(gfx::DynamicColor(gfx::Color::white(1)));
        b->setBackgroundColor(kClosePlate);
        // Half of the button's 44, which makes the plate a circle.
        b->layer()->setCornerRadius(22);
    }
    if (auto b = btnGallery.lock())
        b->setImage(asset("vestiro_camGallery"));
    if (auto b = btnFrontBack.lock())
        b->setImage(asset("vestiro_camFrontBack"));
    if (auto b = btnTakePhoto.lock())
        b->setImage(asset("vestiro_camTakePhoto"));
    if (auto square = squareImgView.lock())
        square->setImage(asset("vestiro_camOverlaySquare").value_or(ui::Image()));
}

void QuorCameraVC::setupCamera() {
    captureSession = media::CaptureSession::make();
    auto device = media::CaptureDevice::defaultDevice(media::CaptureDevicePosition::front);
    // A computer's camera may be neither front nor back, so any camera is accepted when there is
    // no front one.
    if (!device)
        device = media::CaptureDevice::defaultDevice(media::CaptureDevicePosition::unspecified);
    if (!device) {
        // Returning here leaves the session made but the preview null, so later code tests the
        // preview to learn whether there is a camera.
        showNoCamera();
        return;
    }
    auto made = media::CaptureDeviceInput::make(device);
    if (!made) {
        std::fprintf(stderr, "Failed to set input device with error: %s\n", made.error().message.c_str());
    } else {
        input = *made;
        if (captureSession->canAddInput(input))
            captureSession->addInput(input);
    }
    if (captureSession->canAddOutput(photoOutput))
        captureSession->addOutput(photoOutput);
    preview = media::CaptureVideoPreviewLayer::make(captureSession);
    // A first frame only; viewDidLayoutSubviews sets it again whenever the view is laid out.
    preview->setFrame(view()->bounds());
    preview->setVideoGravity(media::PreviewGravity::resizeAspectFill);
    if (auto camera = cameraView.lock())
        camera->layer()->addSublayer(preview);
    // Started off the main queue so that the screen can appear meanwhile. The closure holds the
    // session itself, not the controller, so closing early does not pull it away.
    dispatch::DispatchQueue::global().async([session = captureSession] { session->startRunning(); });
}

void QuorCameraVC::showNoCamera() {
    // The list's type is spelled out because the pointers are to different view classes and need
    // converting to one.
    for (const auto& v : std::initializer_list<std::shared_ptr<ui::View>>{
             btnTakePhoto.lock(), btnFrontBack.lock(), btnGallery.lock(), viewTopAlpha.lock(), viewMiddleAlpha.lock(),
             squareContrainer.lock()})
        if (v)
            v->setHidden(true);
    if (auto label = lblNoCamera.lock())
        label->setHidden(false);
    if (auto gallery = btnNoCameraGallery.lock())
        gallery->setHidden(false);
    // The close button's plate is for the preview: on the page the cross takes the page's text colour.
    if (auto close = btnClose.lock()) {
        close->setBackgroundColor(std::nullopt);
        close->setTintColor(kOnPage);
    }
}

void QuorCameraVC::viewWillAppear(bool animated) {
    VestiroBaseVC::viewWillAppear(animated);
    // takePhoto switched it off, and the same controller may be shown again after a capture.
    if (auto shutter = btnTakePhoto.lock())
        shutter->setUserInteractionEnabled(true);
    // Without a camera there is nothing to frame.
    const bool hide = viewModel()->dontCrop || !preview;
    // Set in both directions at every appearance, so a changed dontCrop takes effect the next time
    // the screen is shown.
    for (const auto& v : {viewTopAlpha.lock(), viewMiddleAlpha.lock(), squareContrainer.lock()})
        if (v)
            v->setHidden(hide);
    // Started again after a close; the first appearance's start is already queued.
    if (captureSession && preview && !captureSession->isRunning())
        dispatch::DispatchQueue::global().async([session = captureSession] { session->startRunning(); });
}

void QuorCameraVC::viewDidAppear(bool animated) {
    VestiroBaseVC::viewDidAppear(animated);
    auto container = squareContrainer.lock();
    auto square = squareImgView.lock();
    auto camera = cameraView.lock();
    // Measured now because layout has placed the views. The preview fills the camera view, so the
    // camera view's coordinates are also the preview's, as cropToSquare needs. In the 390 by 844
    // example the square's {12, 12, 366, 366} becomes {12, 199, 366, 366}.
    if (container && square && camera)
        imgRect = container->convert(square->frame(), camera.get());
    VestiroEventsKeeper::shared().logEvent(EventName::camOpen);
}

void QuorCameraVC::viewDidDisappear(bool animated) {
    VestiroBaseVC::viewDidDisappear(animated);
    // The camera is off whenever the screen is not up.
    if (captureSession)
        captureSession->stopRunning();
}

void QuorCameraVC::btnCloseTapped() { ui::dismiss(sharedController(), true); }

void QuorCameraVC::btnGalleryTapped() {
    const auto weak = weakSelf();
    // The delegate is told from the dismissal's completion, so this screen is out of the way when
    // it acts. The controller must still be held by someone at that point, or the call is dropped.
    ui::dismiss(sharedController(), true, [weak] {
        auto self = weak.lock();
        if (!self)
            return;
        if (auto d = self->delegate.lock())
            d->cameraDidTapGallery();
    });
}

void QuorCameraVC::btnTakePhotoTapped() { takePhoto(); }

void QuorCameraVC::btnFrontBackTapped() { flipCamera(); }

void QuorCameraVC::takePhoto() {
    // Switched off before the request, so a second tap cannot ask for another photo while this one
    // is on its way. viewWillAppear switches it on again.
    if (auto shutter = btnTakePhoto.lock())
        shutter->setUserInteractionEnabled(false);
    media::CapturePhotoSettings settings;
    settings.codec = "jpeg";
    settings.flash = false;
    const auto weak = weakSelf();
    photoOutput->capturePhoto(settings, [weak](std::optional<media::CapturePhoto> photo,
                                               std::optional<media::MediaError> error) {
        if (auto self = weak.lock())
            self->captureOutput(photo, error);
    });
}

void QuorCameraVC::flipCamera() {
    // The reconfiguration is quick and the session is safe from any thread;
    // the transition itself is view work and stays on the main queue.
    if (auto camera = cameraView.lock()) {
        const auto weak = weakSelf();
        ui::View::transition(camera, 0.5, 0, [weak] {
            if (auto self = weak.lock())
                self->switchCamera();
        });
    }
}

void QuorCameraVC::switchCamera() {
    // Leaves before the configuration is opened. Past this point there is no early return, so
    // beginConfiguration is always matched by the commit at the end.
    if (!captureSession || !input)
        return;
    captureSession->beginConfiguration();
    // Removed before canAddInput is asked about the new camera, so the old one does not stand in
    // its way. The member still holds the old input, which can therefore be put back.
    captureSession->removeInput(input);
    // Any position other than back leads to back, so a camera of unspecified position asks for the
    // back one first.
    const auto position = input->device()->position() == media::CaptureDevicePosition::back
                              ? media::CaptureDevicePosition::front
                              : media::CaptureDevicePosition::back;
    cameraPosition = position;
    auto device = media::CaptureDevice::defaultDevice(position);
    // A missing device is turned into the same kind of error as a failed input, so the one check
    // below covers both.
    auto made = device ? media::CaptureDeviceInput::make(device)
                       : std::expected<std::shared_ptr<media::CaptureDeviceInput>, media::MediaError>(
                             std::unexpected(media::MediaError{media::MediaError::Code::noDevice, "no camera"}));
    if (made && captureSession->canAddInput(*made)) {
        input = *made;
        captureSession->addInput(input);
    } else {
        // Keep the camera that worked rather than none.
        captureSession->addInput(input);
        // Undoes the position set above, so the member again names the camera in use.
        cameraPosition = input->device()->position();
    }
    captureSession->commitConfiguration();
}

void QuorCameraVC::captureOutput(const std::optional<media::CapturePhoto>& photo,
                                 const std::optional<media::MediaError>&) {
    // Failure is told from a missing photo or empty data; the error itself is not read.
    if (!photo || photo->fileDataRepresentation().empty()) {
        std::fprintf(stderr, "Fail to convert pixel buffer\n");
        return;
    }
    auto decoded = gfx::decodeImage(photo->fileDataRepresentation());
    if (!decoded || decoded->empty()) {
        std::fprintf(stderr, "Fail to convert image data to UIImage\n");
        return;
    }
    const gfx::Image image = decoded->withScale(1);
    std::optional<gfx::Image> finished;
    // The whole photo only needs turning upright. The crop has to come before the turn, because
    // its rectangle is a fraction of the bitmap as captured and would fall elsewhere on a turned
    // one.
    if (viewModel()->dontCrop) {
        finished = gfx::upright(image);
    } else if (auto square = cropToSquare(image)) {
        finished = gfx::upright(*square);
    }
    if (!finished || finished->empty())
        return;
    const auto weak = weakSelf();
    // The closure carries its own copy of the picture, as the local is gone by the time the
    // dismissal completes.
    ui::dismiss(sharedController(), true, [weak, picture = *finished] {
        if (auto self = weak.lock())
            self->deliverPhoto(picture);
    });
}

std::optional<gfx::Image> QuorCameraVC::cropToSquare(const gfx::Image& photo) {
    if (photo.empty() || !preview)
        return std::nullopt;
    // Gives the square as fractions of the captured picture, from 0 to 1. With a bitmap of 4000 by
    // 3000, {0.25, 0.25, 0.375, 0.5} becomes {1000, 750, 1500, 1500}. Width and height are rounded
    // separately, so the result can be a pixel off square.
    const auto unit = preview->metadataOutputRectConverted(imgRect);
    const double W = photo.bitmap().width(), H = photo.bitmap().height();
    const gfx::Rect pixels{std::round(unit.minX() * W), std::round(unit.minY() * H), std::round(unit.width() * W),
                           std::round(unit.height() * H)};
    // When this gives nothing, the caller stops without dismissing the screen or calling the
    // delegate.
    auto cropped = gfx::croppedPixels(photo, pixels);
    if (!cropped)
        return std::nullopt;
    return cropped->withScale(1);
}

void QuorCameraVC::deliverPhoto(const gfx::Image& photo) {
    // The delegate is held weakly and may be gone; the capture is logged either way.
    if (auto d = delegate.lock())
        d->cameraDidCapture(photo);
    VestiroEventsKeeper::shared().logEvent(EventName::camCapture);
}

} // namespace QuorAIEditorFlow
