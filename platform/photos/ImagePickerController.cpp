/*
 * Puts up three full-view photo pickers over one shared grid: a single-picture or camera picker, a
 * multi-selection picker, and a picker for choosing which pictures a limited library exposes. A
 * controller fills its asset list from PhotoLibrary, PickerGrid reads that list through callbacks
 * holding weak references, and taps come back as indexes into it. Pictures are decoded on the
 * global queue and handed over on the main queue. A folder observer refreshes the list while a
 * picker lives, and the answered_ flag or a moved-out callback keeps an answer from being given
 * twice. ItemProvider later loads a picked identifier's picture or paired clip.
 */
#include "photos/ImagePickerController.hpp"

#include "dispatch/DispatchQueue.hpp"
#include "gfx/Codec.hpp"
#include "gfx/ImageOps.hpp"
#include "media/Capture.hpp"
#include "photos/PhotoLibrary.hpp"
#include "ui/AlertController.hpp"
#include "ui/Application.hpp"
#include "ui/CollectionView.hpp"
#include "ui/NavigationController.hpp"
#include "ui/Presentation.hpp"
#include "ui/Topmost.hpp"
#include "ui/UnreadablePicture.hpp"
#include "ui/Resources.hpp"
#include "ui/Window.hpp"
#include "ui/controls/Button.hpp"
#include "ui/controls/ImageView.hpp"
#include "ui/controls/Label.hpp"

#include <algorithm>
#include <cstdio>

namespace photos {

namespace {

constexpr double kBarHeight = 52;
// The flow layout's spacing and the cell width in PickerGrid::layout both use this value; if they
// differed, four cells might no longer fit in a row.
constexpr double kGap = 2;

// The pickers follow the window's appearance, as the system's own do.
const gfx::DynamicColor kPageColor{gfx::Color::white(1), gfx::Color::black()};
const gfx::DynamicColor kBarColor{gfx::Color::white(0.96), gfx::Color::white(0.11)};
const gfx::DynamicColor kTintColor{gfx::Color{0.0, 0.38, 0.85, 1}, gfx::Color{0.25, 0.6, 1.0, 1}};
const gfx::DynamicColor kNoteColor{gfx::Color::white(0.35), gfx::Color::white(0.7)};

// A picture of the folder at about `side` pixels, upright.
std::optional<gfx::Image> pickerPicture(const Asset& asset, double side) {
    // The identifier is resolved to a file on each call, so a picture that has left the library
    // gives nullopt here, just as a file that fails to decode does below.
    auto file = PhotoLibrary::shared().pickerFileOf(asset.localIdentifier);
    if (!file)
        return std::nullopt;
    gfx::DecodeOptions options;
    // A side of 0 leaves the options at their defaults and asks for the full picture, as pick()
    // does; the grid cells pass 200 for a thumbnail.
    if (side > 0)
        options.minimumPixelSize = gfx::Size{side, side};
    auto image = gfx::loadImage(*file, options);
    if (!image)
        return std::nullopt;
    return gfx::upright(*image).withScale(1);
}

// The order counts as well as the content, and lists of different lengths compare unequal. A
// picture edited in place keeps its identifier but changes its modification date, so it still
// triggers a reload.
bool sameAssets(const std::vector<Asset>& a, const std::vector<Asset>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const Asset& x, const Asset& y) {
        return x.localIdentifier == y.localIdentifier && x.modificationDate == y.modificationDate;
    });
}

// The newest pictures first, as the limited picker lists them.
std::vector<Asset> newestImagesFirst(std::vector<Asset> all) {
    // A missing creation date is compared as a default-constructed Date, and the stable sort keeps
    // pictures with equal dates in the order they came in.
    std::stable_sort(all.begin(), all.end(), [](const Asset& a, const Asset& b) {
        return a.creationDate.value_or(core::Date()) > b.creationDate.value_or(core::Date());
    });
    std::erase_if(all, [](const Asset& a) { return a.mediaType != MediaType::image; });
    return all;
}

