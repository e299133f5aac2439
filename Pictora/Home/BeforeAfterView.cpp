/*
 * Lays a clipped container, holding the before picture and the divider, over the after picture,
 * and animates the split by moving that container. The front picture shifts by the opposite amount
 * in each position, so the two pictures stay aligned while the divider passes. prepareView must
 * come first, since it computes the sizes the key frames use. The cycle then starts from
 * startRevealAnimation, or when the application is about to enter the foreground.
 */
#include "Pictora/Home/BeforeAfterView.hpp"

#include "ui/Screen.hpp"
#include "ui/controls/ImageView.hpp"

namespace Pictora {

namespace {
constexpr double kCycleSeconds = 5;
}

BeforeAfterView::BeforeAfterView() = default;
BeforeAfterView::BeforeAfterView(const gfx::Rect& frame) : ui::View(frame) {}

BeforeAfterView::~BeforeAfterView() {
    if (foregroundObserver_)
        core::NotificationCenter::defaultCenter().removeObserver(foregroundObserver_);
}

// A screen 375 points wide gives W = 343 and H = 204. Run this once, on a view owned by a
// shared_ptr, as each call adds subviews and an observer.
void BeforeAfterView::prepareView() {
    selfWidth = ui::Screen::main().bounds().width() - 32;
    selfHeight = selfWidth * 204 / 343;
    lineWidth = 2;
    const double W = selfWidth, H = selfHeight, L = lineWidth;

    imgViewBack = ui::View::make<ui::ImageView>();
    imgViewBack->setFrame({0, 0, W, H});
    imgViewBack->setContentMode(ui::ContentMode::scaleAspectFill);
    imgViewBack->setClipsToBounds(true);
    addSubview(imgViewBack);

    lineContainerView = ui::View::make();
    lineContainerView->setClipsToBounds(true);
    // Reaches from just left of the middle to the right edge: with W = 343 and L = 2 it starts at
    // 170.5 and is 172.5 wide.
    lineContainerView->setFrame({W / 2 - L / 2, 0, W / 2 + L / 2, H});
    addSubview(lineContainerView);

    imgViewFront = ui::View::make<ui::ImageView>();
    imgViewFront->setFrame({L / 2 - W / 2, 0, W, H});
    imgViewFront->setContentMode(ui::ContentMode::scaleAspectFill);
    imgViewFront->setClipsToBounds(true);
    lineContainerView->addSubview(imgViewFront);

    auto divider = ui::View::make();
    divider->setBackgroundColor(gfx::Color::whiteColor());
    divider->setFrame({0, 0, L, H});
    divider->setAccessibilityIdentifier("beforeAfterDivider");
    lineContainerView->addSubview(divider);

    // Weak, so that the registered closure does not keep the view alive and the destructor can
    // remove the observer.
    std::weak_ptr<BeforeAfterView> weak = std::static_pointer_cast<BeforeAfterView>(shared_from_this());
    foregroundObserver_ = core::NotificationCenter::defaultCenter().addObserver(
        core::UIApplicationWillEnterForegroundNotification, nullptr, [weak](const core::Notification&) {
            if (auto self = weak.lock())
                self->didBecomeActive();
        });
}

void BeforeAfterView::place(const gfx::Rect& container, const gfx::Rect& front) {
    if (lineContainerView)
        lineContainerView->setFrame(container);
    if (imgViewFront)
        imgViewFront->setFrame(front);
}

void BeforeAfterView::startRevealAnimation() {
    std::weak_ptr<BeforeAfterView> weak = std::static_pointer_cast<BeforeAfterView>(shared_from_this());
    ui::View::animateKeyframes(kCycleSeconds, 0, ui::AnimationOptions::repeat, [weak] {
        if (auto self = weak.lock())
            self->addRevealKeyframes();
    });
}

void BeforeAfterView::addRevealKeyframes() {
    const double W = selfWidth, H = selfHeight, L = lineWidth;
    // Whole after picture, then whole before picture, then back to the middle.
    ui::View::addKeyframe(0.1, 0.15, [this, W, H] { place({W, 0, 0, H}, {-W, 0, W, H}); });
    ui::View::addKeyframe(0.4, 0.3, [this, W, H, L] { place({-L, 0, W + L, H}, {L, 0, W, H}); });
    ui::View::addKeyframe(0.85, 0.15,
                          [this, W, H, L] { place({W / 2 - L / 2, 0, W / 2 + L / 2, H}, {L / 2 - W / 2, 0, W, H}); });
}

void BeforeAfterView::didBecomeActive() { startRevealAnimation(); }

} // namespace Pictora
