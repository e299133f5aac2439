/*
 * Carries feed promotions and the custom-prompt entry to and from JSON, and answers questions
 * about crop ratios from one fixed table. Each decode fills a default-made record through the
 * reader and ends in r.result, which hands back either the record or the error the reader has
 * noted. The crop functions hold no state of their own: each looks up a row by enum value and
 * returns one column of it, so a ratio's text, proportion and icons are changed in one place.
 */
#include "QuorVestiroCore/Records/RemoteValues.hpp"

#include "QuorVestiroCore/Core/CoreResources.hpp"

namespace QuorVestiroCore {

core::Decoded<ExportPromotion> ExportPromotion::decode(const core::JsonReader& r) {
    ExportPromotion p;
    r.read("baseUrl", p.baseUrl);
    r.read("faceSwap", p.faceSwap);
    r.read("aiAvatar", p.aiAvatar);
    r.read("aiMix", p.aiMix);
    r.read("flux", p.flux);
    return r.result(std::move(p));
}
void ExportPromotion::encode(core::JsonWriter& w) const {
    w.write("baseUrl", baseUrl);
    w.write("faceSwap", faceSwap);
    w.write("aiAvatar", aiAvatar);
    w.write("aiMix", aiMix);
    w.write("flux", flux);
}

// An absent path equals none of the literals, so it also ends at the AI avatar list. The result is
// a reference to this object's own member and must not outlive it. The chosen list may itself be
// absent, as there is no second choice after the path has picked one.
const std::optional<std::vector<FeedItem>>& ExportPromotion::items(const std::optional<std::string>& path) const {
    if (path == "faceSwapRoop")
        return faceSwap;
    if (path == "aiMix")
        return aiMix;
    if (path == "flux")
        return flux;
    return aiAvatar;
}

core::Decoded<IllusionCustomPrompt> IllusionCustomPrompt::decode(const core::JsonReader& r) {
    IllusionCustomPrompt p;
    r.read("visible", p.visible);
    r.read("effect_id", p.effect_id);
    r.read("variant_id", p.variant_id);
    return r.result(std::move(p));
}
void IllusionCustomPrompt::encode(core::JsonWriter& w) const {
    w.write("visible", visible);
    w.write("effect_id", effect_id);
    w.write("variant_id", variant_id);
}

namespace {
struct RatioRow {
    std::string_view raw;
    CropProportion proportion;
    std::string_view title;
    bool localizedTitle;
    std::string_view icon;
    std::string_view selectedIcon;
};

const RatioRow& row(ProCropRatioEnum ratio) {
    // The enum value is the index, so the rows must stand in the order of ProCropRatioEnum: c1x1
    // has value 6 and its row is the seventh. A case added or moved in the enum needs the same
    // change here, or later ratios would take their neighbours' values. The table is static, which
    // keeps the returned reference valid after the call.
    static const RatioRow rows[] = {
        {"cOrg", {0, 0}, "Original", true, "", ""},
        {"cStories", {9, 16}, "Stories", true, "vestiro_cropInstaIcon", "vestiro_cropInstaSelected"},
        {"cReels", {9, 16}, "Reels", true, "vestiro_cropInstaIcon", "vestiro_cropInstaSelected"},
        {"cPost", {1, 1}, "Post", true, "vestiro_cropInstaIcon", "vestiro_cropInstaSelected"},
        {"cTiktok", {9, 16}, "Tiktok", false, "vestiro_cropTiktokIcon", "vestiro_cropTiktokSelected"},
        {"cPortrait", {4, 5}, "Portrait", true, "vestiro_cropPortraitIcon", "vestiro_cropPortraitSelected"},
        {"c1x1", {1, 1}, "1:1", false, "vestiro_cropIcon1x1", "vestiro_crop1x1Selected"},
        {"c2x1", {2, 1}, "2:1", false, "vestiro_cropIcon2x1", "vestiro_crop2x1Selected"},
        {"c2x3", {2, 3}, "2:3", false, "vestiro_cropIcon2x3", "vestiro_crop2x3Selected"},
        {"c3x4", {3, 4}, "3:4", false, "vestiro_cropIcon3x4", "vestiro_crop3x4Selected"},
        {"c4x3", {4, 3}, "4:3", false, "vestiro_cropIcon4x3", "vestiro_crop4x3Selected"},
        // No 4:5 or 5:4 artwork: the nearest proportions' icons stand in.
        {"c4x5", {4, 5}, "4:5", false, "vestiro_cropIcon3x4", "vestiro_crop3x4Selected"},
        {"c5x4", {5, 4}, "5:4", false, "vestiro_cropIcon4x3", "vestiro_crop4x3Selected"},
        {"c9x16", {9, 16}, "9:16", false, "vestiro_cropIcon9x16", "vestiro_crop9x16Selected"},
    };
    return rows[static_cast<int>(ratio)];
}

// Turns the table's empty icon text, used by cOrg, into nullopt, so callers test for presence
// rather than for an empty name.
std::optional<std::string> nonEmpty(std::string_view text) {
    return text.empty() ? std::nullopt : std::optional<std::string>(text);
}
} // namespace

std::string_view rawValue(ProCropRatioEnum ratio) { return row(ratio).raw; }
CropProportion ratio(ProCropRatioEnum ratio) { return row(ratio).proportion; }
std::string title(ProCropRatioEnum ratio) {
    const auto& r = row(ratio);
    // Words such as "Stories" go through coreLocalized, while "Tiktok" and number pairs such as
    // "4:5" are shown as they stand.
    return r.localizedTitle ? coreLocalized(r.title) : std::string(r.title);
}
std::optional<std::string> iconName(ProCropRatioEnum ratio) { return nonEmpty(row(ratio).icon); }
std::optional<std::string> selectedIconName(ProCropRatioEnum ratio) { return nonEmpty(row(ratio).selectedIcon); }

} // namespace QuorVestiroCore
