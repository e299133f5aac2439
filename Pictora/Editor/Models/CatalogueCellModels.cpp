/*
 * Builds the catalogue cells for one gender from the top down: a tab makes its rows, a row makes
 * its None cell and filters, and a filter makes its variants. Gender and icon prefix are handed
 * down unchanged, and rows or filters that don't list the gender get no cell. The lists are filled
 * in the constructors, so another gender needs new cells. The marks on a filter cell are plain
 * flags, so after a change to the state they depend on, the matching update method has to run.
 */
#include "Pictora/Editor/Models/CatalogueCellModels.hpp"

#include "Pictora/Shell/DeeplinkRouter.hpp"
#include "QuorUtils/Extensions/StringExtensions.hpp"
#include "core/Locale.hpp"
#include "ui/Resources.hpp"

#include <algorithm>

namespace Pictora {

namespace {

bool isMale(Gender gender) { return gender == Gender::Male; }

// The two pieces are joined as they stand, so a slash between them has to come from one of them.
std::optional<core::URL> iconURL(const std::string& urlPrefix, const std::string& path) {
    auto text = urlPrefix + path;
    if (text.empty())
        return std::nullopt;
    return core::URL::parse(text);
}

std::string filterIcon(const FilterItem& item, Gender gender) {
    return (isMale(gender) ? item.maleIcon : item.femaleIcon).value_or("");
}

// Text that matches no filter type counts as free, so an unknown type still gives a usable cell.
FilterType filterType(const std::string& text) {
    return core::fromString<FilterType>(text).value_or(FilterType::free);
}

} // namespace

std::vector<Gender> catalogueGenders(const std::vector<std::string>& words) {
    // A repeated word gives a repeated gender, and a list without a known word gives an empty
    // result.
    std::vector<Gender> genders;
    for (const auto& word : words) {
        if (word == kCatalogueMale)
            genders.push_back(Gender::Male);
        else if (word == kCatalogueFemale)
            genders.push_back(Gender::Female);
    }
    return genders;
}

// ---- FilterCellVM

FilterCellVM::FilterCellVM(FilterItem filter, Gender gender, bool isMultiselectActive, const std::string& urlPrefix)
    : titleText(filter.name), isVariantsHidden(filter.variants.size() < 2), id(filter.id),
      type(filterType(filter.type)), iconImageUrl(iconURL(urlPrefix, filterIcon(filter, gender))),
      selectedGender(gender) {
    // The cell lists the variants in reverse; a catalogue index outside them
    // is kept inside, so the filter still has a variant to apply.
    const auto preselected = filter.selectedVariantIndex();
    // With four variants and catalogue index 1 this is 4 - 1 - 1 = 2, the cell titled "2". Without
    // variants it is -1.
    selectedItemIndex = preselected ? static_cast<int>(filter.variants.size() - 1 - *preselected) : -1;
    // The move comes after the last read of filter and before makeVariantModels(), which works
    // from item.
    item = std::move(filter);
    updateSelectOptionView(isMultiselectActive);
    makeVariantModels();
}

FilterCellVM::FilterCellVM(const std::string& noneIcon, Gender gender, const std::string& urlPrefix)
    : titleText(ui::localized("None")), isVariantsHidden(true), id(), type(FilterType::none),
      iconImageUrl(iconURL(urlPrefix, noneIcon)), isSelected(true), selectedGender(gender) {}

// The option mark and the applied tick exclude each other: a filter shows the mark only in
// multiselect mode while its tick is hidden.
void FilterCellVM::updateSelectOptionView(bool isMultiselectActive) {
    if (type == FilterType::none)
        isSelectOptionViewHidden = true;
    else
        isSelectOptionViewHidden = !(isMultiselectActive && isAppliedTickIsHidden);
}

// A filter shows this view only while it is applied and can't be deselected; the None cell reads
// isDeselectable the other way round.
void FilterCellVM::updateUndeselectableView() {
    if (type == FilterType::none)
        isUndeselectableViewHidden = !isDeselectable;
    else
        isUndeselectableViewHidden = isApplied ? isDeselectable : true;
}

bool FilterCellVM::isDeeplinkFilter() const {
    const auto& router = DeeplinkRouter::shared();
    if (!router.isDeeplinkActive)
        return false;
    const auto& target = router.linkedFilter(isMale(selectedGender));
    if (!target || !target->filterId)
        return false;
    return *target->filterId == id;
}

// Appends without clearing, so a second call would double the list.
void FilterCellVM::makeVariantModels() {
    if (!item || item->variants.empty())
        return;
    const auto& variants = item->variants;
    const auto n = variants.size();
    // Three variants give the titles "3", "2", "1" with the ids at catalogue positions 2, 1, 0.
    for (std::size_t k = 0; k < n; ++k)
        itemModels.push_back(std::make_shared<VariantCellVM>(std::to_string(n - k), variants[n - 1 - k]));
}

// ---- SubcategoryCellVM

SubcategoryCellVM::SubcategoryCellVM(Subcategory record, Gender gender, const std::string& urlPrefix)
    : titleText(record.name), isAvailableForMultiselect(record.multiselect),
      isMultiselectTipAvailable(record.multiselect && record.multiselectTip.value_or(false)),
      isMultiselectActivated(record.multiselect && record.multiselectDefault.value_or(false)), id(record.id),
      genders(catalogueGenders(record.gender)),
      isMultiselectActiveDefault(record.multiselect && record.multiselectDefault.value_or(false)),
      selectedGender(gender), item(std::move(record)) {
    // Read from item, because record was moved into it as the last member initialised.
    auto noneIcon = (isMale(gender) ? item.maleNoneIcon : item.femaleNoneIcon).value_or("");
    // None takes position 0, which agrees with the row's initial selectedItemIndex of 0, so the
    // filters start at 1.
    itemModels.push_back(std::make_shared<FilterCellVM>(noneIcon, gender, urlPrefix));

    // Gathered apart from itemModels so that the reordering below can't move the None cell.
    std::vector<std::shared_ptr<FilterCellVM>> filters;
    for (const auto& filter : item.filters)
        if (showsForGender(filter.gender, isMale(gender)))
            filters.push_back(std::make_shared<FilterCellVM>(filter, gender, isMultiselectActiveDefault, urlPrefix));

    // The linked filter goes first in its row.
    const auto& router = DeeplinkRouter::shared();
    if (router.isDeeplinkActive) {
        const auto& parameters = router.linkedFilter(isMale(gender));
        if (parameters && parameters->subCategoryId == id) {
            // Rotating keeps the order of the others: with C linked, A B C D becomes C A B D. A
            // linked filter that was left out for the gender isn't found, and the order stays.
            auto linked = std::find_if(filters.begin(), filters.end(),
                                       [&](const auto& cell) { return parameters->filterId == cell->id; });
            if (linked != filters.end())
                std::rotate(filters.begin(), linked, linked + 1);
        }
    }
    itemModels.insert(itemModels.end(), filters.begin(), filters.end());
}

// ---- SuperCategoryCellVM

SuperCategoryCellVM::SuperCategoryCellVM(SuperCategory record, Gender gender, const std::string& urlPrefix)
    : titleText(QuorUtils::uppercased(record.name, core::Locale::current().languageCode())), id(record.id),
      genders(catalogueGenders(record.gender)), selectedGender(gender), item(std::move(record)) {
    // Only the row's own gender list decides here, so a row whose filters are all left out still
    // appears with its None cell.
    for (const auto& row : item.subcategories)
        if (showsForGender(row.gender, isMale(gender)))
            itemModels.push_back(std::make_shared<SubcategoryCellVM>(row, gender, urlPrefix));
}

} // namespace Pictora
