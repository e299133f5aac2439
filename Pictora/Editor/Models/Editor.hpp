#pragma once

#include "core/Json.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace Pictora {

// One filter of the catalogue.
struct FilterItem {
    std::string id;
    std::string name;
    std::string type;
    std::vector<std::string> gender;
    std::vector<std::string> variants;
    std::optional<std::int64_t> selectedIndex;
    std::optional<std::map<std::string, std::string>> translations;
    std::optional<std::string> femaleIcon;
    std::optional<std::string> maleIcon;

    // The preselected variant's position, kept inside the variant list: a
    // server index past either end would make a cell model read outside it.
    // Nothing when there are no variants.
    std::optional<std::size_t> selectedVariantIndex() const;

    static core::Decoded<FilterItem> decode(const core::JsonReader& r);
    void encode(core::JsonWriter& w) const;
};

// One row of filters within a tab.
struct Subcategory {
    std::string name;
    std::vector<std::string> gender;
    std::string id;
    bool multiselect = false;
    std::optional<bool> multiselectTip;
    std::optional<bool> multiselectDefault;
    std::optional<std::map<std::string, std::string>> title;
    std::vector<FilterItem> filters;
    std::optional<std::string> femaleNoneIcon;
    std::optional<std::string> maleNoneIcon;

    static core::Decoded<Subcategory> decode(const core::JsonReader& r);
    void encode(core::JsonWriter& w) const;
};

// One tab of the editor.
struct SuperCategory {
    std::string name;
    std::vector<std::string> gender;
    std::string id;
    std::optional<std::map<std::string, std::string>> title;
    std::vector<Subcategory> subcategories;

    static core::Decoded<SuperCategory> decode(const core::JsonReader& r);
    void encode(core::JsonWriter& w) const;
};

// The filter catalogue.
struct Editor {
    std::optional<std::string> urlPrefix;
    std::vector<SuperCategory> superCategories;

    static core::Decoded<Editor> decode(const core::JsonReader& r);
    void encode(core::JsonWriter& w) const;
};

// The catalogue gender words.
inline constexpr std::string_view kCatalogueMale = "male";
inline constexpr std::string_view kCatalogueFemale = "female";

// Whether an entry with this gender list is shown for the gender: an exact
// "male" or "female" in the list.
bool showsForGender(const std::vector<std::string>& genders, bool male);

// urlPrefix followed by the icon path, parsed as a URL; nothing when the
// concatenation does not parse.
std::optional<core::URL> iconAddress(const Editor& editor, const std::optional<std::string>& iconPath);

} // namespace Pictora