// A reusable grid cell that builds its views on first use and loads its thumbnail in the
// background. shownId records which asset the cell currently stands for, which is how a late
// thumbnail is told from a current one.
class PickerCell : public ui::CollectionViewCell {
public:
    using ui::CollectionViewCell::CollectionViewCell;
    std::shared_ptr<ui::ImageView> image;
    // Tinted overlay for a chosen picture. It is added after the image so that it lies on top, and
    // PickerGrid::cellForItem shows or hides it.
    std::shared_ptr<ui::View> mark;
    std::string shownId;
    void build() {
        if (image)
            return;
        image = ui::View::make<ui::ImageView>();
        image->setContentMode(ui::ContentMode::scaleAspectFill);
        image->setClipsToBounds(true);
        contentView()->addSubview(image);
        mark = ui::View::make<ui::View>();
        mark->setBackgroundColor(gfx::DynamicColor(gfx::Color{0.2, 0.5, 1.0, 0.45}));
        mark->setHidden(true);
        contentView()->addSubview(mark);
    }
    void layoutSubviews() override {
        ui::CollectionViewCell::layoutSubviews();
        // Layout may run before show() has built the subviews; image and mark are created
        // together, so one test covers both.
        if (image) {
            image->setFrame(contentView()->bounds());
            mark->setFrame(contentView()->bounds());
        }
    }
    void show(const Asset& asset) {
        build();
        // A cell asked for the asset it already shows keeps its picture, so a reload that only
        // changes the mark starts no new decoding.
        if (shownId == asset.localIdentifier)
            return;
        shownId = asset.localIdentifier;
        // The old picture is cleared at once; otherwise a recycled cell would show the previous
        // asset until the new thumbnail arrives, or for good if decoding fails.
        image->setImage(ui::Image());
        std::weak_ptr<PickerCell> weak = std::static_pointer_cast<PickerCell>(shared_from_this());
        dispatch::DispatchQueue::global().async([weak, asset] {
            auto picture = pickerPicture(asset, 200);
            dispatch::DispatchQueue::main().async([weak, id = asset.localIdentifier, picture] {
                auto self = weak.lock();
                // The cell may have been reused while the thumbnail was decoding. If it was
                // started for A and now shows B, shownId no longer matches and A's picture is
                // dropped.
                if (self && self->shownId == id && picture)
                    self->image->setImage(ui::Image(*picture));
            });
        });
    }
};

// The identifier is more than an accessibility label: the layout code puts the button named
// "pickerShutter" at the trailing edge and others at the leading one.
std::shared_ptr<ui::Button> barButton(const std::string& title, std::string identifier) {
    auto button = ui::View::make<ui::Button>();
    button->setTitle(title);
    button->setTitleColor(kTintColor);
    button->setAccessibilityIdentifier(std::move(identifier));
    return button;
}

// The grid both pickers show; taps go to `tapped`.
struct PickerGrid : ui::CollectionViewDataSource, ui::CollectionViewDelegate {
    std::shared_ptr<ui::CollectionView> view;
    // Must be set before the grid is laid out, reloaded or given its data source, since those
    // paths call it without a test. It returns a reference, so the list has to outlive the call.
    std::function<const std::vector<Asset>&()> assets;
    // May stay empty, as in ImagePickerController, which keeps no selection; the mark is then
    // hidden on every cell.
    std::function<bool(const Asset&)> marked;
    std::function<void(std::size_t)> tapped;
    int numberOfItems(ui::CollectionView&, int) override { return static_cast<int>(assets().size()); }
    std::shared_ptr<ui::CollectionViewCell> cellForItem(ui::CollectionView& cv, const ui::IndexPath& ip) override {
        auto cell = cv.dequeue<PickerCell>("PickerCell", ip);
        const auto& asset = assets().at(static_cast<std::size_t>(ip.item));
        cell->show(asset);
        // Set both ways for each cell, because a recycled one still carries the mark state of its
        // former asset.
        cell->mark->setHidden(!(marked && marked(asset)));
        return cell;
    }
    void didSelectItem(ui::CollectionView& cv, const ui::IndexPath& ip) override {
        // The grid's own selection is dropped straight away; what is chosen lives in the
        // controller and is drawn with the mark.
        cv.deselectItem(ip, false);
        if (tapped)
            tapped(static_cast<std::size_t>(ip.item));
    }
    // Once the grid has its frame.
    void layout(gfx::Size size) {
        auto flow = std::dynamic_pointer_cast<ui::CollectionViewFlowLayout>(view->collectionViewLayout());
        // Four columns with three gaps between them, rounded down so that a row cannot overflow. A
        // width of 375 gives (375 - 6) / 4 = 92.25, so 92, and the row takes 4 * 92 + 6 = 374.
        const double side = std::floor((size.width - 3 * kGap) / 4);
        // The layout is invalidated only when the cell size really changes, so repeated layout
        // passes at the same width cost nothing and do not set off one another.
        if (flow && side > 0 && flow->itemSize.width != side) {
            flow->itemSize = {side, side};
            flow->invalidateLayout();
        }
        const auto area = view->frame();
        // The note covers the grid's area with a 24 point margin at either side; the width is held
        // at 0 or more for a grid that has no frame yet.
        emptyNote->setFrame({area.minX() + 24, area.minY(), std::max(0.0, area.width() - 48), area.height()});
        noteWhetherEmpty();
    }
    void reload() {
        view->reloadData();
        noteWhetherEmpty();
    }
    // An empty library says why the grid is blank, and where pictures go.
    void noteWhetherEmpty() {
        // Runs after each reload and layout, so the note appears when the last picture goes and
        // disappears when the first one arrives.
        const bool empty = assets().empty();
        if (empty)
            emptyNote->setText(ui::localizedFormat(
                "Once you have photos in your gallery, they will appear here! Your gallery is the folder %@.",
                PhotoLibrary::shared().folder().string()));
        emptyNote->setHidden(!empty);
    }
    // The grid and its note into the picker's view.
    void addTo(ui::View& parent) {
        parent.addSubview(view);
        // Added after the grid so that the note is drawn above it.
        parent.addSubview(emptyNote);
    }
    // Builds a G, one of the controllers' own Grid types, with its view, flow layout and hidden
    // note. The callbacks, data source and delegate are left for the caller to connect.
    template <class G> static std::shared_ptr<G> make() {
        auto grid = std::make_shared<G>();
        auto flow = std::make_shared<ui::CollectionViewFlowLayout>();
        flow->minimumLineSpacing = kGap;
        flow->minimumInteritemSpacing = kGap;
        grid->view = ui::View::make<ui::CollectionView>(gfx::Rect{}, flow);
        grid->view->template registerCell<PickerCell>("PickerCell");
        grid->view->setAccessibilityIdentifier("pickerGrid");
        grid->view->setBackgroundColor(kPageColor);
        grid->emptyNote = ui::View::make<ui::Label>();
        grid->emptyNote->setAccessibilityIdentifier("pickerEmpty");
        grid->emptyNote->setNumberOfLines(0);
        grid->emptyNote->setTextAlignment(gfx::TextAlignment::center);
        grid->emptyNote->setTextColor(kNoteColor);
        grid->emptyNote->setHidden(true);
        return grid;
    }
    std::shared_ptr<ui::Label> emptyNote;
};

} // namespace

