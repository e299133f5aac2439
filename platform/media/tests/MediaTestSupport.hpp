#pragma once

#include "gfx/Image.hpp"
#include "media/VideoWriter.hpp"

#include <filesystem>
#include <random>
#include <string>

namespace mediatest {

// A fresh directory under the system temporary folder, removed afterwards.
class TempDir {
public:
    TempDir() {
        std::random_device rd;
        path_ = std::filesystem::temp_directory_path() /
                ("pictora-media-" + std::to_string(rd()) + std::to_string(rd()));
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

inline gfx::Bitmap solid(int w, int h, gfx::Color c) {
    gfx::Bitmap b(w, h, gfx::PixelLayout::bgra8Premultiplied);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            b.setColor(x, y, c);
    return b;
}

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
