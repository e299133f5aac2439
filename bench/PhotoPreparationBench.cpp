// The photo preparation road on 12-megapixel JPEGs with orientation 6, each pair doing the
// same work on both sides, interleaved in one run, with both outputs checked:
//   in process: our road against libvips's own thumbnail and JPEG save through its C++ API
//     (shrink-on-load decode, upright, resample, encode), on as many threads as ours;
//   a batch of ten photos as whole processes: our program once per photo against one
//     vipsthumbnail run over the ten (both encoders at 4:2:0 chroma subsampling).
// Outputs are checked over all colour channels by PSNR against a resampling of the full
// decode done in floating point, and each of ours against the peer's of the same photo.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vips/vips8>

#include "BenchTable.hpp"
#include "PhotoPreparation.hpp"
#include "gfx/Parallel.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int kRounds = 15, kBatchRounds = 5;
// Each output against the float reference; a resampler that lost detail or shifted the
// picture by a pixel falls far below this.
constexpr double kMinimumPsnr = 30;
// Ours may trail the peer by at most this much.
constexpr double kPsnrSlack = 1.5;

fs::path workDir() {
    static const fs::path dir = [] {
        fs::path d = fs::temp_directory_path() / ("gfx_bench_" + std::to_string(::getpid()));
        fs::create_directories(d);
        return d;
    }();
    return dir;
}

constexpr int kBatch = 10;

fs::path photoPath(int index) { return workDir() / ("in" + std::to_string(index) + ".jpg"); }

// A 4000 × 3000 JPEG (quality 0.92, orientation 6) made from a small photo scaled up, with
// grain so that it carries a camera photo's detail; each index its own grain and framing.
std::vector<std::uint8_t> makePhoto(int index) {
    auto small = gfx::loadImage(fs::path(PICTORA_BENCH_FIXTURES) / "chelsea.png");
    if (!small)
        bench::fail("fixture: " + small.error().message);
    const gfx::Bitmap source = small->bitmap().converted(gfx::PixelLayout::bgra8Premultiplied);
    gfx::Bitmap big = gfx::resampled(source, 4000 + index * 40, 3000 + index * 30);
    std::mt19937 rng(7 + index);
    std::normal_distribution<float> grain(0, 6);
    gfx::Bitmap framed(4000, 3000, gfx::PixelLayout::bgra8Premultiplied);
    for (int y = 0; y < 3000; ++y)
        for (int x = 0; x < 4000 * 4; ++x) {
            const float v = big.row(y + index * 15)[x + index * 20 * 4];
            framed.row(y)[x] = x % 4 == 3 ? 255 : static_cast<std::uint8_t>(std::clamp(v + grain(rng), 0.0f, 255.0f));
        }
    framed.setOpaque(true);
    gfx::Image oriented(std::move(framed), 1, gfx::Orientation::right);
    auto jpeg = gfx::encodeJPEG(oriented, 0.92, {.writeOrientationTag = true});
    if (!jpeg)
        bench::fail("could not encode the test photo");
    std::ofstream(photoPath(index), std::ios::binary)
        .write(reinterpret_cast<const char*>(jpeg->data()), std::streamsize(jpeg->size()));
    return *jpeg;
}

