// The AI effect's before/after comparison video of an 1800 px portrait (capped to a
// megapixel as the editor caps it), against libx264 fed the same frames as raw 4:2:0
// video: the same preset, rate factor, pixel format and frame counts, a key frame where
// the trim ends, and the trimmed first seconds copied from the whole video without
// encoding again. Two peers: libx264 driven through the video libraries in this process
// as the ffmpeg program drives it (CPU of all threads of this process), and the ffmpeg
// program itself, both at the project's encoder thread count; the program reading the
// frames from a raw video file written beforehand (wall time, from the request to both
// files). Rounds
// interleaved; the outputs' frame counts and pictures must agree.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

#include "QuorAIEditorFlow/Common/ImageCap.hpp"
#include "QuorVestiroCore/UI/CoreUIExtensions.hpp"
#include "QuorVestiroCore/Video/ComparisonFrameComposer.hpp"
#include "QuorVestiroCore/Video/DirectionalBeforeAfterOp.hpp"
#include "QuorVestiroCore/Video/QuorVideoOutPut.hpp"
#include "core/Bundle.hpp"
#include "gfx/Codec.hpp"
#include "gfx/ImageOps.hpp"
#include "media/VideoAsset.hpp"
#include "media/Yuv420Frame.hpp"

#include "BenchTable.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <vector>

namespace {

namespace fs = std::filesystem;
using QuorVestiroCore::QuorVideoOutPut;

// The selfie of the bench's photo library, as the AI editor holds it, and a graded
// copy standing for the effect's result.
std::pair<gfx::Image, gfx::Image> portraitPair() {
    auto face = gfx::loadImage(fs::path(PICTORA_SOURCE_DIR) / "Pictora/tests/fixtures/astronaut.png");
    if (!face)
        bench::fail("no portrait fixture");
    auto head = gfx::croppedPixels(gfx::upright(*face), {72, 0, 310, 310});
    const gfx::Image before = QuorAIEditorFlow::cappedToOneMegapixel(gfx::resampled(*head, 1800, 1800));
    gfx::Bitmap graded = before.bitmap();
    for (int y = 0; y < graded.height(); ++y) {
        std::uint8_t* p = graded.row(y);
        for (int x = 0; x < graded.width(); ++x, p += 4) {
            p[0] = static_cast<std::uint8_t>(p[0] * 9 / 10);
            p[1] = static_cast<std::uint8_t>(p[1] / 2);
            p[2] = static_cast<std::uint8_t>(std::min(255, p[2] * 6 / 10 + 102));
        }
    }
    return {before, gfx::Image(std::move(graded), before.scale())};
}

// One H.264 output of the peer: libx264 at the writer's preset and rate factor and its
// thread count, into an MPEG-4 file.
class PeerOutput {
public:
    PeerOutput(const fs::path& path, int width, int height, int crf, int threads) {
        if (avformat_alloc_output_context2(&format_, nullptr, "mp4", path.c_str()) < 0)
            bench::fail("the peer cannot make an MPEG-4 file");
        const AVCodec* x264 = avcodec_find_encoder_by_name("libx264");
        if (!x264)
            bench::fail("no libx264");
        codec_ = avcodec_alloc_context3(x264);
        codec_->width = width;
        codec_->height = height;
        codec_->pix_fmt = AV_PIX_FMT_YUV420P;
        codec_->time_base = AVRational{1, 60};
        codec_->framerate = AVRational{60, 1};
        codec_->thread_count = threads;
        codec_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        av_opt_set(codec_->priv_data, "preset", "veryfast", 0);
        av_opt_set_int(codec_->priv_data, "crf", crf, 0);
        av_opt_set_int(codec_->priv_data, "forced-idr", 1, 0);
        if (avcodec_open2(codec_, x264, nullptr) < 0)
            bench::fail("the peer's encoder does not open");
        stream_ = avformat_new_stream(format_, nullptr);
        avcodec_parameters_from_context(stream_->codecpar, codec_);
        stream_->time_base = codec_->time_base;
        if (avio_open(&format_->pb, path.c_str(), AVIO_FLAG_WRITE) < 0 || avformat_write_header(format_, nullptr) < 0)
            bench::fail("the peer cannot write " + path.string());
        frame_ = av_frame_alloc();
        frame_->format = AV_PIX_FMT_YUV420P;
        frame_->width = width;
        frame_->height = height;
        av_frame_get_buffer(frame_, 0);
        packet_ = av_packet_alloc();
    }
    ~PeerOutput() {
        av_frame_free(&frame_);
        av_packet_free(&packet_);
        avcodec_free_context(&codec_);
        avformat_free_context(format_);
    }

