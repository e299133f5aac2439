/*
 * Describes the home feed as plain records: a feed holds a base address and sections, a section
 * has a layout type and items, and an item carries its texts, media paths and a deeplink. The
 * fields are optional, so a feed that lacks a key still decodes and the reader of the record
 * decides what to do without it. The enumerations travel as strings through the tables below.
 */
#pragma once

#include "QuorVestiroCore/Records/VestiroDeeplink.hpp"
#include "core/Json.hpp"

#include <optional>
#include <string>
#include <vector>

namespace Pictora {

// A new case also needs its string in the table below, since decoding goes by that table and
// refuses the feed on a string it lacks.
enum class PictoraPath { faceStudio, reShape, vestiro, bodyEditor, aiAvatar, faceSwapRoop, aiEffect, faceIllusion, animateDiff, aiMix, aiMixVideo };
enum class FeedSectionType { appTools, wideCard, horizontal3Row, crossPromo };

} // namespace Pictora

// Stands outside the Pictora namespace because a template of `core` can only be specialised in a
// namespace that encloses it, and comes after the enumerations because it names their cases.
template <> struct core::EnumStrings<Pictora::PictoraPath> {
    static constexpr std::pair<Pictora::PictoraPath, std::string_view> cases[] = {
        {Pictora::PictoraPath::faceStudio, "faceStudio"},   {Pictora::PictoraPath::reShape, "reShape"},
        {Pictora::PictoraPath::vestiro, "vestiro"},         {Pictora::PictoraPath::bodyEditor, "bodyEditor"},
        {Pictora::PictoraPath::aiAvatar, "aiAvatar"},       {Pictora::PictoraPath::faceSwapRoop, "faceSwapRoop"},
        {Pictora::PictoraPath::aiEffect, "aiEffect"},       {Pictora::PictoraPath::faceIllusion, "faceIllusion"},
        {Pictora::PictoraPath::animateDiff, "animateDiff"}, {Pictora::PictoraPath::aiMix, "aiMix"},
        {Pictora::PictoraPath::aiMixVideo, "aiMixVideo"},
    };
};
template <> struct core::EnumStrings<Pictora::FeedSectionType> {
    static constexpr std::pair<Pictora::FeedSectionType, std::string_view> cases[] = {
        {Pictora::FeedSectionType::appTools, "appTools"},
        {Pictora::FeedSectionType::wideCard, "wideCard"},
        {Pictora::FeedSectionType::horizontal3Row, "horizontal3Row"},
        {Pictora::FeedSectionType::crossPromo, "crossPromo"},
    };
};

namespace Pictora {

using core::fromString;
using core::toString;

// Ids in the main module's own catalogues.
struct PictoraDeeplink {
    std::optional<std::string> category;
    std::optional<std::string> subCategory;
    std::optional<std::string> item;

    bool operator==(const PictoraDeeplink&) const = default;
    static core::Decoded<PictoraDeeplink> decode(const core::JsonReader& r);
    void encode(core::JsonWriter& w) const;
};

struct GenericDeeplink {
    // Empty when the key is absent; an unknown string fails the decoding instead of ending up
    // here.
    std::optional<PictoraPath> path;
    std::optional<std::string> id;
    std::optional<QuorVestiroCore::VestiroDeeplink> vestiro;
    std::optional<PictoraDeeplink> pictora;

    bool operator==(const GenericDeeplink&) const = default;
    static core::Decoded<GenericDeeplink> decode(const core::JsonReader& r);
    void encode(core::JsonWriter& w) const;
};

struct PictoraFeedItem {
    std::optional<GenericDeeplink> deeplink;
    std::optional<std::string> sample;
    std::optional<std::string> sample_before;
    std::optional<std::string> sample_video;
    std::optional<std::string> title;
    std::optional<std::string> localizationId;
    std::optional<std::string> subTitle;
    std::optional<std::string> subLocalizationId;

    static core::Decoded<PictoraFeedItem> decode(const core::JsonReader& r);
    void encode(core::JsonWriter& w) const;
};

struct PictoraFeedSection {
    std::optional<FeedSectionType> type;
    std::optional<std::string> id;
    std::optional<std::string> localizationId;
    std::optional<std::string> title;
    // Absent and empty are different states here: no "items" key leaves the optional empty, while
    // an empty array gives an empty vector.
    std::optional<std::vector<PictoraFeedItem>> items;

    static core::Decoded<PictoraFeedSection> decode(const core::JsonReader& r);
    void encode(core::JsonWriter& w) const;
};

struct PictoraFeedData {
    // Put directly in front of an item's media path by `mediaAddress`, so it has to end with
    // whatever separator the paths expect.
    std::optional<std::string> baseUrl;
    std::optional<std::vector<PictoraFeedSection>> sections;

    static core::Decoded<PictoraFeedData> decode(const core::JsonReader& r);
    void encode(core::JsonWriter& w) const;
};

// baseUrl followed by the item's path, parsed; nothing when it does not parse.
std::optional<core::URL> mediaAddress(const PictoraFeedData& feed, const std::optional<std::string>& path);

} // namespace Pictora
