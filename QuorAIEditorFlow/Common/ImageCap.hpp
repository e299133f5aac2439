#pragma once

#include "gfx/Image.hpp"

namespace QuorAIEditorFlow {

// Photos sent to the AI jobs are held to one megapixel: a photo of more
// pixels is redrawn at both sides divided by the square root of its
// megapixels, truncated to whole points, upright at its own scale. A photo of
// at most one megapixel, or one that cannot be redrawn, comes back as it was.
gfx::Image cappedToOneMegapixel(const gfx::Image& photo);

}  // namespace QuorAIEditorFlow
