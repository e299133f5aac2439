#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ui/Resources.hpp"
#include "ui/controls/Control.hpp"

namespace ui {

class ImageView;

// A row of equal-width segments (title or image), at most one selected. A
// tap on an enabled segment selects it and sends valueChanged.
class SegmentedControl : public Control {
public:
    static constexpr int noSegment = -1;
    SegmentedControl();
    explicit SegmentedControl(const std::vector<std::string>& titles);
    std::string className() const override { return "UISegmentedControl"; }

    int numberOfSegments() const { return static_cast<int>(segments_.size()); }
    void insertSegment(const std::string& title, int at, bool animated = false);
    void insertSegment(const Image& image, int at, bool animated = false);
    void removeSegment(int at, bool animated = false);
    void removeAllSegments();
    std::optional<std::string> titleForSegment(int at) const;
    void setTitle(const std::string& title, int at);
    std::optional<Image> imageForSegment(int at) const;
    void setImage(const Image& image, int at);
    bool isEnabledForSegment(int at) const;
    void setEnabled(bool enabled, int at);
    using Control::setEnabled;

    int selectedSegmentIndex() const { return selected_; }
    // noSegment or an index; sends nothing.
    void setSelectedSegmentIndex(int index);
    std::optional<gfx::DynamicColor> selectedSegmentTintColor() const { return selectedTint_; }
    void setSelectedSegmentTintColor(std::optional<gfx::DynamicColor> c);
    gfx::Font font = gfx::Font::system(13, gfx::FontWeight::medium);

    // Title font and colour for the normal or the selected state; unset
    // parts keep `font` and the standard colour.
    struct TitleTextAttributes {
        std::optional<gfx::Font> font;
        std::optional<gfx::DynamicColor> color;
    };
    void setTitleTextAttributes(const TitleTextAttributes& attributes, unsigned state);
    TitleTextAttributes titleTextAttributes(unsigned state) const;

    // Segment rectangle in bounds coordinates (leading first).
    gfx::Rect segmentRect(int at) const;
    int segmentAt(gfx::Point point) const;

    // The pill behind the selected segment: a subview after the segments'
    // drawing, placed at every layout; restyle it (image, bounds, corners)
    // in a subclass's layoutSubviews after the base's. A user's change of
    // selection slides it under the key "SelectionBounds".
    const std::shared_ptr<ImageView>& selectionIndicator() const { return indicator_; }

    gfx::Size intrinsicContentSize() const override;
    void draw(gfx::Canvas& canvas, const gfx::Rect& rect) override;
    void layoutSubviews() override;
    void endTracking(const Touch* touch, const Event* event) override;

private:
    struct Segment {
        std::optional<std::string> title;
        std::optional<Image> image;
        bool enabled = true;
    };
    void insert(Segment segment, int at);
    void redraw();
    // The titles and images, drawn by a subview above the indicator.
    void drawSegments(gfx::Canvas& canvas);
    friend class SegmentTitlesView;
    std::vector<Segment> segments_;
    int selected_ = noSegment;
    std::optional<gfx::DynamicColor> selectedTint_;
    std::shared_ptr<ImageView> indicator_;
    std::shared_ptr<View> titles_;
    TitleTextAttributes normalAttributes_, selectedAttributes_;
    bool slideIndicator_ = false;
};

} // namespace ui
