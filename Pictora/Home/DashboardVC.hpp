#pragma once

#include "Pictora/Home/CrossPromo.hpp"
#include "Pictora/Home/FeedCells.hpp"
#include "Pictora/Shell/Base/BaseVC.hpp"
#include "QuorVestiroCore/Records/VestiroDeeplink.hpp"
#include "rx/Cancellable.hpp"
#include "ui/CollectionView.hpp"

#include <functional>
#include <memory>

namespace ui {
class BarButtonItem;
}

namespace Pictora {

enum class DashboardViewState { feedDataUpdated };

class DashboardStateChange : public ViewState {
public:
    explicit DashboardStateChange(DashboardViewState value) : value(value) {}
    DashboardViewState value;
};

class DashboardVM : public BaseViewModel {
public:
    // For a restricted user the first cross-promotion section leaves the held document.
    void removeCrossPromoIfRestricted();
    // The AI features' paths configuration from the application's resources
    // while the remote one has not arrived.
    void loadBundledAllPathsConfigIfNeeded();
};

// The screens the home screen opens that other modules make. A module that
// is not built in leaves its entry empty, and the home screen opens nothing
// for it.
struct HomeEntryPoints {
    using FlowStart = std::function<void(const QuorVestiroCore::VestiroDeeplink&,
                                         const std::shared_ptr<ui::ViewController>& from)>;
    // The AI effect editor flow (AI effects and face illusions).
    FlowStart startEditorFlow;
    // The AI avatar flow (every other AI feature).
    FlowStart startTrainedFlow;
    // Pushes the AI history on the screen's navigation controller.
    std::function<void(const std::shared_ptr<ui::ViewController>& from)> showHistory;
};

// The home screen: the feed document section by section, its routing of a
// tapped entry, settings and history buttons, the first-run onboarding, the
// tracking and notification prompts, and a pending link or shared image.
class DashboardVC : public BaseVC<DashboardVM>,
                    public ui::CollectionViewDataSource,
                    public ui::CollectionViewDelegate,
                    public FeedOperationDelegate {
public:
    DashboardVC();
    ~DashboardVC() override;
    std::string className() const override { return "DashboardVC"; }

    static void setEntryPoints(HomeEntryPoints entryPoints);
    static const HomeEntryPoints& entryPoints();

    std::shared_ptr<ui::CollectionView> collectionView;
    std::vector<rx::AnyCancellable> disposeBag;
    const std::shared_ptr<ui::BarButtonItem>& settingsBtn();
    const std::shared_ptr<ui::BarButtonItem>& historyBtn();

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void stateChanged(const ViewState& state) override;

    void presentOnboarding();
    void checkDeeplink();
    // Opens what a pending link asks for (the AI results, or the album for a
    // filter); false when none waits. `whileRunning`: the link came after the start.
    bool takePendingLink(bool whileRunning);
    void openAlbum();
    void openEditor(const gfx::Image& sharedImage);
    void navBarSettingsTapped();
    void navBarHistoryTapped();
    void openSettings();
    void openHistory();
    void requestTrackingAuthorization();
    void showTrackingPrompt(std::function<void()> completion);
    CrossPromo currentCrossPromo();
    // The review dialog over the dashboard; "Not Now" goes on to route `feedItem`.
    void presentReviewDialog(const PictoraFeedItem& feedItem);

    // Routing of a tapped entry.
    void didSelect(const PictoraFeedItem& feedItem) override;
    void route(const PictoraFeedItem& feedItem);
    void openAlbum(bool forReshape);

    int numberOfSections(ui::CollectionView&) override;
    int numberOfItems(ui::CollectionView&, int section) override;
    std::shared_ptr<ui::CollectionViewCell> cellForItem(ui::CollectionView&, const ui::IndexPath& indexPath) override;
    std::optional<gfx::Size> sizeForItem(ui::CollectionView&, const ui::IndexPath& indexPath) override;
    void didSelectItem(ui::CollectionView&, const ui::IndexPath& indexPath) override;

private:
    std::weak_ptr<DashboardVC> weakSelf();
    void pushAlbum(bool forReshape);
    std::shared_ptr<ui::BarButtonItem> settingsBtn_;
    std::shared_ptr<ui::BarButtonItem> historyBtn_;
    // Each sideways list's own offset, by section.
    std::shared_ptr<FeedRowOffsets> rowOffsets_ = std::make_shared<FeedRowOffsets>();
};

// The section's size in the home list on a screen `width` points wide.
gfx::Size dashboardSectionSize(const std::optional<PictoraFeedData>& feed, int section, double width);

// The storyboard "Dashboard" with its scene, the feed's nibs, and the
// tracking prompt the home screen asks through.
void registerDashboardStoryboard();
void unregisterDashboardStoryboard();

} // namespace Pictora