// These three add nothing to PickerGrid. They give each controller's nested Grid a definition
// while PickerGrid itself stays private to this source.
struct ImagePickerController::Grid : PickerGrid {};
struct PhotoPickerController::Grid : PickerGrid {};
struct LimitedLibraryPickerController::Grid : PickerGrid {};

namespace {

// Cancel and `doneTitle` over the grid, for the pickers that keep a marked selection.
template <class Picker>
void loadSelectionPicker(Picker& picker, const std::shared_ptr<PickerGrid>& grid, const std::string& doneTitle) {
    picker.view()->setBackgroundColor(kPageColor);
    // The closures below are kept by views and a grid that the picker itself holds; a strong
    // pointer in them would form a cycle and the picker would not be destroyed.
    auto weak = std::weak_ptr<Picker>(std::static_pointer_cast<Picker>(picker.sharedController()));
    auto bar = ui::View::make<ui::View>();
    bar->setAccessibilityIdentifier("pickerBar");
    bar->setBackgroundColor(kBarColor);
    auto cancelButton = barButton("Cancel", "pickerCancel");
    cancelButton->addTarget(ui::ControlEvent::touchUpInside, [weak] {
        if (auto self = weak.lock())
            self->cancel();
    });
    // Named "pickerShutter" although it confirms a selection, because layoutSelectionPicker finds
    // the trailing button by that identifier.
    auto doneButton = barButton(doneTitle, "pickerShutter");
    doneButton->addTarget(ui::ControlEvent::touchUpInside, [weak] {
        if (auto self = weak.lock())
            self->done();
    });
    bar->addSubview(cancelButton);
    bar->addSubview(doneButton);
    picker.view()->addSubview(bar);
    // Set before the data source is connected, which may ask for the item count. The static empty
    // list gives the returned reference something lasting to refer to once the picker is gone.
    grid->assets = [weak]() -> const std::vector<Asset>& {
        static const std::vector<Asset> none;
        auto self = weak.lock();
        return self ? self->listedAssets() : none;
    };
    // selection() is called separately for the beginning and the end of the range, so it has to
    // return a reference to one container and not a fresh copy.
    grid->marked = [weak](const Asset& asset) {
        auto self = weak.lock();
        return self && std::find(self->selection().begin(), self->selection().end(), asset.localIdentifier) !=
                           self->selection().end();
    };
    grid->tapped = [weak](std::size_t index) {
        if (auto self = weak.lock())
            self->toggle(index);
    };
    grid->view->setDataSource(grid);
    grid->view->setDelegate(grid);
    grid->addTo(*picker.view());
}

// The bar across the top, its buttons at either end, the grid below.
void layoutSelectionPicker(ui::View& root) {
    auto bounds = root.bounds();
    for (auto& sub : root.subviews()) {
        if (sub->accessibilityIdentifier() == "pickerBar") {
            sub->setFrame({{0, 0}, {bounds.size.width, kBarHeight}});
            for (auto& button : sub->subviews()) {
                auto size = button->intrinsicContentSize();
                const bool trailing = button->accessibilityIdentifier() == "pickerShutter";
                // The trailing button ends 12 points from the edge: with a width of 400 and a
                // button 50 wide it starts at 338. A button 30 high sits at (52 - 30) / 2 = 11.
                button->setFrame({{trailing ? bounds.size.width - size.width - 12 : 12, (kBarHeight - size.height) / 2},
                                  size});
            }
        } else {
            sub->setFrame({{0, kBarHeight}, {bounds.size.width, bounds.size.height - kBarHeight}});
        }
    }
}

} // namespace

ImagePickerController::ImagePickerController() { modalPresentationStyle = ui::ModalPresentationStyle::fullScreen; }

// Both members are set only in some modes: session_ when a camera was opened, folderObserver_ once
// the library grid was shown.
ImagePickerController::~ImagePickerController() {
    if (session_)
        session_->stopRunning();
    if (folderObserver_)
        PhotoLibrary::shared().unregisterFolderObserver(folderObserver_);
}

