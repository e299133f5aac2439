/*
 * Provides the chips for filter rows and variants, a flow layout without headers or footers, and
 * the registration of the editor's small views by name. Both chips are put together by buildChip
 * and restyled from isSelected each time the selection changes. The layout filters what its base
 * class computes, and the registration functions tie each name to a factory that makes a fresh
 * view.
 */
#include "Pictora/Editor/Views/EditorCells.hpp"

#include "Pictora/Editor/Views/EditorGenderSelectionView.hpp"
#include "Pictora/Editor/Views/EditorMiniButtonView.hpp"
#include "Pictora/Editor/Views/EditorVariantsButtonView.hpp"
#include "Pictora/Shell/ThemeChanger.hpp"
#include "QuorUtils/UI/ViewHelpers.hpp"
#include "ui/Resources.hpp"
#include "ui/Storyboard.hpp"
#include "ui/controls/Label.hpp"

#include <algorithm>

namespace Pictora {

namespace {
gfx::DynamicColor editor(EditorColor color) { return editorColors(color); }

// A label inside a rounded chip that fills the cell.
void buildChip(ui::View& content, const std::shared_ptr<ui::View>& round, const std::shared_ptr<ui::Label>& title,
               double cornerRadius) {
    // The radius comes from the caller, 16 for a row chip and 17 for a variant chip. The title is
    // pinned inside the rounded view with insets of 4 and 12 points, so the chip's size and the
    // text's size depend on each other.
    round->layer()->setCornerRadius(cornerRadius);
    round->setClipsToBounds(true);
    title->setTextAlignment(gfx::TextAlignment::center);
    QuorUtils::addSubview(content, round, QuorUtils::LayoutEdgeInsets::zero());
    QuorUtils::addSubview(*round, title, QuorUtils::LayoutEdgeInsets{4.0, 12.0, 4.0, 12.0});
}
} // namespace

// ---------------------------------------------------------------- row chip

void SubcategoryCollectionViewCell::didMake() {
    roundBackgroundView = ui::View::make();
    titleLabel = ui::View::make<ui::Label>();
    titleLabel->setAccessibilityIdentifier("subcategoryTitle");
    buildChip(*contentView(), roundBackgroundView, titleLabel, 16);
    // When space is short the title gives way and is cut off instead of pushing the chip wider.
    // The high hugging priority on the next line resists stretching beyond the text.
    titleLabel->setContentCompressionResistancePriority(ui::LayoutPriority::defaultLow, ui::LayoutAxis::horizontal);
    titleLabel->setContentHuggingPriority(ui::LayoutPriority::defaultHigh, ui::LayoutAxis::horizontal);
    // Comes last because it styles the views made above; a new chip thus starts with a look that
    // matches its selected state.
    updateAppearance();
}

void SubcategoryCollectionViewCell::setSelected(bool selected) {
    ui::CollectionViewCell::setSelected(selected);
    updateAppearance();
}

// Sets fill, text colour and font in both branches, so a reused chip keeps nothing from its
// earlier state. It returns early if the selection changes before didMake has made the views.
void SubcategoryCollectionViewCell::updateAppearance() {
    if (!roundBackgroundView)
        return;
    if (isSelected()) {
        roundBackgroundView->setBackgroundColor(editor(EditorColor::subcSelectedCellBg));
        titleLabel->setTextColor(editor(EditorColor::titlesSelectedText));
        titleLabel->setFont(ui::fontNamed("Prompt-Medium", 12));
    } else {
        roundBackgroundView->setBackgroundColor(gfx::DynamicColor(gfx::Color::clear()));
        titleLabel->setTextColor(editor(EditorColor::titlesUnselectedText));
        titleLabel->setFont(ui::fontNamed("Prompt-Regular", 12));
    }
    // The two fonts differ in text width, so pending layout is settled at once instead of in a
    // later pass.
    layoutIfNeeded();
}

// ---------------------------------------------------------------- variant chip

void VariantCollectionViewCell::didMake() {
    roundBakgroundView = ui::View::make();
    titleLabel = ui::View::make<ui::Label>();
    titleLabel->setAccessibilityIdentifier("variantTitle");
    // The font is the same in both states, so choosing a variant does not change the width of its
    // text.
    titleLabel->setFont(ui::fontNamed("Prompt-Medium", 14));
    buildChip(*contentView(), roundBakgroundView, titleLabel, 17);
    // The ring's colour is set once here; updateAppearance shows or hides the ring through the
    // border width alone, 2 when not chosen and 0 when chosen.
    roundBakgroundView->layer()->setBorderColor(editor(EditorColor::titlesUnselectedText));
    updateAppearance();
}

void VariantCollectionViewCell::setSelected(bool selected) {
    ui::CollectionViewCell::setSelected(selected);
    updateAppearance();
}

// Each branch sets border width, fill and text colour, so neither depends on what the other left
// behind.
void VariantCollectionViewCell::updateAppearance() {
    if (!roundBakgroundView)
        return;
    if (isSelected()) {
        roundBakgroundView->layer()->setBorderWidth(0);
        roundBakgroundView->setBackgroundColor(editor(EditorColor::selectedButtonBackground));
        titleLabel->setTextColor(editor(EditorColor::selectedButtonTint));
    } else {
        roundBakgroundView->layer()->setBorderWidth(2);
        roundBakgroundView->setBackgroundColor(gfx::DynamicColor(gfx::Color::clear()));
        titleLabel->setTextColor(editor(EditorColor::titlesUnselectedText));
    }
}

// ---------------------------------------------------------------- list layout

std::optional<ui::LayoutAttributes>
EditorCollectionViewFlowLayout::layoutAttributesForSupplementaryView(const std::string&, const ui::IndexPath&) const {
    // Answers a query for a single header or footer. It has to agree with
    // layoutAttributesForElements below, or the list would get attributes from one route that the
    // other denies.
    return std::nullopt;
}

std::optional<std::vector<ui::LayoutAttributes>>
EditorCollectionViewFlowLayout::layoutAttributesForElements(const gfx::Rect& rect) const {
    // The base class does the layout, and only supplementary entries are dropped from its result;
    // cells keep their computed frames. An empty optional from the base is passed on unchanged.
    auto elements = ui::CollectionViewFlowLayout::layoutAttributesForElements(rect);
    if (elements)
        std::erase_if(*elements, [](const ui::LayoutAttributes& a) {
            return a.category == ui::ElementCategory::supplementaryView;
        });
    return elements;
}

// ---------------------------------------------------------------- nibs

void registerEditorViewNibs() {
    // Each factory captures nothing and makes a new view per call, so no view is shared between
    // users of the same name.
    ui::Nib::registerNib("SubcategoryCollectionViewCell",
                         [] { return ui::View::make<SubcategoryCollectionViewCell>(); });
    ui::Nib::registerNib("VariantCollectionViewCell", [] { return ui::View::make<VariantCollectionViewCell>(); });
    ui::Nib::registerNib("EditorMiniButtonView", [] { return ui::View::make<EditorMiniButtonView>(); });
    ui::Nib::registerNib("EditorVariantsButtonView", [] { return ui::View::make<EditorVariantsButtonView>(); });
    ui::Nib::registerNib("EditorGenderSelectionView", [] { return ui::View::make<EditorGenderSelectionView>(); });
}

// The names must match those registered above exactly; a view added to one function has to be
// added to the other, or its factory stays registered.
void unregisterEditorViewNibs() {
    for (const char* name : {"SubcategoryCollectionViewCell", "VariantCollectionViewCell", "EditorMiniButtonView",
                             "EditorVariantsButtonView", "EditorGenderSelectionView"})
        ui::Nib::unregister(name);
}

} // namespace Pictora
