/*
 * Declares the skin screen's controller, which serves its own grid as data source and delegate,
 * and the tile cell that grid reuses. The pick lives in the controller as an index into
 * skinColors, which ties together the tile painted as picked and the text stored on Continue.
 */
#pragma once
// The skin step: four skin-colour tiles for the first person of the job,
// then the selfie import.

#include "QuorVestiroCore/Base/VestiroBaseVC.hpp"
#include "QuorVestiroCore/Base/VestiroBaseVM.hpp"
#include "QuorAITrainedFlow/selection/StepScreenHead.hpp"

#include "ui/CollectionView.hpp"

#include <memory>
#include <string>
#include <vector>

namespace ui {
class Button;
class ImageView;
class Label;
} // namespace ui
namespace QuorVestiroCore {
class VestiroQuorButton;
}

namespace QuorAITrainedFlow {

// Empty because the pick is kept in the controller; it supplies the model type that the base class
// template takes.
class SelectSkinVM : public QuorVestiroCore::VestiroBaseVM {};

// Holds just the picture. The controller sets its image, background and border each time it hands
// the cell out.
class SelectSkinCell : public ui::CollectionViewCell {
public:
    static constexpr const char* kReuseIdentifier = "SelectSkinCell";
    std::string className() const override { return "SelectSkinCell"; }
    void didMake() override;
    void layoutSubviews() override;
    std::weak_ptr<ui::ImageView> imgView;
};

class SelectSkinVC : public QuorVestiroCore::VestiroBaseVC<SelectSkinVM>,
                     public ui::CollectionViewDataSource,
                     public ui::CollectionViewDelegate,
                     public StepScreenOutlets {
public:
    std::string className() const override { return "SelectSkinVC"; }

    std::weak_ptr<ui::CollectionView> skinCollection;
    // -1 until the first tap, then the picked item's index from 0 to 3.
    int selectedIndex = -1;
    // The order must follow the numbered tile pictures: index 2 is shown with picture 3 and stored
    // as "moderate brown skin". The same text goes into the logged event.
    std::vector<std::string> skinColors{"porcelain skin", "caucasian skin", "moderate brown skin", "black skin"};

    void loadView() override;
    void viewDidLoad() override;
    void viewDidLayoutSubviews() override;

    // Called from viewDidLoad, after the base class has loaded, so an override runs at that point
    // too.
    virtual void setupUI();
    void btnContinueTapped();
    void btnBackTapped();

    int numberOfItems(ui::CollectionView&, int section) override;
    std::shared_ptr<ui::CollectionViewCell> cellForItem(ui::CollectionView& collectionView,
                                                        const ui::IndexPath& indexPath) override;
    void didSelectItem(ui::CollectionView& collectionView, const ui::IndexPath& indexPath) override;
    std::optional<gfx::Size> sizeForItem(ui::CollectionView&, const ui::IndexPath&) override;
    std::optional<gfx::EdgeInsets> insetForSection(ui::CollectionView&, int) override;

private:
    std::weak_ptr<SelectSkinVC> weakSelf();
};

} // namespace QuorAITrainedFlow
