#include "ui/Presentation.hpp"

#include <iostream>

#include "ui/Window.hpp"

namespace ui {

namespace {

bool coversPresenter(ModalPresentationStyle style) {
    return style != ModalPresentationStyle::overFullScreen &&
           style != ModalPresentationStyle::overCurrentContext;
}

gfx::Rect targetFrame(const ViewController& presenter, const ViewController& presented, Window& window) {
    const auto style = presented.modalPresentationStyle;
    if (style == ModalPresentationStyle::overCurrentContext ||
        style == ModalPresentationStyle::currentContext) {
        auto v = presenter.viewIfLoaded();
        return v->convert(v->bounds(), nullptr);
    }
    return window.bounds();
}

} // namespace

bool present(const std::shared_ptr<ViewController>& presenter,
             const std::shared_ptr<ViewController>& presented, bool animated,
             std::function<void()> completion) {
    if (!presenter || !presented)
        return false;
    auto presenterView = presenter->viewIfLoaded();
    Window* window = presenterView ? presenterView->window() : nullptr;
    if (!window) {
        std::cerr << "ui: cannot present " << presented->className() << " from " << presenter->className()
                  << ", whose view is not in a window\n";
        return false;
    }
    if (presenter->presentedViewController()) {
        std::cerr << "ui: " << presenter->className() << " already presents "
                  << presenter->presentedViewController()->className() << "\n";
        return false;
    }
    const bool covers = coversPresenter(presented->modalPresentationStyle);
    const gfx::Rect frame = targetFrame(*presenter, *presented, *window);
    auto& view = presented->view();
    presenter->setPresentedViewController(presented);
    presented->beginAppearanceTransition(true, animated);
    if (covers)
        presenter->beginAppearanceTransition(false, animated);
    window->addSubview(view);
    view->setFrame(frame);
    view->layoutIfNeeded();
    auto finish = [presenter, presented, covers, completion = std::move(completion)](bool) {
        presented->endAppearanceTransition();
        if (covers)
            presenter->endAppearanceTransition();
        if (completion)
            completion();
    };
    if (!animated) {
        finish(true);
        return true;
    }
    if (presented->modalTransitionStyle == ModalTransitionStyle::crossDissolve) {
        View::performWithoutAnimation([&] { view->setAlpha(0); });
        View::animate(
            presentationDuration, [view] { view->setAlpha(1); }, finish);
    } else {
        View::performWithoutAnimation([&] { view->setFrame(frame.offsetBy(0, window->bounds().height())); });
        View::animate(
            presentationDuration, [view, frame] { view->setFrame(frame); }, finish);
    }
    return true;
}

bool dismiss(const std::shared_ptr<ViewController>& controller, bool animated,
             std::function<void()> completion) {
    if (!controller)
        return false;
    std::shared_ptr<ViewController> presenter = controller, presented = controller->presentedViewController();
    if (!presented) {
        presenter = controller->presentingViewController();
        presented = controller;
    }
    if (!presenter)
        return false;
    const bool covers = coversPresenter(presented->modalPresentationStyle);
    presented->beginAppearanceTransition(false, animated);
    if (covers)
        presenter->beginAppearanceTransition(true, animated);
    auto view = presented->viewIfLoaded();
    auto finish = [presenter, presented, covers, view, completion = std::move(completion)](bool) {
        if (view)
            view->removeFromSuperview();
        if (presenter->presentedViewController() == presented)
            presenter->setPresentedViewController(nullptr);
        presented->endAppearanceTransition();
        if (covers)
            presenter->endAppearanceTransition();
        if (completion)
            completion();
    };
    if (!animated || !view || !view->window()) {
        finish(true);
        return true;
    }
    if (presented->modalTransitionStyle == ModalTransitionStyle::crossDissolve)
        View::animate(
            presentationDuration, [view] { view->setAlpha(0); }, finish);
    else
        View::animate(
            presentationDuration,
            [view] { view->setFrame(view->frame().offsetBy(0, view->window()->bounds().height())); }, finish);
    return true;
}

} // namespace ui
