/*
 * Builds and paints the two kinds of collection cell in the filter catalogue, the tab cell and the
 * filter cell. In both, didMake creates the subviews once and hands a placement closure to an
 * inner content view, which runs it on each layout pass with the current bounds. A tab's look
 * follows from its selected state alone, while a filter cell draws from a weakly held model
 * through configure. The narrower update methods then change the highlight or the mark without
 * reading the icon again. They dereference the subviews directly, so didMake has to run before
 * them.
 */
#include "Pictora/Editor/Views/EditorCatalogueCells.hpp"

#include "Pictora/Editor/Models/CatalogueCellModels.hpp"
#include "Pictora/Shell/ThemeChanger.hpp"
#include "Pictora/Views/RemoteImageView.hpp"
#include "Pictora/Views/ViewExtensions.hpp"
#include "dispatch/DispatchQueue.hpp"
#include "ui/Resources.hpp"
#include "ui/controls/ImageView.hpp"
#include "ui/controls/Label.hpp"
#include "ui/controls/VisualEffectView.hpp"

namespace Pictora {

namespace {

gfx::DynamicColor editor(EditorColor color) { return editorColors(color); }

ui::Image namedImage(const char* name) { return ui::Image::named(name).value_or(ui::Image()); }

// The cells lay their subviews out by frame: the list layouts fix their sizes.
class FilterCellContent : public ui::View {
public:
    // Called at the end of layoutSubviews with this view's own bounds; while it is empty the
    // subviews keep the frames they have.
    std::function<void(const gfx::Rect&)> place;
    void layoutSubviews() override {
        ui::View::layoutSubviews();
        if (place)
            place(bounds());
    }
};

} // namespace

// ---------------------------------------------------------------- tab

void SuperCategoryCollectionViewCell::didMake() {
    // The subviews have to exist before updateAppearance at the end, which colours them and forces
    // the first layout. They are added back to front: blur, then the fill, then the title on top.
    ui::CollectionViewCell::didMake();
    auto content = ui::View::make<FilterCellContent>();
    content->setAutoresizingMask(ui::AutoresizingMask::flexibleWidth | ui::AutoresizingMask::flexibleHeight);
    contentView()->addSubview(content);
    content->setFrame(contentView()->bounds());
    roundBackgroundView = ui::View::make();
    backgroundBlurView = ui::View::make<ui::VisualEffectView>(ui::BlurEffectStyle::regular);
    titleLabel = ui::View::make<ui::Label>();
    titleLabel->setTextAlignment(gfx::TextAlignment::center);
    content->addSubview(backgroundBlurView);
    content->addSubview(roundBackgroundView);
    content->addSubview(titleLabel);
    // Captures the bare this because the closure is stored in a view inside the cell; a shared
    // pointer to the cell would make the cell keep itself alive.
    content->place = [this](const gfx::Rect& bounds) {
        // Leaves 2 points at each side and 4 above and below, so bounds of 80 by 40 give a pill of
        // 76 by 32. The max calls stop the size from going negative when the bounds are smaller
        // than the margins.
        auto inset = gfx::Rect{bounds.origin.x + 2, bounds.origin.y + 4, std::max(0.0, bounds.width() - 4),
                               std::max(0.0, bounds.height() - 8)};
        for (auto* view : {static_cast<ui::View*>(roundBackgroundView.get()),
                           static_cast<ui::View*>(backgroundBlurView.get())}) {
            view->setFrame(inset);
            // Half the height gives fully round ends, 16 for a height of 32. It is recomputed on
            // each pass because the height may have changed.
            view->layer()->setCornerRadius(inset.height() / 2);
            view->setClipsToBounds(true);
        }
        titleLabel->setFrame(inset);
    };
    updateAppearance();
}

void SuperCategoryCollectionViewCell::setSelected(bool selected) {
    ui::CollectionViewCell::setSelected(selected);
    updateAppearance();
}

// Derives the whole look from isSelected, so it can be repeated at will. The early return covers a
// selection change that arrives before didMake has created the views.
void SuperCategoryCollectionViewCell::updateAppearance() {
    if (!titleLabel)
        return;
    const bool selected = isSelected();
    titleLabel->setTextColor(editor(selected ? EditorColor::titlesSelectedText : EditorColor::titlesUnselectedText));
    titleLabel->setFont(ui::fontNamed(selected ? "Prompt-Bold" : "Prompt-Medium", 13));
    roundBackgroundView->setBackgroundColor(selected ? std::optional(editor(EditorColor::supcSelectedCellBg))
                                                     : std::optional(gfx::DynamicColor(gfx::Color::clear())));
    // The blur would show through the clear fill of an unselected tab, so it is hidden along with
    // it.
    backgroundBlurView->setHidden(!selected);
    setNeedsLayout();
    layoutIfNeeded();
}

// ---------------------------------------------------------------- filter

void FilterItemCollectionViewCell::didMake() {
    ui::CollectionViewCell::didMake();
    auto content = ui::View::make<FilterCellContent>();
    content->setAutoresizingMask(ui::AutoresizingMask::flexibleWidth | ui::AutoresizingMask::flexibleHeight);
    contentView()->addSubview(content);
    content->setFrame(contentView()->bounds());

    iconImageView = ui::View::make<RemoteImageView>();
    // The qualified call picks the ImageView version of the method whatever RemoteImageView
    // declares under the same name.
    iconImageView->ui::ImageView::setContentMode(ui::ContentMode::scaleAspectFill);
    iconImageView->setClipsToBounds(true);
    iconImageView->layer()->setCornerRadius(12);
    innerBorderView = ui::View::make();
    innerBorderView->layer()->setBorderWidth(2);
    innerBorderView->layer()->setBorderColor(gfx::DynamicColor(gfx::Color::whiteColor()));
    innerBorderView->layer()->setCornerRadius(10);
    // The border view lies over the icon, so it must not take touches meant for the cell.
    innerBorderView->setUserInteractionEnabled(false);
    undeselectableView = ui::View::make();
    undeselectableView->setBackgroundColor(gfx::DynamicColor(gfx::Color::rgba(0, 0, 0, 0.45)));
    undeselectableView->layer()->setCornerRadius(12);
    variantIconImageView = ui::View::make<ui::ImageView>();
    selectionStateImageView = ui::View::make<ui::ImageView>();
    titleTextView = ui::View::make<ui::Label>();
    titleTextView->setNumberOfLines(2);
    titleTextView->setTextAlignment(gfx::TextAlignment::center);
    // The order is the stacking order: the border and the cover lie over the icon, and the two
    // marks lie over the cover so that they stay readable when it is shown.
    for (const auto& view : std::initializer_list<std::shared_ptr<ui::View>>{
             iconImageView, innerBorderView, undeselectableView, variantIconImageView, selectionStateImageView,
             titleTextView})
        content->addSubview(view);
    content->place = [this](const gfx::Rect& bounds) {
        // The icon is a square of at most 72 points, centred at the top. With bounds of 100 by 110
        // it starts at x 14, the selection mark sits at x 64 and y 4, the variants mark at x 18
        // and y 50, and the title takes the 34 points left from y 76 down.
        const double side = std::min(bounds.width(), 72.0);
        gfx::Rect icon{bounds.origin.x + (bounds.width() - side) / 2, bounds.origin.y, side, side};
        iconImageView->setFrame(icon);
        innerBorderView->setFrame({icon.origin.x + 3, icon.origin.y + 3, icon.width() - 6, icon.height() - 6});
        undeselectableView->setFrame(icon);
        selectionStateImageView->setFrame({icon.origin.x + icon.width() - 22, icon.origin.y + 4, 18, 18});
        variantIconImageView->setFrame({icon.origin.x + 4, icon.origin.y + icon.height() - 22, 18, 18});
        titleTextView->setFrame({bounds.origin.x, icon.origin.y + icon.height() + 4, bounds.width(),
                                 std::max(0.0, bounds.height() - icon.height() - 4)});
    };

    // As loaded from the interface file.
    undeselectableView->setHidden(true);
    selectionStateImageView->setHidden(true);
    iconImageView->layer()->setBorderWidth(0);
    innerBorderView->setHidden(true);
    addShadow(*variantIconImageView, gfx::Color::rgba(0, 0, 0, 0.12), false, {0, 1}, 1, 2);
    addShadow(*selectionStateImageView, gfx::Color::black(), false, {0, 0}, 1, 0.5);
    updateSelectedAppearance(false);
}

void FilterItemCollectionViewCell::prepareForReuse() {
    ui::CollectionViewCell::prepareForReuse();
    // Stop the previous filter's load before clearing the picture, or its result could still land
    // in a cell that now stands for another filter.
    iconImageView->remoteImageLoad().cancel();
    iconImageView->ui::ImageView::setImage(ui::Image());
    // The border may still carry the deeplink colour and width from the last use, so both are put
    // back to the plain state.
    iconImageView->layer()->setBorderWidth(0);
    iconImageView->layer()->setBorderColor(editor(EditorColor::selectedButtonBackground));
}

// Without a live model the answer is false, so the update methods then treat the cell as an
// ordinary filter.
bool FilterItemCollectionViewCell::isNoneItem() const {
    auto model = viewModel.lock();
    return model && model->type == FilterType::none;
}

// Changes only which picture the mark holds; whether the mark is visible is set separately by the
// callers.
void FilterItemCollectionViewCell::setMarkImage(bool applied) {
    selectionStateImageView->setImage(namedImage(applied ? "editor-selected-filter" : "editor-filter-selection-empty"));
}

// Sets what all filters share first, then takes one of three endings: None item, deeplink filter
// or ordinary filter. The later steps override the earlier ones, so the order matters.
void FilterItemCollectionViewCell::configure() {
    auto model = viewModel.lock();
    if (!model)
        return;
    std::weak_ptr<RemoteImageView> icon = iconImageView;
    // The load starts in a later turn of the main queue. The block holds its own copy of the
    // address and only a weak reference to the icon view, so it needs neither the model nor the
    // cell and does nothing once the view is gone.
    dispatch::DispatchQueue::main().async([icon, url = model->iconImageUrl] {
        auto view = icon.lock();
        if (!view)
            return;
        std::optional<gfx::Image> failure;
        if (auto image = ui::Image::named("filter-not-loaded"))
            failure = image->bitmap();
        setRemoteImage(view, url, gfx::Color::clear(), failure, editorColor(EditorColor::filterFailBackground),
                       imagecache::ImageCacheType::all);
    });
    titleTextView->setText(model->titleText);
    variantIconImageView->setHidden(model->isVariantsHidden);
    // The mark shows when either reason asks for it. A filter that is not applied but offers
    // selection gets the empty mark, since setMarkImage goes by isApplied.
    selectionStateImageView->setHidden(model->isAppliedTickIsHidden && model->isSelectOptionViewHidden);
    setMarkImage(model->isApplied);
    undeselectableView->setHidden(model->isUndeselectableViewHidden);
    // The None item hides the two marks again and follows the model's isSelected rather than
    // isApplied.
    if (model->type == FilterType::none) {
        configureAsNoneCell(model->isSelected, model->isDeselectable);
        return;
    }
    // A deeplink filter gets its own border colour whether or not it is applied, so it returns
    // before the ordinary highlight could replace the border.
    if (model->isDeeplinkFilter()) {
        iconImageView->layer()->setBorderWidth(2);
        iconImageView->layer()->setBorderColor(editor(EditorColor::tipBackground));
        return;
    }
    iconImageView->layer()->setBorderColor(editor(EditorColor::selectedButtonBackground));
    // An applied filter whose cover is showing is not highlighted; the cover alone tells its
    // state.
    updateSelectedAppearance(model->isApplied && model->isUndeselectableViewHidden);
}

// Switches the outer border, the inner border and the title style together. The border colour is
// set only when selected, because at width 0 it is not seen.
void FilterItemCollectionViewCell::updateSelectedAppearance(bool selected) {
    iconImageView->layer()->setBorderWidth(selected ? 2 : 0);
    innerBorderView->setHidden(!selected);
    if (selected)
        iconImageView->layer()->setBorderColor(editor(EditorColor::selectedButtonBackground));
    titleTextView->setFont(ui::fontNamed(selected ? "Prompt-Medium" : "Prompt-Regular", 12));
    titleTextView->setTextColor(editor(selected ? EditorColor::titlesSelectedText : EditorColor::titlesUnselectedText));
    setNeedsLayout();
    layoutIfNeeded();
}

// Knows only the applied mark: passing false hides it entirely. In a multiselect row, where an
// empty mark should remain, updateSelectionState is the one to use.
void FilterItemCollectionViewCell::updateAppliedAppearance(bool applied) {
    if (isNoneItem() || !applied) {
        selectionStateImageView->setHidden(true);
        return;
    }
    setMarkImage(true);
    selectionStateImageView->setHidden(false);
}

void FilterItemCollectionViewCell::updateSelectionState(bool isMultiselect, bool isApplied) {
    if (isNoneItem()) {
        selectionStateImageView->setHidden(true);
        return;
    }
    // With multiselect on and the filter not applied, the mark is visible but empty; with both
    // false it is hidden.
    selectionStateImageView->setHidden(!(isMultiselect || isApplied));
    setMarkImage(isApplied);
}

// The cover appears when the None item cannot be deselected. Both marks are hidden whatever
// configure set just before.
void FilterItemCollectionViewCell::configureAsNoneCell(bool isSelected, bool isDeselectable) {
    updateSelectedAppearance(isSelected);
    undeselectableView->setHidden(isDeselectable);
    selectionStateImageView->setHidden(true);
    variantIconImageView->setHidden(true);
}

} // namespace Pictora
