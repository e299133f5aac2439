#pragma once

#include "core/testing/TempDir.hpp"
#include "gfx/Image.hpp"
#include "gfx/testing/Bitmaps.hpp"
#include "media/VideoWriter.hpp"

#include <filesystem>

namespace mediatest {

using core::testing::TempDir;

using gfx::testing::solid;

// A clip whose frame i is filled with a grey level that grows with i, so a
// decoded frame tells which one it was.
inline bool writeCountingClip(const std::filesystem::path& path, int frames, int fps, int w = 64,
                              int h = 48) {
    auto writer = media::VideoWriter::create(path, {w, h, static_cast<double>(fps)});
    if (!writer || !(*writer)->startWriting())
        return false;
    (*writer)->startSession(media::MediaTime::zero());
    for (int i = 0; i < frames; ++i) {
        double level = frames > 1 ? static_cast<double>(i) / (frames - 1) : 0;
        if (!(*writer)->waitUntilReadyForMoreMediaData())
            return false;
        if (!(*writer)->append(solid(w, h, gfx::Color::white(level)), {i, fps}))
            return false;
    }
    return (*writer)->finishWritingAndWait();
}

inline double greyAt(const gfx::Image& image, int x, int y) {
    auto c = image.bitmap().colorAt(x, y);
    return c ? (c->red + c->green + c->blue) / 3 : -1;
}

} // namespace mediatest
