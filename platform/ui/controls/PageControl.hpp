#pragma once

#include <map>
#include <optional>

#include "ui/Resources.hpp"
#include "ui/controls/Control.hpp"

namespace ui {

// A row of dots, one per page, the current one highlighted. A tap on the
// trailing half moves one page on, on the leading half one page back, and
// sends valueChanged.
class PageControl : public Control {
public:
    PageControl();
    explicit PageControl(const gfx::Rect& frame);
    std::string className() const override { return "UIPageControl"; }

    int numberOfPages() const { return pages_; }
    void setNumberOfPages(int pages);
    int currentPage() const { return current_; }
    // Clamped to the pages; sends nothing.
    void setCurrentPage(int page);
    bool hidesForSinglePage() const { return hidesForSinglePage_; }
    void setHidesForSinglePage(bool hides);
    std::optional<gfx::DynamicColor> pageIndicatorTintColor() const { return pageTint_; }
    void setPageIndicatorTintColor(std::optional<gfx::DynamicColor> c) {
        pageTint_ = c;
        setNeedsDisplay();
    }
    std::optional<gfx::DynamicColor> currentPageIndicatorTintColor() const { return currentTint_; }
    void setCurrentPageIndicatorTintColor(std::optional<gfx::DynamicColor> c) {
        currentTint_ = c;
        setNeedsDisplay();
    }

    // A page's own indicator, drawn as a template in the page's tint in place
    // of the dot; nothing restores the dot.
    std::optional<Image> indicatorImage(int page) const;
    void setIndicatorImage(std::optional<Image> image, int page);

    static constexpr double dotSize = 8, dotSpacing = 8, height = 26;
    gfx::Size sizeForNumberOfPages(int pages) const;
    // Centre of a page's dot, in bounds coordinates.
    gfx::Point dotCenter(int page) const;

    gfx::Size intrinsicContentSize() const override { return sizeForNumberOfPages(pages_); }
    void draw(gfx::Canvas& canvas, const gfx::Rect& rect) override;
    void endTracking(const Touch* touch, const Event* event) override;

private:
    void updateVisibility();
    // The width a page's indicator takes in the row.
    double slotWidth(int page) const;
    double rowWidth() const;
    std::map<int, Image> indicatorImages_;
    int pages_ = 0, current_ = 0;
    bool hidesForSinglePage_ = false;
    bool hiddenForSinglePage_ = false;
    std::optional<gfx::DynamicColor> pageTint_, currentTint_;
};

} // namespace ui
