#pragma once

#include "ui/View.hpp"

#include <memory>
#include <string>

namespace ui {
class Label;
}

namespace Pictora {

// A short one-line hint in a rounded bubble whose arrow points at a view.
// It grows out of nothing when shown and shrinks away when dismissed; tapping
// it does nothing.
class EditorTipView : public ui::View {
public:
    enum class ArrowPosition { top, bottom };

    // The look every editor tip shares.
    struct Appearance {
        double cornerRadius = 12;
        double arrowWidth = 12;
        double arrowHeight = 8;
        gfx::DynamicColor textColor;
        gfx::DynamicColor bubbleColor;
        ArrowPosition arrowPosition = ArrowPosition::bottom;
        std::string fontName = "Prompt-Regular";
        double fontSize = 12;
        gfx::EdgeInsets bubbleInsets{12, 20, 12, 20};
        gfx::EdgeInsets contentInsets{10, 10, 10, 10};
        double maxWidth = 200;
        double animationDuration = 0.7;
        double springDamping = 0.7;
        double springVelocity = 0.7;
    };
    static Appearance& globalAppearance();

    EditorTipView(std::string text, Appearance appearance);
    void didMake() override;
    std::string className() const override { return "EditorTipView"; }

    const std::string& text() const { return text_; }
    ArrowPosition arrowPosition() const { return appearance_.arrowPosition; }
    // The view the arrow points at while shown.
    std::shared_ptr<ui::View> anchor() const { return anchor_.lock(); }

    // Adds itself to `container` next to `anchor` (above it with a bottom
    // arrow, below it with a top arrow), kept inside the container's width.
    void show(bool animated, const std::shared_ptr<ui::View>& anchor, const std::shared_ptr<ui::View>& container);
    void dismiss(bool animated);

    void draw(gfx::Canvas& canvas, const gfx::Rect& rect) override;
    bool pointInside(gfx::Point point, const ui::Event* event) const override;

private:
    std::string text_;
    Appearance appearance_;
    std::shared_ptr<ui::Label> label_;
    std::weak_ptr<ui::View> anchor_;
    double arrowX_ = 0;
};

} // namespace Pictora
