/*
 * Turns a finished job's categories into the sections on show, flattens them into one list of
 * shareable pictures, and carries out the steps of a save-all. Each step works on the picture at
 * downloadIndex: it loads it, then either saves it to the photo library or goes through
 * loadFailed, which waits and loads again. What ties the asynchronous parts together is the run
 * number: starting and cancelling both raise it, and late callbacks compare the number they were
 * given with the current one before they publish. Callbacks hold the model weakly, so a load still
 * in flight doesn't keep it alive.
 */
#include "QuorAITrainedFlow/results/packs/PacksViewModel.hpp"

#include "QuorAITrainedFlow/results/packs/PackImages.hpp"
#include "QuorUtils/Reachability/ReachabilityManager.hpp"
#include "dispatch/DispatchQueue.hpp"

namespace QuorAITrainedFlow {

using QuorVestiroCore::AIVestiroCategory;

std::string_view toString(PacksViewState state) {
    switch (state) {
    case PacksViewState::getShareItemsError: return "getShareItemsError";
    case PacksViewState::noInternet: return "noInternet";
    case PacksViewState::galleryPermError: return "galleryPermError";
    case PacksViewState::imageDownloaded: return "imageDownloaded";
    case PacksViewState::downloadError: return "downloadError";
    }
    return "";
}

// An absent collection is not a sticker one. The search is case-sensitive and matches anywhere, so
// "my-stickers" counts and "Sticker" does not.
bool isStickerCollection(const std::optional<std::string>& collection) {
    return collection && collection->find("sticker") != std::string::npos;
}

// The collection id decides which list counts, even if the other one is filled. This has to choose
// as pictureAddresses does, or counts and addresses would drift apart.
std::size_t itemCount(const AIVestiroCategory& category) {
    if (category.collection_id)
        return category.images ? category.images->size() : 0;
    return category.image_urls ? category.image_urls->size() : 0;
}

// Entries of `images` may lack an address; they stay in as empty optionals, so a position here is
// still the picture's position in the category.
std::vector<std::optional<std::string>> pictureAddresses(const AIVestiroCategory& category) {
    std::vector<std::optional<std::string>> out;
    if (category.collection_id) {
        if (category.images)
            for (const auto& image : *category.images)
                out.push_back(image.image_url);
    } else if (category.image_urls) {
        out.assign(category.image_urls->begin(), category.image_urls->end());
    }
    return out;
}

std::size_t pictureCount(const std::vector<AIVestiroCategory>& categories) {
    std::size_t count = 0;
    for (const auto& category : categories)
        count += itemCount(category);
    return count;
}

PacksViewModel::PacksViewModel() = default;

// Null results leave the sections as they were. Without a current result or its selections, the
// list is stored just as it came, with neither a promotion split nor a merge.
void PacksViewModel::setCategories(const std::optional<std::vector<AIVestiroCategory>>& results) {
    if (!results)
        return;
    if (!currentResult || !currentResult->avatarSelections) {
        categories = results;
        return;
    }
    // Works on a copy, so the caller's list stays whole while promoted categories are taken out.
    auto working = *results;
    for (const auto& selection : *currentResult->avatarSelections) {
        if (!selection.promotion)
            continue;
        auto found = std::ranges::find_if(working, [&](const AIVestiroCategory& c) {
            return c.prompt_id == selection.prompt_id;
        });
        if (found == working.end())
            continue;
        // The category is copied before erase, which invalidates `found`. If several selections
        // carry a promotion that matches, each is removed from the sections and the last one stays
        // as promotedCategory.
        promotedCategory = *found;
        working.erase(found);
        promotedCollection = selection.promotion->collection;
        promotionUsageState = selection.promotion->usage_state;
    }
    // The group "none" shows a single section: all pictures are joined in category order, and the
    // dimensions come from the last category. An empty list still becomes one section, with no
    // pictures.
    if (result_group == "none") {
        AIVestiroCategory merged;
        std::vector<QuorVestiroCore::AIVestiroImageResult> images;
        std::vector<std::string> urls;
        for (const auto& c : working) {
            if (c.images)
                images.insert(images.end(), c.images->begin(), c.images->end());
            if (c.image_urls)
                urls.insert(urls.end(), c.image_urls->begin(), c.image_urls->end());
        }
        merged.images = std::move(images);
        merged.image_urls = std::move(urls);
        if (!working.empty())
            merged.dimensions = working.back().dimensions;
        working = {std::move(merged)};
    }
    categories = std::move(working);
}

std::optional<std::vector<std::shared_ptr<ShareAvatarUrlItem>>>
PacksViewModel::shareItemsFor(const AIVestiroCategory& category, int index) {
    if (!categories)
        return std::nullopt;
    // Pointers avoid copying categories; they hold because neither `categories` nor
    // promotedCategory changes during the walk. The promotion goes last, so its pictures follow
    // those of all sections.
    std::vector<const AIVestiroCategory*> walk;
    for (const auto& c : *categories)
        walk.push_back(&c);
    if (promotedCategory)
        walk.push_back(&*promotedCategory);
    std::vector<std::shared_ptr<ShareAvatarUrlItem>> out;
    auto add = [&](const AIVestiroCategory& c, std::optional<std::string> url, int j) {
        auto item = std::make_shared<ShareAvatarUrlItem>();
        item->category = c;
        item->url = std::move(url);
        item->urlIndex = j;
        out.push_back(std::move(item));
    };
    for (const auto* c : walk) {
        if (!c->collection_id) {
            // Here out.size() is the number of pictures placed before this category, so with 3
            // ahead of it and index 2 the selection becomes 5. This must run before the category's
            // own pictures are added. Categories without a collection id are matched by prompt id,
            // the others by full equality; with no match the earlier selection stays.
            if (!category.collection_id && c->prompt_id == category.prompt_id)
                selectedShareItemIndex = index + static_cast<int>(out.size());
            if (c->image_urls)
                for (std::size_t j = 0; j < c->image_urls->size(); ++j)
                    add(*c, (*c->image_urls)[j], static_cast<int>(j));
            continue;
        }
        if (!c->images)
            continue;
        // The tapped picture's place in the whole list, whatever kind of
        // category holds it.
        if (*c == category)
            selectedShareItemIndex = index + static_cast<int>(out.size());
        for (std::size_t j = 0; j < c->images->size(); ++j)
            add(*c, (*c->images)[j].image_url, static_cast<int>(j));
    }
    return out;
}

// Addresses that don't parse or have no scheme are dropped, so positions here may differ from
// those in image_urls. The promoted category is not included.
std::vector<core::URL> PacksViewModel::allImageUrls() const {
    std::vector<core::URL> urls;
    if (!categories)
        return urls;
    for (const auto& c : *categories) {
        if (!c.image_urls)
            continue;
        for (const auto& text : *c.image_urls)
            if (auto url = core::URL::parse(text); url && url->scheme() && !url->scheme()->empty())
                urls.push_back(*url);
    }
    return urls;
}

void PacksViewModel::downloadCurrentItem(std::optional<int> run) {
    // The run is read once and travels with the load, so the completion is judged by the run that
    // began it, even when the caller passed none.
    const int current = saveAllRun_;
    if (run && !isCurrentRun(*run))
        return;
    if (!QuorUtils::ReachabilityManager::isNetworkReachable()) {
        setState(PacksViewState::noInternet);
        return;
    }
    std::optional<std::string> url;
    // The index is copied because the screen may move downloadIndex while the load is under way.
    // An index outside the list leaves `url` empty, which ends below as getShareItemsError.
    const int at = downloadIndex;
    if (shareItems && at >= 0 && at < static_cast<int>(shareItems->size()))
        url = (*shareItems)[at]->url;
    auto weak = std::weak_ptr<PacksViewModel>(std::static_pointer_cast<PacksViewModel>(shared_from_this()));
    const bool started = url && loadPackImage(*url, std::nullopt, [weak, at, current](std::optional<gfx::Image> image) {
        auto self = weak.lock();
        if (!self || !self->isCurrentRun(current))
            return;
        if (!image) {
            // The failure bookkeeping belongs to the main queue, so the completion moves there
            // before touching it.
            dispatch::DispatchQueue::main().async([weak, at, current] {
                if (auto self = weak.lock())
                    self->loadFailed(at, current);
            });
            return;
        }
        self->save(*image, current);
    });
    if (!started)
        setState(PacksViewState::getShareItemsError);
}

// Raising the number is what shuts out older steps; clearing the cancel flag alone would not. If
// run 4 is cancelled the number becomes 5 and the next start returns 6, so a callback that holds 4
// stays silent.
int PacksViewModel::startSaveAll() {
    downloadCanceled = false;
    downloadIndex = 0;
    failedDownloads.clear();
    failedAt_.reset();
    return ++saveAllRun_;
}

void PacksViewModel::cancelSaveAll() {
    downloadCanceled = true;
    ++saveAllRun_;
}

void PacksViewModel::publishFor(int run, PacksViewState state) {
    auto weak = std::weak_ptr<PacksViewModel>(std::static_pointer_cast<PacksViewModel>(shared_from_this()));
    // The run is checked inside the queued block, because it may end between queueing and running.
    dispatch::DispatchQueue::main().async([weak, run, state] {
        if (auto self = weak.lock(); self && self->isCurrentRun(run))
            self->setState(state);
    });
}

void PacksViewModel::loadFailed(int at, int run) {
    // A failure counts only while its picture is still the one being saved.
    if (!isCurrentRun(run) || downloadIndex != at)
        return;
    // An empty failedAt_ also differs from `at`, so the first failure of any picture starts its
    // count at zero.
    if (failedAt_ != at) {
        failedAt_ = at;
        failedAttempts_ = 0;
    }
    if (++failedAttempts_ < kDownloadAttempts) {
        // Not back to back: a picture the host cannot give now may come later.
        const double wait = kFirstRetryDelay * double(1 << (failedAttempts_ - 1));
        auto weak = std::weak_ptr<PacksViewModel>(std::static_pointer_cast<PacksViewModel>(shared_from_this()));
        dispatch::DispatchQueue::main().asyncAfter(wait, [weak, at, run] {
            // Only the index is checked here; downloadCurrentItem checks the run itself.
            if (auto self = weak.lock(); self && self->downloadIndex == at)
                self->downloadCurrentItem(run);
        });
        return;
    }
    // Cleared so failedAttempts() reports 0 again and a later try at this picture gets a full set
    // of loads.
    failedAt_.reset();
    failedDownloads.push_back(at);
    setState(PacksViewState::downloadError);
}

void PacksViewModel::save(const gfx::Image& image, int run) {
    auto weak = std::weak_ptr<PacksViewModel>(std::static_pointer_cast<PacksViewModel>(shared_from_this()));
    // A missing identifier means the library did not take the picture, and it is published as a
    // permission error.
    auto done = [weak, run](std::optional<std::string> localIdentifier) {
        if (auto self = weak.lock())
            self->publishFor(run, localIdentifier ? PacksViewState::imageDownloaded : PacksViewState::galleryPermError);
    };
    if (!isStickerCollection(currentResult ? currentResult->collection : std::nullopt)) {
        saveImageToPhotos(image, done);
        return;
    }
    // A file that cannot be written is refused as the library would refuse it.
    auto file = writePNGToDocuments(image);
    if (!file) {
        publishFor(run, PacksViewState::galleryPermError);
        return;
    }
    saveImageFileToPhotos(*file, done);
}

} // namespace QuorAITrainedFlow
