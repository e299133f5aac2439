#pragma once

#include "QuorAITrainedFlow/results/history/HistoryVM.hpp"

#include "QuorVestiroCore/Base/VestiroBaseVC.hpp"
#include "QuorVestiroCore/Warning/QuorWarning.hpp"

#include "core/NotificationCenter.hpp"
#include "ui/TableView.hpp"

#include <memory>
#include <optional>
#include <string>

namespace dispatch {
class Timer;
}

namespace ui {
class ActivityIndicatorView;
class Button;
class ImageView;
class Label;
class ScrollView;
class StackView;
} // namespace ui

namespace QuorVestiroCore {
class VideoPlayerView;
}

namespace QuorAITrainedFlow {

// One picture job: title, picture count, up to four thumbnails or the time
// left of a running job, and the more button.
class HistoryPackCell : public ui::TableViewCell {
public:
    using ui::TableViewCell::TableViewCell;
    std::string className() const override { return "HistoryPackCell"; }
    static constexpr const char* kReuseIdentifier = "HistoryPackCell";

    std::weak_ptr<ui::Label> lblPackTitle;
    std::weak_ptr<ui::Label> lblPackSubtitle;
    std::weak_ptr<ui::StackView> stackViewForImages;
    std::weak_ptr<ui::View> containerView;
    std::weak_ptr<ui::View> viewBottom;
    std::weak_ptr<ui::Label> lblBottom;
    std::weak_ptr<ui::ActivityIndicatorView> indicator;
    std::weak_ptr<ui::View> viewOverlay;
    std::weak_ptr<ui::Button> btnMore;

    void didMake() override;
    void layoutSubviews() override;
    void setupUI();
    // Image view n + 1 loads the n-th address; nothing empties all four.
    void configure(const std::optional<std::vector<core::URL>>& urls);
    std::shared_ptr<ui::ImageView> imageView(int tag) const;

private:
    // Guards against a late download landing in a reused cell.
    int generation_ = 0;
};

// One video: a looping preview of a finished one, a numbered placeholder of
// a running one.
class HistoryAnimateDiffCell : public ui::CollectionViewCell {
public:
    using ui::CollectionViewCell::CollectionViewCell;
    std::string className() const override { return "HistoryAnimateDiffCell"; }
    static constexpr const char* kReuseIdentifier = "HistoryAnimateDiffCell";

    std::weak_ptr<QuorVestiroCore::VideoPlayerView> videoView;
    std::weak_ptr<ui::Label> lblVideoTitle;
    std::weak_ptr<ui::Label> lblVideoSubtitle;
    std::weak_ptr<ui::ImageView> imgViewAnimateDiffProgress;
    std::weak_ptr<ui::View> viewCreating;
    std::weak_ptr<ui::View> viewBottom;
    std::weak_ptr<ui::Label> lblBottom;
    std::weak_ptr<ui::ImageView> imgView;
    std::weak_ptr<ui::ActivityIndicatorView> indicator;
    std::weak_ptr<ui::ImageView> imgViewVideoPlay;
    std::weak_ptr<ui::Button> btnMore;

