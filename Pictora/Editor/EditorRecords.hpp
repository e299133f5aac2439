#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Pictora {

// Where the editor was opened from; the raw values are the case names.
enum class EditorCameFrom { feed, nativeGallery, customGallery, reshape };
std::string_view toString(EditorCameFrom cameFrom);
std::optional<EditorCameFrom> editorCameFromString(std::string_view text);

// One step of a face's edit history.
struct AppliedAction {
    std::string faceId;
    std::string filterId;
    std::string variantId;
    std::string subcategoryId;
    std::string superCategoryId;
    std::string originalImageId;
    std::string editedImageId;
    std::string signedUrl;
    std::string filterType;
    int variantIndex = 0;
    int filterIndex = -1;
    bool isMultiselect = false;

    bool operator==(const AppliedAction&) const = default;
};

// The actions kept from finished faces, in commit order.
struct TotalAppliedAction {
    std::vector<AppliedAction> actions;

    bool operator==(const TotalAppliedAction&) const = default;
};

} // namespace Pictora
