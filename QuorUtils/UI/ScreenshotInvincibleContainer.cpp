/*
 * Hosts a content view inside the canvas subview of a text field. make creates the field, asks for
 * its canvas and then runs setupContainer, which finds that canvas by class name and inserts the
 * content. Hit tests look the canvas up again each time instead of storing it.
 */
#include "QuorUtils/UI/ScreenshotInvincibleContainer.hpp"

#include "QuorUtils/UI/ViewHelpers.hpp"

namespace QuorUtils {

std::expected<std::shared_ptr<ui::View>, HiddenContainerRecognizer::Error>
HiddenContainerRecognizer::getHiddenContainer(ui::View& from) const {
    for (const auto& sub : from.subviews())
        if (sub->className() == canvasClassName)
            return sub;
    return std::unexpected(Error{Error::Kind::desiredContainerWasNotFound, 0, canvasClassName});
}

// A null content becomes an empty view, so later code dereferences content_ unchecked. The
// constructor does not host the content; that is left to setupContainer.
ScreenshotInvincibleContainer::ScreenshotInvincibleContainer(std::shared_ptr<ui::View> content)
    : ui::TextField(gfx::Rect{}), content_(content ? std::move(content) : ui::View::make()) {
    setTranslatesAutoresizingMaskIntoConstraints(false);
}

std::shared_ptr<ScreenshotInvincibleContainer>
ScreenshotInvincibleContainer::make(std::shared_ptr<ui::View> content) {
    auto container = std::make_shared<ScreenshotInvincibleContainer>(std::move(content));
    // The text field's canvas exists once the field is owned.
    (void)container->canvas();
    container->setupContainer();
    return container;
}

std::shared_ptr<ScreenshotInvincibleContainer> ScreenshotInvincibleContainer::make() {
    return make(ui::View::make());
}

void ScreenshotInvincibleContainer::setupContainer() {
    auto found = hiddenContainerRecognizer.getHiddenContainer(*this);
    if (!found)
        return;
    auto& canvas = *found;
    // The current subview count as index places the content after whatever the canvas already
    // holds.
    QuorUtils::insertSubview(*canvas, content_, canvas->subviews().size(), LayoutEdgeInsets::zero());
    canvas->setUserInteractionEnabled(true);
    setBackgroundColor(gfx::Color::clear());
    setUserInteractionEnabled(content_->isUserInteractionEnabled());
}

std::shared_ptr<ui::View> ScreenshotInvincibleContainer::hitTest(gfx::Point point, const ui::Event* event) {
    auto found = hiddenContainerRecognizer.getHiddenContainer(*this);
    if (!found)
        return nullptr;
    // The field's own hit test is bypassed, so the result comes from the canvas; without a canvas
    // nothing is hit.
    return (*found)->hitTest(point, event);
}

void ScreenshotInvincibleContainer::layoutSubviews() {
    ui::TextField::layoutSubviews();
    // The content's flag may change after setup. It is copied again here, so such a change reaches
    // the field at its next layout pass.
    setUserInteractionEnabled(content_->isUserInteractionEnabled());
}

} // namespace QuorUtils
