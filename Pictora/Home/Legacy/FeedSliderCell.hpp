#pragma once

#include "Pictora/Home/Legacy/FeedSliderItem.hpp"
#include "Pictora/Shell/Base/BaseCollectionCell.hpp"
#include "ui/controls/ImageView.hpp"
#include "ui/controls/Label.hpp"

#include <memory>
#include <optional>

namespace Pictora {

// A card of the legacy slider; the screen sets item and picture per row.
class FeedSliderCell : public BaseCollectionCell {
public:
    using BaseCollectionCell::BaseCollectionCell;
    static constexpr const char* reuseIdentifier = "FeedSliderCell";

    std::shared_ptr<ui::ImageView> imgView;
    std::shared_ptr<ui::View> gradientView;
    std::shared_ptr<ui::Label> lblTitle;
    std::optional<FeedSliderItem> item;

    void setupViews() override;
    void awakeFromNib() override;
};

} // namespace Pictora
