/*
 * Reads the editor catalogue from JSON and writes it back, from the whole catalogue through tabs
 * and rows down to single filters. Each decode fills a fresh record and hands it to the reader's
 * result(), and each encode writes the same keys its decode reads. A key changed on one side must
 * change on the other, or written data no longer reads back. The remaining functions answer
 * questions about the records: the default variant, the gender match and the icon address.
 */
#include "Pictora/Editor/Models/Editor.hpp"

#include <algorithm>

namespace Pictora {

std::optional<std::size_t> FilterItem::selectedVariantIndex() const {
    // Must come first: with no variants last would be -1, and clamp needs its upper bound not
    // below its lower one.
    if (variants.empty())
        return std::nullopt;
    std::int64_t index = selectedIndex.value_or(0);
    std::int64_t last = static_cast<std::int64_t>(variants.size()) - 1;
    // With three variants last is 2, so an index of 7 gives 2, -1 gives 0, and a missing one gives
    // 0 as well.
    return static_cast<std::size_t>(std::clamp<std::int64_t>(index, 0, last));
}

core::Decoded<FilterItem> FilterItem::decode(const core::JsonReader& r) {
    FilterItem f;
    r.read("id", f.id);
    r.read("name", f.name);
    r.read("type", f.type);
    r.read("gender", f.gender);
    r.read("variants", f.variants);
    r.read("selected_index", f.selectedIndex);
    r.read("translations", f.translations);
    r.read("female_icon", f.femaleIcon);
    r.read("male_icon", f.maleIcon);
    return r.result(std::move(f));
}

void FilterItem::encode(core::JsonWriter& w) const {
    w.write("id", id);
    w.write("name", name);
    w.write("type", type);
    w.write("gender", gender);
    w.write("variants", variants);
    // Written as stored, not clamped, so the catalogue's own value survives a round trip.
    w.write("selected_index", selectedIndex);
    w.write("translations", translations);
    w.write("female_icon", femaleIcon);
    w.write("male_icon", maleIcon);
}

core::Decoded<Subcategory> Subcategory::decode(const core::JsonReader& r) {
    Subcategory s;
    r.read("subcategory_name", s.name);
    r.read("gender", s.gender);
    r.read("subcategory_id", s.id);
    r.read("multiselect", s.multiselect);
    // The tip and default flags are kept as read; the row cell honours them only when multiselect
    // is also set.
    r.read("multiselect_tip", s.multiselectTip);
    r.read("multiselect_default", s.multiselectDefault);
    r.read("title", s.title);
    r.read("filters", s.filters);
    r.read("female_none_icon", s.femaleNoneIcon);
    r.read("male_none_icon", s.maleNoneIcon);
    return r.result(std::move(s));
}

void Subcategory::encode(core::JsonWriter& w) const {
    w.write("subcategory_name", name);
    w.write("gender", gender);
    w.write("subcategory_id", id);
    w.write("multiselect", multiselect);
    w.write("multiselect_tip", multiselectTip);
    w.write("multiselect_default", multiselectDefault);
    w.write("title", title);
    w.write("filters", filters);
    w.write("female_none_icon", femaleNoneIcon);
    w.write("male_none_icon", maleNoneIcon);
}

core::Decoded<SuperCategory> SuperCategory::decode(const core::JsonReader& r) {
    SuperCategory s;
    r.read("super_category_name", s.name);
    r.read("gender", s.gender);
    r.read("super_category_id", s.id);
    r.read("title", s.title);
    r.read("subcategories", s.subcategories);
    return r.result(std::move(s));
}

void SuperCategory::encode(core::JsonWriter& w) const {
    w.write("super_category_name", name);
    w.write("gender", gender);
    w.write("super_category_id", id);
    w.write("title", title);
    w.write("subcategories", subcategories);
}

core::Decoded<Editor> Editor::decode(const core::JsonReader& r) {
    Editor e;
    r.read("url_prefix", e.urlPrefix);
    r.read("super_categories", e.superCategories);
    return r.result(std::move(e));
}

void Editor::encode(core::JsonWriter& w) const {
    w.write("url_prefix", urlPrefix);
    w.write("super_categories", superCategories);
}

bool showsForGender(const std::vector<std::string>& genders, bool male) {
    // The word must match exactly. An entry listing both words shows for both genders, and one
    // with an empty list shows for neither.
    auto word = male ? kCatalogueMale : kCatalogueFemale;
    return std::find(genders.begin(), genders.end(), word) != genders.end();
}

std::optional<core::URL> iconAddress(const Editor& editor, const std::optional<std::string>& iconPath) {
    // A missing prefix or path counts as empty text, so one of them alone is still parsed as an
    // address.
    std::string text = editor.urlPrefix.value_or("") + iconPath.value_or("");
    if (text.empty())
        return std::nullopt;
    return core::URL::parse(text);
}

} // namespace Pictora
