/*
 * Shows a photo that zooms by pinch, with tappable face boxes laid over it. The photo and the face
 * layer share one holder, the view the scroll view scales, so the boxes stay on the faces while
 * zooming. Face rectangles are kept in the photo's pixels and turned into view coordinates through
 * the fitted photo frame, again on later layout passes. The photo must be set before
 * placeFaceBoxes(), which makes no boxes without one. A tap publishes the box's tag and then
 * updates the highlight.
 */
#include "Pictora/Editor/Views/ZoomableImageView.hpp"

#include "ui/GestureRecognizer.hpp"
#include "ui/controls/ImageView.hpp"

#include <algorithm>
#include <cmath>

namespace Pictora {

namespace {
constexpr unsigned fill = ui::AutoresizingMask::flexibleWidth | ui::AutoresizingMask::flexibleHeight;

// The smaller factor; a NaN operand yields the other one.
double minScale(double a, double b) {
    // 0/0 gives NaN when a frame side and the matching image side are both zero. std::min alone
    // would return a NaN in first place, since comparisons with NaN are false.
    if (std::isnan(a))
        return b;
    if (std::isnan(b))
        return a;
    return std::min(a, b);
}
} // namespace

void ZoomableImageView::didMake() {
    // The interface file: scroll view over the whole view; the holder it
    // zooms carries the image view and, above it, the face layer.
    contentView = ui::View::make();
    scrollView = ui::View::make<ui::ScrollView>();
    scrollView->setContentInsetAdjustmentBehavior(ui::ContentInsetAdjustmentBehavior::never);
    scrollView->showsHorizontalScrollIndicator = false;
    scrollView->showsVerticalScrollIndicator = false;
    scrollView->setAccessibilityIdentifier("editorImageScroll");
    holderView = ui::View::make();
    imageView = ui::View::make<ui::ImageView>();
    imageView->setContentMode(ui::ContentMode::scaleAspectFit);
    imageView->setAccessibilityIdentifier("editorImage");
    faceSelectionView = ui::View::make();
    faceSelectionView->setAccessibilityIdentifier("faceSelectionLayer");
    holderView->addSubview(imageView);
    holderView->addSubview(faceSelectionView);
    scrollView->addSubview(holderView);
    contentView->addSubview(scrollView);
    contentView->setFrame(bounds());
    scrollView->setFrame(contentView->bounds());
    scrollView->setAutoresizingMask(fill);
    holderView->setFrame(scrollView->bounds());

    addSubview(contentView);
    contentView->setFrame(bounds());
    contentView->setAutoresizingMask(fill);
    setupScrollView();
    setupImageLayout();
}

void ZoomableImageView::setupScrollView() {
    // The cast goes down to this class first because the delegate interface is a separate base,
    // not reachable from ui::View directly.
    scrollView->setDelegate(std::static_pointer_cast<ZoomableImageView>(shared()));
    scrollView->setMinimumZoomScale(1.0);
    scrollView->setMaximumZoomScale(3.0);
    // The scale stays within its limits even while the fingers push past them.
    scrollView->bouncesZoom = false;
    if (const auto& pinch = scrollView->pinchGestureRecognizer())
        pinch->setEnabled(true);
    // Stops panning only; the pinch recognizer was enabled separately above.
    scrollView->setScrollEnabled(false);
    scrollView->setZoomScale(1.0);
}

void ZoomableImageView::setupImageLayout() {
    const gfx::Rect frame = scrollView->frame();
    const gfx::Rect bounds = scrollView->bounds().standardized();
    const gfx::EdgeInsets insets = scrollView->contentInset();
    // The middle of the area left by the insets: 300 by 400 without insets gives (150, 200).
    const gfx::Point center{(bounds.width() - insets.left - insets.right) / 2,
                            (bounds.height() - insets.top - insets.bottom) / 2};
    // Placed by frame: the layout engine keeps frames only of views that translate them.
    for (const auto& view : std::initializer_list<std::shared_ptr<ui::View>>{imageView, faceSelectionView}) {
        // The frame sets the size; the centre must come second because setting a frame moves the
        // centre too.
        view->setFrame(frame);
        view->setCenter(center);
    }
}

void ZoomableImageView::layoutSubviews() {
    ui::View::layoutSubviews();
    // The photo area follows the view's size while the photo is not zoomed.
    const gfx::Size size = scrollView->bounds().size;
    // While zoomed, the holder carries the zoom's scale, so its frame is left alone until the
    // scale is back at 1. The size checks skip the work when nothing has changed.
    if (scrollView->zoomScale() == 1.0 && (holderView->bounds().size != size || imageView->bounds().size != size)) {
        holderView->setFrame({{0, 0}, size});
        setupImageLayout();
    }
    // The photo may have been set before the view had its final size.
    layoutFaceBoxes();
}

void ZoomableImageView::layoutFaceBoxes() {
    if (!sourceImage)
        return;
    // Refreshed before the loop because faceBoxFrame() reads its origin.
    imagePosition = fittedImageFrame(*imageView);
    // Boxes that are gone or were taken out of the layer are skipped. Frames are computed from the
    // stored photo rectangles, not from the previous frames, so repeated layouts add up no
    // rounding error.
    for (const auto& [weak, rect] : faceBoxes_)
        if (auto box = weak.lock(); box && box->superview() == faceSelectionView)
            box->setFrame(faceBoxFrame(rect));
}

std::shared_ptr<ui::View> ZoomableImageView::viewForZooming(ui::ScrollView&) { return holderView; }

// Acts only on the return to scale 1, putting the holder, photo and face layer back on a common
// centre.
void ZoomableImageView::scrollViewDidZoom(ui::ScrollView& scroll) {
    if (scroll.zoomScale() != 1.0)
        return;
    holderView->setCenter(scroll.center());
    imageView->setCenter(holderView->center());
    faceSelectionView->setCenter(holderView->center());
}

void ZoomableImageView::setImage(const std::optional<gfx::Image>& image) {
    if (!image)
        return;
    // Pending layout runs first, so the fit below uses the image view's current frame. Boxes
    // already placed are moved by the next layout pass, not here.
    layoutIfNeeded();
    imageView->setImage(ui::Image(*image));
    sourceImage = image;
    imagePosition = fittedImageFrame(*imageView);
}

gfx::Rect ZoomableImageView::fittedImageFrame(const ui::ImageView& view) {
    const gfx::Rect frame = view.frame();
    // An empty image has no size to divide by, so it gets a zero rectangle.
    if (view.image().empty())
        return {};
    const gfx::Size size = view.image().size();
    // The smaller ratio lets the whole photo fit, and the spare room is split evenly. A 600 by 400
    // photo in a 300 by 400 frame at the origin has ratios 0.5 and 1, so it becomes 300 by 200 and
    // starts at y = 100.
    const double s = minScale(frame.width() / size.width, frame.height() / size.height);
    const double w = size.width * s;
    const double h = size.height * s;
    return {frame.minX() + (frame.width() - w) / 2, frame.minY() + (frame.height() - h) / 2, w, h};
}

gfx::Rect ZoomableImageView::faceBoxFrame(const gfx::Rect& faceRect) const {
    if (!sourceImage)
        return {};
    const gfx::Rect box = imageView->bounds();
    // Same scale as the fit, then shifted by the fitted origin. With the 600 by 400 photo above, a
    // face at (100, 50) sized 200 by 100 lands at (50, 125) sized 100 by 50.
    const double s = std::min(box.height() / sourceImage->size().height, box.width() / sourceImage->size().width);
    const gfx::Point origin = imagePosition ? imagePosition->origin : gfx::Point{0, 0};
    return {faceRect.minX() * s + origin.x, faceRect.minY() * s + origin.y, faceRect.width() * s,
            faceRect.height() * s};
}

std::shared_ptr<ui::View> ZoomableImageView::makeFaceBox(int tag, const gfx::Rect& frame) {
    auto box = ui::View::make(frame);
    box->setTag(tag);
    box->setBackgroundColor(gfx::DynamicColor(gfx::Color::clear()));
    box->layer()->setBorderColor(gfx::DynamicColor(gfx::Color::hex(0xFCFCFC)));
    box->layer()->setBorderWidth(4);
    box->setAlpha(0.3);
    box->setUserInteractionEnabled(true);
    box->setAccessibilityIdentifier("faceBox" + std::to_string(tag));
    // Held weakly because this view owns the box through the face layer; a strong reference in the
    // tap action would close a cycle.
    std::weak_ptr<ZoomableImageView> weak = std::static_pointer_cast<ZoomableImageView>(shared());
    box->addGestureRecognizer(std::make_shared<ui::TapGestureRecognizer>([weak](ui::GestureRecognizer& tap) {
        if (auto self = weak.lock())
            self->faceViewDidTap(tap);
    }));
    return box;
}

void ZoomableImageView::placeFaceBoxes(const std::vector<gfx::Rect>& faceRects, int highlighted,
                                       const std::vector<int>& faces) {
    // Existing boxes are kept, and even the highlight stays as it was. To show other faces, the
    // layer must be emptied first.
    if (!faceSelectionView->subviews().empty())
        return;
    faceBoxes_.clear();
    for (std::size_t i = 0; i < faceRects.size() && sourceImage; ++i) {
        // Three rectangles with faces {4, 7} get the tags 4, 7 and 2, the last one from its
        // position.
        const int tag = i < faces.size() ? faces[i] : static_cast<int>(i);
        auto box = makeFaceBox(tag, faceBoxFrame(faceRects[i]));
        faceSelectionView->addSubview(box);
        // The list holds the box weakly; the layer is its owner.
        faceBoxes_.emplace_back(box, faceRects[i]);
    }
    highlightFace(highlighted);
}

void ZoomableImageView::faceViewDidTap(ui::GestureRecognizer& recognizer) {
    // A recognizer without a view counts as tag 0. The assignment is unconditional, so tapping the
    // same face again still publishes.
    selectedFaceIndex = recognizer.view() ? recognizer.view()->tag() : 0;
    highlightFace(selectedFaceIndex.value());
}

void ZoomableImageView::highlightFace(int index) {
    for (const auto& box : faceSelectionView->subviews()) {
        // viewWithTag() looks at the box itself as well as its subviews. An index that matches no
        // box dims them all.
        if (auto match = box->viewWithTag(index))
            match->setAlpha(1.0);
        else
            box->setAlpha(0.3);
    }
}

} // namespace Pictora