void ImagePickerController::refreshAssets() {
    auto fresh = PhotoLibrary::shared().pickerImageAssets();
    // Once a pick is under way the list is left alone. Without a real change nothing is reloaded,
    // so folder events that do not touch the pictures cause no redraw.
    if (answered_ || sameAssets(fresh, assets_))
        return;
    assets_ = std::move(fresh);
    if (grid_)
        grid_->reload();
}

bool ImagePickerController::isSourceTypeAvailable(ImagePickerSourceType type) {
    if (type == ImagePickerSourceType::photoLibrary)
        return true;
    // For the camera any capture device will do, whatever its position, which matches the fallback
    // in loadView.
    return media::CaptureDevice::defaultDevice(media::CaptureDevicePosition::unspecified) != nullptr;
}

// Builds the bar, then either the camera preview or the library grid. session_ and output_ stay
// null unless a camera input could be made, and the other methods test them to know which mode is
// active.
void ImagePickerController::loadView() {
    ui::ViewController::loadView();
    view()->setBackgroundColor(gfx::DynamicColor(gfx::Color::black()));
    auto bar = ui::View::make<ui::View>();
    bar->setAccessibilityIdentifier("pickerBar");
    bar->setBackgroundColor(kBarColor);
    auto weak = std::weak_ptr<ImagePickerController>(
        std::static_pointer_cast<ImagePickerController>(sharedController()));
    auto cancelButton = barButton("Cancel", "pickerCancel");
    cancelButton->addTarget(ui::ControlEvent::touchUpInside, [weak] {
        if (auto self = weak.lock())
            self->cancel();
    });
    bar->addSubview(cancelButton);
    view()->addSubview(bar);
    if (sourceType == ImagePickerSourceType::camera) {
        auto device = media::CaptureDevice::defaultDevice(cameraDevice == ImagePickerCameraDevice::front
                                                               ? media::CaptureDevicePosition::front
                                                               : media::CaptureDevicePosition::back);
        // A computer's camera may report neither front nor back, so any device is accepted when
        // the wanted position has none.
        if (!device)
            device = media::CaptureDevice::defaultDevice(media::CaptureDevicePosition::unspecified);
        // A missing device and an input that cannot be opened both end up as an error in `input`,
        // so the one test below covers both.
        auto input = device ? media::CaptureDeviceInput::make(device)
                            : std::unexpected(media::MediaError{media::MediaError::Code::noDevice, "no camera"});
        if (!input) {
            showNoCamera();
            return;
        }
        auto shutter = barButton("Take Photo", "pickerShutter");
        shutter->addTarget(ui::ControlEvent::touchUpInside, [weak] {
            if (auto self = weak.lock())
                self->takePicture();
        });
        bar->addSubview(shutter);
        auto preview = ui::View::make<ui::View>();
        preview->setAccessibilityIdentifier("pickerPreview");
        view()->addSubview(preview);
        session_ = media::CaptureSession::make();
        output_ = media::CapturePhotoOutput::make();
        session_->beginConfiguration();
        if (session_->canAddInput(*input))
            session_->addInput(*input);
        if (session_->canAddOutput(output_))
            session_->addOutput(output_);
        session_->commitConfiguration();
        auto layer = media::CaptureVideoPreviewLayer::make(session_);
        layer->setVideoGravity(media::PreviewGravity::resizeAspectFill);
        preview->layer()->addSublayer(layer);
        return;
    }
    showLibrary();
}

// Shows a message and a button that turns this same controller into a library picker. It is
// reached from loadView only, before any session exists.
void ImagePickerController::showNoCamera() {
    auto weak = std::weak_ptr<ImagePickerController>(
        std::static_pointer_cast<ImagePickerController>(sharedController()));
    auto panel = ui::View::make<ui::View>();
    panel->setAccessibilityIdentifier("pickerNoCamera");
    auto message = ui::View::make<ui::Label>();
    message->setText(ui::localized("No camera was found on this computer."));
    message->setTextColor(gfx::DynamicColor(gfx::Color::white(1)));
    message->setTextAlignment(gfx::TextAlignment::center);
    message->setNumberOfLines(0);
    auto library = barButton(ui::localized("Choose from Library"), "pickerUseLibrary");
    library->addTarget(ui::ControlEvent::touchUpInside, [weak] {
        auto self = weak.lock();
        if (!self)
            return;
        for (const auto& sub : self->view()->subviews())
            if (sub->accessibilityIdentifier() == "pickerNoCamera")
                sub->removeFromSuperview();
        // The source type changes first, so the controller describes itself as a library picker
        // from here on. The new grid has no frame until the layout pass requested below.
        self->sourceType = ImagePickerSourceType::photoLibrary;
        self->showLibrary();
        self->view()->setNeedsLayout();
    });
    // The message goes in before the button: viewDidLayoutSubviews addresses them by position, 0
    // and 1.
    panel->addSubview(message);
    panel->addSubview(library);
    view()->addSubview(panel);
}

