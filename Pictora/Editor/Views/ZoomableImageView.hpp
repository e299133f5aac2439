#pragma once

#include "gfx/Geometry.hpp"
#include "gfx/Image.hpp"
#include "rx/Subjects.hpp"
#include "ui/ScrollView.hpp"
#include "ui/View.hpp"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ui {
class GestureRecognizer;
class ImageView;
} // namespace ui

namespace Pictora {

// The editor's photo area: the photo in a scroll view that zooms by pinch
// from 1× to 3× (no panning), with a face layer over the photo that carries
// one tappable box per face and zooms with it.
class ZoomableImageView : public ui::View, public ui::ScrollViewDelegate {
public:
    using ui::View::View;
    std::string className() const override { return "ZoomableImageView"; }
    void didMake() override;
    void layoutSubviews() override;

    std::shared_ptr<ui::View> contentView;
    std::shared_ptr<ui::ScrollView> scrollView;
    std::shared_ptr<ui::ImageView> imageView;
    std::shared_ptr<ui::View> faceSelectionView;
    std::shared_ptr<ui::View> holderView;
    // The tag of the face box last tapped; sent on every tap, repeats included.
    rx::Published<int> selectedFaceIndex{0};
    std::optional<gfx::Image> sourceImage;
    // Where the photo's pixels lie in the image view's superview, fitted
    // again whenever the image view is laid out; unset until the first photo.
    std::optional<gfx::Rect> imagePosition;

    // Shows the photo; nothing changes for no photo.
    void setImage(const std::optional<gfx::Image>& image);
    // The box with this tag at full strength, the others dimmed.
    void highlightFace(int index);
    // Action of the face boxes' tap recognizers.
    void faceViewDidTap(ui::GestureRecognizer& recognizer);

    // Where a face rectangle (in the photo's pixels) lies in the face layer.
    gfx::Rect faceBoxFrame(const gfx::Rect& faceRect) const;
    // A face box: tagged with the face's index, outlined, tappable.
    std::shared_ptr<ui::View> makeFaceBox(int tag, const gfx::Rect& frame);
    // One box per rectangle, in list order, only while the layer is empty,
    // tagged with the face index in `faces` at the rectangle's position (the
    // position itself when there is none); a rectangle gets no box while there
    // is no photo. Then the face `highlighted` is marked. The boxes follow the
    // photo when the view is laid out again.
    void placeFaceBoxes(const std::vector<gfx::Rect>& faceRects, int highlighted, const std::vector<int>& faces = {});

    // The aspect-fit rectangle of the image view's photo in its frame.
    static gfx::Rect fittedImageFrame(const ui::ImageView& view);

    std::shared_ptr<ui::View> viewForZooming(ui::ScrollView&) override;
    void scrollViewDidZoom(ui::ScrollView&) override;

private:
    void setupScrollView();
    void setupImageLayout();
    // Fits the photo and its face boxes to the image view as it is now laid out.
    void layoutFaceBoxes();
    // Each placed box with its face rectangle in the photo's pixels.
    std::vector<std::pair<std::weak_ptr<ui::View>, gfx::Rect>> faceBoxes_;
};

} // namespace Pictora