    // A raw frame, read as a raw-video demuxer hands it on; `key` asks for a key frame.
    void encode(const media::Yuv420Frame& picture, std::int64_t index, bool key = false) {
        av_frame_make_writable(frame_);
        for (int y = 0; y < picture.height(); ++y)
            std::memcpy(frame_->data[0] + y * frame_->linesize[0], picture.y(y), picture.width());
        for (int y = 0; y < picture.chromaHeight(); ++y) {
            std::memcpy(frame_->data[1] + y * frame_->linesize[1], picture.cb(y), picture.chromaWidth());
            std::memcpy(frame_->data[2] + y * frame_->linesize[2], picture.cr(y), picture.chromaWidth());
        }
        frame_->pts = index;
        frame_->pict_type = key ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
        send(frame_);
    }
    void finish() {
        send(nullptr);
        av_write_trailer(format_);
        avio_closep(&format_->pb);
    }

private:
    void send(AVFrame* frame) {
        if (avcodec_send_frame(codec_, frame) < 0)
            bench::fail("the peer's encoder refused a frame");
        while (avcodec_receive_packet(codec_, packet_) == 0) {
            if (packet_->duration <= 0)
                packet_->duration = 1;
            av_packet_rescale_ts(packet_, codec_->time_base, stream_->time_base);
            packet_->stream_index = stream_->index;
            av_interleaved_write_frame(format_, packet_);
        }
    }
    AVFormatContext* format_ = nullptr;
    AVCodecContext* codec_ = nullptr;
    AVStream* stream_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
};

// The packets of `from` shown before `frames` frames' time, copied into `to` as they are.
void copyStart(const fs::path& from, const fs::path& to, int frames, int rate) {
    AVFormatContext* input = nullptr;
    if (avformat_open_input(&input, from.c_str(), nullptr, nullptr) < 0 || avformat_find_stream_info(input, nullptr) < 0)
        bench::fail("the peer cannot read " + from.string());
    AVFormatContext* output = nullptr;
    avformat_alloc_output_context2(&output, nullptr, "mp4", to.c_str());
    AVStream* in = input->streams[0];
    AVStream* out = avformat_new_stream(output, nullptr);
    avcodec_parameters_copy(out->codecpar, in->codecpar);
    out->time_base = in->time_base;
    if (avio_open(&output->pb, to.c_str(), AVIO_FLAG_WRITE) < 0 || avformat_write_header(output, nullptr) < 0)
        bench::fail("the peer cannot write " + to.string());
    const std::int64_t end = av_rescale_q(frames, AVRational{1, rate}, in->time_base);
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(input, packet) >= 0) {
        if (packet->pts < end) {
            av_packet_rescale_ts(packet, in->time_base, out->time_base);
            packet->stream_index = out->index;
            av_interleaved_write_frame(output, packet);
        }
        av_packet_unref(packet);
    }
    av_write_trailer(output);
    avio_closep(&output->pb);
    av_packet_free(&packet);
    avformat_free_context(output);
    avformat_close_input(&input);
}

// The frames as one raw 4:2:0 video file, for the ffmpeg program to read as it reads any input.
void writeRawVideo(const fs::path& file, int frames, const std::function<const media::Yuv420Frame&(int)>& pictureOf) {
    FILE* out = std::fopen(file.c_str(), "wb");
    if (!out)
        bench::fail("cannot write " + file.string());
    for (int i = 0; i < frames; ++i) {
        const media::Yuv420Frame& p = pictureOf(i);
        for (int y = 0; y < p.height(); ++y)
            std::fwrite(p.y(y), 1, p.width(), out);
        for (int y = 0; y < p.chromaHeight(); ++y)
            std::fwrite(p.cb(y), 1, p.chromaWidth(), out);
        for (int y = 0; y < p.chromaHeight(); ++y)
            std::fwrite(p.cr(y), 1, p.chromaWidth(), out);
    }
    if (std::fclose(out) != 0)
        bench::fail("cannot write " + file.string());
}

