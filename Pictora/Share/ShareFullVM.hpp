#pragma once

#include "Pictora/Editor/EditorRecords.hpp"
#include "Pictora/Shell/AnalyticsSink.hpp"
#include "Pictora/Shell/Base/BaseViewModel.hpp"
#include "gfx/Image.hpp"

#include <concepts>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace Pictora {

class QRVTimer;

// What a screen hands the share screen.
class ShareFullViewModelData : public ViewModelData {
public:
    gfx::Image image;
    std::optional<Parameters> events;
    std::optional<EditorCameFrom> cameFrom;
    bool isThereUnsavedChanges = false;
    std::optional<std::vector<AppliedAction>> appliedActionsList;
};

// The share screen's model: its input, the saved asset's identifier and the
// screen's analytics.
class ShareFullVM : public BaseViewModel {
public:
    ShareFullVM();
    ~ShareFullVM() override;

    std::optional<std::string> assetID;
    std::optional<gfx::Image> image;
    std::optional<EditorCameFrom> cameFrom;
    Parameters eventParams;
    bool isThereUnsavedChanges = true;

    void setup(const std::shared_ptr<ShareFullViewModelData>& data);
    // One "appSavedFilter" a second per applied action, in list order.
    void startAppliedFilterEvents();
    // "firstSave" (once per installation), "appSave" and "appConvert"; the
    // screen calls it once the photo was written.
    void logPhotoSaved();
    // Tags 0 to 5 name the platform, which stays in eventParams.
    void logShareClick(int tag);
    static Parameters eventParameters(const AppliedAction* action);

    // The platform name of a share button's tag; nothing for other tags.
    static std::optional<std::string> platformName(int tag);

private:
    std::shared_ptr<ShareFullViewModelData> shareData() const;
    std::unique_ptr<QRVTimer> appliedFilterTimer_;
};

namespace detail {
// The image an editor field holds, whether plain, optional or published.
template <class T> std::optional<gfx::Image> heldImage(const T& field) {
    if constexpr (std::is_same_v<T, gfx::Image>)
        return field.empty() ? std::nullopt : std::optional<gfx::Image>(field);
    else if constexpr (std::is_same_v<T, std::optional<gfx::Image>>)
        return field;
    else
        return heldImage(field.value());
}
} // namespace detail

// The editor's model as the hand-over to the share screen reads and writes it.
template <class Editor>
concept ShareSource = requires(Editor& editor) {
    detail::heldImage(editor.editedImage);
    editor.commitAppliedActions();
    { editor.isThereUnsavedChanges } -> std::convertible_to<bool>;
    { editor.savedBasePhoto } -> std::convertible_to<bool>;
    editor.allAppliedsHistory.empty();
    editor.totalAppliedAction.actions;
    editor.cameFrom;
};

// The editor's record for the share screen; nothing without an edited image.
// A photo shared before any result arrived is saved on its first share only.
template <ShareSource Editor> std::shared_ptr<ShareFullViewModelData> makeShareData(Editor& editor) {
    auto edited = detail::heldImage(editor.editedImage);
    if (!edited)
        return nullptr;
    editor.commitAppliedActions();
    bool unsaved = editor.isThereUnsavedChanges || (!editor.savedBasePhoto && editor.allAppliedsHistory.empty());
    auto data = std::make_shared<ShareFullViewModelData>();
    data->image = *edited;
    data->cameFrom = editor.cameFrom;
    data->isThereUnsavedChanges = unsaved;
    data->appliedActionsList = editor.totalAppliedAction.actions;
    editor.savedBasePhoto = true;
    editor.isThereUnsavedChanges = false;
    return data;
}

} // namespace Pictora
