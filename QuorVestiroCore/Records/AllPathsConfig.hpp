#pragma once

#include "core/Json.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace QuorVestiroCore {

struct ConfigPathCollection {
    std::optional<std::string> id;
    std::optional<std::string> title;
    std::optional<std::string> tag_text;
    std::optional<std::int64_t> output_image_count;
    std::optional<std::int64_t> process_time;
    std::optional<std::string> result_group;
    std::optional<std::vector<std::string>> people;

    bool operator==(const ConfigPathCollection&) const = default;
    static core::Decoded<ConfigPathCollection> decode(const core::JsonReader& r);
    void encode(core::JsonWriter& w) const;
};

struct ConfigPathItem {
    std::optional<std::string> name;
    std::optional<std::vector<ConfigPathCollection>> collections;

    bool operator==(const ConfigPathItem&) const = default;
    static core::Decoded<ConfigPathItem> decode(const core::JsonReader& r);
    void encode(core::JsonWriter& w) const;
};

// The style collections of each AI avatar feature path.
struct AllPathsConfig {
    std::optional<std::string> baseUrl;
    std::optional<std::vector<ConfigPathItem>> paths;

    bool operator==(const AllPathsConfig&) const = default;
    static core::Decoded<AllPathsConfig> decode(const core::JsonReader& r);
    void encode(core::JsonWriter& w) const;
};

// The first path item named `pathName`; nothing without a configuration or paths.
const ConfigPathItem* findPathItem(const std::optional<AllPathsConfig>& config, std::string_view pathName);
// The first collection of that item whose id equals `collectionId`; a
// collection without an id matches only a missing id.
std::optional<ConfigPathCollection> findCollection(const std::optional<AllPathsConfig>& config,
                                                   std::string_view pathName,
                                                   const std::optional<std::string>& collectionId);

// "none" puts all pictures of a job in one group; anything else keeps the delivered groups.
bool groupsAllResultsTogether(const std::optional<ConfigPathCollection>& collection);
// Minutes the upload screen expects a job of the collection to take.
inline constexpr std::int64_t kDefaultProcessMinutes = 40;
std::int64_t expectedProcessMinutes(const ConfigPathCollection& collection);

} // namespace QuorVestiroCore
