#pragma once
// The cells of the packs grid. What each shows is filled in by the screen;
// each reports its button through an optional callback.

#include "ui/CollectionView.hpp"

#include <functional>
#include <memory>

namespace ui {
class Button;
class ImageView;
class Label;
} // namespace ui

namespace QuorAITrainedFlow {

class PackSectionCell : public ui::CollectionViewCell {
public:
    PackSectionCell();
    std::string className() const override { return "PackSectionCell"; }
    std::shared_ptr<ui::ImageView> imgView;
    std::shared_ptr<ui::Button> btnShare;
    std::function<void()> btnTappedCompletion;

    // The sticker look: the whole picture on a clear ground, with its share button.
    void applyStickerStyle();
    void btnShareTapped();
    void layoutSubviews() override;
};

class PackDownloadAllCell : public ui::CollectionViewCell {
public:
    PackDownloadAllCell();
    std::string className() const override { return "PackDownloadAllCell"; }
    std::shared_ptr<ui::Button> btnDownloadAll;
    std::function<void()> btnTapCompletion;

    void btnDownloadAllTapped();
    // The row's alpha as the screen sets it before display.
    void setRowAlpha(double alpha);
    void apply(const ui::LayoutAttributes& attributes) override;
    void layoutSubviews() override;

private:
    double rowAlpha_ = 1;
};

class PackPromotionCell : public ui::CollectionViewCell {
public:
    PackPromotionCell();
    std::string className() const override { return "PackPromotionCell"; }
    std::shared_ptr<ui::View> viewGradient;
    std::shared_ptr<ui::ImageView> imgView1, imgView2, imgView3, imgView4;
    // Its picture views carry the tags 1 to 4.
    std::shared_ptr<ui::View> viewImagesContainer;
    std::shared_ptr<ui::Label> lblDesc;
    std::shared_ptr<ui::Button> btnTryNow;
    double btnTryNowWidthConstraint = 96;
    std::function<void()> buttonTapCompletion;

    void btnTryNowTapped();
    void layoutSubviews() override;
};

class PackSectionHeader : public ui::CollectionReusableView {
public:
    PackSectionHeader();
    std::string className() const override { return "PackSectionHeader"; }
    std::shared_ptr<ui::Label> lblTitle;
    void layoutSubviews() override;
};

class PackWarningCell : public ui::CollectionViewCell {
public:
    PackWarningCell();
    std::string className() const override { return "PackWarningCell"; }
    std::shared_ptr<ui::View> viewTopWarning;
    std::shared_ptr<ui::ImageView> imgWarningIcon;
    std::shared_ptr<ui::Label> lblWarningDesc;
    void layoutSubviews() override;
};

} // namespace QuorAITrainedFlow
