#pragma once

#include "core/Date.hpp"
#include "photos/Types.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace photos {

template <class T> class FetchResult;
struct AssetCollection;

// One picture or video of the library. A value: it describes the asset as it
// was when fetched; fetch again (or follow change details) for later states.
struct Asset {
    std::string localIdentifier; // stable while the file keeps its place in the library
    MediaType mediaType = MediaType::unknown;
    int pixelWidth = 0, pixelHeight = 0; // as displayed (orientation applied)
    std::optional<core::Date> creationDate;
    std::optional<core::Date> modificationDate;
    double duration = 0; // seconds; videos only
    bool isFavorite = false;
    unsigned sourceType = assetSourceTypeUserLibrary;
    std::string originalFilename;

    bool operator==(const Asset&) const = default;

    // Fetches of the shared library (see PhotoLibrary).
    static FetchResult<Asset> fetchAssets(const FetchOptions& options = {});
    static FetchResult<Asset> fetchAssets(MediaType mediaType, const FetchOptions& options = {});
    static FetchResult<Asset> fetchAssets(const AssetCollection& collection,
                                          const FetchOptions& options = {});
    static FetchResult<Asset> fetchAssets(const std::vector<std::string>& localIdentifiers,
                                          const FetchOptions& options = {});
};

// A smart album or a user album (a subfolder of the library).
struct AssetCollection {
    std::string localIdentifier;
    std::string localizedTitle;
    AssetCollectionType assetCollectionType = AssetCollectionType::album;
    AssetCollectionSubtype assetCollectionSubtype = AssetCollectionSubtype::albumRegular;

    bool operator==(const AssetCollection&) const = default;

    static FetchResult<AssetCollection> fetchAssetCollections(AssetCollectionType type,
                                                              AssetCollectionSubtype subtype,
                                                              const FetchOptions& options = {});
    static FetchResult<AssetCollection>
    fetchAssetCollections(const std::vector<std::string>& localIdentifiers);
};

namespace detail {
struct Query;
}

// An ordered, immutable list of fetched objects. Asset results remember how
// they were fetched, so change notices can say how they would change.
template <class T> class FetchResult {
public:
    FetchResult() : objects_(std::make_shared<const std::vector<T>>()) {}
    FetchResult(std::vector<T> objects, std::shared_ptr<const detail::Query> query = nullptr)
        : objects_(std::make_shared<const std::vector<T>>(std::move(objects))), query_(std::move(query)) {}

    std::size_t count() const { return objects_->size(); }
    bool empty() const { return objects_->empty(); }
    const T& object(std::size_t index) const { return objects_->at(index); }
    const T& operator[](std::size_t index) const { return objects_->at(index); }
    std::optional<T> firstObject() const {
        return empty() ? std::nullopt : std::optional<T>(objects_->front());
    }
    std::optional<T> lastObject() const {
        return empty() ? std::nullopt : std::optional<T>(objects_->back());
    }
    std::optional<std::size_t> indexOf(const std::string& localIdentifier) const {
        for (std::size_t i = 0; i < objects_->size(); ++i)
            if ((*objects_)[i].localIdentifier == localIdentifier)
                return i;
        return std::nullopt;
    }
    bool contains(const std::string& localIdentifier) const { return indexOf(localIdentifier).has_value(); }
    const std::vector<T>& objects() const { return *objects_; }
    auto begin() const { return objects_->begin(); }
    auto end() const { return objects_->end(); }

    const std::shared_ptr<const detail::Query>& query() const { return query_; }

private:
    std::shared_ptr<const std::vector<T>> objects_;
    std::shared_ptr<const detail::Query> query_;
};

} // namespace photos
