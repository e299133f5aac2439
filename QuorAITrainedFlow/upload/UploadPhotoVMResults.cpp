// The job record operations of the creating screen's view model.

#include "QuorAITrainedFlow/flow/FaceSwapKeeper.hpp"
#include "QuorAITrainedFlow/store/AITrainedFlowKeeper.hpp"
#include "QuorAITrainedFlow/upload/UploadPhotoVM.hpp"
#include "QuorVestiroCore/Core/CoreResources.hpp"
#include "QuorVestiroCore/Keepers/VestiroEditKeeper.hpp"
#include "QuorVestiroCore/Keepers/VestiroEventsKeeper.hpp"
#include "QuorVestiroCore/Keepers/VestiroSessionKeeper.hpp"
#include "dispatch/DispatchQueue.hpp"
#include "services/RemoteConfig.hpp"

#include <algorithm>

namespace QuorAITrainedFlow {

namespace {

// The search goes on behind the inserted text, so a replacement that contains the searched text
// can't loop forever. The searched text must not be empty, as it would be found again at every
// position.
std::string replaceAll(std::string text, std::string_view what, std::string_view with) {
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}

} // namespace

// Takes the path at the time of the call for both the list in memory and the key on disk, so the
// two belong together. The list in memory is replaced first, which makes the change visible to the
// store's other readers before the write is confirmed.
void UploadPhotoVM::storeResults(std::function<void()> stored) {
    auto& keeper = AITrainedFlowKeeper::shared();
    const auto path = currentPathName();
    keeper.resultsFor(path) = results;
    keeper.saveResults(results, AITrainedFlowKeeper::keyFor(path), [weak = weakSelf(), stored = std::move(stored)](bool ok) {
        auto self = weak.lock();
        if (!self)
            return;
        if (!ok)
            self->publish(UploadPhotoViewState::Kind::saveFailed);
        else if (stored)
            stored();
    });
}

// Matches by job rather than by pointer, as the list may hold another object for the same job.
// Returns true only when an entry was replaced; an appended record gives false too.
bool UploadPhotoVM::replaceInResults(const AIVestiroResultRef& record, bool appendWhenMissing) {
    auto it = std::ranges::find_if(results, [&](const AIVestiroResultRef& r) { return r && isSameJob(*r, *record); });
    if (it != results.end()) {
        *it = record;
        return true;
    }
    if (appendWhenMissing)
        results.push_back(record);
    return false;
}

std::string UploadPhotoVM::packName() const {
    // The job must not be in the list yet, or it would be counted twice: with two jobs stored the
    // name starts with "Pack #3". prepareResult therefore asks for the name before it adds the
    // record.
    std::string name = replaceAll(QuorVestiroCore::coreLocalized("Pack #%1$s"), "%1$s", std::to_string(results.size() + 1));
    name += " - ";
    const auto config = QuorVestiroCore::VestiroSessionKeeper::shared().allPathsConfig.get();
    const auto path = currentPathName();
    // An unknown collection gives "Pack #3 - Avatar"; a known one without a title leaves nothing
    // after the dash.
    if (auto collection = QuorVestiroCore::findCollection(config, path.value_or(""), FaceSwapKeeper::shared().collection))
        name += collection->title.value_or("");
    else
        name += "Avatar";
    return name;
}

void UploadPhotoVM::prepareResult(const std::optional<std::string>& correlation) {
    using QuorVestiroCore::VestiroPathType;
    // An absent correlation equals another absent one, so a retry made before the service answered
    // takes up the waiting record instead of adding a second one.
    auto found = std::ranges::find_if(results, [&](const AIVestiroResultRef& r) { return r && r->correlation == correlation; });
    if (found != results.end()) {
        currentResult = *found;
        currentResult->state = ResultState::uploading;
    } else {
        const auto& job = FaceSwapKeeper::shared();
        auto record = std::make_shared<AIVestiroResult>(std::nullopt, job.collection, ResultState::uploading);
        record->itemIds = QuorVestiroCore::VestiroEditKeeper::shared().itemIds.get();
        record->usage_state = job.usage_state;
        const auto path = QuorVestiroCore::VestiroEventsKeeper::shared().path.get();
        // Animate jobs keep the chosen styles and get no pack name; the other paths get a name,
        // and only aiAvatar and aiMix also get the prompt titles.
        if (path == VestiroPathType::animateDiff) {
            record->animateSelections = selectedStyleParams();
        } else {
            record->packName = packName();
            if (path == VestiroPathType::aiAvatar || path == VestiroPathType::aiMix)
                if (auto selections = selectionsForCollection()) {
                    std::vector<VestiroCategoryKeyTitle> titles;
                    for (const auto& s : *selections)
                        titles.push_back({s.prompt_id, s.title});
                    record->resultTitles = std::move(titles);
                }
        }
        record->path = currentPathName();
        currentResult = record;
    }
    // For a record found above this changes nothing in the list; a new one is put at the end.
    replaceInResults(currentResult, true);
    // A new job reaches the store with its correlation, in saveJobStart.
    if (currentResult->correlation)
        storeResults();
}

void UploadPhotoVM::saveJobStart(const std::optional<std::string>& correlation, const std::optional<std::string>& modelId,
                                 const std::optional<std::vector<QuorVestiroCore::AIAvatarSelectionParams>>& selections,
                                 std::function<void()> stored) {
    // With no record there is nothing to write, yet the callback still runs so that the pipeline
    // goes on.
    if (!currentResult) {
        if (stored)
            stored();
        return;
    }
    // The entry to replace is the one of the record as it was before it had
    // its correlation.
    auto entry = std::ranges::find(results, currentResult);
    currentResult->correlation = correlation;
    currentResult->modelId = modelId;
    auto first = FaceSwapKeeper::shared().firstPerson();
    currentResult->gender = first ? first->gender : std::nullopt;
    currentResult->skin = first ? first->skin : std::nullopt;
    currentResult->avatarSelections = selections;
    if (entry == results.end())
        replaceInResults(currentResult, false);
    storeResults(std::move(stored));
}

void UploadPhotoVM::updateResultState(ResultState state) {
    if (!currentResult)
        return;
    // Set on the first change to creating and kept afterwards; otherwise each status check would
    // push the estimate further away and the job would never reach the age at which it is dropped.
    if (state == ResultState::creating && !currentResult->estimatedComplitionDate) {
        currentResult->estimatedComplitionDate = estimatedCompletionDate().timeIntervalSince1970();
        currentResult->creationDate = core::Date::now().timeIntervalSince1970();
    }
    auto it = std::ranges::find_if(results, [&](const AIVestiroResultRef& r) { return r && isSameJob(*r, *currentResult); });
    if (it != results.end()) {
        (*it)->state = state;
        currentResult->state = state;
        // A job still creating two hours after it started is dropped.
        if (state == ResultState::creating && minutesSince(currentResult->creationDate))
            results.erase(it);
        else
            *it = currentResult;
    }
    storeResults();
}

void UploadPhotoVM::completeResult(const std::vector<QuorVestiroCore::AIVestiroCategory>& categories,
                                   std::function<void()> stored) {
    if (!currentResult)
        return;
    currentResult->results = categories;
    currentResult->state = ResultState::endSuccess;
    // Results of a job that aged out of the list bring it back.
    replaceInResults(currentResult, true);
    // Not on disk yet: the results stay in memory, go with the next save, and the user is told.
    storeResults(std::move(stored));
    // Only an avatar job leaves a profile for reuse. It is set whether or not the save above
    // succeeds.
    if (QuorVestiroCore::VestiroEventsKeeper::shared().path.get() == QuorVestiroCore::VestiroPathType::aiAvatar)
        AITrainedFlowKeeper::shared().setVestiroAIProfile(makeProfile(*currentResult));
}

bool UploadPhotoVM::takeStoredResult() {
    // Only the create stage may take over a stored record; in the earlier stages the upload still
    // works on its own.
    if (pageState != ImportPageState::create || !currentResult)
        return false;
    const auto& list = AITrainedFlowKeeper::shared().resultsFor(currentPathName());
    if (!list)
        return false;
    // Both conditions count: a record marked as finished but holding no results is not taken.
    auto it = std::ranges::find_if(*list, [&](const AIVestiroResultRef& r) {
        return r && isSameJob(*r, *currentResult) && r->state == ResultState::endSuccess && r->results;
    });
    if (it == list->end())
        return false;
    currentResult = *it;
    // The whole list is taken, not just this job, because storeResults writes results over the
    // store's list and an older copy would undo what others stored.
    results = *list;
    publish(UploadPhotoViewState::Kind::creationCompleted);
    return true;
}

core::Date UploadPhotoVM::estimatedCompletionDate() const {
    // MAX_PROCESS_MIN is in minutes and the interval in seconds: 25 gives 1500 seconds from now.
    return core::Date::now().addingTimeInterval(MAX_PROCESS_MIN * 60.0);
}

std::optional<std::vector<QuorVestiroCore::AIAvatarSelectionParams>> UploadPhotoVM::selectionsForCollection() const {
    const auto& collection = FaceSwapKeeper::shared().collection;
    if (!collection)
        return std::nullopt;
    auto remote = services::RemoteConfig::shared();
    if (!remote)
        return std::nullopt;
    // The key is built from the collection id, so "90s-year-book" reads
    // "90s-year-book_selections". A missing value or one that can't be decoded gives nothing,
    // which callers treat differently from an empty list.
    auto data = remote->configValue(*collection + "_selections").dataValue();
    if (data.empty())
        return std::nullopt;
    auto list = core::JSONDecoder().decode<std::vector<QuorVestiroCore::AIAvatarSelectionParams>>(data);
    if (!list)
        return std::nullopt;
    return std::move(*list);
}

// One entry for each chosen style, in the order chosen; no styles give an empty list, and the
// request is still sent.
std::vector<QuorVestiroCore::AnimateDiffSelectionParams> UploadPhotoVM::selectedStyleParams() const {
    std::vector<QuorVestiroCore::AnimateDiffSelectionParams> params;
    for (const auto& style : FaceSwapKeeper::shared().selectedStyles)
        params.push_back({style, 1});
    return params;
}

} // namespace QuorAITrainedFlow