// The ffmpeg program encoding the raw video file, then copying the start of what it made,
// as the peer above does in this process.
void ffmpegProgram(const fs::path& dir, const fs::path& rawVideo, int width, int height, int threads, int trimmed) {
    const std::string whole = (dir / "OutputVideo.mp4").string(), saved = (dir / "EffectSaveVideo.mp4").string();
    const std::string encode =
        "ffmpeg -nostdin -hide_banner -loglevel error -y -f rawvideo -pix_fmt yuv420p -s " + std::to_string(width) +
        "x" + std::to_string(height) + " -r " + std::to_string(QuorVideoOutPut::kFramesPerSecond) +
        " -i '" + rawVideo.string() + "' -c:v libx264 -preset veryfast -crf 18 -threads " + std::to_string(threads) +
        " -force_key_frames " + bench::fixed(QuorVideoOutPut::kExportedSeconds, "%g") +
        " -forced-idr 1 -pix_fmt yuv420p '" + whole + "'";
    if (std::system(encode.c_str()) != 0)
        bench::fail("the ffmpeg program failed to encode");
    // Counted in frames: a time would be read against decoding times, which B-frames put behind.
    const std::string copy = "ffmpeg -nostdin -hide_banner -loglevel error -y -i '" + whole + "' -c copy -frames:v " +
                             std::to_string(trimmed) + " '" + saved + "'";
    if (std::system(copy.c_str()) != 0)
        bench::fail("the ffmpeg program failed to copy the start");
}

// Mean absolute difference of two pictures' colour, 0...1, over every fourth pixel.
double difference(const gfx::Image& a, const gfx::Image& b) {
    const gfx::Bitmap &p = a.bitmap(), &q = b.bitmap();
    if (p.width() != q.width() || p.height() != q.height())
        return 1;
    double sum = 0;
    long n = 0;
    for (int y = 0; y < p.height(); y += 2)
        for (int x = 0; x < p.width(); x += 2, ++n)
            for (int c = 0; c < 3; ++c)
                sum += std::abs(int(p.row(y)[4 * x + c]) - int(q.row(y)[4 * x + c]));
    return sum / (n * 3 * 255.0);
}

// Both files have `frames` frames, and three of them look alike.
void checkAgree(const fs::path& project, const fs::path& peer, int frames) {
    const std::vector<int> looked{30, frames / 2, frames - 1};
    auto read = [&](const fs::path& path) {
        std::vector<gfx::Image> kept;
        auto reader = media::VideoReader::open(path);
        int count = 0;
        for (; reader; ++count) {
            auto frame = (*reader)->nextFrame();
            if (!frame || !*frame)
                break;
            if (std::find(looked.begin(), looked.end(), count) != looked.end())
                kept.push_back((*frame)->image);
        }
        if (count != frames)
            bench::fail(path.string() + " has " + std::to_string(count) + " frames, not " + std::to_string(frames));
        return kept;
    };
    const auto a = read(project), b = read(peer);
    for (std::size_t i = 0; i < looked.size(); ++i)
        if (difference(a[i], b[i]) > 0.02)
            bench::fail("frame " + std::to_string(looked[i]) + " of " + project.filename().string() +
                        " differs from the peer's");
}

// The columns [first, last] where `frame` is neither `a` nor `b`: the band the composer blended
// (left of it `b`, right of it `a`).
std::pair<int, int> blendedColumns(const media::Yuv420Frame& frame, const media::Yuv420Frame& a,
                                   const media::Yuv420Frame& b) {
    int first = frame.width(), last = -1;
    for (int y = 0; y < frame.height(); ++y)
        for (int x = 0; x < frame.width(); ++x)
            if (std::abs(frame.y(y)[x] - a.y(y)[x]) > 1 && std::abs(frame.y(y)[x] - b.y(y)[x]) > 1)
                first = std::min(first, x), last = std::max(last, x);
    if (last < 0) // no band: all of the one side, or all of the other
        return frame.y(frame.height() / 2)[frame.width() / 2] == a.y(frame.height() / 2)[frame.width() / 2]
                   ? std::pair{0, -1}
                   : std::pair{frame.width(), frame.width() - 1};
    return {first & ~1, last | 1};
}

