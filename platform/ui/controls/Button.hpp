/*
 * Declares a push button that stores its content per control state and shows it through a label
 * and an image view it owns. Setters taking a state write one map entry, or erase it when given
 * nothing, and the getters resolve a state through the shared fallback in lookup(). The subviews
 * are created with the button but join the view tree on first need, which is why the accessors
 * that hand them out also install them.
 */
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "ui/controls/Control.hpp"
#include "ui/controls/ImageView.hpp"
#include "ui/controls/Label.hpp"

namespace ui {

// custom: titles and images as given; system: tinted titles, images of
// automatic rendering drawn as templates, dimmed while highlighted.
enum class ButtonType { custom, system };

// A control with a title, an image and a background image per state. A
// state without its own value shows the normal state's.
class Button : public Control {
public:
    explicit Button(ButtonType type = ButtonType::system);
    explicit Button(const gfx::Rect& frame, ButtonType type = ButtonType::system);
    std::string className() const override { return "UIButton"; }
    ButtonType buttonType() const { return type_; }

    void setTitle(std::optional<std::string> title, unsigned state = ControlState::normal);
    std::optional<std::string> title(unsigned state) const;
    void setAttributedTitle(std::optional<gfx::AttributedString> title,
                            unsigned state = ControlState::normal);
    // Looks only at attributed titles, whereas title() also answers with the plain text of one.
    std::optional<gfx::AttributedString> attributedTitle(unsigned state) const;
    void setTitleColor(std::optional<gfx::DynamicColor> color, unsigned state = ControlState::normal);
    gfx::DynamicColor titleColor(unsigned state) const;
    void setImage(std::optional<Image> image, unsigned state = ControlState::normal);
    std::optional<Image> image(unsigned state) const;
    void setBackgroundImage(std::optional<Image> image, unsigned state = ControlState::normal);
    std::optional<Image> backgroundImage(unsigned state) const;

    // What shows in the current state.
    std::optional<std::string> currentTitle() const { return title(state()); }
    gfx::DynamicColor currentTitleColor() const { return titleColor(state()); }
    std::optional<Image> currentImage() const { return image(state()); }

    // Not const, because asking for the label may add the subviews to the tree. Text, colour,
    // alpha and visibility set directly on the label last only until the next refreshContent(),
    // which writes them again from the maps.
    const std::shared_ptr<Label>& titleLabel() {
        install();
        return titleLabel_;
    }
    const std::shared_ptr<ImageView>& imageView() {
        install();
        return imageView_;
    }

    gfx::EdgeInsets contentEdgeInsets() const { return contentInsets_; }
    void setContentEdgeInsets(gfx::EdgeInsets insets);
    gfx::EdgeInsets titleEdgeInsets() const { return titleInsets_; }
    void setTitleEdgeInsets(gfx::EdgeInsets insets);
    gfx::EdgeInsets imageEdgeInsets() const { return imageInsets_; }
    void setImageEdgeInsets(gfx::EdgeInsets insets);
    // A plain field, so changing it refreshes nothing; it is read the next time refreshContent()
    // runs.
    bool adjustsImageWhenHighlighted = true;

    gfx::Size intrinsicContentSize() const override;
    // Ignores the offered size and returns the intrinsic one.
    gfx::Size sizeThatFits(gfx::Size size) const override;
    void layoutSubviews() override;
    void didMoveToSuperview() override { install(); }
    // The tint may be the title and image colour of a system button, and those are copied into the
    // subviews, so they have to be copied again.
    void tintColorDidChange() override { refreshContent(); }
    void draw(gfx::Canvas& canvas, const gfx::Rect& rect) override;

protected:
    void stateDidChange() override;

private:
    // Defined in the source file, so it can be used only from there.
    template <class T> static std::optional<T> lookup(const std::map<unsigned, T>& table, unsigned state);
    void refreshContent();
    // Subviews join the tree once the button is owned (not in the constructor).
    void install();
    // Goes from false to true once and is never reset, so moving the button to another parent does
    // not add the subviews again.
    bool installed_ = false;
    gfx::Size contentSize() const;
    ButtonType type_;
    // Keys are combinations of ControlState bits. A missing key means fall back, while a stored
    // empty title counts as a value and stops the search.
    std::map<unsigned, std::string> titles_;
    std::map<unsigned, gfx::AttributedString> attributedTitles_;
    std::map<unsigned, gfx::DynamicColor> titleColors_;
    std::map<unsigned, Image> images_, backgrounds_;
    std::shared_ptr<Label> titleLabel_;
    std::shared_ptr<ImageView> imageView_;
    // Content insets shrink the area shared by both parts and count towards the intrinsic size;
    // the other two shift one part each.
    gfx::EdgeInsets contentInsets_, titleInsets_, imageInsets_;
};

} // namespace ui
