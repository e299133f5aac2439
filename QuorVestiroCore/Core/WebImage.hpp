#pragma once

#include "gfx/Image.hpp"

#include <functional>
#include <optional>
#include <string>

namespace QuorVestiroCore {

// Loads a picture by URL text through the shared image manager: from its
// cache when there, else downloaded at once and kept. The completion runs on
// the main queue with the picture, or nothing on any failure; false (and no
// completion) when the text is not a URL.
bool loadWebImage(const std::string& urlText, std::function<void(std::optional<gfx::Image>)> completion);

} // namespace QuorVestiroCore