// The plain way to make a frame of the sweep: each row copied from the one side left of
// the band and from the other right of it, the band blended across by a ramp.
void copyAndBlend(const media::Yuv420Frame& left, const media::Yuv420Frame& right, std::pair<int, int> band,
                  media::Yuv420Frame& into) {
    const int w = into.width();
    const int from = std::clamp(band.first, 0, w), to = std::clamp(band.second + 1, from, w);
    auto plane = [&](auto rowOf, int rows, int x0, int x1, int width) {
        const int span = std::max(1, x1 - x0);
        for (int y = 0; y < rows; ++y) {
            std::uint8_t* out = rowOf(into, y);
            const std::uint8_t* l = rowOf(left, y);
            const std::uint8_t* r = rowOf(right, y);
            std::memcpy(out, l, x0);
            for (int x = x0; x < x1; ++x) {
                const int t = (x - x0) * 256 / span;
                out[x] = static_cast<std::uint8_t>((l[x] * (256 - t) + r[x] * t + 128) >> 8);
            }
            std::memcpy(out + x1, r + x1, width - x1);
        }
    };
    auto y = [](auto& f, int row) { return f.y(row); };
    auto cb = [](auto& f, int row) { return f.cb(row); };
    auto cr = [](auto& f, int row) { return f.cr(row); };
    plane(y, into.height(), from, to, w);
    plane(cb, into.chromaHeight(), from / 2, to / 2, into.chromaWidth());
    plane(cr, into.chromaHeight(), from / 2, to / 2, into.chromaWidth());
}

} // namespace

