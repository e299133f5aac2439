#pragma once

#include "Pictora/Shell/Base/BaseCollectionCell.hpp"
#include "photos/Asset.hpp"
#include "photos/ImageManager.hpp"
#include "ui/controls/ImageView.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace Pictora {

// A square photo of the album grids. A cell handed to another photo drops the
// picture still on its way, so it never shows an earlier photo.
class PhotoCell : public BaseCollectionCell {
public:
    using BaseCollectionCell::BaseCollectionCell;
    ~PhotoCell() override;

    std::shared_ptr<ui::ImageView> imageView;

    void setupViews() override;
    // Starts loading the photo's picture at the cell's size in pixels.
    void configure(const photos::Asset& asset);
    // Shows no picture (on the next main-queue turn).
    void clearImage();
    void prepareForReuse() override;

    // The photo the cell was last configured with.
    const std::optional<std::string>& assetIdentifier() const { return assetIdentifier_; }

private:
    void cancelPending();
    photos::ImageRequestID requestID_ = photos::invalidImageRequestID;
    std::uint64_t generation_ = 0;
    std::optional<std::string> assetIdentifier_;
};

// The select-more tile: under limited access, the first cell of the
// Recommended grid, which opens the limited-library picker.
class PhotoPlusCell : public BaseCollectionCell {
public:
    using BaseCollectionCell::BaseCollectionCell;
    void setupViews() override;
};

} // namespace Pictora
