// The photo preparation road on a 12-megapixel JPEG with orientation 6: our program against
// vipsthumbnail doing the same job file in, file out (both encoders at 4:2:0 chroma
// subsampling), interleaved in one run; beside it the road in process against a plain
// full-size libjpeg-turbo decode of the same file. Both outputs are checked over all colour
// channels by PSNR against a resampling of the full decode done in floating point.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <csetjmp>
#include <jpeglib.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "BenchTable.hpp"
#include "PhotoPreparation.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int kRounds = 15;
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

// A 4000 × 3000 JPEG (quality 0.92, orientation 6) made from a small photo scaled up, with
// grain so that it carries a camera photo's detail.
std::vector<std::uint8_t> makePhoto() {
    auto small = gfx::loadImage(fs::path(PICTORA_BENCH_FIXTURES) / "chelsea.png");
    if (!small)
        bench::fail("fixture: " + small.error().message);
    gfx::Bitmap big =
        gfx::resampled(small->bitmap().converted(gfx::PixelLayout::bgra8Premultiplied), 4000, 3000);
    std::mt19937 rng(7);
    std::normal_distribution<float> grain(0, 6);
    for (std::size_t i = 0; i < big.bytes().size(); ++i) {
        if (i % 4 == 3)
            continue;
        big.data()[i] = static_cast<std::uint8_t>(std::clamp(big.data()[i] + grain(rng), 0.0f, 255.0f));
    }
    big.setOpaque(true);
    gfx::Image oriented(std::move(big), 1, gfx::Orientation::right);
    auto jpeg = gfx::encodeJPEG(oriented, 0.92, {.writeOrientationTag = true});
    if (!jpeg)
        bench::fail("could not encode the test photo");
    std::ofstream(workDir() / "in.jpg", std::ios::binary)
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

// The full-size decode libjpeg-turbo does on its own, to the same four bytes per pixel.
void plainDecode(const std::vector<std::uint8_t>& jpeg, std::vector<std::uint8_t>& out) {
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = JCS_EXT_BGRA;
    jpeg_start_decompress(&cinfo);
    const std::size_t stride = std::size_t(cinfo.output_width) * 4;
    out.resize(stride * cinfo.output_height);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = out.data() + stride * cinfo.output_scanline;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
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

double psnr(const fs::path& file, const std::vector<float>& reference, int width, int height) {
    auto image = gfx::loadImage(file);
    if (!image)
        bench::fail("could not read " + file.string());
    const gfx::Image up = gfx::upright(*image);
    if (up.pixelWidth() != width || up.pixelHeight() != height)
        bench::fail(file.string() + " is " + std::to_string(up.pixelWidth()) + "x" +
                    std::to_string(up.pixelHeight()) + ", not " + std::to_string(width) + "x" +
                    std::to_string(height));
    const gfx::Bitmap rgba = up.bitmap().converted(gfx::PixelLayout::rgba8PremultipliedLast);
    double sum = 0;
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* row = rgba.row(y);
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c) {
                const double d = row[x * 4 + c] - reference[(std::size_t(y) * width + x) * 3 + c];
                sum += d * d;
            }
    }
    const double mse = sum / (double(width) * height * 3);
    return 10 * std::log10(255.0 * 255.0 / std::max(mse, 1e-12));
}

} // namespace

int main(int argc, char** argv) {
    const fs::path self = fs::canonical("/proc/self/exe");
    const std::string program = (self.parent_path() / "photo_prepare").string();
    if (!fs::exists(program))
        bench::fail(program + " is missing (build the photo_prepare target)");
    const std::string vips = "/usr/bin/vipsthumbnail";
    (void)argc, (void)argv;

    const std::vector<std::uint8_t> jpeg = makePhoto();
    const std::string in = (workDir() / "in.jpg").string();
    const std::string ourOut = (workDir() / "ours.jpg").string();
    const std::string vipsOut = (workDir() / "vips.jpg").string();
    // Auto-rotate is vipsthumbnail's default; shorter side 1600 (the upright photo is
    // portrait, so its width); quality 90, 4:2:0 as ours, no metadata.
    const std::vector<std::string> ourArgs{program, in, ourOut};
    const std::vector<std::string> vipsArgs{vips, in, "--size", std::to_string(bench::kShortSideCap) + "x",
                                            "-o", vipsOut + "[Q=90,strip,subsample-mode=on]"};

    // Same picture from both, and near the float reference over all channels.
    runProcess(ourArgs);
    runProcess(vipsArgs);
    auto info = gfx::readImageInfo(jpeg);
    const int width = bench::kShortSideCap;
    const int height = int(std::lround(double(info->width) * width / info->height));
    const std::vector<float> reference = floatReference(jpeg, width, height);
    const double ourPsnr = psnr(ourOut, reference, width, height);
    const double vipsPsnr = psnr(vipsOut, reference, width, height);
    if (ourPsnr < kMinimumPsnr || vipsPsnr < kMinimumPsnr || ourPsnr < vipsPsnr - kPsnrSlack)
        bench::fail("PSNR against the float reference: ours " + bench::fixed(ourPsnr) + " dB, vipsthumbnail " +
                    bench::fixed(vipsPsnr) + " dB (need >= " + bench::fixed(kMinimumPsnr) +
                    " dB each, ours within " + bench::fixed(kPsnrSlack) + " dB)");

    // CPU time beside wall time: on a loaded machine it shows the work done, not the waiting.
    std::vector<double> ourCpu, vipsCpu, cpuRatios;
    const auto process = bench::interleaved(
        kRounds, [&] { ourCpu.push_back(runProcess(ourArgs)); }, [&] { vipsCpu.push_back(runProcess(vipsArgs)); },
        [&](int side) {
            if (side == 1) cpuRatios.push_back(ourCpu.back() / vipsCpu.back());
        });
    ourCpu.erase(ourCpu.begin()), vipsCpu.erase(vipsCpu.begin()), cpuRatios.erase(cpuRatios.begin()); // warm-up

    std::vector<std::uint8_t> plain;
    std::size_t outBytes = 0;
    const auto inProcess = bench::interleaved(
        kRounds,
        [&] {
            const auto out = bench::preparePhoto(jpeg);
            if (!out)
                bench::fail("preparation failed");
            outBytes = out->size();
        },
        [&] { plainDecode(jpeg, plain); });
    (void)outBytes;

    const std::string psnrs =
        "PSNR ours " + bench::fixed(ourPsnr, "%.1f") + " dB, peer " + bench::fixed(vipsPsnr, "%.1f") + " dB";
    bench::row("photo: whole process vs vipsthumbnail [" + psnrs + "]", bench::ms(process.project),
               bench::ms(process.peer), bench::fixed(process.ratio), "<= 0.25");
    bench::row("photo: whole process, CPU of all threads", bench::ms(bench::median(ourCpu)),
               bench::ms(bench::median(vipsCpu)), bench::fixed(bench::median(cpuRatios)), "-");
    bench::row("photo: in process vs libjpeg-turbo full decode alone", bench::ms(inProcess.project),
               bench::ms(inProcess.peer), bench::fixed(inProcess.ratio), "<= 1.5");

    std::error_code ec;
    fs::remove_all(workDir(), ec);
    return 0;
}
