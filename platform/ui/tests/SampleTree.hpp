#pragma once

// The small view tree the PNG test and the desktop-window test both show.

#include "ui/View.hpp"

namespace ui::sample {

class Sketch : public View {
public:
    using View::View;
    void draw(gfx::Canvas& canvas, const gfx::Rect& rect) override {
        canvas.setFillColor(gfx::Color::rgba(0, 0, 1));
        canvas.fillEllipse(rect.insetBy(10, 10));
    }
};

// A card with a shadow, a gradient square and a drawn ellipse, on a 160 × 120 root.
// Returns the card.
inline std::shared_ptr<View> build(View& root) {
    root.setBackgroundColor(gfx::Color::hex(0xF2F2F7));
    auto card = View::make(gfx::Rect{10, 20, 140, 80});
    card->setAccessibilityIdentifier("card");
    card->setBackgroundColor(gfx::Color::whiteColor());
    card->layer()->setCornerRadius(12);
    card->layer()->setShadowOpacity(0.3);
    card->layer()->setShadowRadius(6);
    card->layer()->setShadowOffset({0, 3});
    root.addSubview(card);
    auto gradient = GradientLayer::make();
    gradient->setFrame({10, 10, 60, 60});
    gradient->setColors({gfx::Color::hex(0x785CE6), gfx::Color::hex(0x5CBDE6)});
    gradient->setStartPoint({0, 0});
    gradient->setEndPoint({1, 1});
    gradient->setCornerRadius(8);
    gradient->setMasksToBounds(true);
    card->layer()->addSublayer(gradient);
    auto sketch = View::make<Sketch>(gfx::Rect{80, 10, 50, 60});
    sketch->setAccessibilityIdentifier("sketch");
    card->addSubview(sketch);
    return card;
}

}  // namespace ui::sample
