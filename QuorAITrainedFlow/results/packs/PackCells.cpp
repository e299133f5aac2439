/*
 * Builds the cells and the section header of the packs grid in code and places their parts by hand
 * in layoutSubviews. Constructors create the views and wire each button to a method that forwards
 * the tap to a callback the screen may have set. Sizes the screen decides, such as the width of
 * the promotion button, are fields read on the next layout pass, so changing one calls for a new
 * pass.
 */
#include "QuorAITrainedFlow/results/packs/PackCells.hpp"
#include "QuorAITrainedFlow/results/ModuleArt.hpp"
#include "QuorAITrainedFlow/results/packs/PackImages.hpp"

#include "QuorVestiroCore/Core/CoreResources.hpp"
#include "QuorVestiroCore/UI/CoreUIExtensions.hpp"

#include "ui/Screen.hpp"
#include "ui/controls/Button.hpp"
#include "ui/controls/ImageView.hpp"
#include "ui/controls/Label.hpp"

#include <cmath>
#include <numbers>

namespace QuorAITrainedFlow {

using QuorVestiroCore::coreLocalized;
using QuorVestiroCore::namedColorOr;

namespace {

// Aspect fill can draw beyond the view's bounds, so the helper also clips; without that, pictures
// would spill over the rounded corners.
std::shared_ptr<ui::ImageView> makeImageView(const std::string& identifier) {
    auto view = ui::View::make<ui::ImageView>();
    view->setAccessibilityIdentifier(identifier);
    view->setContentMode(ui::ContentMode::scaleAspectFill);
    view->setClipsToBounds(true);
    return view;
}

} // namespace

// ---------------------------------------------------------------- picture

PackSectionCell::PackSectionCell() {
    imgView = makeImageView("imgView");
    imgView->layer()->setCornerRadius(12);
    imgView->setBackgroundColor(namedColorOr("VestiroItemPlaceholderBg"));
    btnShare = ui::View::make<ui::Button>(ui::ButtonType::custom);
    btnShare->setAccessibilityIdentifier("btnShare");
    showIconOnPlate(*btnShare, "vestiro_pack_item_share");
    btnShare->setHidden(true);
    // The handler captures a bare this, so the button must not deliver taps after its cell is
    // gone.
    btnShare->addTarget(ui::ControlEvent::touchUpInside, [this] { btnShareTapped(); });
    contentView()->addSubview(imgView);
    contentView()->addSubview(btnShare);
}

// Works one way only: nothing here restores the plain look, so a reused cell keeps it. That fits a
// grid whose cells all belong to one collection, which is how PacksVC decides to call it.
void PackSectionCell::applyStickerStyle() {
    imgView->setBackgroundColor(gfx::DynamicColor(gfx::Color::clear()));
    imgView->layer()->setBorderColor(gfx::DynamicColor(gfx::Color::clear()));
    imgView->setContentMode(ui::ContentMode::scaleAspectFit);
    btnShare->setHidden(false);
}

void PackSectionCell::btnShareTapped() {
    // Calling an empty std::function throws, so a tap before the screen has set the callback is
    // dropped here.
    if (btnTappedCompletion)
        btnTappedCompletion();
}

void PackSectionCell::layoutSubviews() {
    CollectionViewCell::layoutSubviews();
    const auto b = contentView()->bounds();
    imgView->setFrame(b);
    // The offset of 40 is the 32 point button plus an inset of 8 from the bottom right corner.
    btnShare->setFrame({b.width() - 40, b.height() - 40, 32, 32});
}

// ---------------------------------------------------------------- save all row

PackDownloadAllCell::PackDownloadAllCell() {
    btnDownloadAll = ui::View::make<ui::Button>(ui::ButtonType::custom);
    btnDownloadAll->setAccessibilityIdentifier("btnDownloadAll");
    btnDownloadAll->setTitle(coreLocalized("Save All"));
    btnDownloadAll->titleLabel()->setFont(gfx::Font::system(16, gfx::FontWeight::semibold));
    btnDownloadAll->setBackgroundColor(namedColorOr("VestiroAppTitle1", gfx::Color::black()));
    btnDownloadAll->setTitleColor(namedColorOr("VestiroPageBg", gfx::Color::whiteColor()));
    // Half of the 44 point row height, which gives the button fully round ends.
    btnDownloadAll->layer()->setCornerRadius(22);
    btnDownloadAll->addTarget(ui::ControlEvent::touchUpInside, [this] { btnDownloadAllTapped(); });
    contentView()->addSubview(btnDownloadAll);
}

void PackDownloadAllCell::btnDownloadAllTapped() {
    if (btnTapCompletion)
        btnTapCompletion();
}

// Remembers the value as well as applying it, because apply runs on later layout passes and needs
// it to restore the alpha.
void PackDownloadAllCell::setRowAlpha(double alpha) {
    rowAlpha_ = alpha;
    setAlpha(alpha);
}

void PackDownloadAllCell::apply(const ui::LayoutAttributes& attributes) {
    CollectionViewCell::apply(attributes);
    // The grid places its cells anew on every pass; the screen's choice stays.
    setAlpha(rowAlpha_);
}

void PackDownloadAllCell::layoutSubviews() {
    CollectionViewCell::layoutSubviews();
    btnDownloadAll->setFrame(contentView()->bounds());
}

// ---------------------------------------------------------------- promotion row

PackPromotionCell::PackPromotionCell() {
    const double W = ui::Screen::main().bounds().width();
    viewGradient = ui::View::make();
    viewGradient->setAccessibilityIdentifier("viewGradient");
    viewGradient->setClipsToBounds(true);
    viewGradient->layer()->setCornerRadius(20);
    auto first = QuorVestiroCore::colorFromHex("#A020C0").value_or(gfx::Color::black());
    auto second = QuorVestiroCore::colorFromHex("#B84E2E").value_or(gfx::Color::black());
    // The size is passed explicitly because the view has no frame yet at construction. 266 equals
    // CustomLayout::kPromotionRowHeight, so the two should change together.
    QuorVestiroCore::applyGradient(*viewGradient, {first, second}, QuorVestiroCore::GradientStyle::horizontal(),
                                   {W, 266});
    viewImagesContainer = ui::View::make();
    viewImagesContainer->setAccessibilityIdentifier("viewImagesContainer");
    // In degrees these tilts are -12, 8, -3 and 12, one for each picture from left to right.
    const double angles[] = {-std::numbers::pi / 15, 2 * std::numbers::pi / 45, -std::numbers::pi / 60,
                             std::numbers::pi / 15};
    // Pointers to the four members let one loop create the views and still fill the named fields.
    std::shared_ptr<ui::ImageView>* views[] = {&imgView1, &imgView2, &imgView3, &imgView4};
    for (int i = 0; i < 4; ++i) {
        auto view = makeImageView("imgView" + std::to_string(i + 1));
        // PacksVC finds the view for address number i with viewWithTag(i), counting from 1, so the
        // tags must stay consecutive and in display order.
        view->setTag(i + 1);
        view->layer()->setCornerRadius(10);
        view->layer()->setBorderWidth(2);
        view->layer()->setBorderColor(gfx::DynamicColor(gfx::Color::whiteColor()));
        view->setBackgroundColor(namedColorOr("VestiroItemPlaceholderBg", gfx::Color::whiteColor()));
        view->setTransform(view->transform().rotatedBy(angles[i]));
        viewImagesContainer->addSubview(view);
        *views[i] = view;
    }
    lblDesc = ui::View::make<ui::Label>();
    lblDesc->setAccessibilityIdentifier("lblDesc");
    lblDesc->setNumberOfLines(2);
    lblDesc->setFont(gfx::Font::system(16, gfx::FontWeight::semibold));
    lblDesc->setTextColor(gfx::DynamicColor(gfx::Color::whiteColor()));
    // Default wording; PacksVC replaces it when it finds a title for the promoted category.
    lblDesc->setText(coreLocalized("Try this style with a new set of pictures"));
    btnTryNow = ui::View::make<ui::Button>(ui::ButtonType::custom);
    btnTryNow->setAccessibilityIdentifier("btnTryNow");
    btnTryNow->setTitle(coreLocalized("Try Now"));
    btnTryNow->titleLabel()->setFont(gfx::Font::system(15, gfx::FontWeight::semibold));
    btnTryNow->setBackgroundColor(gfx::DynamicColor(gfx::Color::whiteColor()));
    btnTryNow->setTitleColor(namedColorOr("VestiroMainColor", gfx::Color::black()));
    btnTryNow->layer()->setCornerRadius(18);
    btnTryNow->addTarget(ui::ControlEvent::touchUpInside, [this] { btnTryNowTapped(); });
    viewGradient->addSubview(viewImagesContainer);
    viewGradient->addSubview(lblDesc);
    viewGradient->addSubview(btnTryNow);
    contentView()->addSubview(viewGradient);
}

void PackPromotionCell::btnTryNowTapped() {
    if (buttonTapCompletion)
        buttonTapCompletion();
}

void PackPromotionCell::layoutSubviews() {
    CollectionViewCell::layoutSubviews();
    const auto b = contentView()->bounds();
    viewGradient->setFrame(b);
    viewImagesContainer->setFrame({16, 20, b.width() - 32, 140});
    const double side = 88;
    // Spreads four 88 point pictures so that the last one ends at the container's right edge. A
    // cell 358 wide gives a step of about 79.3, so neighbours overlap by about 9 points and the
    // last spans 238 to 326.
    const double step = (b.width() - 32 - side) / 3;
    int i = 0;
    for (const auto& view : {imgView1, imgView2, imgView3, imgView4}) {
        // A frame is only meaningful under the identity transform. The tilt is therefore taken
        // off, the frame set and the tilt put back; setting the frame on a rotated view would
        // distort its size.
        const auto transform = view->transform();
        view->setTransform(gfx::AffineTransform::identity());
        // Every second picture sits 12 points lower. The lowest untilted edge is 20 + 12 + 88 =
        // 120, inside the 140 point container.
        view->setFrame({step * i, 20.0 + (i % 2) * 12, side, side});
        view->setTransform(transform);
        ++i;
    }
    lblDesc->setFrame({16, 172, b.width() - 32, 44});
    btnTryNow->setFrame({16, 220, btnTryNowWidthConstraint, 36});
}

// ---------------------------------------------------------------- header

PackSectionHeader::PackSectionHeader() {
    lblTitle = ui::View::make<ui::Label>();
    lblTitle->setAccessibilityIdentifier("lblTitle");
    lblTitle->setFont(gfx::Font::system(18, gfx::FontWeight::bold));
    lblTitle->setTextColor(namedColorOr("VestiroAppTitle1", gfx::Color::black()));
}

void PackSectionHeader::layoutSubviews() {
    CollectionReusableView::layoutSubviews();
    // Subviews join once the header is owned.
    if (!lblTitle->superview())
        addSubview(lblTitle);
    lblTitle->setFrame({16, 4, bounds().width() - 32, bounds().height() - 8});
}

// ---------------------------------------------------------------- information row

PackWarningCell::PackWarningCell() {
    viewTopWarning = ui::View::make();
    viewTopWarning->setAccessibilityIdentifier("viewTopWarning");
    viewTopWarning->setBackgroundColor(namedColorOr("VestiroAppTitle1", gfx::Color::black()));
    viewTopWarning->layer()->setCornerRadius(14);
    imgWarningIcon = makeImageView("imgWarningIcon");
    // Replaces the aspect fill set by makeImageView, so the icon is shown whole.
    imgWarningIcon->setContentMode(ui::ContentMode::scaleAspectFit);
    // A missing asset leaves an empty image; the text keeps its place either way.
    imgWarningIcon->setImage(packArt("vestiro_warningInfoIcon").value_or(ui::Image()));
    lblWarningDesc = ui::View::make<ui::Label>();
    lblWarningDesc->setAccessibilityIdentifier("lblWarningDesc");
    lblWarningDesc->setNumberOfLines(2);
    lblWarningDesc->setFont(gfx::Font::system(13, gfx::FontWeight::medium));
    // The box takes the title colour, so its text takes the page's.
    lblWarningDesc->setTextColor(namedColorOr("VestiroPageBg", gfx::Color::whiteColor()));
    lblWarningDesc->setText(coreLocalized("Save the pictures you like: results are kept for a limited time."));
    viewTopWarning->addSubview(imgWarningIcon);
    viewTopWarning->addSubview(lblWarningDesc);
    contentView()->addSubview(viewTopWarning);
}

void PackWarningCell::layoutSubviews() {
    CollectionViewCell::layoutSubviews();
    const auto b = contentView()->bounds();
    viewTopWarning->setFrame(b);
    imgWarningIcon->setFrame({14, (b.height() - 24) / 2, 24, 24});
    // The text starts at 48, which is the icon's 14 + 24 plus a gap of 10. Taking 62 off the width
    // leaves 14 points free on the right.
    lblWarningDesc->setFrame({48, 6, b.width() - 62, b.height() - 12});
}

} // namespace QuorAITrainedFlow
