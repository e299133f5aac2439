/*
 * Splits a "WxH" text at its first x, reads each side on its own and refuses the pair if one fails
 * or the proportions are extreme.
 */
#include "QuorAITrainedFlow/results/PictureDimensions.hpp"

#include <charconv>
#include <cmath>

namespace QuorAITrainedFlow {

namespace {

constexpr double kMostElongated = 1000;

std::optional<double> side(std::string_view text) {
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The number has to reach the end of the text: "512px" is refused, and so is "10x20x30", whose
    // second side reads "20x30".
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value) || value <= 0)
        return std::nullopt;
    return value;
}

} // namespace

std::optional<gfx::Size> pictureDimensions(std::string_view text) {
    // Without both sides there is no shape to lay out.
    const auto x = text.find('x');
    if (x == std::string_view::npos)
        return std::nullopt;
    const auto width = side(text.substr(0, x));
    const auto height = side(text.substr(x + 1));
    if (!width || !height)
        return std::nullopt;
    const double ratio = *width / *height;
    // "1000x1" still passes, "2000x1" does not.
    if (!(ratio <= kMostElongated && ratio >= 1 / kMostElongated))
        return std::nullopt;
    return gfx::Size{*width, *height};
}

} // namespace QuorAITrainedFlow
