/*
 * Decides which screen follows each finished step of the flow, from the shared path, the version
 * and whether a trained profile exists. At the start it first looks for a job still being created,
 * which leads to that job's screen or a warning instead of a new flow. Scenes are built through
 * one checked helper, and a screen that cannot be built or has no navigation controller to go on
 * is silently not shown. The path is read from VestiroEventsKeeper, so it must be set before
 * routing begins.
 */
#include "QuorAITrainedFlow/flow/FaceSwapKeeper.hpp"

#include "QuorAITrainedFlow/flow/ModuleScenes.hpp"
#include "QuorAITrainedFlow/profile/AIProfileSelectionVC.hpp"
#include "QuorAITrainedFlow/results/ResultsHandover.hpp"
#include "QuorAITrainedFlow/store/AITrainedFlowKeeper.hpp"

#include "QuorVestiroCore/Core/QuorVestiroCore.hpp"
#include "QuorVestiroCore/Keepers/VestiroEventsKeeper.hpp"
#include "QuorVestiroCore/Warning/QuorWarning.hpp"

#include "ui/NavigationController.hpp"
#include "ui/Presentation.hpp"
#include "ui/Storyboard.hpp"

namespace QuorAITrainedFlow {

using QuorVestiroCore::VestiroEventsKeeper;
using QuorVestiroCore::VestiroPathType;

namespace {

// A scene of the module, only when it is of the class its identifier names.
std::shared_ptr<ui::ViewController> instantiate(const char* storyboard, const std::string& identifier) {
    // Registration comes first, since the storyboard can only build scenes it has been given.
    registerModuleScenesOnce();
    auto screen = ui::Storyboard::instantiate(storyboard, identifier);
    if (!screen || screen->className() != identifier)
        return nullptr;
    return screen;
}

ui::NavigationController* navigationOf(const FaceSwapKeeper::Screen& from) {
    return from ? from->navigationController() : nullptr;
}

// Returns the first creating record in list order. Without a path any such record counts; with
// one, a record of another path or of none is passed over.
AIVestiroResultRef firstCreating(const std::optional<AIVestiroResultList>& list,
                                 const std::optional<std::string>& path = std::nullopt) {
    if (!list)
        return nullptr;
    for (const auto& record : *list)
        if (record && record->state == ResultState::creating && (!path || record->path == path))
            return record;
    return nullptr;
}

} // namespace

// Pictures and mixed videos wait for any creating record in avatarResults. Without a path, or with
// one not named here, nothing blocks.
AIVestiroResultRef FaceSwapKeeper::ongoingResult() {
    const auto path = VestiroEventsKeeper::shared().path.get();
    if (!path)
        return nullptr;
    auto& store = AITrainedFlowKeeper::shared();
    switch (*path) {
    case VestiroPathType::aiAvatar:
    case VestiroPathType::faceSwapRoop:
    case VestiroPathType::aiMix:
    case VestiroPathType::aiMixVideo:
    case VestiroPathType::flux:
        if (auto record = firstCreating(store.avatarResults))
            return record;
        // The two video kinds share one list: a mixed video waits for an
        // animated video as an animated video waits for a mixed one.
        if (*path == VestiroPathType::aiMixVideo)
            return firstCreating(store.animateDiffResults);
        // For the picture kinds only a mixed video in this list counts, so a flux job waits for
        // "aiMixVideo" but not for an animated video.
        return firstCreating(store.animateDiffResults, std::string("aiMixVideo"));
    case VestiroPathType::animateDiff:
        // avatarResults is not consulted, so a picture being created does not hold up an animated
        // video.
        return firstCreating(store.animateDiffResults);
    default:
        return nullptr;
    }
}

void FaceSwapKeeper::pushAvatarScreen(const std::string& identifier, const Screen& from) {
    auto screen = instantiate(kAvatarStoryboard, identifier);
    auto* navigation = navigationOf(from);
    if (screen && navigation)
        navigation->pushViewController(screen, true);
}

void FaceSwapKeeper::showImportPhoto(const Screen& from) { pushAvatarScreen(kImportPhotoScene, from); }

void FaceSwapKeeper::showSelectSkin(const Screen& from) { pushAvatarScreen(kSelectSkinScene, from); }

void FaceSwapKeeper::showUploadPhoto(const Screen& from) {
    auto screen = std::dynamic_pointer_cast<QuorVestiroCore::VestiroBaseViewController>(
        instantiate(kAvatarStoryboard, kUploadPhotoScene));
    if (!screen)
        return;
    // The input record is set before the push, so the screen already has it when it appears. This
    // is what sets this route apart from pushAvatarScreen with the same scene.
    screen->data = std::make_shared<UploadPhotoVMData>();
    if (auto* navigation = navigationOf(from))
        navigation->pushViewController(screen, true);
}

void FaceSwapKeeper::presentProfileSelection(const Screen& from) {
    auto sheet = std::dynamic_pointer_cast<AIProfileSelectionVC>(instantiate(kAIProfileStoryboard, kAIProfileSelectionScene));
    if (!sheet || !from)
        return;
    sheet->modalPresentationStyle = ui::ModalPresentationStyle::popover;
    sheet->modalPresentationCapturesStatusBarAppearance = true;
    sheet->fromVC = from;
    ui::present(from, sheet, true);
}

void FaceSwapKeeper::routeToNextScreen(const Screen& from, AvatarFlowStep step, bool skipResumeCheck) {
    const auto path = VestiroEventsKeeper::shared().path.get();
    if (step == AvatarFlowStep::start) {
        if (auto ongoing = ongoingResult()) {
            // Skipping the resume check does not let a new job start: it turns the return to the
            // running job into the warning, even for the same collection.
            if (!skipResumeCheck && ongoing->collection == collection) {
                // The creating screen finds the job in its feature's list and
                // polls with the feature's operation type: the job's, not the link's.
                if (ongoing->path)
                    if (auto jobPath = core::fromString<VestiroPathType>(*ongoing->path))
                        VestiroEventsKeeper::shared().path.set(*jobPath);
                pushAvatarScreen(kUploadPhotoScene, from);
            } else {
                QuorVestiroCore::QuorVestiroCore::shared().showWarning(
                    std::string(QuorVestiroCore::rawValue(QuorVestiroCore::QuorWarning::faceswapCreating)), nullptr);
            }
            return;
        }
    }

    // Only face swap and mixed pictures of version "2" import per person. A mixed video with
    // version "2" still takes the ordinary route.
    const bool perPerson = (path == VestiroPathType::faceSwapRoop || path == VestiroPathType::aiMix) && isVersion2();
    // An animated video goes gender, skin, photos, styles, upload. A version "2" face swap starts
    // at the photos, then goes to the second import screen and the upload. An avatar without a
    // profile goes gender, photos, upload.
    switch (step) {
    case AvatarFlowStep::start:
        if (path == VestiroPathType::aiAvatar && AITrainedFlowKeeper::shared().vestiroAIProfile())
            presentProfileSelection(from);
        else
            pushAvatarScreen(perPerson ? kImportPhotoScene : kSelectGenderScene, from);
        return;
    case AvatarFlowStep::gender:
        if (path == VestiroPathType::aiAvatar || path == VestiroPathType::flux)
            showImportPhoto(from);
        else
            showSelectSkin(from);
        return;
    case AvatarFlowStep::skin:
        showImportPhoto(from);
        return;
    case AvatarFlowStep::importPhotos:
        if (path == VestiroPathType::animateDiff)
            pushAvatarScreen(kSelectStyleScene, from);
        else if (perPerson)
            pushAvatarScreen(kImportPhoto2Scene, from);
        else
            showUploadPhoto(from);
        return;
    case AvatarFlowStep::profile: {
        // The profile route skips the screens for gender and photos, so there may be no person yet
        // to take the profile's values.
        if (people.empty()) {
            people.push_back(std::make_shared<FaceSwapPerson>(std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                                              std::map<std::string, gfx::Size>{}));
            updateEventParams();
        }
        const auto& profile = AITrainedFlowKeeper::shared().vestiroAIProfile();
        auto& first = *people.front();
        first.gender = profile ? profile->gender : std::nullopt;
        first.skin = profile ? profile->skin : std::nullopt;
        // Without a profile this clears the model, so an id from an earlier choice is not reused.
        modelId = profile ? profile->modelId : std::nullopt;
        showUploadPhoto(from);
        return;
    }
    case AvatarFlowStep::styles:
    case AvatarFlowStep::importPeople:
        showUploadPhoto(from);
        return;
    // Upload is the last step, so no screen follows it.
    case AvatarFlowStep::upload:
        return;
    }
}

} // namespace QuorAITrainedFlow
