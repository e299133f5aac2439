/*
 * Maps each slider card to its raw string, its picture's asset name and the place it leads to. The
 * raw strings come from a table indexed by the enumeration's value, and the newEdit cards reuse
 * them as filter ids.
 */
#include "Pictora/Home/Legacy/FeedSliderItem.hpp"

#include "core/Locale.hpp"

#include <array>

namespace Pictora {

namespace {

// The order must match the enumeration's: `toString` indexes with the case's value and
// `feedSliderItemFromString` turns an index back into a case.
constexpr std::array<std::string_view, 10> kRaw = {"age",     "gender",    "smile",    "retouch",  "celebrity",
                                                   "cartoon", "halloween", "newEdit1", "newEdit2", "newEdit3"};

} // namespace

std::string_view toString(FeedSliderItem item) { return kRaw[static_cast<std::size_t>(item)]; }

std::optional<FeedSliderItem> feedSliderItemFromString(std::string_view raw) {
    for (std::size_t i = 0; i < kRaw.size(); ++i)
        if (kRaw[i] == raw)
            return static_cast<FeedSliderItem>(i);
    return std::nullopt;
}

std::string imageName(FeedSliderItem item) {
    const auto locale = core::Locale::current();
    const auto& code = locale.languageCode();
    const bool english = code && *code == "en";
    // For `age` this gives "AGE_EN" in English and "AGE" in any other language or when the
    // language is unknown; the newEdit pictures have one variant and skip it.
    auto localized = [english](std::string base) { return english ? base + "_EN" : base; };
    switch (item) {
    case FeedSliderItem::age: return localized("AGE");
    case FeedSliderItem::gender: return localized("GENDER");
    case FeedSliderItem::smile: return localized("SMILE");
    case FeedSliderItem::retouch: return localized("RETOUCH");
    case FeedSliderItem::celebrity: return localized("CELEBRITY");
    case FeedSliderItem::cartoon: return localized("CARTOON");
    case FeedSliderItem::halloween: return localized("HALLOWEEN");
    case FeedSliderItem::newEdit1: return "NEW_EDIT_1";
    case FeedSliderItem::newEdit2: return "NEW_EDIT_2";
    case FeedSliderItem::newEdit3: return "NEW_EDIT_3";
    }
    return {};
}

// A card sets either a filter, a category or a flow. Whatever it leaves alone keeps the class
// default, so cards other than `retouch` go to the full-photo flow.
std::shared_ptr<FeedSliderDeeplinkParameters> deeplinkParameters(FeedSliderItem item) {
    auto params = std::make_shared<FeedSliderDeeplinkParameters>();
    switch (item) {
    case FeedSliderItem::age: params->filterId = "old"; break;
    case FeedSliderItem::gender: params->filterId = "female"; break;
    case FeedSliderItem::smile: params->filterId = "smile_2"; break;
    case FeedSliderItem::retouch: params->flow = FlowSegment::reshape; break;
    case FeedSliderItem::celebrity: params->filterId = "celebrity"; break;
    case FeedSliderItem::cartoon: params->categoryId = "cartoon"; break;
    case FeedSliderItem::halloween: params->categoryId = "halloween"; break;
    case FeedSliderItem::newEdit1:
    case FeedSliderItem::newEdit2:
    case FeedSliderItem::newEdit3: params->filterId = std::string(toString(item)); break;
    }
    return params;
}

} // namespace Pictora
