#pragma once
// One finished job's pictures as a horizontal pager: save, save in 4K, share,
// copy the collection's tag, pinch zoom, a pull-up panel of other AI features,
// back and home.

#include "QuorAITrainedFlow/results/share/ShareAvatarVM.hpp"

#include "QuorVestiroCore/Views/ResultScreenParts.hpp"
#include "QuorVestiroCore/Base/VestiroBaseVC.hpp"
#include "QuorVestiroCore/Records/FeedRecords.hpp"
#include "QuorVestiroCore/Warning/QuorWarning.hpp"

#include "core/NotificationCenter.hpp"
#include "gfx/Geometry.hpp"
#include "ui/CollectionView.hpp"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ui {
class ActivityIndicatorView;
class Button;
class GestureRecognizer;
class ImageView;
class Label;
class PanGestureRecognizer;
enum class ActivityType;
} // namespace ui

namespace QuorAITrainedFlow {

// The pager's cell: a picture frame in a placeholder, with a spinner until
// the picture comes and an error picture when it does not.
class ShareAvatarCell : public ui::CollectionViewCell {
public:
    static constexpr const char* kReuseIdentifier = "ShareAvatarCell";
    std::string className() const override { return "ShareAvatarCell"; }

    std::weak_ptr<ui::View> containerView;
    // Height of the picture area, in points: the ratio times the cell's width.
    double containerHeightConstraint = 0;
    std::optional<double> heightRatio;
    std::weak_ptr<ui::ActivityIndicatorView> activityHud;
    std::weak_ptr<ui::View> viewImgContainer;
    std::weak_ptr<ui::ImageView> imgView;
    std::weak_ptr<ui::ImageView> imgError;
    // The URL whose picture the cell is waiting for.
    std::optional<std::string> loadingUrl;

    void didMake() override;
    void layoutSubviews() override;
    void prepareForReuse() override;
    void applyStickerStyle();
};

class ShareAvatarVC : public QuorVestiroCore::VestiroBaseVC<ShareAvatarVM>,
                      public QuorVestiroCore::QuorWarningDelegate,
                      public ui::CollectionViewDataSource,
                      public ui::CollectionViewDelegate,
                      public QuorVestiroCore::ResultScreenOutlets {
public:
    ShareAvatarVC();
    ~ShareAvatarVC() override;
    std::string className() const override { return "ShareAvatarVC"; }

    // Opens the chosen feature's first screen once the keepers hold its link.
    // The application sets it to the creation router.
    using PromotionRoute = std::function<void(const std::shared_ptr<ui::ViewController>& from)>;
    static void setPromotionRoute(PromotionRoute route);

    std::weak_ptr<ui::View> viewPreview;
    std::weak_ptr<ui::View> viewCoverPreview;
    std::weak_ptr<ui::CollectionView> previewCollection;
    std::weak_ptr<ui::Button> btnSave;
    std::weak_ptr<ui::Label> lblSaveBtnTitle;
    std::weak_ptr<ui::Button> btnSaveIn4k;
    std::weak_ptr<ui::Label> lblBtnSave4kTitle;
    std::weak_ptr<ui::Button> btnShare;
    std::weak_ptr<ui::Label> lblBtnShareTitle;
    std::weak_ptr<ui::ImageView> imgViewSavedTipIcon;
    std::weak_ptr<ui::View> disabledView;
    std::weak_ptr<ui::View> viewPromotionMain;
    std::weak_ptr<ui::View> viewNotch;
    std::weak_ptr<ui::Label> lblPromoTitle;
    std::weak_ptr<ui::View> viewPromoContainer;
    // Top of the promotion panel from the screen's bottom edge.
    double promotionMainTopConstraint = -76.0;
    // The button row's distance from the safe area's bottom.
    double actionStackBottomConstraint = 84.0;
    double collectionWidth = 0;
    double collectionHeight = 0;
    double leftMargin = 16.0;
    double rightMargin = 16.0;
    gfx::Point gestureMiddlePoint;
    double scaleValue = 1.0;
    bool isSuperRes = false;
    bool imageSaved = false;
    std::vector<QuorVestiroCore::FeedItem> promotionItems;
    double maxContentHeight = -300.0;
    double minContentHeight = -76.0;
    bool appSettingsOppened = false;

    void btnBackClicked();
    void btnHomeClicked();
    void btnSaveClicked();
    void btnSaveIn4KTapped();
    void btnShareClicked();
    void btnCopyClicked();
    void btnPromotionTapped(ui::View& sender);
    void handlePinch(ui::GestureRecognizer& recognizer);
    void handlePromotionPan(ui::PanGestureRecognizer& recognizer);
    void dismissPromotion();

    void setupUI();
    void calculateCollectionLayout();
    void setupPromotion();
    std::optional<std::map<std::string, core::Json>> shareEventParams();
    void showSavedInfo();
    // H / W of the item's dimensions (1 where they are missing).
    double imageHeightRatio(const ShareAvatarUrlItem& item, int row) const;
    // W / H of the item's dimensions, when it has two parts.
    std::optional<double> aspect(const ShareAvatarUrlItem& item, std::optional<int> row) const;
    // The share sheet's target as the share event names it.
    static std::string platformName(std::optional<ui::ActivityType> activity, bool completed);

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewDidLayoutSubviews() override;
    void onStateChanged(const QuorVestiroCore::ViewState& state) override;

    void firstButtonClicked(const std::optional<std::string>& warningId) override;
    bool implementsSecondButtonClicked() const override { return true; }
    void secondButtonClicked(const std::optional<std::string>&) override {}

    int numberOfItems(ui::CollectionView&, int section) override;
    std::shared_ptr<ui::CollectionViewCell> cellForItem(ui::CollectionView&, const ui::IndexPath& indexPath) override;
    std::optional<gfx::Size> sizeForItem(ui::CollectionView&, const ui::IndexPath& indexPath) override;
    std::optional<gfx::EdgeInsets> insetForSection(ui::CollectionView&, int) override;
    void scrollViewWillEndDragging(ui::ScrollView&, gfx::Point velocity, gfx::Point& targetContentOffset) override;
    void scrollViewDidScroll(ui::ScrollView&) override;

private:
    std::weak_ptr<ShareAvatarVC> weakSelf();
    // Whether add-only access lets a save go on; shows the warning when refused.
    bool mayAddToPhotos();
    std::optional<gfx::Image> currentPicture();
    void updateTitle();
    void movePanel(double constant, double duration, bool expanded);
    void layoutPanel();

    core::ObserverToken activeObserver_;
    std::shared_ptr<ui::PanGestureRecognizer> promotionPan_;
};

// The share screens' scenes ("Share"/"ShareAvatarVC", "Share"/"ShareVideoVC").
void registerShareScenes();

} // namespace QuorAITrainedFlow