    void didMake() override;
    void layoutSubviews() override;
    void setupUI();
    // A finished video whose clip could not be loaded: the spinner stops and
    // the card says so; a tap opens the video, which tries again.
    void showLoadFailed();
};

// The user's AI jobs: picture jobs in a table, videos in a horizontal row;
// the job in creation is checked every minute while the screen shows.
class HistoryVC : public QuorVestiroCore::VestiroBaseVC<HistoryVM>,
                  public QuorVestiroCore::QuorWarningDelegate,
                  public ui::TableViewDataSource,
                  public ui::TableViewDelegate,
                  public ui::CollectionViewDataSource,
                  public ui::CollectionViewDelegate {
public:
    static constexpr double kRowHeight = 166;
    static constexpr gfx::Size kVideoItemSize{164, 212};
    static constexpr double kCheckInterval = 60;

    HistoryVC();
    ~HistoryVC() override;
    std::string className() const override { return "HistoryVC"; }

    std::weak_ptr<ui::Button> btnBack;
    std::weak_ptr<ui::Label> lblTitle;
    std::weak_ptr<ui::Button> btnSettings;
    std::weak_ptr<ui::View> viewEmpty;
    std::weak_ptr<ui::ImageView> imgViewEmptyPlaceholder;
    std::weak_ptr<ui::Label> lblDesc1;
    std::weak_ptr<ui::Label> lblDesc2;
    std::weak_ptr<ui::ScrollView> viewResults;
    std::weak_ptr<ui::Label> lblAnimateDiffsTitle;
    std::weak_ptr<ui::View> viewAnimatedResults;
    std::weak_ptr<ui::CollectionView> animateDiffCollectionView;
    std::weak_ptr<ui::View> viewAvatarResults;
    std::weak_ptr<ui::Label> lblAvatarsTitle;
    std::weak_ptr<ui::TableView> avatarTableView;
    // The table's height.
    double viewAvatarTableHeightConstraint = 0;

    std::shared_ptr<dispatch::Timer> timerForCreation;
    // The job whose more button was tapped last, and its side.
    AIVestiroResultRef avatarMoreJob;
    AIVestiroResultRef animateDiffMoreJob;
    bool isAvatarMoreSelected = false;

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewDidDisappear(bool animated) override;
    void viewDidLayoutSubviews() override;
    void onStateChanged(const QuorVestiroCore::ViewState& state) override;

    void setupUI();
    void loadResults();
    void updateUI();
    // The creating screen of the job on `row`, when that job is still running.
    void openCreatingResult(int row);
    void checkCreatingResults();
    void openPacks(const AIVestiroResultRef& result);
    void openSettings();
    void openShareVideo(std::optional<std::string> pathName, std::optional<std::string> collection,
                        std::optional<std::string> urlStr);
    void pushUploadPhoto();
    void btnMoreAvatarTapped(int tag);
    void btnMoreAnimateDiffTapped(int tag);
    void deleteSelectedResult();
    void saveFailed();
    void discardOperation(const AIVestiroResult& job);
    // Discard for a job creating, Delete alone for a failed one, Details and
    // Delete for a finished one.
    void showMoreActions(std::optional<ResultState> state);
    void showAvatarDetails();
    void showVideoDetails();
    void btnBackTapped();
    void timerCreationHandler();
    void becameActive();
    void didEnterBackground();

    // QuorWarningDelegate
    void firstButtonClicked(const std::optional<std::string>& warningId) override;
    bool implementsSecondButtonClicked() const override { return true; }
    void secondButtonClicked(const std::optional<std::string>& warningId) override;

    // Table
    int numberOfRows(ui::TableView&, int section) override;
    std::shared_ptr<ui::TableViewCell> cellForRow(ui::TableView&, const ui::IndexPath& indexPath) override;
    std::optional<double> heightForRow(ui::TableView&, const ui::IndexPath&) override { return kRowHeight; }
    void didSelectRow(ui::TableView&, const ui::IndexPath& indexPath) override;

    // Collection
    int numberOfItems(ui::CollectionView&, int section) override;
    std::shared_ptr<ui::CollectionViewCell> cellForItem(ui::CollectionView&, const ui::IndexPath& indexPath) override;
    void didSelectItem(ui::CollectionView&, const ui::IndexPath& indexPath) override;
    std::optional<gfx::Size> sizeForItem(ui::CollectionView&, const ui::IndexPath&) override { return kVideoItemSize; }

    // The thumbnails of a finished job's row, at most four: the first picture
    // of each of its own styles, then the pack's other pictures.
    static std::vector<core::URL> thumbnailURLs(const AIVestiroResult& job);
    // The "%1$s images" line of a job: a finished job's own pictures, else the
    // count its collection names; nothing when there is neither.
    static std::optional<std::string> packSubtitle(const AIVestiroResult& job);
    // The time-left line of a running job at `now` (seconds since 1970).
    static std::string timeLeftText(const AIVestiroResult& job, double now);

private:
    std::weak_ptr<HistoryVC> weakSelf();
    void scheduleTimer();
    void stopTimer();
    void removeObservers();

    // The video whose more button was tapped last (its details open its address).
    AnimateDiffVideoRef animateDiffMoreVideo_;
    core::ObserverToken activeObserver_;
    core::ObserverToken backgroundObserver_;
};

// "History"'s "HistoryVC", "SettingsVC" and "SettingsWebVC".
void registerHistoryScenes();

} // namespace QuorAITrainedFlow
