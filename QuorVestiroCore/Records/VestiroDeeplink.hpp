/*
 * Defines the deeplink record, the enums it is built from and the texts those enums have in JSON.
 * The text tables sit between two openings of the namespace because a specialisation of a core
 * template cannot be declared inside QuorVestiroCore. They come before the record so that they are
 * known wherever its fields are coded.
 */
#pragma once

#include "core/Json.hpp"

#include <optional>
#include <string>

namespace QuorVestiroCore {

enum class VestiroPathType { aiAvatar, faceSwapRoop, aiEffect, feedback, cartoon2d, faceIllusion, animateDiff, aiMix, aiMixVideo, flux };
enum class VestiroDeeplinkOp { createNew, showResult };
// Which AI flow module opens a path.
enum class VestiroFlowOperation { aiTrained, aiEditor };

} // namespace QuorVestiroCore

template <> struct core::EnumStrings<QuorVestiroCore::VestiroPathType> {
    using P = QuorVestiroCore::VestiroPathType;
    // These texts are the JSON form of a path, so changing one changes which documents are
    // accepted. Each new path needs an entry here.
    static constexpr std::pair<P, std::string_view> cases[] = {
        {P::aiAvatar, "aiAvatar"},         {P::faceSwapRoop, "faceSwapRoop"}, {P::aiEffect, "aiEffect"},
        {P::feedback, "feedback"},         {P::cartoon2d, "cartoon2d"},       {P::faceIllusion, "faceIllusion"},
        {P::animateDiff, "animateDiff"},   {P::aiMix, "aiMix"},               {P::aiMixVideo, "aiMixVideo"},
        {P::flux, "flux"},
    };
};
template <> struct core::EnumStrings<QuorVestiroCore::VestiroDeeplinkOp> {
    using O = QuorVestiroCore::VestiroDeeplinkOp;
    static constexpr std::pair<O, std::string_view> cases[] = {{O::createNew, "createNew"}, {O::showResult, "showResult"}};
};

namespace QuorVestiroCore {

// The usage state a link made in code carries until it is given one.
inline constexpr const char* kDefaultUsageState = "FREE";

// Gives nullopt for an absent path and for feedback and cartoon2d, which belong to neither flow.
std::optional<VestiroFlowOperation> flowOperation(const std::optional<VestiroPathType>& path);

struct VestiroDeeplink {
    std::optional<VestiroPathType> path;
    std::optional<std::string> collection;
    // Applies to links built in code; decode clears it before reading.
    std::optional<std::string> usage_state = std::string(kDefaultUsageState);
    std::optional<VestiroDeeplinkOp> op;
    std::optional<std::string> id;
    std::optional<std::string> correlation;
    std::optional<std::string> version;

    bool operator==(const VestiroDeeplink&) const = default;
    static core::Decoded<VestiroDeeplink> decode(const core::JsonReader& r);
    void encode(core::JsonWriter& w) const;
};

} // namespace QuorVestiroCore
