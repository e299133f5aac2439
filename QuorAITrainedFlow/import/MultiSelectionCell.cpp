/*
 * Builds and runs the card for one person. didMake creates the view tree once and keeps weak
 * references to its parts, setupUI colours them, and layoutSubviews places them at fixed offsets.
 * Header and skin taps go through handlers that check index against the people in FaceSwapKeeper's
 * shared instance before they call the matching closure; a skin tap also writes the tone into that
 * person first. The owner has to keep index and the closures in step with the person shown. The
 * header view at the end follows the same build, colour and layout steps with two labels.
 */
#include "QuorAITrainedFlow/import/MultiSelectionCell.hpp"

#include "QuorAITrainedFlow/flow/FaceSwapKeeper.hpp"
#include "QuorAITrainedFlow/import/ImportArt.hpp"
#include "QuorVestiroCore/Core/CoreResources.hpp"
#include "QuorVestiroCore/UI/CoreUIExtensions.hpp"

#include "ui/controls/Button.hpp"
#include "ui/controls/ImageView.hpp"
#include "ui/controls/Label.hpp"

#include <algorithm>

namespace QuorAITrainedFlow {

using QuorVestiroCore::VestiroQuorButton;

namespace {

// The parent's subview list is what keeps the new view alive: the returned pointer is a local
// handle, and the cell's fields are weak.
template <class T> std::shared_ptr<T> made(const std::string& id, const std::shared_ptr<ui::View>& parent) {
    auto v = ui::View::make<T>();
    v->setAccessibilityIdentifier(id);
    parent->addSubview(v);
    return v;
}

// Separate from made because the button type has to be passed at construction.
std::shared_ptr<VestiroQuorButton> madeButton(const std::string& id, const std::shared_ptr<ui::View>& parent) {
    auto b = ui::View::make<VestiroQuorButton>(ui::ButtonType::custom);
    b->setAccessibilityIdentifier(id);
    parent->addSubview(b);
    return b;
}

// Template rendering makes the picture take the view's tint colour. A missing asset gives an empty
// image, so the caller shows nothing instead of failing.
ui::Image templateImage(const std::string& name) {
    auto image = importImage(name);
    return image ? image->withRenderingMode(ui::ImageRenderingMode::alwaysTemplate) : ui::Image{};
}

// Margin left and right of each row, and above the first one; a cell 343 wide leaves rows of 327.
constexpr double kRowInset = 8;

} // namespace

// Local shared pointers hold the views while the tree is built; the weak fields are filled once
// everything has a parent. The corner radii are half the sides set in layoutSubviews where a round
// shape is wanted: 16 for the 32 picture, 4 for the 8 dot, 17 for the 34 high add button.
void MultiSelectionCell::didMake() {
    auto content = contentView();
    content->layer()->setCornerRadius(16);
    content->setClipsToBounds(true);

    auto top = made<ui::View>("viewSectionTop", content);
    top->layer()->setCornerRadius(12);
    auto profile = made<ui::ImageView>("imgViewSectionProfile", top);
    profile->setContentMode(ui::ContentMode::scaleAspectFill);
    profile->setClipsToBounds(true);
    profile->layer()->setCornerRadius(16);
    auto title = made<ui::Label>("lblSectionTitle", top);
    title->setFont(gfx::Font::system(16, gfx::FontWeight::semibold));
    auto dot = made<ui::View>("viewSectionDot", top);
    dot->layer()->setCornerRadius(4);
    auto state = made<ui::ImageView>("imgViewSectionState", top);
    state->setContentMode(ui::ContentMode::scaleAspectFit);
    auto arrow = made<ui::ImageView>("imgViewDownArrow", top);
    arrow->setContentMode(ui::ContentMode::scaleAspectFit);
    // Created after the row's other views and later framed to the row's full bounds, so the whole
    // header row acts as one button.
    auto section = madeButton("btnSectionTop", top);

    auto photos = made<ui::View>("viewPhotos", content);
    photos->layer()->setCornerRadius(12);
    auto photosTitle = made<ui::Label>("lblPhotosTitle", photos);
    photosTitle->setFont(gfx::Font::system(14, gfx::FontWeight::medium));
    photosTitle->setText(QuorVestiroCore::coreLocalized("multi.import.photos.title"));
    auto photosState = made<ui::ImageView>("imgPhotosState", photos);
    photosState->setContentMode(ui::ContentMode::scaleAspectFit);
    // Filled in creation order, so thumbs[0] is the view identified as imgView1 and ends up in the
    // field of that name.
    std::vector<std::shared_ptr<ui::ImageView>> thumbs;
    for (int i = 1; i <= 4; ++i) {
        auto t = made<ui::ImageView>("imgView" + std::to_string(i), photos);
        t->setContentMode(ui::ContentMode::scaleAspectFill);
        t->setClipsToBounds(true);
        t->layer()->setCornerRadius(8);
        t->layer()->setBorderWidth(1);
        thumbs.push_back(t);
    }
    auto add = madeButton("btnAddPhoto", photos);
    add->layer()->setCornerRadius(17);
    add->titleLabel()->setFont(gfx::Font::system(14, gfx::FontWeight::semibold));
    add->setTitleEdgeInsets({0, 6, 0, 0});

    auto skins = made<ui::View>("viewSkins", content);
    skins->layer()->setCornerRadius(12);
    auto skinsTitle = made<ui::Label>("lblSkinsTitle", skins);
    skinsTitle->setFont(gfx::Font::system(14, gfx::FontWeight::medium));
    skinsTitle->setText(QuorVestiroCore::coreLocalized("multi.import.skin.title"));
    auto skinsState = made<ui::ImageView>("imgSkinsState", skins);
    skinsState->setContentMode(ui::ContentMode::scaleAspectFit);
    std::vector<std::shared_ptr<ui::ImageView>> swatches;
    std::vector<std::shared_ptr<VestiroQuorButton>> tiles;
    // Each tile is a box holding a swatch and a button. selectSkin, resetSkinButtons and
    // layoutSubviews reach the box through the button's superview, so the button must stay a
    // direct child of it. Radius 21 rounds the 42 box to a circle, and 15 does so for the 30
    // swatch.
    for (int i = 1; i <= 4; ++i) {
        auto box = made<ui::View>("skinContainer" + std::to_string(i), skins);
        box->layer()->setCornerRadius(21);
        box->layer()->setBorderWidth(2);
        auto swatch = made<ui::ImageView>("imgSkin" + std::to_string(i), box);
        swatch->setContentMode(ui::ContentMode::scaleAspectFit);
        swatch->setClipsToBounds(true);
        swatch->layer()->setCornerRadius(15);
        swatches.push_back(swatch);
        tiles.push_back(madeButton("btnSkin" + std::to_string(i), box));
    }

    // Added last to the content, after the three rows it is to lie over. The cell colours and
    // sizes it but never unhides it; that is left to the cell's user through the public field.
    auto cover = made<ui::View>("viewSectionDisabled", content);
    cover->setHidden(true);

    viewSectionTop = top;
    viewSectionDot = dot;
    imgViewSectionProfile = profile;
    lblSectionTitle = title;
    imgViewDownArrow = arrow;
    imgViewSectionState = state;
    btnSectionTop = section;
    viewPhotos = photos;
    lblPhotosTitle = photosTitle;
    imgPhotosState = photosState;
    btnAddPhoto = add;
    imgView1 = thumbs[0];
    imgView2 = thumbs[1];
    imgView3 = thumbs[2];
    imgView4 = thumbs[3];
    viewSkins = skins;
    lblSkinsTitle = skinsTitle;
    imgSkinsState = skinsState;
    imgSkin1 = swatches[0];
    imgSkin2 = swatches[1];
    imgSkin3 = swatches[2];
    imgSkin4 = swatches[3];
    btnSkin1 = tiles[0];
    btnSkin2 = tiles[1];
    btnSkin3 = tiles[2];
    btnSkin4 = tiles[3];
    viewSectionDisabled = cover;

    // The cell's targets hold it weakly: the buttons live inside it.
    std::weak_ptr<MultiSelectionCell> weak = std::static_pointer_cast<MultiSelectionCell>(shared_from_this());
    section->addTarget(ui::ControlEvent::touchUpInside, [weak] {
        if (auto self = weak.lock())
            self->btnSectionSelected();
    });
    add->addTarget(ui::ControlEvent::touchUpInside, [weak] {
        if (auto self = weak.lock())
            self->btnAddPhotoTapped();
    });
    for (const auto& tile : tiles) {
        // The handler is stored in the tile itself, so a strong capture would make the button own
        // itself and never be freed.
        std::weak_ptr<VestiroQuorButton> weakTile = tile;
        tile->addTarget(ui::ControlEvent::touchUpInside, [weak, weakTile] {
            auto self = weak.lock();
            auto button = weakTile.lock();
            if (self && button)
                self->btnSkinTapped(*button);
        });
    }

    // These three colours must be set before setupUI, which paints the thumbnail borders and the
    // unselected tiles with them.
    btnSkinBgUnselected = importColor("VestiroSaveAllCircleOuter");
    btnSkinBgSelected = importColor("VestiroMainColor", 0.15);
    imgBorderColor = importColor("VestiroDisabledBgColor", gfx::Color::clear());
    setupUI();
}

// Can be called again to reapply colours, but it ends by resetting the tiles: the mark on a chosen
// tile goes, while the tone stored in the person stays.
void MultiSelectionCell::setupUI() {
    auto content = contentView();
    content->setBackgroundColor(importColor("VestiroSectionBgColor"));
    // The list holds locked copies, so the labels stay alive for the length of the loop; an
    // expired field comes out null and is passed over.
    for (const auto& label : {lblSectionTitle.lock(), lblPhotosTitle.lock(), lblSkinsTitle.lock()})
        if (label)
            label->setTextColor(importColor("VestiroAppTitle1", gfx::Color::black()));
    for (const auto& row : {viewSectionTop.lock(), viewPhotos.lock(), viewSkins.lock()})
        if (row)
            row->setBackgroundColor(importColor("VestiroDisabledBgColor"));
    if (auto add = btnAddPhoto.lock()) {
        add->setBackgroundColor(importColor("VestiroPageControlCurrent"));
        auto camera = importImage("vestiro_camera_icon");
        // Without the camera asset the button gets no image and shows its title alone. As a
        // template the icon takes the tint, which is the same colour as the title.
        add->setImage(camera ? std::optional(camera->withRenderingMode(ui::ImageRenderingMode::alwaysTemplate))
                             : std::nullopt);
        const auto fg = importColor("VestiroWhiteAndBlack");
        add->setTintColor(fg);
        add->setTitleColor(fg);
    }
    for (const auto& thumb : thumbnails())
        thumb->layer()->setBorderColor(imgBorderColor);
    if (auto cover = viewSectionDisabled.lock())
        cover->setBackgroundColor(importColor("VestiroDisabledBgColor", 0.8));
    // Small swatches carry a dark outer ring so the palest still shows on a pale box.
    const std::shared_ptr<ui::ImageView> swatches[] = {imgSkin1.lock(), imgSkin2.lock(), imgSkin3.lock(), imgSkin4.lock()};
    // Works on the fields directly, not on a compacted list, so a missing swatch doesn't shift the
    // others. Asset names count from 1: swatches[0] gets vestiro_skinSwatch1.
    for (int i = 0; i < 4; ++i)
        if (swatches[i])
            swatches[i]->setImage(importImage("vestiro_skinSwatch" + std::to_string(i + 1)).value_or(ui::Image{}));
    resetSkinButtons();
}

// The rows sit at fixed heights, 8 to 48, 56 to 128 and 136 to 200, with gaps of 8, so a cell
// needs a height of 208 for an equal margin at the bottom. A change to one row's height means
// moving the rows below it by hand.
void MultiSelectionCell::layoutSubviews() {
    ui::CollectionViewCell::layoutSubviews();
    const double w = bounds().width() - 2 * kRowInset;
    if (auto top = viewSectionTop.lock()) {
        top->setFrame({kRowInset, kRowInset, w, 40});
        if (auto p = imgViewSectionProfile.lock())
            p->setFrame({4, 4, 32, 32});
        double titleEnd = 44;
        if (auto t = lblSectionTitle.lock()) {
            // The cap keeps a long title clear of the icons on the right. With w = 327 the title
            // gets at most 187 and ends at 231, the dot takes 239 to 247, and the state icon
            // starts at 267.
            const double tw = std::min(t->sizeThatFits({w, 40}).width, w - 140);
            t->setFrame({44, 0, tw, 40});
            titleEnd = 44 + tw;
        }
        if (auto d = viewSectionDot.lock())
            d->setFrame({titleEnd + 8, 16, 8, 8});
        if (auto s = imgViewSectionState.lock())
            s->setFrame({w - 60, 10, 20, 20});
        if (auto a = imgViewDownArrow.lock())
            a->setFrame({w - 32, 10, 20, 20});
        // Reads the row's bounds, so it has to come after the row's own frame is set above.
        if (auto b = btnSectionTop.lock())
            b->setFrame(top->bounds());
    }
    if (auto photos = viewPhotos.lock()) {
        photos->setFrame({kRowInset, 56, w, 72});
        double titleEnd = 12;
        if (auto t = lblPhotosTitle.lock()) {
            const double tw = t->sizeThatFits({w, 20}).width;
            t->setFrame({12, 8, tw, 20});
            titleEnd = 12 + tw;
        }
        if (auto s = imgPhotosState.lock())
            s->setFrame({titleEnd + 6, 10, 16, 16});
        const auto thumbs = thumbnails();
        // Thumbnails start at 12, 56, 100 and 144, the last ending at 180. The add button starts
        // at w - 144, so w must be at least 324 for the two not to overlap.
        for (std::size_t i = 0; i < thumbs.size(); ++i)
            thumbs[i]->setFrame({12 + 44.0 * static_cast<double>(i), 30, 36, 36});
        if (auto add = btnAddPhoto.lock())
            add->setFrame({w - 12 - 132, 31, 132, 34});
    }
    if (auto skins = viewSkins.lock()) {
        skins->setFrame({kRowInset, 136, w, 64});
        double titleEnd = 12;
        if (auto t = lblSkinsTitle.lock()) {
            const double tw = t->sizeThatFits({w, 20}).width;
            t->setFrame({12, 6, tw, 20});
            titleEnd = 12 + tw;
        }
        if (auto s = imgSkinsState.lock())
            s->setFrame({titleEnd + 6, 8, 16, 16});
        const auto tiles = skinButtons();
        // Boxes start at 8, 60, 112 and 164, and end exactly at the row's lower edge, 22 + 42 =
        // 64.
        for (std::size_t i = 0; i < tiles.size(); ++i) {
            if (auto box = tiles[i]->superview()) {
                box->setFrame({8 + 52.0 * static_cast<double>(i), 22, 42, 42});
                // The button covers the whole box so the ring around the swatch takes taps too;
                // the other child, the swatch, is inset by 6 on each side, 42 - 12 = 30.
                for (const auto& sub : box->subviews())
                    sub->setFrame(sub == tiles[i] ? box->bounds() : gfx::Rect{6, 6, 30, 30});
            }
        }
    }
    if (auto cover = viewSectionDisabled.lock())
        cover->setFrame(contentView()->bounds());
}

// Views that are gone are left out, so callers need no null checks, but the list may then be
// shorter than four and positions no longer match the field numbers.
std::vector<std::shared_ptr<ui::ImageView>> MultiSelectionCell::thumbnails() const {
    std::vector<std::shared_ptr<ui::ImageView>> all;
    for (const auto& v : {imgView1.lock(), imgView2.lock(), imgView3.lock(), imgView4.lock()})
        if (v)
            all.push_back(v);
    return all;
}

// Position in this list doubles as the index into kSkinTones in selectSkin, a pairing that holds
// as long as all four buttons exist.
std::vector<std::shared_ptr<VestiroQuorButton>> MultiSelectionCell::skinButtons() const {
    std::vector<std::shared_ptr<VestiroQuorButton>> all;
    for (const auto& b : {btnSkin1.lock(), btnSkin2.lock(), btnSkin3.lock(), btnSkin4.lock()})
        if (b)
            all.push_back(b);
    return all;
}

// Only the picture changes here; the cell keeps no open or closed flag of its own.
void MultiSelectionCell::showArrowDown() {
    if (auto a = imgViewDownArrow.lock()) {
        a->setImage(templateImage("vestiro_down_arrow"));
        a->setTintColor(importColor("VestiroPageControlCurrent"));
    }
}

void MultiSelectionCell::showArrowUp() {
    if (auto a = imgViewDownArrow.lock()) {
        a->setImage(templateImage("vestiro_up_arrow"));
        a->setTintColor(importColor("VestiroPageControlCurrent"));
    }
}

// Clears both row marks left by an earlier showError, so success appears in the header row alone.
void MultiSelectionCell::showSuccess() {
    if (auto s = imgPhotosState.lock())
        s->setImage(ui::Image{});
    if (auto s = imgSkinsState.lock())
        s->setImage(ui::Image{});
    if (auto s = imgViewSectionState.lock())
        s->setImage(importImage("vestiro_multi_person_success").value_or(ui::Image{}));
}

// The header row gets the error mark whatever the flags say, while each row's mark follows its own
// flag. showError(true, false) marks the photos row and the header and clears the skin row.
void MultiSelectionCell::showError(bool photosMissing, bool skinMissing) {
    const auto error = importImage("vestiro_multi_person_error").value_or(ui::Image{});
    if (auto s = imgPhotosState.lock())
        s->setImage(photosMissing ? error : ui::Image{});
    if (auto s = imgSkinsState.lock())
        s->setImage(skinMissing ? error : ui::Image{});
    if (auto s = imgViewSectionState.lock())
        s->setImage(error);
}

// Leaves the other tiles as they are, so resetSkinButtons has to run first or two tiles can look
// chosen. A button that is not one of the four still has its box highlighted, but stores no tone.
void MultiSelectionCell::selectSkin(ui::Button& button) {
    if (auto box = button.superview()) {
        box->setBackgroundColor(btnSkinBgSelected);
        box->layer()->setBorderColor(importColor("VestiroMainColor", gfx::Color::clear()));
    }
    const auto tiles = skinButtons();
    for (std::size_t i = 0; i < tiles.size(); ++i) {
        // Matched by address, not by identifier. The third button matches at i = 2 and stores
        // "moderate brown skin".
        if (tiles[i].get() != &button)
            continue;
        auto& people = FaceSwapKeeper::shared().people;
        // A card whose index names no person stores nothing.
        if (index >= 0 && index < static_cast<int>(people.size()))
            people[static_cast<std::size_t>(index)]->skin = kSkinTones[i];
        break;
    }
    // Runs after the store so that the keeper already holds the new tone, and also runs when
    // nothing was stored.
    FaceSwapKeeper::shared().updateEventParams();
}

// Falls back to a clear border, not a zero width, so marking a tile doesn't change its geometry.
void MultiSelectionCell::resetSkinButtons() {
    for (const auto& tile : skinButtons())
        if (auto box = tile->superview()) {
            box->setBackgroundColor(btnSkinBgUnselected);
            box->layer()->setBorderColor(gfx::DynamicColor{gfx::Color::clear()});
        }
}

// Brings the card back to blank for another person. Title text, arrow, cover, index and closures
// keep their old values and must be set again by the owner.
void MultiSelectionCell::resetContent() {
    if (auto p = imgViewSectionProfile.lock())
        p->setImage(ui::Image{});
    for (const auto& s : {imgViewSectionState.lock(), imgPhotosState.lock(), imgSkinsState.lock()})
        if (s)
            s->setImage(ui::Image{});
    clearPhotos();
    resetSkinButtons();
}

// Only the pictures go; the thumbnails and their borders stay visible as empty frames.
void MultiSelectionCell::clearPhotos() {
    for (const auto& t : thumbnails())
        t->setImage(ui::Image{});
}

// The range check comes first because index starts at 0 even when there are no people, and the
// status lookup would then read past the end.
void MultiSelectionCell::btnSectionSelected() {
    const auto& people = FaceSwapKeeper::shared().people;
    if (index < 0 || index >= static_cast<int>(people.size()))
        return;
    if (people[static_cast<std::size_t>(index)]->status != FaceSwapPersonStatus::disabled && sectionSelected)
        sectionSelected(index);
}

// Passes no index and checks none, so the closure itself has to know which card it belongs to.
void MultiSelectionCell::btnAddPhotoTapped() {
    if (photoTapped)
        photoTapped();
}

void MultiSelectionCell::btnSkinTapped(ui::Button& button) {
    // A card whose index names no person does nothing.
    const auto& people = FaceSwapKeeper::shared().people;
    if (index < 0 || index >= static_cast<int>(people.size()))
        return;
    // Choosing a tone answers the skin row's error, so its mark goes at once. The header's mark
    // stays until the next showSuccess, showError or resetContent.
    if (auto s = imgSkinsState.lock())
        s->setImage(ui::Image{});
    resetSkinButtons();
    // Must follow the reset, which would otherwise wipe the new mark, and precede skinSelected, so
    // that the closure finds the tone already stored.
    selectSkin(button);
    if (skinSelected)
        skinSelected();
}

// The labels are held by locals until addSubview gives them an owner; the weak fields and setupUI,
// which reads them, come after that.
void MultiSelectionHeader::didMake() {
    auto title = ui::View::make<ui::Label>();
    title->setAccessibilityIdentifier("lblTitle");
    title->setFont(gfx::Font::system(18, gfx::FontWeight::bold));
    title->setText(QuorVestiroCore::coreLocalized("multi.import.header.title"));
    auto subtitle = ui::View::make<ui::Label>();
    subtitle->setAccessibilityIdentifier("lblSubtitle");
    subtitle->setFont(gfx::Font::system(14));
    // The subtitle gets no text here; it is filled through lblSubtitle, and the 36 high frame is
    // meant for up to two lines.
    subtitle->setNumberOfLines(2);
    addSubview(title);
    addSubview(subtitle);
    lblTitle = title;
    lblSubtitle = subtitle;
    setupUI();
}

void MultiSelectionHeader::setupUI() {
    if (auto t = lblTitle.lock())
        t->setTextColor(importColor("VestiroAppTitle1", gfx::Color::black()));
    if (auto s = lblSubtitle.lock())
        s->setTextColor(importColor("VestiroAppText1", gfx::Color::white(0.4)));
}

// The title takes 4 to 28 and the subtitle 30 to 66, so the header needs a height of at least 66.
void MultiSelectionHeader::layoutSubviews() {
    ui::CollectionReusableView::layoutSubviews();
    const auto b = bounds();
    if (auto t = lblTitle.lock())
        t->setFrame({16, 4, b.width() - 32, 24});
    if (auto s = lblSubtitle.lock())
        s->setFrame({16, 30, b.width() - 32, 36});
}

} // namespace QuorAITrainedFlow
