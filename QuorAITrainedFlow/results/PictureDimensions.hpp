#pragma once
// The "WxH" dimensions a result category gives its pictures, read once for
// every screen that lays pictures out by them.

#include "gfx/Geometry.hpp"

#include <optional>
#include <string_view>

namespace QuorAITrainedFlow {

// Width and height of "WxH", each a plain decimal number. Nothing for text
// without both sides, for a side that is no number, not positive or not
// finite, or for proportions no page can show (one side over 1000 times the
// other): the caller lays such a picture out as a square.
std::optional<gfx::Size> pictureDimensions(std::string_view text);

} // namespace QuorAITrainedFlow
