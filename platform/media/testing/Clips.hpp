#pragma once

#include "gfx/Image.hpp"
#include "media/VideoWriter.hpp"

#include <filesystem>

namespace media::testing {

// For tests: a 16 x 16 clip of `frames` blank frames at 10 frames a second.
inline bool writeBlankClip(const std::filesystem::path& p, int frames) {
    auto writer = media::VideoWriter::create(p, {16, 16, 10});
    if (!writer || !(*writer)->startWriting())
        return false;
    for (int i = 0; i < frames; ++i) {
        gfx::Bitmap b(16, 16, gfx::PixelLayout::bgra8Premultiplied);
        if (!(*writer)->waitUntilReadyForMoreMediaData() || !(*writer)->append(std::move(b), {i, 10}))
            return false;
    }
    return (*writer)->finishWritingAndWait();
}

} // namespace media::testing
