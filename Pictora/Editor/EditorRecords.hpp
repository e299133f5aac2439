#pragma once

#include "Pictora/Editor/EditorCameFrom.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Pictora {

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
