#pragma once

#include "core/Json.hpp"
#include "ui/CollectionView.hpp"
#include "ui/View.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace ui {
class ImageView;
class Label;
} // namespace ui

namespace Pictora {

// The sibling product's feature groups a banner can advertise.
enum class CrossPromoGroup { aiAvatar, hair, ageGender, beautyMakeup, enhance, body };

} // namespace Pictora

template <> struct core::EnumStrings<Pictora::CrossPromoGroup> {
    static constexpr std::pair<Pictora::CrossPromoGroup, std::string_view> cases[] = {
        {Pictora::CrossPromoGroup::aiAvatar, "aiAvatar"},
        {Pictora::CrossPromoGroup::hair, "hair"},
        {Pictora::CrossPromoGroup::ageGender, "ageGender"},
        {Pictora::CrossPromoGroup::beautyMakeup, "beautyMakeup"},
        {Pictora::CrossPromoGroup::enhance, "enhance"},
        {Pictora::CrossPromoGroup::body, "body"},
    };
};

namespace Pictora {

inline constexpr CrossPromoGroup kAllCrossPromoGroups[] = {CrossPromoGroup::aiAvatar,     CrossPromoGroup::hair,
                                                          CrossPromoGroup::ageGender,    CrossPromoGroup::beautyMakeup,
                                                          CrossPromoGroup::enhance,      CrossPromoGroup::body};

// What a banner shows for one group; the title is localized when it is built.
struct CrossPromo {
    std::string title;
    std::string imageName;
    std::string urlString;
    std::string eventValue;

    explicit CrossPromo(CrossPromoGroup group);
    bool operator==(const CrossPromo&) const = default;
};

// The banner: the group's picture and sentence with a forward arrow; a tap
// opens the sibling product's download link. Main thread.
class CrossPromoView : public ui::View {
public:
    CrossPromoView();
    explicit CrossPromoView(const gfx::Rect& frame);
    std::string className() const override { return "CrossPromoView"; }

    // Outlets of the banner's layout.
    std::shared_ptr<ui::View> contentView;
    std::shared_ptr<ui::Label> textLabel;
    std::shared_ptr<ui::ImageView> imageView;
    std::shared_ptr<ui::ImageView> arrowImageView;
    std::optional<CrossPromo> crossPromo;

    void configure(const CrossPromo& promo);
    void didTap();

    void didMake() override;

private:
    void commonInit();
    bool built_ = false;
};

// The dashboard's cell of a cross-promotion section.
class CrossPromoFeedCell : public ui::CollectionViewCell {
public:
    using ui::CollectionViewCell::CollectionViewCell;
    static constexpr const char* reuseIdentifier = "CrossPromoFeedCell";
    std::string className() const override { return "CrossPromoFeedCell"; }

    std::shared_ptr<CrossPromoView> crossPromoView;

    void didMake() override;
};

// The banner's layout and the cell's, as nibs.
void registerCrossPromoNibs();
void unregisterCrossPromoNibs();

} // namespace Pictora
