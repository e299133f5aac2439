#pragma once

#include "photos/Asset.hpp"

#include <filesystem>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

namespace photos::detail {

struct Record {
    Asset asset;
    std::filesystem::path file;
    std::string relativePath;
    std::string album; // first-level folder, "" at the top
    bool selfie = false;
    bool operator==(const Record&) const = default;
};

// What the caller may see of the library at one moment.
struct Snapshot {
    std::vector<Record> records;
    std::vector<AssetCollection> albums;            // user albums by title
    std::map<std::string, std::string> albumFolder; // album id -> folder name
    std::unordered_map<std::string, std::size_t> byId;
    bool sameAs(const Snapshot& other) const { return records == other.records && albums == other.albums; }
    const Record* find(const std::string& id) const {
        auto it = byId.find(id);
        return it == byId.end() ? nullptr : &records[it->second];
    }
};

struct Query {
    enum class Kind { all, mediaType, collection, identifiers } kind = Kind::all;
    MediaType mediaType = MediaType::unknown;
    AssetCollection collection;
    std::vector<std::string> identifiers;
    FetchOptions options;
    std::vector<Asset> run(const Snapshot& snapshot) const;
};

// "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX/L0/001" from a stable key.
std::string identifierFor(const std::string& key);

} // namespace photos::detail
