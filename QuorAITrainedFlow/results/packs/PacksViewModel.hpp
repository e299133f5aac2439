#pragma once
// The packs screen's model: a finished job's categories as sections, one of
// them set apart as a promotion of another collection, the flat list of
// pictures the picture screen pages through, and one step of "save all".

#include "QuorAITrainedFlow/results/ResultsHandover.hpp"
#include "QuorVestiroCore/Base/VestiroBaseVM.hpp"

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace QuorAITrainedFlow {

enum class PacksViewState { getShareItemsError, noInternet, galleryPermError, imageDownloaded, downloadError };

std::string_view toString(PacksViewState state);

// A job of a sticker collection saves PNG files and offers the sticker export.
bool isStickerCollection(const std::optional<std::string>& collection);

// How many pictures a category holds: one per entry of `images` when it has a
// collection id, else one per entry of `image_urls`.
std::size_t itemCount(const QuorVestiroCore::AIVestiroCategory& category);
// Those pictures' addresses, in the packs screen's order.
std::vector<std::optional<std::string>> pictureAddresses(const QuorVestiroCore::AIVestiroCategory& category);
// How many pictures a finished job's packs screen shows: every category's.
std::size_t pictureCount(const std::vector<QuorVestiroCore::AIVestiroCategory>& categories);

class PacksViewModel : public QuorVestiroCore::VestiroBaseVM {
public:
    PacksViewModel();

    std::shared_ptr<AIVestiroResult> currentResult;
    std::optional<std::string> corrId;
    std::optional<std::vector<QuorVestiroCore::AIVestiroCategory>> categories;
    std::optional<QuorVestiroCore::AIVestiroCategory> promotedCategory;
    std::optional<std::string> promotedCollection;
    std::optional<std::string> promotionUsageState;
    std::optional<std::vector<VestiroCategoryKeyTitle>> titles;
    int selectedShareItemIndex = 0;
    std::optional<PackRef> ref = PackRef::creating;
    std::optional<std::vector<std::shared_ptr<ShareAvatarUrlItem>>> shareItems;
    // Written by the screen on the main queue, read by a save started on a
    // global queue and by the download's completion.
    std::atomic<int> downloadIndex = 0;
    std::atomic<bool> downloadCanceled = false;
    std::optional<std::string> result_group;
    // The places in shareItems of the pictures save all gave up on, in order.
    // Main queue only.
    std::vector<int> failedDownloads;

    // Loads of one picture before save all gives up on it; the waits between
    // them double from the first (seconds on the main queue's clock).
    static constexpr int kDownloadAttempts = 4;
    static constexpr double kFirstRetryDelay = 1;

    // Sections from the job's categories; reads currentResult and result_group.
    void setCategories(const std::optional<std::vector<QuorVestiroCore::AIVestiroCategory>>& results);
    // The flat list of every picture, with selectedShareItemIndex set to the
    // place of item `index` of `category` in it. Not stored.
    std::optional<std::vector<std::shared_ptr<ShareAvatarUrlItem>>>
    shareItemsFor(const QuorVestiroCore::AIVestiroCategory& category, int index);
    // The sticker export's pictures: the image_urls of the shown categories.
    std::vector<core::URL> allImageUrls() const;
    // One step of save all for shareItems[downloadIndex]; publishes one state
    // on the main queue, or nothing once its run is cancelled or replaced. A
    // picture that does not load is tried again after a wait, and after
    // kDownloadAttempts loads it is given up on: downloadError, with its place
    // in failedDownloads, and save all goes on. With `run`, nothing starts
    // unless that run is still the current one.
    void downloadCurrentItem(std::optional<int> run = std::nullopt);
    // A new run from the first picture, with nothing given up on yet; the
    // loads, waits and saves of earlier runs end without a word. Main queue.
    int startSaveAll();
    // Ends the current run: its steps publish nothing. Main queue.
    void cancelSaveAll();
    // The run whose steps may still publish.
    int saveAllRun() const { return saveAllRun_; }
    bool isCurrentRun(int run) const { return !downloadCanceled && saveAllRun_ == run; }
    // Failed loads of the picture being tried again; 0 once it loads or is given up on.
    int failedAttempts() const { return failedAt_ ? failedAttempts_ : 0; }

private:
    void save(const gfx::Image& image, int run);
    void loadFailed(int at, int run);
    // Publishes on the main queue while `run` is current.
    void publishFor(int run, PacksViewState state);
    std::atomic<int> saveAllRun_ = 0;
    // The picture whose loads failed so far, and how many did.
    std::optional<int> failedAt_;
    int failedAttempts_ = 0;
};

} // namespace QuorAITrainedFlow
