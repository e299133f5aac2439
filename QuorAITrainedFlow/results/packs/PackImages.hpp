#pragma once

#include "gfx/Image.hpp"
#include "ui/Resources.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace QuorAITrainedFlow {

// A picture of a result by address, through the shared image cache and
// downloader. With `thumbnailSide` the picture is scaled down to fit a square
// of that many pixels. The completion runs on the main queue with the
// picture, or nothing on any failure; false (and no completion) when the text
// is not a URL.
bool loadPackImage(const std::string& urlText, std::optional<int> thumbnailSide,
                   std::function<void(std::optional<gfx::Image>)> completion);

// Empties the image cache's memory and disk.
void clearPackImageCaches();

// An image asset of the main, the AI core's or the module's bundle.
std::optional<ui::Image> packArt(std::string_view name);

} // namespace QuorAITrainedFlow
