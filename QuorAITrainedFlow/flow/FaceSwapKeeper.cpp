/*
 * Holds the one job in preparation and copies part of it into the shared VestiroEventsKeeper: the
 * collection on reset, the people's genders and skins through updateEventParams. Both clearing
 * methods empty the people before that call, so the copied lists become empty as well. The lists
 * do not follow later changes to a person.
 */
#include "QuorAITrainedFlow/flow/FaceSwapKeeper.hpp"

#include "QuorVestiroCore/Keepers/VestiroEventsKeeper.hpp"

namespace QuorAITrainedFlow {

FaceSwapPerson::FaceSwapPerson(std::optional<std::string> gender, std::optional<std::string> skin,
                               std::optional<std::vector<photos::PhotoPickerResult>> photoPickerResults,
                               std::optional<std::vector<std::string>> selectedIds,
                               std::map<std::string, gfx::Size> assetWidths)
    : gender(std::move(gender)), skin(std::move(skin)), photoPickerResults(std::move(photoPickerResults)),
      selectedIds(std::move(selectedIds)), assetWidths(std::move(assetWidths)) {}

FaceSwapKeeper& FaceSwapKeeper::shared() {
    static FaceSwapKeeper keeper;
    return keeper;
}

void FaceSwapKeeper::reset() {
    version.reset();
    collection.reset();
    QuorVestiroCore::VestiroEventsKeeper::shared().collection.set(collection);
    usage_state.reset();
    modelId.reset();
    people.clear();
    updateEventParams();
    selectedStyles.clear();
}

void FaceSwapKeeper::clearChoices() {
    people.clear();
    updateEventParams();
    modelId.reset();
    selectedStyles.clear();
}

void FaceSwapKeeper::updateEventParams() {
    std::vector<std::string> genders;
    std::vector<std::string> skins;
    for (const auto& person : people) {
        // A missing person or value adds "", so both lists stay as long as people and the same
        // index means the same person in each.
        genders.push_back(person && person->gender ? *person->gender : "");
        skins.push_back(person && person->skin ? *person->skin : "");
    }
    auto& events = QuorVestiroCore::VestiroEventsKeeper::shared();
    events.genders.set(std::move(genders));
    events.skins.set(std::move(skins));
}

} // namespace QuorAITrainedFlow