// Called from loadView or from the button of the no-camera panel. The asset list is loaded before
// the grid is connected, so its first query already sees the pictures.
void ImagePickerController::showLibrary() {
    auto weak = std::weak_ptr<ImagePickerController>(
        std::static_pointer_cast<ImagePickerController>(sharedController()));
    assets_ = PhotoLibrary::shared().pickerImageAssets();
    // The grid follows the folder while the picker is up.
    folderObserver_ = PhotoLibrary::shared().registerFolderObserver([weak] {
        if (auto self = weak.lock())
            self->refreshAssets();
    });
    grid_ = PickerGrid::make<Grid>();
    grid_->assets = [weak]() -> const std::vector<Asset>& {
        static const std::vector<Asset> none;
        auto self = weak.lock();
        return self ? self->assets_ : none;
    };
    grid_->tapped = [weak](std::size_t index) {
        if (auto self = weak.lock())
            self->pick(index);
    };
    grid_->view->setDataSource(grid_);
    grid_->view->setDelegate(grid_);
    grid_->addTo(*view());
}

// The bar reaches up under the top safe area and its buttons are centred in the lower 52 points.
// With an inset of 44 the bar is 96 high, a button 30 high sits at 55, and the content begins at
// 96.
void ImagePickerController::viewDidLayoutSubviews() {
    auto bounds = view()->bounds();
    const double top = view()->safeAreaInsets().top;
    for (auto& sub : view()->subviews()) {
        if (sub->accessibilityIdentifier() == "pickerBar") {
            sub->setFrame({{0, 0}, {bounds.size.width, top + kBarHeight}});
            double x = 12;
            for (auto& button : sub->subviews()) {
                auto size = button->intrinsicContentSize();
                const bool trailing = button->accessibilityIdentifier() == "pickerShutter";
                button->setFrame({{trailing ? bounds.size.width - size.width - 12 : x, top + (kBarHeight - size.height) / 2},
                                  size});
            }
        } else {
            sub->setFrame({{0, top + kBarHeight}, {bounds.size.width, bounds.size.height - top - kBarHeight}});
            // The camera's preview layer was added without a frame in loadView and gets its size
            // here, again on each resize.
            for (auto& layer : sub->layer()->sublayers())
                layer->setFrame(sub->bounds());
            if (sub->accessibilityIdentifier() == "pickerNoCamera" && sub->subviews().size() == 2) {
                const auto area = sub->bounds().size;
                // Message and button are placed around the middle: for a height of 600 the message
                // covers 230 to 280 and the button starts at 300.
                sub->subviews()[0]->setFrame({{24, area.height / 2 - 70}, {area.width - 48, 50}});
                auto size = sub->subviews()[1]->intrinsicContentSize();
                sub->subviews()[1]->setFrame({{(area.width - size.width) / 2, area.height / 2}, size});
            }
        }
    }
    // Comes after the loop because the grid's cell size and the note's frame are derived from the
    // frame just given to the grid.
    if (grid_)
        grid_->layout(grid_->view->bounds().size);
}

// The camera runs only between appearing and disappearing; loadView merely prepares the session.
// In library mode session_ is null and nothing happens.
void ImagePickerController::viewDidAppear(bool animated) {
    ui::ViewController::viewDidAppear(animated);
    if (session_)
        session_->startRunning();
}

void ImagePickerController::viewWillDisappear(bool animated) {
    ui::ViewController::viewWillDisappear(animated);
    if (session_)
        session_->stopRunning();
}

// Does nothing without a camera output. answered_ is set only when a photo arrives, so a second
// tap before that may start another capture, but only the first photo delivered is reported.
void ImagePickerController::takePicture() {
    if (!output_ || answered_)
        return;
    auto weak = std::weak_ptr<ImagePickerController>(
        std::static_pointer_cast<ImagePickerController>(sharedController()));
    media::CapturePhotoSettings settings;
    settings.flash = cameraFlashMode == ImagePickerCameraFlashMode::on;
    output_->capturePhoto(settings, [weak](std::optional<media::CapturePhoto> photo, std::optional<media::MediaError>) {
        auto self = weak.lock();
        // A failed capture returns without setting answered_, so the shutter can be used again.
        if (!self || !photo || self->answered_)
            return;
        self->answered_ = true;
        ImagePickerInfo info;
        info.sourceType = ImagePickerSourceType::camera;
        info.originalImage = gfx::upright(photo->image());
        if (auto delegate = self->delegate.lock())
            delegate->pickerDidFinish(*self, info);
    });
}

// Refuses oversized pictures from their recorded dimensions, then decodes the full picture in the
// background and reports it to the delegate. The index is checked because the list may have shrunk
// since the cell was drawn.
void ImagePickerController::pick(std::size_t index) {
    if (answered_ || index >= assets_.size())
        return;
    // A picture that cannot be opened is refused here, with the reason.
    if (exceedsPixelLimit(assets_[index])) {
        presentUnreadablePhotoAlert(sharedController(), unreadablePhotoReason(assets_[index]));
        return;
    }
    // Set before decoding begins, so that further taps, Cancel and folder refreshes are ignored
    // meanwhile; a failed decode sets it back to false below.
    answered_ = true;
    auto weak = std::weak_ptr<ImagePickerController>(
        std::static_pointer_cast<ImagePickerController>(sharedController()));
    // The asset is copied into the task, which therefore does not depend on the controller still
    // being there.
    dispatch::DispatchQueue::global().async([weak, asset = assets_[index]] {
        auto picture = pickerPicture(asset, 0);
        // The reason is worked out here, off the main queue, and only when decoding failed.
        auto reason = picture ? std::string() : unreadablePhotoReason(asset);
        dispatch::DispatchQueue::main().async([weak, picture, reason, id = asset.localIdentifier] {
            auto self = weak.lock();
            if (!self)
                return;
            if (!picture) {
                self->answered_ = false;
                presentUnreadablePhotoAlert(self->sharedController(), reason);
                return;
            }
            ImagePickerInfo info;
            info.sourceType = ImagePickerSourceType::photoLibrary;
            info.originalImage = picture;
            info.assetIdentifier = id;
            if (auto delegate = self->delegate.lock())
                delegate->pickerDidFinish(*self, info);
        });
    });
}

