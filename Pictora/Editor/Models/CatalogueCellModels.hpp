#pragma once

#include "Pictora/Editor/Models/Editor.hpp"
#include "Pictora/ImageProcess/Models/JobRecords.hpp"
#include "core/Json.hpp"
#include "core/URL.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Pictora {

// The kind of a catalogue filter item; `none` is the no-effect item that
// opens every row.
enum class FilterType { free, pro, none };

// One variant of a filter: its 1-based catalogue position as title, and the
// id an apply request sends.
class VariantCellVM {
public:
    VariantCellVM(std::string titleText, std::string id) : titleText(std::move(titleText)), id(std::move(id)) {}
    const std::string titleText;
    const std::string id;
};

// One filter cell, or the row's None cell. Main thread only.
class FilterCellVM {
public:
    // A filter of the catalogue, built for the gender; `isMultiselectActive`
    // is the row's multiselect mode.
    FilterCellVM(FilterItem item, Gender selectedGender, bool isMultiselectActive, const std::string& urlPrefix);
    // The row's None cell; `noneIcon` is the row's none-icon path for the gender ("" without one).
    FilterCellVM(const std::string& noneIcon, Gender selectedGender, const std::string& urlPrefix);

    std::vector<std::shared_ptr<VariantCellVM>> itemModels;
    bool isAppliedTickIsHidden = true;
    bool isUndeselectableViewHidden = true;
    bool isSelectOptionViewHidden = true;
    const std::string titleText;
    const bool isVariantsHidden;
    const std::string id;
    const FilterType type;
    // The selected variant's position in itemModels, which runs in reverse
    // catalogue order. The catalogue's index is taken as it comes: outside
    // the list it selects no variant.
    int selectedItemIndex = 0;
    const std::optional<core::URL> iconImageUrl;
    bool isSelected = false;
    bool isApplied = false;
    bool isDeselectable = true;
    const Gender selectedGender;
    std::optional<FilterItem> item;

    void updateSelectOptionView(bool isMultiselectActive);
    void updateUndeselectableView();
    // The target filter of the active link.
    bool isDeeplinkFilter() const;
    void makeVariantModels();
};

// One row of a tab: the None cell, then the row's filters for the gender.
class SubcategoryCellVM {
public:
    SubcategoryCellVM(Subcategory item, Gender selectedGender, const std::string& urlPrefix);

    std::vector<std::shared_ptr<FilterCellVM>> itemModels;
    const std::string titleText;
    const bool isAvailableForMultiselect;
    const bool isMultiselectTipAvailable;
    bool isMultiselectActivated;
    int selectedItemIndex = 0;
    const std::string id;
    const std::vector<Gender> genders;
    const bool isMultiselectActiveDefault;
    const Gender selectedGender;
    const Subcategory item;
};

// One tab of the catalogue with its rows for the gender.
class SuperCategoryCellVM {
public:
    SuperCategoryCellVM(SuperCategory item, Gender selectedGender, const std::string& urlPrefix);

    std::vector<std::shared_ptr<SubcategoryCellVM>> itemModels;
    // The tab name upper-cased under the current locale's rules.
    const std::string titleText;
    int selectedItemIndex = 0;
    const std::string id;
    const std::vector<Gender> genders;
    const Gender selectedGender;
    const SuperCategory item;
};

// The catalogue words "male" / "female" as genders, others dropped, order kept.
std::vector<Gender> catalogueGenders(const std::vector<std::string>& words);

} // namespace Pictora

template <> struct core::EnumStrings<Pictora::FilterType> {
    static constexpr std::pair<Pictora::FilterType, std::string_view> cases[] = {
        {Pictora::FilterType::free, "free"},
        {Pictora::FilterType::pro, "pro"},
        {Pictora::FilterType::none, "none"},
    };
};
