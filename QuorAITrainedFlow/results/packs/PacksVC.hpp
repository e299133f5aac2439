#pragma once
// The pictures of one finished job by category: a two-column grid, a share
// sheet per picture, save all behind a progress ring that can be cancelled,
// the sticker export of a sticker collection and a promoted collection.

#include "QuorAITrainedFlow/results/packs/CustomLayout.hpp"
#include "QuorAITrainedFlow/results/packs/PacksViewModel.hpp"

#include "QuorVestiroCore/Base/VestiroBaseVC.hpp"
#include "QuorVestiroCore/Warning/QuorWarning.hpp"

#include "ui/CollectionView.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace ui {
class Button;
class Label;
class ShapeLayer;
enum class ActivityType;
} // namespace ui

namespace QuorAITrainedFlow {

class StickerExport;

class PacksVC : public QuorVestiroCore::VestiroBaseVC<PacksViewModel>,
                public ui::CollectionViewDataSource,
                public ui::CollectionViewDelegate,
                public CustomLayoutDelegate,
                public QuorVestiroCore::QuorWarningDelegate {
public:
    PacksVC();
    ~PacksVC() override;
    std::string className() const override { return "PacksVC"; }

    std::weak_ptr<ui::Button> leftBarButton;
    std::weak_ptr<ui::Label> lblTitle;
    std::weak_ptr<ui::Button> btnSaveAll;
    std::weak_ptr<ui::CollectionView> collectionView;
    std::weak_ptr<ui::View> viewSaveAll;
    std::weak_ptr<ui::View> viewSaveAllContent;
    std::weak_ptr<ui::View> viewSaveAllProgress;
    std::weak_ptr<ui::Label> lblSaveAllRate;
    std::weak_ptr<ui::Label> lblSavingTitle;
    std::weak_ptr<ui::Label> lblSavingDesc;
    std::weak_ptr<ui::Button> btnSaveAllCancel;
    double btnSaveAllWidthConstraint = 36;
    std::weak_ptr<ui::View> stickerBottomView;
    std::weak_ptr<ui::Button> stickerWhatsappButton;
    std::weak_ptr<ui::Button> stickerDownloadButton;

    std::shared_ptr<ui::ShapeLayer> progressLayer;
    gfx::DynamicColor stokeColor;
    gfx::DynamicColor stokeBottomColor;

    // How try-now hands the promoted collection to the creation flow's router
    // (step 0, no check for a job still being created); the router installs it.
    using PromotionRoute = std::function<void(const std::shared_ptr<ui::ViewController>& from)>;
    static void setPromotionRoute(PromotionRoute route);

    void btnBackTapped();
    void btnSaveAllTapped();
    void onTapStickerDownloadAll();
    void onTapStickerAddWhatsapp();
    void btnSaveAllCancelTapped();

    void beginSaveAll();
    void updateSaveAllProgress();
    void openShare(const QuorVestiroCore::AIVestiroCategory& category, int index);
    void presentShareSheet(const ui::IndexPath& indexPath);
    void exportStickers();
    // The share sheet's outcome as the share event names it.
    static std::string platformName(std::optional<ui::ActivityType> activity, bool completed);

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewDidLayoutSubviews() override;
    void onStateChanged(const QuorVestiroCore::ViewState& state) override;

    int numberOfSections(ui::CollectionView&) override;
    int numberOfItems(ui::CollectionView&, int section) override;
    std::shared_ptr<ui::CollectionViewCell> cellForItem(ui::CollectionView&, const ui::IndexPath& indexPath) override;
    std::shared_ptr<ui::CollectionReusableView> viewForSupplementaryElement(ui::CollectionView&, const std::string& kind,
                                                                            const ui::IndexPath& indexPath) override;
    void willDisplayCell(ui::CollectionView&, ui::CollectionViewCell& cell, const ui::IndexPath&) override;
    void didSelectItem(ui::CollectionView&, const ui::IndexPath& indexPath) override;
    void scrollViewDidEndDecelerating(ui::ScrollView&) override;

    double itemHeight(int item, int section) override;
    bool showsHeader(int item, int section) override;

    void firstButtonClicked(const std::optional<std::string>& warningId) override;
    bool implementsSecondButtonClicked() const override { return true; }
    void secondButtonClicked(const std::optional<std::string>& warningId) override;

    // Overlay shown or hidden, on the main thread.
    void setSaveAllShown(bool shown);

private:
    std::weak_ptr<PacksVC> weakSelf();
    int categoryCount() const;
    bool promoted() const;
    // The category a picture section shows; nothing for the other rows.
    const QuorVestiroCore::AIVestiroCategory* categoryFor(int section) const;
    void advanceSaveAll();
    // After save all: the pictures it gave up on, by their places, if any.
    void showUnsavedPictures();
    void startSaveAll();
    void tryNow();
    void buildProgressRing();
    void showWarningOnMain(QuorVestiroCore::QuorWarning warning, bool hideOverlay);

    std::shared_ptr<CustomLayout> layout_;
    std::shared_ptr<StickerExport> export_;
};

} // namespace QuorAITrainedFlow
