/*
 * Finds the style catalogue, narrows it to the first person and applies the selection rules.
 * loadSelections stores the catalogue, runs filterStyles and only then sets gotItems, so a
 * listener finds styleList ready. The chosen ids are not held here but in the shared
 * FaceSwapKeeper, which the other methods change directly.
 */
#include "QuorAITrainedFlow/selection/SelectStyleVM.hpp"

#include "QuorAITrainedFlow/flow/FaceSwapKeeper.hpp"
#include "QuorVestiroCore/Keepers/VestiroSessionKeeper.hpp"

#include "core/Bundle.hpp"
#include "core/Json.hpp"

#include <algorithm>
#include <fstream>
#include <iostream>
#include <iterator>

namespace QuorAITrainedFlow {

using QuorVestiroCore::AnimateDiffSelection;
using QuorVestiroCore::AnimateDiffSelectionData;

const char* toString(SelectStyleViewState state) {
    switch (state) {
    case SelectStyleViewState::gotItems: return "gotItems";
    }
    // Reached only by a value outside the enumerators.
    return "";
}

SelectStyleVM::SelectStyleVM() = default;

void SelectStyleVM::loadSelections() {
    // The session's catalogue is preferred, and the bundled JSON is read only without it. Each
    // failure below returns before any member changes, so earlier data stays and gotItems is not
    // set.
    auto catalogue = QuorVestiroCore::VestiroSessionKeeper::shared().animateDiffSelections.get();
    if (!catalogue) {
        auto file = core::Bundle::main().path("animateDiff_selections", "json");
        if (!file)
            return;
        std::ifstream in(*file, std::ios::binary);
        if (!in) {
            std::cerr << "[QuorAITrainedFlow] cannot read " << file->string() << "\n";
            return;
        }
        const std::string text{std::istreambuf_iterator<char>(in), {}};
        auto decoded = core::JSONDecoder().decode<AnimateDiffSelectionData>(text);
        if (!decoded) {
            std::cerr << "[QuorAITrainedFlow] " << file->filename().string() << ": " << decoded.error().message << "\n";
            return;
        }
        catalogue = std::move(*decoded);
    }
    selectionsData = std::move(catalogue);
    itemBaseUrlPath = selectionsData->baseUrl.value_or("");
    filterStyles();
    setState(SelectStyleViewState::gotItems);
}

void SelectStyleVM::filterStyles() {
    if (!selectionsData)
        return;
    auto person = FaceSwapKeeper::shared().firstPerson();
    // Only the exact text "male" selects m_styles; a person with another gender value, or none,
    // gets f_styles.
    const bool male = person && person->gender && *person->gender == "male";
    const auto& candidates = male ? selectionsData->m_styles : selectionsData->f_styles;
    if (!candidates || !person || !person->skin)
        return;
    // If no style lists the person's skin, styleList becomes an empty list rather than staying
    // absent.
    std::vector<AnimateDiffSelection> offered;
    for (const auto& style : *candidates)
        if (style.skins && std::ranges::find(*style.skins, *person->skin) != style.skins->end())
            offered.push_back(style);
    styleList = std::move(offered);
}

void SelectStyleVM::clearSelection() { FaceSwapKeeper::shared().selectedStyles.clear(); }

void SelectStyleVM::offerStyles() {
    if (styleList && styleList->size() == 1 && styleList->front().id)
        FaceSwapKeeper::shared().selectedStyles.insert(*styleList->front().id);
}

bool SelectStyleVM::tapStyle(std::size_t index) {
    if (!styleList || index >= styleList->size())
        return false;
    const auto& id = (*styleList)[index].id;
    if (!id)
        return false;
    auto& selected = FaceSwapKeeper::shared().selectedStyles;
    // Removal is tried before the limit is checked, so with five chosen a tap on one of them still
    // works and leaves four, while a tap on a sixth returns false.
    if (selected.erase(*id))
        return true;
    if (selected.size() >= kMaximumStyles)
        return false;
    selected.insert(*id);
    return true;
}

} // namespace QuorAITrainedFlow
