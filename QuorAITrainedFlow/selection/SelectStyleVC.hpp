#pragma once

#include "QuorAITrainedFlow/selection/SelectStyleVM.hpp"

#include "QuorVestiroCore/Base/VestiroBaseVC.hpp"

#include "ui/CollectionView.hpp"

#include <memory>
#include <string>

namespace ui {
class Button;
class ImageView;
class Label;
} // namespace ui

namespace QuorAITrainedFlow {

// The last step of the animated-video flow: a grid of the styles that fit
// the person, each playing its looping sample; up to five are chosen (a lone
// style is chosen for the user) before the job is created.
class SelectStyleVC : public QuorVestiroCore::VestiroBaseVC<SelectStyleVM>,
                      public ui::CollectionViewDataSource,
                      public ui::CollectionViewDelegate {
public:
    SelectStyleVC();
    ~SelectStyleVC() override;
    std::string className() const override { return "SelectStyleVC"; }

    std::weak_ptr<ui::Label> lblTitle;
    std::weak_ptr<ui::Button> btnBack;
    std::weak_ptr<ui::Label> lblSubtitle;
    std::weak_ptr<ui::View> viewStepLine1;
    std::weak_ptr<ui::View> viewStepLine2;
    std::weak_ptr<ui::View> viewStepLine3;
    std::weak_ptr<ui::View> viewStepLine4;
    std::weak_ptr<ui::View> viewBannerContainer;
    // Height of the banner, in points; the scene keeps it closed.
    double bannerHeightConstraint = 0;
    std::weak_ptr<ui::ImageView> imgViewBannerBg;
    std::weak_ptr<ui::ImageView> imgViewBannerIcon;
    std::weak_ptr<ui::CollectionView> styleCollection;
    std::weak_ptr<ui::Label> lblBottomText;
    std::weak_ptr<ui::Button> btnContinue;

    void loadView() override;
    void viewDidLoad() override;
    void viewDidLayoutSubviews() override;
    void traitCollectionDidChange(const ui::TraitCollection& previous) override;
    void onStateChanged(const QuorVestiroCore::ViewState& state) override;

    virtual void setupUI();
    virtual void showItems();
    virtual void updateContinueButton(bool isEnabled);
    virtual void btnContinueTapped();
    virtual void btnBackTapped();

    int numberOfItems(ui::CollectionView&, int section) override;
    std::shared_ptr<ui::CollectionViewCell> cellForItem(ui::CollectionView& collectionView,
                                                        const ui::IndexPath& indexPath) override;
    std::optional<gfx::Size> sizeForItem(ui::CollectionView&, const ui::IndexPath&) override;
    void didSelectItem(ui::CollectionView& collectionView, const ui::IndexPath& indexPath) override;

    // Key of the step text, rewritten for the fourth of four steps.
    static std::string stepText();

private:
    std::weak_ptr<SelectStyleVC> weakSelf();
    std::weak_ptr<ui::GradientLayer> continueFade_;
};

// "Avatar" / "SelectStyleVC".
void registerSelectStyleScenes();

} // namespace QuorAITrainedFlow
