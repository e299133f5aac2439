/*
 * Keeps the people list in FaceSwapKeeper in step with an import done person by person.
 * setupPeople fills the list, expandedCell is the index that the import target and the status
 * rules share, and outcomes go out through state. After a change to a person's photos or skin,
 * updateExpandedPersonStatus has to run before advance, which reads just the stored status.
 */
#include "QuorAITrainedFlow/import/ImportPhoto2VM.hpp"

#include "QuorAITrainedFlow/flow/FaceSwapKeeper.hpp"
#include "QuorVestiroCore/Keepers/VestiroEventsKeeper.hpp"
#include "QuorVestiroCore/Keepers/VestiroSessionKeeper.hpp"

namespace QuorAITrainedFlow {

using Kind = ImportPhoto2ViewState::Kind;

const char* toString(ImportPhoto2ViewState::Kind kind) {
    switch (kind) {
    case Kind::progress: return "progress";
    case Kind::notEnoughPhoto: return "notEnoughPhoto";
    case Kind::notHaveFaces: return "notHaveFaces";
    case Kind::peopleReady: return "peopleReady";
    case Kind::success: return "success";
    }
    return "";
}

ImportPhoto2VM::ImportPhoto2VM() = default;

// Replaces the whole state with a new immutable object, so a holder of the earlier one never sees
// it change.
void ImportPhoto2VM::publish(Kind kind, int count, int total) {
    state = std::make_shared<const ImportPhoto2ViewState>(kind, count, total);
}

void ImportPhoto2VM::publishProgress(int picked) { publish(Kind::progress, picked); }
void ImportPhoto2VM::publishNotEnoughPhoto(int picked) { publish(Kind::notEnoughPhoto, picked); }
void ImportPhoto2VM::publishNotHaveFaces(int accepted, int picked) { publish(Kind::notHaveFaces, accepted, picked); }
void ImportPhoto2VM::publishSuccess() { publish(Kind::success); }

void ImportPhoto2VM::setupPeople() {
    auto& keeper = FaceSwapKeeper::shared();
    // Cleared before the lookups, so an early return leaves an empty list and not the people of
    // the previous job.
    keeper.people.clear();
    keeper.updateEventParams();
    const auto path = QuorVestiroCore::VestiroEventsKeeper::shared().path.get();
    const std::string pathName = path ? std::string(core::toString(*path)) : std::string();
    const auto config = QuorVestiroCore::VestiroSessionKeeper::shared().allPathsConfig.get();
    if (!config || !config->paths)
        return;
    const QuorVestiroCore::ConfigPathItem* item = nullptr;
    for (const auto& candidate : *config->paths)
        if (candidate.name && *candidate.name == pathName) {
            item = &candidate;
            break;
        }
    if (!item || !item->collections)
        return;
    const QuorVestiroCore::ConfigPathCollection* collection = nullptr;
    for (const auto& candidate : *item->collections)
        if (candidate.id == keeper.collection) {
            collection = &candidate;
            break;
        }
    if (!collection || !collection->people)
        return;
    for (const auto& gender : *collection->people) {
        keeper.people.push_back(std::make_shared<FaceSwapPerson>(gender, std::nullopt, std::nullopt, std::nullopt,
                                                                 std::map<std::string, gfx::Size>{}));
        keeper.updateEventParams();
    }
    keeper.updateEventParams();
    publish(Kind::peopleReady);
}

std::shared_ptr<FaceSwapPerson> ImportPhoto2VM::expandedPerson() const {
    const auto& people = FaceSwapKeeper::shared().people;
    // The signed comparison catches -1, the value for all cards collapsed, before the cast to an
    // unsigned index.
    if (expandedCell < 0 || expandedCell >= static_cast<int>(people.size()))
        return nullptr;
    return people[static_cast<std::size_t>(expandedCell)];
}

void ImportPhoto2VM::updateExpandedPersonStatus() {
    auto person = expandedPerson();
    if (!person)
        return;
    const bool enoughPhotos = person->photoPickerResults &&
                              static_cast<int>(person->photoPickerResults->size()) >= MIN_PHOTO_COUNT;
    // Also takes ready away again: with MIN_PHOTO_COUNT at 10, a person with a skin who drops from
    // 10 photos to 9 goes back to notReady.
    person->status = enoughPhotos && person->skin ? FaceSwapPersonStatus::ready : FaceSwapPersonStatus::notReady;
}

// Stops at the first person who is not ready. With person 0 ready, person 1 disabled and
// expandedCell 0, person 1 becomes started, expandedCell becomes 1 and the result asks for a
// reload with continue disabled.
PeopleAdvance ImportPhoto2VM::advance() {
    const auto& people = FaceSwapKeeper::shared().people;
    for (std::size_t i = 0; i < people.size(); ++i) {
        const auto& person = people[i];
        if (person && person->status == FaceSwapPersonStatus::ready)
            continue;
        if (person && person->status == FaceSwapPersonStatus::disabled)
            person->status = FaceSwapPersonStatus::started;
        PeopleAdvance result;
        // When that person is already expanded, no reload is asked for.
        if (expandedCell != static_cast<int>(i)) {
            expandedCell = static_cast<int>(i);
            result.reloadCards = true;
        }
        return result;
    }
    return {true, false};
}

} // namespace QuorAITrainedFlow