int main() {
    const bench::TemporaryFolder folder("pictora-video-bench-");
    const fs::path& dir = folder.path;
    fs::create_directories(dir / "peer");
    fs::create_directories(dir / "program");
    if (std::system("ffmpeg -version >/dev/null 2>&1") != 0)
        bench::fail("no ffmpeg program (Debian's ffmpeg package)");
    setenv("XDG_DATA_HOME", dir.c_str(), 1);
    core::Bundle::setMain(core::Bundle::at(fs::path(PICTORA_BINARY_DIR) / "Pictora"));

    auto [before, after] = portraitPair();
    const int width = static_cast<int>(before.size().width), height = static_cast<int>(before.size().height);
    // The peer's raw video: the frames the project encodes, made once. The sweep runs
    // twice and each sweep is even about its middle, so 181 pictures make all 721.
    std::vector<media::Yuv420Frame> pictures;
    {
        QuorVestiroCore::DirectionalBeforeAfterOp renderer(QuorVestiroCore::BeforeAfterVideoDirection::horizontal, before,
                                                           after, QuorVestiroCore::imageNamed("vestiro_2"),
                                                           QuorVestiroCore::imageNamed("vestiro_2m"));
        QuorVestiroCore::ComparisonFrameComposer composer(renderer, width, height, false);
        for (int i = 0; i <= 180; ++i) {
            pictures.emplace_back(width, height);
            composer.compose(QuorVideoOutPut::progressOfFrame(i), pictures.back());
        }
    }
    // The composer a frame at a time against a plain row copy plus blend of the same band,
    // over the sweep's pictures; both must make the same picture but for the divider's art.
    {
        QuorVestiroCore::DirectionalBeforeAfterOp renderer(QuorVestiroCore::BeforeAfterVideoDirection::horizontal, before,
                                                           after, QuorVestiroCore::imageNamed("vestiro_2"),
                                                           QuorVestiroCore::imageNamed("vestiro_2m"));
        QuorVestiroCore::ComparisonFrameComposer composer(renderer, width, height, false);
        const media::Yuv420Frame &start = pictures.front(), &end = pictures.back();
        std::vector<std::pair<int, int>> bands;
        for (const auto& picture : pictures)
            bands.push_back(blendedColumns(picture, start, end));
        media::Yuv420Frame ours(width, height), theirs(width, height);
        double worst = 0;
        const int n = static_cast<int>(pictures.size());
        for (int i = 0; i < n; i += 30) {
            composer.compose(QuorVideoOutPut::progressOfFrame(i), ours);
            // The left of the frame shows the side the sweep ends on.
            copyAndBlend(end, start, bands[i], theirs);
            long sum = 0;
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                    sum += std::abs(ours.y(y)[x] - theirs.y(y)[x]);
            worst = std::max(worst, double(sum) / (double(width) * height * 255));
        }
        const bench::Pair perFrame = bench::interleaved(
            7, [&] { for (int i = 0; i < n; ++i) composer.compose(QuorVideoOutPut::progressOfFrame(i), ours); },
            [&] { for (int i = 0; i < n; ++i) copyAndBlend(end, start, bands[i], theirs); });
        if (worst > 0.01)
            bench::fail("the plain copy and blend differ from the composer's frames by " + bench::fixed(worst * 100) + "%");
        bench::row("comparison video, composing a frame vs a plain row copy + blend of the same band (one thread)",
                   bench::ms(perFrame.project / n), bench::ms(perFrame.peer / n), bench::fixed(perFrame.ratio), "<= 1.00");
    }
    auto pictureOf = [&](int frame) -> const media::Yuv420Frame& {
        const int inSweep = frame > 360 ? frame - 360 : frame;
        return pictures[std::min(inSweep, 360 - inSweep)];
    };
    const int trimmed = static_cast<int>(std::lround(QuorVideoOutPut::kExportedSeconds * QuorVideoOutPut::kFramesPerSecond));

    const int threads = QuorVideoOutPut::encoderThreads();
    fs::path projectRaw, projectSaved;
    auto project = [&] {
        QuorVideoOutPut writer(before, after);
        std::promise<QuorVideoOutPut::Result> done;
        writer.createVideo(false, [&](QuorVideoOutPut::Result result) { done.set_value(std::move(result)); });
        auto result = done.get_future().get();
        if (!result)
            bench::fail("the comparison video failed: " + std::to_string(static_cast<int>(result.error())));
        projectRaw = result->videoOutputURL.path();
        projectSaved = result->videoSaveURL.path();
    };
    auto peer = [&] {
        {
            PeerOutput whole(dir / "peer" / "OutputVideo.mp4", pictures[0].width(), pictures[0].height(), 18, threads);
            for (int i = 0; i <= QuorVideoOutPut::kLastFrame; ++i)
                whole.encode(pictureOf(i), i, i == trimmed);
            whole.finish();
        }
        copyStart(dir / "peer" / "OutputVideo.mp4", dir / "peer" / "EffectSaveVideo.mp4", trimmed,
                  QuorVideoOutPut::kFramesPerSecond);
    };

    const fs::path rawVideo = dir / "frames.yuv";
    writeRawVideo(rawVideo, QuorVideoOutPut::kLastFrame + 1, pictureOf);
    auto program = [&] { ffmpegProgram(dir / "program", rawVideo, width, height, threads, trimmed); };

    const int rounds = 3;
    std::vector<double> ours, theirs, ratios, ourWall, programWall, wallRatios;
    for (int round = -1; round < rounds; ++round) {
        double t0 = bench::processCpuSeconds(), w0 = bench::wallSeconds();
        project();
        const double a = bench::processCpuSeconds() - t0, aw = bench::wallSeconds() - w0;
        t0 = bench::processCpuSeconds();
        peer();
        const double b = bench::processCpuSeconds() - t0;
        w0 = bench::wallSeconds();
        program();
        const double cw = bench::wallSeconds() - w0;
        if (round < 0) {
            for (const fs::path& other : {dir / "peer", dir / "program"}) {
                checkAgree(projectRaw, other / "OutputVideo.mp4", QuorVideoOutPut::kLastFrame + 1);
                checkAgree(projectSaved, other / "EffectSaveVideo.mp4", trimmed);
            }
            continue;
        }
        ours.push_back(a), theirs.push_back(b), ratios.push_back(a / b);
        ourWall.push_back(aw), programWall.push_back(cw), wallRatios.push_back(aw / cw);
        std::fprintf(stderr, "round %d: %.2f s against %.2f s of CPU; %.2f s against %.2f s of wall time\n", round, a,
                     b, aw, cw);
    }
    bench::row("comparison video, 1800 px portrait (CPU, all threads)", bench::fixed(bench::median(ours), "%.2f s"),
               bench::fixed(bench::median(theirs), "%.2f s") + " (libx264, raw frames, " + std::to_string(threads) + " threads)",
               bench::fixed(bench::median(ratios)), "<= 1.30");
    bench::row("comparison video, 1800 px portrait (wall time)", bench::fixed(bench::median(ourWall), "%.2f s"),
               bench::fixed(bench::median(programWall), "%.2f s") + " (ffmpeg program, " + std::to_string(threads) +
                   " threads, raw file)",
               bench::fixed(bench::median(wallRatios)), "<= 1.30");
    return 0;
}