// With a delegate the picker does not close itself, since dismissing is left to pickerDidCancel;
// only without one does it dismiss itself.
void ImagePickerController::cancel() {
    if (answered_)
        return;
    if (auto delegate = this->delegate.lock())
        delegate->pickerDidCancel(*this);
    else
        ui::dismiss(sharedController(), true);
}

// `answer` receives the chosen identifiers, or nullopt for a cancelled picker. done(), cancel()
// and the destructor are the three places that use it.
LimitedLibraryPickerController::LimitedLibraryPickerController(
    std::vector<Asset> all, std::vector<std::string> selected,
    std::function<void(std::optional<std::vector<std::string>>)> answer)
    : all_(newestImagesFirst(std::move(all))), selected_(std::move(selected)), answer_(std::move(answer)) {
    modalPresentationStyle = ui::ModalPresentationStyle::pageSheet;
}

void LimitedLibraryPickerController::refreshAssets() {
    auto fresh = newestImagesFirst(PhotoLibrary::shared().pickerImageAssets());
    if (sameAssets(fresh, all_))
        return;
    all_ = std::move(fresh);
    if (grid_)
        grid_->reload();
}

LimitedLibraryPickerController::~LimitedLibraryPickerController() {
    if (folderObserver_)
        PhotoLibrary::shared().unregisterFolderObserver(folderObserver_);
    // Gone without an answer counts as cancelled.
    if (answer_)
        answer_(std::nullopt);
}

void LimitedLibraryPickerController::loadView() {
    ui::ViewController::loadView();
    grid_ = PickerGrid::make<Grid>();
    loadSelectionPicker(*this, grid_, "Done");
    std::weak_ptr<LimitedLibraryPickerController> weak =
        std::static_pointer_cast<LimitedLibraryPickerController>(sharedController());
    folderObserver_ = PhotoLibrary::shared().registerFolderObserver([weak] {
        if (auto self = weak.lock())
            self->refreshAssets();
    });
}

void LimitedLibraryPickerController::viewDidLayoutSubviews() {
    layoutSelectionPicker(*view());
    grid_->layout(grid_->view->bounds().size);
}

// Chosen identifiers keep the order in which they were tapped, and there is no upper limit here.
// Only the tapped cell is reloaded, which redraws its mark.
void LimitedLibraryPickerController::toggle(std::size_t index) {
    if (index >= all_.size())
        return;
    const auto& id = all_[index].localIdentifier;
    if (auto it = std::find(selected_.begin(), selected_.end(), id); it != selected_.end())
        selected_.erase(it);
    else
        selected_.push_back(id);
    grid_->view->reloadItems({ui::IndexPath::forItem(static_cast<int>(index), 0)});
}

void LimitedLibraryPickerController::done() {
    // Taking the callback out of the member makes a second tap, and the destructor, find nothing
    // to call. The completion captures copies and not the controller, which may be gone when the
    // dismissal ends.
    auto answer = std::exchange(answer_, nullptr);
    auto chosen = selected_;
    ui::dismiss(sharedController(), true, [answer, chosen] {
        if (answer)
            answer(chosen);
    });
}

void LimitedLibraryPickerController::cancel() {
    auto answer = std::exchange(answer_, nullptr);
    ui::dismiss(sharedController(), true, [answer] {
        if (answer)
            answer(std::nullopt);
    });
}

// file_ is initialised from assetIdentifier_, so the class has to declare assetIdentifier_ first.
// The file is looked up once, here; an empty or unknown identifier leaves the provider with
// nothing to load.
ItemProvider::ItemProvider(std::string assetIdentifier)
    : assetIdentifier_(std::move(assetIdentifier)),
      file_(assetIdentifier_.empty() ? std::nullopt : PhotoLibrary::shared().pickerFileOf(assetIdentifier_)) {}