// Runs the program to its end; its CPU time (user and system, all threads).
double runProcess(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        bench::fail("could not start " + args[0]);
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        bench::fail(args[0] + " failed");
    auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) * 1e-6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The same road through libvips: its thumbnail (shrink-on-load decode, turned upright,
// resampled to the width) and its JPEG save at quality 90, 4:2:0, no metadata.
std::vector<std::uint8_t> vipsPrepare(const std::vector<std::uint8_t>& jpeg) {
    VipsBlob* blob = vips_blob_new(nullptr, jpeg.data(), jpeg.size());
    vips::VImage thumb = vips::VImage::thumbnail_buffer(
        blob, bench::kShortSideCap, vips::VImage::option()->set("height", VIPS_MAX_COORD));
    vips_area_unref(VIPS_AREA(blob));
    void* buffer = nullptr;
    std::size_t size = 0;
    thumb.write_to_buffer(".jpg", &buffer, &size,
                          vips::VImage::option()
                              ->set("Q", 90)
                              ->set("strip", true)
                              ->set("subsample_mode", VIPS_FOREIGN_SUBSAMPLE_ON));
    std::vector<std::uint8_t> out(static_cast<std::uint8_t*>(buffer), static_cast<std::uint8_t*>(buffer) + size);
    g_free(buffer);
    return out;
}

// Area-weighted 1-D resampling weights: output k covers [k·n/m, (k+1)·n/m) of the source.
struct Taps {
    std::vector<int> first;
    std::vector<std::vector<double>> weights;
};

Taps areaTaps(int n, int m) {
    Taps taps;
    const double step = double(n) / m;
    for (int k = 0; k < m; ++k) {
        const double a = k * step, b = (k + 1) * step;
        const int i0 = int(std::floor(a)), i1 = std::min(n - 1, int(std::ceil(b)) - 1);
        std::vector<double> w;
        for (int i = i0; i <= i1; ++i)
            w.push_back((std::min(b, double(i + 1)) - std::max(a, double(i))) / step);
        taps.first.push_back(i0);
        taps.weights.push_back(std::move(w));
    }
    return taps;
}

// The upright full decode shrunk to width × height by area averaging, in floating point;
// three channels (R, G, B) per pixel.
std::vector<float> floatReference(const std::vector<std::uint8_t>& jpeg, int width, int height) {
    auto decoded = gfx::decodeJPEG(jpeg);
    if (!decoded)
        bench::fail("could not decode the test photo");
    const gfx::Bitmap full = gfx::upright(*decoded).bitmap().converted(gfx::PixelLayout::rgba8PremultipliedLast);
    const int fw = full.width(), fh = full.height();
    const Taps tx = areaTaps(fw, width), ty = areaTaps(fh, height);
    std::vector<float> across(std::size_t(width) * fh * 3);
    for (int y = 0; y < fh; ++y) {
        const std::uint8_t* row = full.row(y);
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c) {
                double sum = 0;
                for (std::size_t k = 0; k < tx.weights[x].size(); ++k)
                    sum += tx.weights[x][k] * row[(tx.first[x] + int(k)) * 4 + c];
                across[(std::size_t(y) * width + x) * 3 + c] = float(sum);
            }
    }
    std::vector<float> out(std::size_t(width) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c) {
                double sum = 0;
                for (std::size_t k = 0; k < ty.weights[y].size(); ++k)
                    sum += ty.weights[y][k] * across[(std::size_t(ty.first[y] + int(k)) * width + x) * 3 + c];
                out[(std::size_t(y) * width + x) * 3 + c] = float(sum);
            }
    return out;
}

// A prepared photo, upright, as RGB floats; fails loudly unless it is width × height.
std::vector<float> uprightPixels(const std::vector<std::uint8_t>& jpeg, const std::string& what, int width,
                                 int height) {
    auto image = gfx::decodeJPEG(jpeg);
    if (!image)
        bench::fail("could not read " + what);
    const gfx::Image up = gfx::upright(*image);
    if (up.pixelWidth() != width || up.pixelHeight() != height)
        bench::fail(what + " is " + std::to_string(up.pixelWidth()) + "x" + std::to_string(up.pixelHeight()) +
                    ", not " + std::to_string(width) + "x" + std::to_string(height));
    const gfx::Bitmap rgba = up.bitmap().converted(gfx::PixelLayout::rgba8PremultipliedLast);
    std::vector<float> out(std::size_t(width) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c)
                out[(std::size_t(y) * width + x) * 3 + c] = rgba.row(y)[x * 4 + c];
    return out;
}

double psnr(const std::vector<float>& a, const std::vector<float>& b) {
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        sum += double(a[i] - b[i]) * (a[i] - b[i]);
    const double mse = sum / double(a.size());
    return 10 * std::log10(255.0 * 255.0 / std::max(mse, 1e-12));
}

std::vector<std::uint8_t> readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace

