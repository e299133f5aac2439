#pragma once

// Private to the media library: the libav* types stay out of public headers.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include "gfx/Image.hpp"
#include "media/MediaError.hpp"
#include "media/VideoAsset.hpp"

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace media::detail {

struct FormatCloser {
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct CodecCloser {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using InputPtr = std::unique_ptr<AVFormatContext, FormatCloser>;
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecCloser>;
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;

std::string errorString(int code);

struct Input {
    InputPtr format;
    int stream = -1;
    VideoTrackInfo info;
};

// libavformat and libavcodec, loaded on first use (see LibAvLoader.cpp); false when they
// cannot be.
bool videoLibrariesLoaded();
// Loads libavdevice and registers its capture formats with libavformat, once; false when the
// library cannot be loaded.
bool loadCameraFormats();

// Opens a file and finds its first video track.
std::expected<Input, MediaError> openInput(const std::filesystem::path& path);
// Opens an already opened format context (a capture device).
std::expected<Input, MediaError> adoptInput(AVFormatContext* format, const std::string& name);
std::expected<CodecContextPtr, MediaError> openDecoder(const AVCodecParameters* parameters);
// The track facts of a stream.
VideoTrackInfo trackInfo(AVFormatContext* format, AVStream* stream);

// Converts decoded frames to opaque BGRA pictures, keeping one swscale context
// while the frame geometry stays the same. The pictures are written into a few
// kept blocks, each taken back once nothing holds a picture of it any more: a
// fresh block per frame costs a page fault per 4 KB.
class Scaler {
public:
    Scaler();
    ~Scaler();
    Scaler(const Scaler&) = delete;
    Scaler& operator=(const Scaler&) = delete;
    std::optional<gfx::Image> toImage(const AVFrame* frame);

    struct Shelf;

private:
    // The rows converted straight into the block, and the rest (or all) of them.
    SwsContext* top_ = nullptr;
    SwsContext* context_ = nullptr;
    std::shared_ptr<Shelf> shelf_;
    // The converter's output for the rows it cannot write straight, kept: rows padded for its vector code.
    std::vector<std::uint8_t> padded_;
};

} // namespace media::detail