namespace {

bool regularFile(const std::filesystem::path& p) {
    // The error_code overload turns a missing or unreadable path into false instead of an
    // exception.
    std::error_code ec;
    return std::filesystem::is_regular_file(p, ec);
}

bool isClip(const std::filesystem::path& p) {
    std::string ext = p.extension().string();
    // Extensions match in any case, so "IMG_1.MOV" counts as a clip. The unsigned char parameter
    // keeps bytes above 127 from reaching tolower as negative values, which is undefined.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext == ".mov" || ext == ".mp4" || ext == ".m4v";
}

// Runs on the background queue and tests the files again, since they may have vanished after
// canLoadObject said yes. A live photo needs its clip, while the still is optional; an image needs
// its file.
std::expected<ItemObject, PhotosError> loadItem(ItemObjectClass objectClass,
                                                const std::optional<std::filesystem::path>& file,
                                                const std::optional<std::filesystem::path>& clip) {
    if (objectClass == ItemObjectClass::livePhoto) {
        if (!clip || !regularFile(*clip))
            return std::unexpected(PhotosError{PhotosError::Code::notFound, "the item holds no live photo"});
        LivePhoto live;
        if (file && regularFile(*file))
            live.stillFile = *file;
        live.videoFile = *clip;
        return ItemObject(std::move(live));
    }
    if (!file || !regularFile(*file))
        return std::unexpected(PhotosError{PhotosError::Code::notFound, "the picked picture is gone"});
    auto image = gfx::loadImage(*file);
    if (!image)
        return std::unexpected(PhotosError{PhotosError::Code::unsupportedFile, image.error().message});
    return ItemObject(gfx::upright(*image).withScale(1));
}

} // namespace

// Looks beside the picture for a clip with the same stem: "IMG_1.jpg" pairs with "IMG_1.mov". The
// stem must match exactly, unlike the extension. With several candidates, the first in directory
// order wins, and that order is unspecified.
std::optional<std::filesystem::path> ItemProvider::pairedClip() const {
    if (!file_)
        return std::nullopt;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(file_->parent_path(), ec)) {
        const auto& p = entry.path();
        if (p.stem() == file_->stem() && isClip(p) && regularFile(p))
            return p;
    }
    return std::nullopt;
}

bool ItemProvider::canLoadImage() const { return file_ && regularFile(*file_); }

bool ItemProvider::canLoadLivePhoto() const { return pairedClip().has_value(); }

bool ItemProvider::canLoadObject(ItemObjectClass objectClass) const {
    return objectClass == ItemObjectClass::image ? canLoadImage() : canLoadLivePhoto();
}

void ItemProvider::loadObject(ItemObjectClass objectClass,
                              std::function<void(std::expected<ItemObject, PhotosError>)> completion) const {
    // The clip is found on the calling thread and passed along by value with the file, so the
    // provider may be destroyed before loading ends.
    auto clip = objectClass == ItemObjectClass::livePhoto ? pairedClip() : std::nullopt;
    dispatch::DispatchQueue::global().async([objectClass, file = file_, clip, completion = std::move(completion)] {
        auto loaded = loadItem(objectClass, file, clip);
        dispatch::DispatchQueue::main().async([completion, loaded = std::move(loaded)] {
            if (completion)
                completion(loaded);
        });
    });
}

// A convenience over loadObject that drops the error: a missing file and one that cannot be
// decoded both arrive as nullopt.
void ItemProvider::loadImage(std::function<void(std::optional<gfx::Image>)> completion) const {
    loadObject(ItemObjectClass::image, [completion = std::move(completion)](std::expected<ItemObject, PhotosError> loaded) {
        if (!completion)
            return;
        if (loaded && std::holds_alternative<gfx::Image>(*loaded))
            completion(std::get<gfx::Image>(*loaded));
        else
            completion(std::nullopt);
    });
}

PhotoPickerController::PhotoPickerController(PhotoPickerConfiguration configuration)
    : configuration_(std::move(configuration)), all_(PhotoLibrary::shared().pickerImageAssets()) {
    modalPresentationStyle = ui::ModalPresentationStyle::formSheet;
    // Preselected identifiers that are not in the library are dropped, so the selection starts
    // with existing pictures only, in the order the configuration gives.
    for (const auto& id : configuration_.preselectedAssetIdentifiers)
        if (std::any_of(all_.begin(), all_.end(), [&](const Asset& a) { return a.localIdentifier == id; }))
            selected_.push_back(id);
}

PhotoPickerController::~PhotoPickerController() {
    if (folderObserver_)
        PhotoLibrary::shared().unregisterFolderObserver(folderObserver_);
}

void PhotoPickerController::loadView() {
    ui::ViewController::loadView();
    grid_ = PickerGrid::make<Grid>();
    loadSelectionPicker(*this, grid_, "Add");
    std::weak_ptr<PhotoPickerController> weak = std::static_pointer_cast<PhotoPickerController>(sharedController());
    folderObserver_ = PhotoLibrary::shared().registerFolderObserver([weak] {
        if (auto self = weak.lock())
            self->refreshAssets();
    });
}

void PhotoPickerController::refreshAssets() {
    auto fresh = PhotoLibrary::shared().pickerImageAssets();
    if (sameAssets(fresh, all_))
        return;
    all_ = std::move(fresh);
    // A picture that went cannot stay chosen.
    std::erase_if(selected_, [&](const std::string& id) {
        return std::none_of(all_.begin(), all_.end(), [&](const Asset& a) { return a.localIdentifier == id; });
    });
    if (grid_)
        grid_->reload();
}