int main(int argc, char** argv) {
    const fs::path self = fs::canonical("/proc/self/exe");
    const std::string program = (self.parent_path() / "photo_prepare").string();
    if (!fs::exists(program))
        bench::fail(program + " is missing (build the photo_prepare target)");
    const std::string vips = "/usr/bin/vipsthumbnail";
    if (VIPS_INIT(argv[0]) != 0)
        bench::fail("libvips did not start");
    (void)argc;
    // Each call does the work anew, on as many threads as ours uses.
    vips_cache_set_max(0);
    vips_concurrency_set(gfx::detail::workerCount());

    std::vector<std::vector<std::uint8_t>> photos;
    for (int i = 0; i < kBatch; ++i)
        photos.push_back(makePhoto(i));
    auto info = gfx::readImageInfo(photos[0]);
    const int width = bench::kShortSideCap;
    const int height = int(std::lround(double(info->width) * width / info->height));
    const std::vector<float> reference = floatReference(photos[0], width, height);

    // Ours and the peer's of one photo: each near the float reference (the first photo), or
    // near each other (the rest); ours may trail by kPsnrSlack at most.
    auto check = [&](const char* what, int index, const std::vector<std::uint8_t>& ours,
                     const std::vector<std::uint8_t>& peer) {
        const auto a = uprightPixels(ours, std::string(what) + " ours", width, height);
        const auto b = uprightPixels(peer, std::string(what) + " peer", width, height);
        const double between = psnr(a, b);
        if (between < kMinimumPsnr)
            bench::fail(std::string(what) + ": ours and the peer's differ, PSNR " + bench::fixed(between) + " dB");
        if (index != 0)
            return std::string();
        const double ourPsnr = psnr(a, reference), peerPsnr = psnr(b, reference);
        if (ourPsnr < kMinimumPsnr || peerPsnr < kMinimumPsnr || ourPsnr < peerPsnr - kPsnrSlack)
            bench::fail(std::string(what) + ": PSNR against the float reference: ours " + bench::fixed(ourPsnr) +
                        " dB, peer " + bench::fixed(peerPsnr) + " dB (need >= " + bench::fixed(kMinimumPsnr) +
                        " dB each, ours within " + bench::fixed(kPsnrSlack) + " dB)");
        return "PSNR ours " + bench::fixed(ourPsnr, "%.1f") + " dB, peer " + bench::fixed(peerPsnr, "%.1f") + " dB";
    };

    // In process, photo by photo.
    std::vector<std::uint8_t> ours, peer;
    int next = 0;
    std::string inProcessPsnr;
    const auto inProcess = bench::interleaved(
        kRounds,
        [&] {
            auto out = bench::preparePhoto(photos[next]);
            if (!out)
                bench::fail("preparation failed");
            ours = std::move(*out);
        },
        [&] { peer = vipsPrepare(photos[next]); },
        [&](int side) {
            if (side == 0)
                return;
            const std::string summary = check("in process", next, ours, peer);
            if (next == 0)
                inProcessPsnr = summary;
            next = (next + 1) % kBatch;
        });

    // The batch as whole processes: ours once per photo, vipsthumbnail once for all ten
    // (auto-rotate is its default; width 1600, the upright photos being portrait; quality
    // 90, 4:2:0 as ours, no metadata).
    std::vector<std::string> vipsArgs{vips};
    for (int i = 0; i < kBatch; ++i)
        vipsArgs.push_back(photoPath(i).string());
    for (const std::string& a : {std::string("--size"), std::to_string(bench::kShortSideCap) + "x", std::string("-o"),
                                 (workDir() / "vips_%s.jpg").string() + "[Q=90,strip,subsample-mode=on]"})
        vipsArgs.push_back(a);
    auto ourBatch = [&] {
        double cpu = 0;
        for (int i = 0; i < kBatch; ++i)
            cpu += runProcess({program, photoPath(i).string(), (workDir() / ("ours" + std::to_string(i) + ".jpg")).string()});
        return cpu;
    };
    std::vector<double> ourCpu, vipsCpu, cpuRatios;
    const auto batch = bench::interleaved(
        kBatchRounds, [&] { ourCpu.push_back(ourBatch()); }, [&] { vipsCpu.push_back(runProcess(vipsArgs)); },
        [&](int side) {
            if (side == 1)
                cpuRatios.push_back(ourCpu.back() / vipsCpu.back());
        });
    ourCpu.erase(ourCpu.begin()), vipsCpu.erase(vipsCpu.begin()), cpuRatios.erase(cpuRatios.begin()); // warm-up
    std::string batchPsnr;
    for (int i = 0; i < kBatch; ++i) {
        const std::string summary =
            check("batch", i, readFile(workDir() / ("ours" + std::to_string(i) + ".jpg")),
                  readFile(workDir() / ("vips_in" + std::to_string(i) + ".jpg")));
        if (i == 0)
            batchPsnr = summary;
    }

    bench::row("photo: in process vs libvips thumbnail + JPEG save, " + std::to_string(gfx::detail::workerCount()) +
                   " threads each [" + inProcessPsnr + "]",
               bench::ms(inProcess.project), bench::ms(inProcess.peer), bench::fixed(inProcess.ratio), "<= 1.0");
    bench::row("photo: batch of ten 12 MP photos, a process each vs one vipsthumbnail [" + batchPsnr + "]",
               bench::ms(batch.project), bench::ms(batch.peer), bench::fixed(batch.ratio), "<= 0.4");
    bench::row("photo: the batch's CPU of all threads", bench::ms(bench::median(ourCpu)),
               bench::ms(bench::median(vipsCpu)), bench::fixed(bench::median(cpuRatios)), "-");

    std::error_code ec;
    fs::remove_all(workDir(), ec);
    vips_shutdown();
    return 0;
}
