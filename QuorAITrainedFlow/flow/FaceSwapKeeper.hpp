#pragma once
// The job being prepared while the user walks through an AI avatar flow:
// what the link chose, the people with their photos, the model to reuse and
// the chosen styles. In memory only; main thread.

#include "gfx/Geometry.hpp"
#include "photos/ImagePickerController.hpp"

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace ui {
class ViewController;
}

namespace QuorAITrainedFlow {

class AIVestiroResult;

// The step of a flow that has just finished, as the router is told it.
enum class AvatarFlowStep { start, gender, skin, importPhotos, styles, profile, importPeople, upload };

// Scenes of the flow's own storyboards ("Avatar" and "AIProfile").
inline constexpr const char* kAIProfileStoryboard = "AIProfile";
inline constexpr const char* kAIProfileSelectionScene = "AIProfileSelectionVC";
inline constexpr const char* kSelectGenderScene = "SelectGenderVC";
inline constexpr const char* kSelectSkinScene = "SelectSkinVC";
inline constexpr const char* kSelectStyleScene = "SelectStyleVC";
inline constexpr const char* kImportPhotoScene = "ImportPhotoVC";
inline constexpr const char* kImportPhoto2Scene = "ImportPhoto2VC";

enum class FaceSwapPersonStatus { disabled, started, photoSelected, notReady, ready };

// One person of the job.
class FaceSwapPerson {
public:
    FaceSwapPerson(std::optional<std::string> gender, std::optional<std::string> skin,
                   std::optional<std::vector<photos::PhotoPickerResult>> photoPickerResults,
                   std::optional<std::vector<std::string>> selectedIds, std::map<std::string, gfx::Size> assetWidths);
    virtual ~FaceSwapPerson() = default;

    std::optional<std::string> gender;
    std::optional<std::string> skin;
    std::optional<std::vector<photos::PhotoPickerResult>> photoPickerResults;
    std::optional<std::vector<std::string>> selectedIds;
    // The size each picked photo is uploaded at, by asset identifier.
    std::map<std::string, gfx::Size> assetWidths;
    FaceSwapPersonStatus status = FaceSwapPersonStatus::disabled;

    // Entries of selectedIds; 0 without them.
    std::size_t photoCount() const { return selectedIds ? selectedIds->size() : 0; }
};

class FaceSwapKeeper {
public:
    static FaceSwapKeeper& shared();

    virtual ~FaceSwapKeeper() = default;

    // "2" exactly selects per-person import for face swap and mixed pictures.
    std::optional<std::string> version;
    std::optional<std::string> collection;
    std::vector<std::shared_ptr<FaceSwapPerson>> people;
    std::optional<std::string> usage_state;
    // A trained model to reuse; nothing trains a new one.
    std::optional<std::string> modelId;
    std::set<std::string> selectedStyles;

    // Empties the job and the analytics context's collection, genders and skins.
    virtual void reset();
    // Forgets the people, trained model and styles an earlier job was made
    // with, keeping the feature and collection, so a new job asks for them anew.
    void clearChoices();
    // Copies every person's gender and skin ("" for none) into the analytics context.
    virtual void updateEventParams();

    // Element 0 of people, or nothing.
    std::shared_ptr<FaceSwapPerson> firstPerson() const { return people.empty() ? nullptr : people.front(); }
    bool isVersion2() const { return version && *version == "2"; }

    // Routing of the flow's screens; main thread. Implemented in FlowRouter.cpp.
    using Screen = std::shared_ptr<ui::ViewController>;

    // The next screen after `step`, pushed on `from`'s navigation stack; or
    // the profile sheet; or, at the start, the creating screen of a job that
    // blocks this one (same collection) or the "faceswapCreating" warning.
    virtual void routeToNextScreen(const Screen& from, AvatarFlowStep step, bool skipResumeCheck);
    // The job still creating that blocks a new job of the current feature.
    static std::shared_ptr<AIVestiroResult> ongoingResult();
    // The "Avatar" scene `identifier`, pushed animated on `from`'s navigation
    // controller when it is of that class and there is one; no input data.
    static void pushAvatarScreen(const std::string& identifier, const Screen& from);
    static void showImportPhoto(const Screen& from);
    static void showSelectSkin(const Screen& from);
    // The creating screen with a fresh input record.
    static void showUploadPhoto(const Screen& from);
    // The trained-profile sheet, presented from `from` as a popover.
    static void presentProfileSelection(const Screen& from);
};

} // namespace QuorAITrainedFlow