// Clearing answered_ lets the same controller be presented again after it has answered. The reload
// redraws marks that changed while it was off screen.
void PhotoPickerController::viewWillAppear(bool animated) {
    ui::ViewController::viewWillAppear(animated);
    answered_ = false;
    if (grid_)
        grid_->reload();
}

void PhotoPickerController::viewDidLayoutSubviews() {
    layoutSelectionPicker(*view());
    if (grid_)
        grid_->layout(grid_->view->bounds().size);
}

// Deselecting is tested first, so neither the pixel limit nor a full selection can keep a chosen
// picture from being released.
void PhotoPickerController::toggle(std::size_t index) {
    if (answered_ || index >= all_.size())
        return;
    const auto& id = all_[index].localIdentifier;
    if (auto it = std::find(selected_.begin(), selected_.end(), id); it != selected_.end()) {
        selected_.erase(it);
    } else if (exceedsPixelLimit(all_[index])) {
        presentUnreadablePhotoAlert(sharedController(), unreadablePhotoReason(all_[index]));
        return;
    } else {
        // 0 means no limit, and negative values are raised to 0 before the cast, which would
        // otherwise make them huge. With a limit of 3 and three chosen, a fourth tap is ignored
        // until one is released.
        const auto limit = static_cast<std::size_t>(std::max(configuration_.selectionLimit, 0));
        if (limit == 1) {
            // With a limit of 1 the tap itself is the answer: the picker finishes at once and
            // selected_ stays as it was.
            finish({id});
            return;
        }
        if (limit != 0 && selected_.size() >= limit)
            return;
        selected_.push_back(id);
    }
    if (grid_)
        grid_->view->reloadItems({ui::IndexPath::forItem(static_cast<int>(index), 0)});
}

// Identifiers that are not chosen are ignored. The whole grid is reloaded, as the affected cells
// may be anywhere in it.
void PhotoPickerController::deselectAssets(const std::vector<std::string>& assetIdentifiers) {
    std::erase_if(selected_, [&](const std::string& id) {
        return std::find(assetIdentifiers.begin(), assetIdentifiers.end(), id) != assetIdentifiers.end();
    });
    if (grid_)
        grid_->reload();
}

void PhotoPickerController::done() { finish(selected_); }

// Cancelling reports an empty result list, which looks the same to the receiver as confirming with
// nothing chosen.
void PhotoPickerController::cancel() { finish({}); }

// Gives one result per identifier, in selection order, each with an ItemProvider that resolves its
// file now but decodes only on request. It does not dismiss the picker, so that falls to
// didFinishPicking.
void PhotoPickerController::finish(std::vector<std::string> identifiers) {
    if (answered_)
        return;
    // Set before the callback runs, so a tap or a nested call from within it cannot finish a
    // second time.
    answered_ = true;
    std::vector<PhotoPickerResult> results;
    for (auto& id : identifiers)
        results.push_back({id, std::make_shared<ItemProvider>(id)});
    if (didFinishPicking)
        didFinishPicking(*this, std::move(results));
}

bool exceedsPixelLimit(const Asset& asset) {
    // Widened before multiplying: 50000 by 50000 is 2,500,000,000, more than a 32-bit int holds. A
    // picture exactly at the limit is still accepted.
    return static_cast<long long>(asset.pixelWidth) * asset.pixelHeight > gfx::kMaxImagePixels;
}

// The words every program of the system says it with.
std::string unreadablePhotoReason(const std::filesystem::path& file) { return ui::unreadableFileReason(file); }

void presentUnreadablePhotoAlert(const std::shared_ptr<ui::ViewController>& presenter, const std::string& reason,
                                 std::function<void()> dismissed) {
    ui::presentUnreadablePictureAlert(presenter, reason, std::move(dismissed));
}

// The recorded dimensions are tried first, which needs no file access; only then is the file
// itself examined. An asset whose file is gone gets the general message.
std::string unreadablePhotoReason(const Asset& asset) {
    if (exceedsPixelLimit(asset))
        return ui::tooManyPixelsReason(asset.pixelWidth, asset.pixelHeight);
    auto file = PhotoLibrary::shared().pickerFileOf(asset.localIdentifier);
    return file ? unreadablePhotoReason(*file) : ui::localized("The file could not be read.");
}

std::string ItemProvider::unreadableReason() const {
    return file_ ? unreadablePhotoReason(*file_) : ui::localized("The file could not be read.");
}

// Registers the handler through which PhotoLibrary shows the limited picker, so it has to run
// before the library needs one.
void installLimitedLibraryPicker() {
    PhotoLibrary::setLimitedLibraryPicker([](std::vector<Asset> all, std::vector<std::string> selected,
                                             std::function<void(std::optional<std::vector<std::string>>)> answer) {
        auto top = ui::topmostController();
        if (!top) {
            // With no controller to present from, the request is answered as cancelled instead of
            // being left open.
            answer(std::nullopt);
            return;
        }
        auto picker = std::make_shared<LimitedLibraryPickerController>(std::move(all), std::move(selected), answer);
        // A refused presentation takes the same path as the Cancel button, which hands the
        // callback nullopt and leaves the picker's destructor nothing to answer.
        if (!ui::present(top, picker, true))
            picker->cancel();
    });
}

} // namespace photos
