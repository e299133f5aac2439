#pragma once
// The card of one person on the per-person import screen: a header row
// (picture, title, dot, state, arrow), a photos row (title, state, add button,
// four thumbnails) and a skin row (title, state, four tone tiles), under a
// dimming cover while the person's turn has not come. The card stores the
// chosen skin tone in its person and reports taps through three closures.

#include "QuorVestiroCore/Views/VestiroQuorButton.hpp"

#include "gfx/Color.hpp"
#include "ui/CollectionView.hpp"

#include <functional>
#include <memory>
#include <optional>

namespace ui {
class Button;
class ImageView;
class Label;
} // namespace ui

namespace QuorAITrainedFlow {

// The skin values of the four tiles, in tile order.
inline constexpr const char* kSkinTones[4] = {"porcelain skin", "caucasian skin", "moderate brown skin", "black skin"};

class MultiSelectionCell : public ui::CollectionViewCell {
public:
    using ui::CollectionViewCell::CollectionViewCell;
    std::string className() const override { return "MultiSelectionCell"; }
    static constexpr const char* kReuseIdentifier = "MultiSelectionCell";

    std::weak_ptr<ui::View> viewSectionTop;
    std::weak_ptr<ui::View> viewSectionDot;
    std::weak_ptr<ui::ImageView> imgViewSectionProfile;
    std::weak_ptr<ui::Label> lblSectionTitle;
    std::weak_ptr<ui::ImageView> imgViewDownArrow;
    std::weak_ptr<ui::ImageView> imgViewSectionState;
    std::weak_ptr<QuorVestiroCore::VestiroQuorButton> btnSectionTop;
    std::weak_ptr<ui::View> viewPhotos;
    std::weak_ptr<ui::Label> lblPhotosTitle;
    std::weak_ptr<ui::ImageView> imgPhotosState;
    std::weak_ptr<QuorVestiroCore::VestiroQuorButton> btnAddPhoto;
    std::weak_ptr<ui::ImageView> imgView1, imgView2, imgView3, imgView4;
    std::weak_ptr<ui::View> viewSkins;
    std::weak_ptr<ui::Label> lblSkinsTitle;
    std::weak_ptr<ui::ImageView> imgSkinsState;
    std::weak_ptr<ui::ImageView> imgSkin1, imgSkin2, imgSkin3, imgSkin4;
    std::weak_ptr<QuorVestiroCore::VestiroQuorButton> btnSkin1, btnSkin2, btnSkin3, btnSkin4;
    std::weak_ptr<ui::View> viewSectionDisabled;

    // The person's place in the job's people.
    int index = 0;
    std::function<void()> photoTapped;
    std::function<void()> skinSelected;
    std::function<void(int)> sectionSelected;
    std::optional<gfx::DynamicColor> btnSkinBgUnselected;
    std::optional<gfx::DynamicColor> btnSkinBgSelected;
    gfx::DynamicColor imgBorderColor;

    void didMake() override;
    void layoutSubviews() override;

    virtual void setupUI();
    void showArrowDown();
    void showArrowUp();
    void showSuccess();
    void showError(bool photosMissing, bool skinMissing);
    // Marks the tile as chosen and stores its tone in the person at index.
    void selectSkin(ui::Button& button);
    void resetSkinButtons();
    void resetContent();
    void clearPhotos();

    void btnSectionSelected();
    void btnAddPhotoTapped();
    void btnSkinTapped(ui::Button& button);

    // The four of each, in order.
    std::vector<std::shared_ptr<ui::ImageView>> thumbnails() const;
    std::vector<std::shared_ptr<QuorVestiroCore::VestiroQuorButton>> skinButtons() const;
};

// The title and subtitle over the cards.
class MultiSelectionHeader : public ui::CollectionReusableView {
public:
    std::string className() const override { return "MultiSelectionHeader"; }
    static constexpr const char* kReuseIdentifier = "MultiSelectionHeader";

    std::weak_ptr<ui::Label> lblTitle;
    std::weak_ptr<ui::Label> lblSubtitle;

    void didMake() override;
    void layoutSubviews() override;
    virtual void setupUI();
};

} // namespace QuorAITrainedFlow
