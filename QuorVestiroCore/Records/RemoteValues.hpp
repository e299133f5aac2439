#pragma once

#include "QuorVestiroCore/Records/FeedRecords.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace QuorVestiroCore {

// Promotions shown under a finished AI avatar result, one list per kind of result.
struct ExportPromotion {
    std::optional<std::string> baseUrl;
    std::optional<std::vector<FeedItem>> faceSwap;
    std::optional<std::vector<FeedItem>> aiAvatar;
    std::optional<std::vector<FeedItem>> aiMix;
    std::optional<std::vector<FeedItem>> flux;

    bool operator==(const ExportPromotion&) const = default;
    static core::Decoded<ExportPromotion> decode(const core::JsonReader& r);
    void encode(core::JsonWriter& w) const;

    // The list for a result's path: "faceSwapRoop", "aiMix" and "flux" have
    // their own, anything else takes the AI avatar list.
    const std::optional<std::vector<FeedItem>>& items(const std::optional<std::string>& path) const;
};

// The face-illusion editor's custom-prompt entry.
struct IllusionCustomPrompt {
    bool visible = true;
    std::optional<std::string> effect_id;
    std::optional<std::string> variant_id;

    bool operator==(const IllusionCustomPrompt&) const = default;
    static core::Decoded<IllusionCustomPrompt> decode(const core::JsonReader& r);
    void encode(core::JsonWriter& w) const;
};

enum class ProCropRatioEnum { cOrg, cStories, cReels, cPost, cTiktok, cPortrait, c1x1, c2x1, c2x3, c3x4, c4x3, c4x5, c5x4, c9x16 };

inline constexpr std::array<ProCropRatioEnum, 14> allCropRatios = {
    ProCropRatioEnum::cOrg,  ProCropRatioEnum::cStories, ProCropRatioEnum::cReels, ProCropRatioEnum::cPost,
    ProCropRatioEnum::cTiktok, ProCropRatioEnum::cPortrait, ProCropRatioEnum::c1x1, ProCropRatioEnum::c2x1,
    ProCropRatioEnum::c2x3,  ProCropRatioEnum::c3x4,     ProCropRatioEnum::c4x3,  ProCropRatioEnum::c4x5,
    ProCropRatioEnum::c5x4,  ProCropRatioEnum::c9x16,
};

struct CropProportion {
    double width = 0;
    double height = 0;
    bool operator==(const CropProportion&) const = default;
};

std::string_view rawValue(ProCropRatioEnum ratio);
// (0, 0) keeps the photo's own proportions.
CropProportion ratio(ProCropRatioEnum ratio);
std::string title(ProCropRatioEnum ratio);
// Asset names in the main bundle; nothing for the original proportions.
std::optional<std::string> iconName(ProCropRatioEnum ratio);
std::optional<std::string> selectedIconName(ProCropRatioEnum ratio);

} // namespace QuorVestiroCore
