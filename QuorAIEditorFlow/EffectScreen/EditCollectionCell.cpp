/*
 * Builds and lays out one tile of the effect strip: a thumbnail filling the cell, a shade with the
 * name at the bottom, and a badge above it. The views are created once in didMake, coloured in
 * setupUI and placed by hand at each layout. The content view owns them and the cell keeps weak
 * references, so each use locks its reference first. Thumbnail, name, selection border and badge
 * visibility are set from outside, per row.
 */
#include "QuorAIEditorFlow/EffectScreen/EditCollectionCell.hpp"

#include "QuorVestiroCore/UI/CoreUIExtensions.hpp"

#include "ui/controls/ImageView.hpp"
#include "ui/controls/Label.hpp"

namespace QuorAIEditorFlow {

namespace {
// Used both to draw the gradient and to frame its view, so the two stay equally tall.
constexpr double kShadeHeight = 48;
}

using namespace QuorVestiroCore;

void EditCollectionCell::didMake() {
    ui::CollectionViewCell::didMake();
    auto content = contentView();
    auto container = ui::View::make();
    container->setClipsToBounds(true);
    container->layer()->setCornerRadius(12);
    container->layer()->setBorderWidth(1);
    auto thumbnail = ui::View::make<ui::ImageView>();
    thumbnail->setContentMode(ui::ContentMode::scaleAspectFill);
    thumbnail->setClipsToBounds(true);
    thumbnail->setAccessibilityIdentifier("effectThumbnail");
    auto gradient = ui::View::make();
    gradient->setUserInteractionEnabled(false);
    auto title = ui::View::make<ui::Label>();
    title->setFont(gfx::Font::system(11, gfx::FontWeight::semibold));
    title->setTextColor(gfx::DynamicColor(gfx::Color::whiteColor()));
    title->setTextAlignment(gfx::TextAlignment::center);
    title->setAccessibilityIdentifier("effectName");
    auto badge = ui::View::make();
    badge->setClipsToBounds(true);
    badge->layer()->setCornerRadius(12);
    badge->setAccessibilityIdentifier("effectRegenerate");
    auto badgeImage = ui::View::make<ui::ImageView>();
    badgeImage->setContentMode(ui::ContentMode::center);
    badge->addSubview(badgeImage);
    // Added from back to front: the shade covers the thumbnail, and the name and badge lie over
    // both.
    container->addSubview(thumbnail);
    container->addSubview(gradient);
    container->addSubview(title);
    container->addSubview(badge);
    content->addSubview(container);
    // This outer border shows the selection; its colour is set per row. The container has its own
    // thin border and does the clipping.
    layer()->setCornerRadius(12);
    layer()->setBorderWidth(2);

    containerView = container;
    imgView = thumbnail;
    gradientView = gradient;
    lblTitle = title;
    redrawView = badge;
    imgViewRedraw = badgeImage;
    // Must follow the assignments above, since setupUI finds the views through these references.
    setupUI();
}

void EditCollectionCell::setupUI() {
    auto gradient = gradientView.lock();
    auto badgeImage = imgViewRedraw.lock();
    auto container = containerView.lock();
    if (gradient) {
        // Twice as tall, dark for its lower half: the name then sits on the full
        // shade, and white text reads over a light thumbnail too.
        const auto dark = colorFromHex("#000000A8").value_or(gfx::Color::black());
        applyGradient(*gradient, {gfx::Color::clear(), dark, dark}, GradientStyle::vertical(), {80, kShadeHeight});
    }
    if (badgeImage) {
        if (auto main = namedColor("VestiroMainColor"))
            badgeImage->setBackgroundColor(*main);
        if (auto art = imageNamed("vestiro_ai_effec_re"))
            badgeImage->setImage(*art);
    }
    if (container) {
        if (auto bg = namedColor("VestiroDisabledBgColor"))
            container->setBackgroundColor(*bg);
        setBorderUIColor(*container, namedColor("VestiroResultItemBorderColor").value_or(gfx::DynamicColor(gfx::Color::clear())));
    }
}

void EditCollectionCell::layoutSubviews() {
    ui::CollectionViewCell::layoutSubviews();
    const auto b = contentView()->bounds();
    if (auto container = containerView.lock())
        container->setFrame(b);
    if (auto thumbnail = imgView.lock())
        thumbnail->setFrame(b);
    if (auto gradient = gradientView.lock())
        gradient->setFrame({0, b.height() - kShadeHeight, b.width(), kShadeHeight});
    // In a cell 100 high the name runs from 78 to 96, well inside the shade, which starts at 52.
    if (auto title = lblTitle.lock())
        title->setFrame({4, b.height() - 22, b.width() - 8, 18});
    if (auto badge = redrawView.lock()) {
        // Centred across the cell but raised to clear the name: in a cell 100 high the badge runs
        // from 26 to 50, the middle of the upper 76.
        badge->setFrame({(b.width() - 24) / 2, (b.height() - 24 - 24) / 2, 24, 24});
        if (auto badgeImage = imgViewRedraw.lock())
            badgeImage->setFrame(badge->bounds());
    }
}

} // namespace QuorAIEditorFlow
