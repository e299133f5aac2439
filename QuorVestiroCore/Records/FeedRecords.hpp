/*
 * Describes the feed as nested records: the document holds features and sections, and both of
 * these hold items that may carry a deep link. Every field is optional, so code that reads them
 * must handle absence at each level.
 */
#pragma once

#include "QuorVestiroCore/Records/VestiroDeeplink.hpp"

#include <optional>
#include <string>
#include <vector>

namespace QuorVestiroCore {

struct FeedItem {
    std::optional<VestiroDeeplink> deeplink;
    std::optional<std::string> sample;
    std::optional<std::string> sample_video;
    // False applies only to items built in code; decode clears it before reading.
    std::optional<bool> isNew = false;
    std::optional<std::string> localizationId;
    std::optional<std::string> name;

    // Compares every field, the nested link included. An absent isNew and a false one count as
    // different.
    bool operator==(const FeedItem&) const = default;
    static core::Decoded<FeedItem> decode(const core::JsonReader& r);
    void encode(core::JsonWriter& w) const;
};

struct FeedFeature {
    std::optional<std::string> id;
    std::optional<std::string> localizationId;
    std::optional<std::string> title;
    std::optional<FeedItem> item;

    bool operator==(const FeedFeature&) const = default;
    static core::Decoded<FeedFeature> decode(const core::JsonReader& r);
    void encode(core::JsonWriter& w) const;
};

struct FeedSection {
    std::optional<std::string> type;
    std::optional<std::string> id;
    std::optional<std::string> localizationId;
    std::optional<std::string> title;
    std::optional<std::string> subLocalizationId;
    std::optional<std::string> subTitle;
    // An absent list and an empty one are distinct values and compare unequal.
    std::optional<std::vector<FeedItem>> items;

    bool operator==(const FeedSection&) const = default;
    static core::Decoded<FeedSection> decode(const core::JsonReader& r);
    void encode(core::JsonWriter& w) const;
};

// The AI features' own feed document.
struct FeedItemsData {
    std::optional<std::string> baseUrl;
    std::optional<std::vector<FeedFeature>> features;
    std::optional<std::vector<FeedSection>> sections;

    bool operator==(const FeedItemsData&) const = default;
    // Decoding the document also decodes its features, sections and items through their own decode
    // functions.
    static core::Decoded<FeedItemsData> decode(const core::JsonReader& r);
    void encode(core::JsonWriter& w) const;
};

} // namespace QuorVestiroCore
