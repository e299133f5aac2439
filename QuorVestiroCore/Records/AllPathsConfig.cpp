/*
 * Reads and writes the configuration of feature paths as JSON and answers lookups in it. A lookup
 * goes from the path's name to its item and then to a collection id, and the job helpers work on
 * the collection found. The key texts in each decode and encode pair must stay the same, or a
 * written record will not read back.
 */
#include "QuorVestiroCore/Records/AllPathsConfig.hpp"

namespace QuorVestiroCore {

core::Decoded<ConfigPathCollection> ConfigPathCollection::decode(const core::JsonReader& r) {
    ConfigPathCollection c;
    r.read("id", c.id);
    r.read("title", c.title);
    r.read("tag_text", c.tag_text);
    r.read("output_image_count", c.output_image_count);
    r.read("process_time", c.process_time);
    r.read("result_group", c.result_group);
    r.read("people", c.people);
    return r.result(std::move(c));
}
void ConfigPathCollection::encode(core::JsonWriter& w) const {
    w.write("id", id);
    w.write("title", title);
    w.write("tag_text", tag_text);
    w.write("output_image_count", output_image_count);
    w.write("process_time", process_time);
    w.write("result_group", result_group);
    w.write("people", people);
}

core::Decoded<ConfigPathItem> ConfigPathItem::decode(const core::JsonReader& r) {
    ConfigPathItem p;
    r.read("name", p.name);
    r.read("collections", p.collections);
    return r.result(std::move(p));
}
void ConfigPathItem::encode(core::JsonWriter& w) const {
    w.write("name", name);
    w.write("collections", collections);
}

core::Decoded<AllPathsConfig> AllPathsConfig::decode(const core::JsonReader& r) {
    AllPathsConfig a;
    r.read("baseUrl", a.baseUrl);
    r.read("paths", a.paths);
    return r.result(std::move(a));
}
void AllPathsConfig::encode(core::JsonWriter& w) const {
    w.write("baseUrl", baseUrl);
    w.write("paths", paths);
}

// The result points into the configuration passed in, so it is valid only while that object lives
// and its paths are unchanged. A temporary argument would leave it dangling. Items without a name
// are skipped.
const ConfigPathItem* findPathItem(const std::optional<AllPathsConfig>& config, std::string_view pathName) {
    if (!config || !config->paths)
        return nullptr;
    for (const auto& item : *config->paths)
        if (item.name && *item.name == pathName)
            return &item;
    return nullptr;
}

// Returns a copy, which may outlive the configuration. If two path items share a name, only the
// first is searched, even when the id is found only in the second.
std::optional<ConfigPathCollection> findCollection(const std::optional<AllPathsConfig>& config,
                                                   std::string_view pathName,
                                                   const std::optional<std::string>& collectionId) {
    const ConfigPathItem* item = findPathItem(config, pathName);
    if (!item || !item->collections)
        return std::nullopt;
    for (const auto& collection : *item->collections)
        if (collection.id == collectionId)
            return collection;
    return std::nullopt;
}

bool groupsAllResultsTogether(const std::optional<ConfigPathCollection>& collection) {
    // A missing result_group never equals "none", so it gives false, as a missing collection does.
    // The comparison is exact: "None" is false too.
    return collection && collection->result_group == "none";
}

std::int64_t expectedProcessMinutes(const ConfigPathCollection& collection) {
    // Only an absent time falls back to the default: 15 gives 15, nothing gives 40, and a
    // delivered 0 stays 0.
    return collection.process_time.value_or(kDefaultProcessMinutes);
}

} // namespace QuorVestiroCore
