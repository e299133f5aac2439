#pragma once

#include "Pictora/FaceTune/TuneToolManager.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace Pictora {

// A card of the legacy feed's slider.
enum class FeedSliderItem { age, gender, smile, retouch, celebrity, cartoon, halloween, newEdit1, newEdit2, newEdit3 };

std::string_view toString(FeedSliderItem item);
// Exact, case-sensitive raw values.
std::optional<FeedSliderItem> feedSliderItemFromString(std::string_view raw);

// Where a card leads; every read of deeplinkParameters() makes a new one.
class FeedSliderDeeplinkParameters {
public:
    std::optional<std::string> filterId;
    std::optional<std::string> categoryId;
    std::optional<FlowSegment> flow = FlowSegment::fullPhoto;
    std::optional<std::string> linkSrc;
};

// The card's image asset: the English variant only for the language "en".
std::string imageName(FeedSliderItem item);
std::shared_ptr<FeedSliderDeeplinkParameters> deeplinkParameters(FeedSliderItem item);

} // namespace Pictora
