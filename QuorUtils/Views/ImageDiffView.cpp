/*
 * Lays a clipped before image over an after image and moves the border between them by changing a
 * single constraint. create registers loadNib once as the loader of the nib, which builds the
 * hierarchy and fills the weak outlets. The other methods reach the subviews and constraints
 * through outlet, so they depend on that loader having run. setImages puts the split back in the
 * middle, so a different split must be set after it.
 */
#include "QuorUtils/Views/ImageDiffView.hpp"

#include <mutex>

#include "QuorUtils/UI/ViewHelpers.hpp"
#include "ui/Storyboard.hpp"

namespace QuorUtils {

namespace {
// Locks a weak outlet for the duration of a call and stops the program with the outlet's name when
// it is empty, instead of passing on a null pointer.
template <class T>
std::shared_ptr<T> outlet(const std::weak_ptr<T>& weak, const char* name) {
    auto p = weak.lock();
    if (!p) fatalProgrammingError(std::string("ImageDiffView: the outlet ") + name + " is not connected");
    return p;
}
}  // namespace

ImageDiffView::ImageDiffView(const gfx::Rect&) {
    fatalProgrammingError("init(frame:) has not been implemented. Use the static create() method instead");
}

// The interface file: the after image fills the view; a clipping container
// from the leading edge to the handle holds the full-width before image.
std::shared_ptr<ui::View> ImageDiffView::loadNib() {
    // Uses the tag constructor, since the one that takes a frame stops the program.
    auto view = std::make_shared<ImageDiffView>(NibTag{});
    auto after = std::make_shared<ui::ImageView>();
    auto container = std::make_shared<ui::View>();
    auto before = std::make_shared<ui::ImageView>();
    auto handle = std::make_shared<ui::ImageView>();
    for (auto v : std::initializer_list<std::shared_ptr<ui::View>>{after, container, before, handle}) v->setTranslatesAutoresizingMaskIntoConstraints(false);
    // The before image is as wide as the whole view, and this clipping cuts it at the handle.
    // Moving the handle therefore uncovers the picture without scaling it, and both images stay
    // aligned.
    container->setClipsToBounds(true);
    handle->setBackgroundColor(gfx::Color::whiteColor());
    view->addSubview(after);
    view->addSubview(container);
    container->addSubview(before);
    view->addSubview(handle);
    pinEdges(*after, *view, LayoutEdgeInsets::zero());
    ui::LayoutConstraint::activate({
        container->leadingAnchor().constraintEqualTo(view->leadingAnchor()),
        container->topAnchor().constraintEqualTo(view->topAnchor()),
        container->bottomAnchor().constraintEqualTo(view->bottomAnchor()),
        container->trailingAnchor().constraintEqualTo(handle->centerXAnchor()),
        before->leadingAnchor().constraintEqualTo(view->leadingAnchor()),
        before->topAnchor().constraintEqualTo(view->topAnchor()),
        before->bottomAnchor().constraintEqualTo(view->bottomAnchor()),
        before->widthAnchor().constraintEqualTo(view->widthAnchor()),
        handle->widthAnchor().constraint(ui::LayoutRelation::equal, 2),
    });
    // The view's edge comes first, so a positive constant moves the handle inwards from the
    // trailing edge; the bottom constraint is written the same way.
    auto trailing = view->trailingAnchor().constraintEqualTo(handle->centerXAnchor());
    auto top = handle->topAnchor().constraintEqualTo(view->topAnchor());
    auto bottom = view->bottomAnchor().constraintEqualTo(handle->bottomAnchor());
    ui::LayoutConstraint::activate({trailing, top, bottom});
    // The outlets are weak because the view hierarchy owns these objects.
    view->beforeImageView = before;
    view->afterImageView = after;
    view->handleImageView = handle;
    view->handleTrailingConstraint = trailing;
    view->handleTopConstraint = top;
    view->handleBottomConstraint = bottom;
    return view;
}

std::shared_ptr<ImageDiffView> ImageDiffView::create() {
    static std::once_flag once;
    std::call_once(once, [] { ui::Nib::registerNib("ImageDiffView", &ImageDiffView::loadNib, moduleBundleName); });
    auto view = fromModuleNib<ImageDiffView>();
    view->setContentMode(ui::ContentMode::scaleAspectFill);
    return view;
}

void ImageDiffView::setImages(const ui::Image& before, const std::optional<ui::Image>& after) {
    // The same position as setSplit(0.5), taken from the current width, so the view should have
    // its size by now.
    outlet(handleTrailingConstraint, "handleTrailingConstraint")->setConstant((bounds().width() + 1) * 0.5 - 1);
    auto beforeView = outlet(beforeImageView, "beforeImageView");
    auto afterView = outlet(afterImageView, "afterImageView");
    auto handle = outlet(handleImageView, "handleImageView");
    auto container = beforeView->superview();
    if (after) {
        if (container) container->setHidden(false);
        handle->setHidden(false);
        beforeView->setImage(before);
        afterView->setImage(*after);
    } else {
        // With a single image, the container and handle are hidden and the image goes into the
        // lower view, which fills the whole area.
        if (container) container->setHidden(true);
        handle->setHidden(true);
        afterView->setImage(before);
    }
}

void ImageDiffView::setSplit(double x) {
    // For a width of 199, x = 0.25 gives 0.75 * 200 - 1 = 149, which puts the handle's centre 50
    // points from the leading edge. x = 0 puts it on the leading edge and x = 1 one point past the
    // trailing edge. The constant is in points, so a later resize keeps the distance and not the
    // fraction.
    outlet(handleTrailingConstraint, "handleTrailingConstraint")->setConstant((1 - x) * (bounds().width() + 1) - 1);
}

void ImageDiffView::setContentMode(ui::ContentMode mode) {
    // Both images need the same mode, or their contents would not line up at the handle.
    outlet(beforeImageView, "beforeImageView")->setContentMode(mode);
    outlet(afterImageView, "afterImageView")->setContentMode(mode);
}

void ImageDiffView::setHandleInsets(double top, double bottom) {
    outlet(handleTopConstraint, "handleTopConstraint")->setConstant(top);
    outlet(handleBottomConstraint, "handleBottomConstraint")->setConstant(bottom);
}

}  // namespace QuorUtils
