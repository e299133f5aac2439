/*
 * Keeps the share screen's input and turns what happens on that screen into analytics events.
 * setup() comes first: it copies the input's fields into the model and keeps the record itself,
 * which shareData() casts back when the applied actions are needed. Click and save events share
 * one eventParams map, so a platform chosen by a click also goes out with a later "appSave".
 */
#include "Pictora/Share/ShareFullVM.hpp"

#include "Pictora/Shell/EventsModule.hpp"
#include "Pictora/Shell/GlobalKeeper.hpp"
#include "Pictora/Utilities/QRVTimer.hpp"
#include "core/UserDefaults.hpp"

#include <array>

namespace Pictora {

ShareFullVM::ShareFullVM() = default;
ShareFullVM::~ShareFullVM() = default;

void ShareFullVM::setup(const std::shared_ptr<ShareFullViewModelData>& input) {
    data = input;
    // With a null input the stored record is cleared, while the copied fields keep their previous
    // values.
    if (!input)
        return;
    image = input->image;
    eventParams = input->events.value_or(Parameters{});
    cameFrom = input->cameFrom;
    isThereUnsavedChanges = input->isThereUnsavedChanges;
}

std::shared_ptr<ShareFullViewModelData> ShareFullVM::shareData() const {
    return std::dynamic_pointer_cast<ShareFullViewModelData>(data);
}

std::optional<std::string> ShareFullVM::platformName(int tag) {
    static constexpr std::array<const char*, 6> names{"fb", "ins", "wp", "tiktok", "capcut", "native"};
    // Checked before the cast, since a negative tag would turn into a huge index. Tag 3 gives
    // "tiktok", tag 6 gives nothing.
    if (tag < 0 || tag >= static_cast<int>(names.size()))
        return std::nullopt;
    return names[static_cast<std::size_t>(tag)];
}

void ShareFullVM::logShareClick(int tag) {
    if (auto platform = platformName(tag))
        eventParams["platform"] = *platform;
    EventsModule::shared().log(EventName::shareClick, eventParams, 0, true);
}

Parameters ShareFullVM::eventParameters(const AppliedAction* action) {
    if (!action)
        return {};
    // The placement is sent counting from one: filterIndex 0 becomes "1".
    return {{"filterId", action->filterId},
            {"variantId", action->variantId},
            {"subCatId", action->subcategoryId},
            {"supCatId", action->superCategoryId},
            {"filterType", action->filterType},
            {"multiselect", action->isMultiselect ? "true" : "false"},
            {"filterPlacement", std::to_string(action->filterIndex + 1)}};
}

void ShareFullVM::startAppliedFilterEvents() {
    auto input = shareData();
    if (!input || !input->appliedActionsList)
        return;
    auto actions = *input->appliedActionsList;
    // The timer is the model's; the tick knows the model weakly through the
    // timer's owner, so a tick after the model is gone logs nothing.
    auto counter = std::make_shared<std::size_t>(0);
    // The closure exists before the timer does, so it captures the member's address and finds the
    // timer there on each tick.
    auto* timerSlot = &appliedFilterTimer_;
    appliedFilterTimer_ = std::make_unique<QRVTimer>(
        true,
        [counter, actions, timerSlot] {
            auto& timer = *timerSlot;
            // With two actions, ticks one and two log entries 0 and 1 and the third only stops the
            // timer.
            if (*counter >= actions.size()) {
                timer->stop();
                return;
            }
            EventsModule::shared().log(EventName::appSavedFilter, eventParameters(&actions[*counter]), 2, true);
            timer->stop();
            ++*counter;
            timer->start(false);
        },
        1.0);
    appliedFilterTimer_->start(false);
}

void ShareFullVM::logPhotoSaved() {
    auto& keeper = GlobalKeeper::shared();
    auto& events = EventsModule::shared();
    if (!keeper.firstSave) {
        keeper.firstSave = true;
        core::UserDefaults::standard().set("firstSave", true);
        events.log(EventName::firstSave, eventParams, 2, true);
    }
    events.log(EventName::appSave, eventParams, 2, true);
    auto input = shareData();
    if (!input)
        return;
    const auto& actions = input->appliedActionsList;
    Parameters conversion =
        eventParameters(actions && !actions->empty() ? &actions->front() : nullptr);
    // One flag per feature, keyed by variant or else by filter: filterId "f1" with an empty
    // variantId gives "feature_f1". Repeated features fall on the same key.
    if (actions)
        for (const auto& action : *actions)
            conversion["feature_" + (action.variantId.empty() ? action.filterId : action.variantId)] = true;
    events.log(EventName::appConvert, conversion, 0, false);
}

} // namespace Pictora
