#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ui/Resources.hpp"
#include "ui/controls/Control.hpp"

namespace ui {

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
    void setSelectedSegmentTintColor(std::optional<gfx::DynamicColor> c) {
        selectedTint_ = c;
        setNeedsDisplay();
    }
    gfx::Font font = gfx::Font::system(13, gfx::FontWeight::medium);

    // Segment rectangle in bounds coordinates (leading first).
    gfx::Rect segmentRect(int at) const;
    int segmentAt(gfx::Point point) const;

    gfx::Size intrinsicContentSize() const override;
    void draw(gfx::Canvas& canvas, const gfx::Rect& rect) override;
    void endTracking(const Touch* touch, const Event* event) override;

private:
    struct Segment {
        std::optional<std::string> title;
        std::optional<Image> image;
        bool enabled = true;
    };
    void insert(Segment segment, int at);
    std::vector<Segment> segments_;
    int selected_ = noSegment;
    std::optional<gfx::DynamicColor> selectedTint_;
};

} // namespace ui
