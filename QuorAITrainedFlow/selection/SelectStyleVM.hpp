#pragma once
// The animated-video styles' view model: the style catalogue (the remote one
// wins over the one among the application's resources), narrowed to the
// first person's gender and skin colour, and the rules by which the chosen
// styles are kept in the job being prepared. Main thread.

#include "QuorVestiroCore/Base/VestiroBaseVM.hpp"
#include "QuorVestiroCore/Records/AnimateDiffSelection.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace QuorAITrainedFlow {

enum class SelectStyleViewState { gotItems };

const char* toString(SelectStyleViewState state);

class SelectStyleVM : public QuorVestiroCore::VestiroBaseVM {
public:
    static constexpr std::size_t kMaximumStyles = 5;

    SelectStyleVM();

    std::string itemBaseUrlPath;
    std::optional<QuorVestiroCore::AnimateDiffSelectionData> selectionsData;
    std::optional<std::vector<QuorVestiroCore::AnimateDiffSelection>> styleList;

    // Takes the catalogue, narrows it and publishes gotItems; publishes
    // nothing when there is no catalogue to read.
    void loadSelections();
    // The styles of the first person's gender that fit its skin colour, in
    // catalogue order; without a list for the gender or a skin colour the
    // styles offered stay as they were.
    void filterStyles();

    // The selection rules. The screen empties the selection when it loads and
    // offers the narrowed list when it shows it: a single style is chosen for
    // the user, who may still unchoose it.
    void clearSelection();
    void offerStyles();
    // Toggles the style's id, up to five; returns whether the selection changed.
    bool tapStyle(std::size_t index);
};

} // namespace QuorAITrainedFlow
