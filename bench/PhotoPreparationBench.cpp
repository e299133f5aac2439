// The photo preparation road: decode a 12-megapixel JPEG with orientation 6,
// turn it upright, cap the shorter side at 1600 pixels, encode at quality 0.9.
// Timed against vipsthumbnail doing the same job on the same file.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "gfx/Codec.hpp"
#include "gfx/ImageOps.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int kShortSideCap = 1600;

fs::path workDir() {
    static const fs::path dir = [] {
        fs::path d = fs::temp_directory_path() / ("gfx_bench_" + std::to_string(::getpid()));
        fs::create_directories(d);
        return d;
    }();
    return dir;
}

// A 4000 × 3000 JPEG (quality 0.92, orientation 6) made from a small photo
// scaled up, with grain so that it carries a camera photo's detail.
const std::vector<std::uint8_t>& photo() {
    static const std::vector<std::uint8_t> bytes = [] {
        auto small = gfx::loadImage(fs::path(PICTORA_BENCH_FIXTURES) / "chelsea.png");
        if (!small) {
            std::fprintf(stderr, "fixture: %s\n", small.error().message.c_str());
            std::exit(1);
        }
        gfx::Bitmap big = gfx::resampled(small->bitmap().converted(gfx::PixelLayout::bgra8Premultiplied), 4000, 3000);
        std::mt19937 rng(7);
        std::normal_distribution<float> grain(0, 6);
        for (std::size_t i = 0; i < big.bytes().size(); ++i) {
            if (i % 4 == 3) continue;
            big.data()[i] = static_cast<std::uint8_t>(std::clamp(big.data()[i] + grain(rng), 0.0f, 255.0f));
        }
        big.setOpaque(true);
        gfx::Image oriented(std::move(big), 1, gfx::Orientation::right);
        auto jpeg = gfx::encodeJPEG(oriented, 0.92, {.writeOrientationTag = true});
        std::ofstream(workDir() / "in.jpg", std::ios::binary)
            .write(reinterpret_cast<const char*>(jpeg->data()), std::streamsize(jpeg->size()));
        return *jpeg;
    }();
    return bytes;
}

std::vector<std::uint8_t> prepare(const std::vector<std::uint8_t>& jpeg) {
    auto info = gfx::readImageInfo(jpeg);
    int w = info->width, h = info->height;
    if (gfx::swapsSides(info->orientation)) std::swap(w, h);
    const int shorter = std::min(w, h);
    gfx::DecodeOptions options;
    int tw = w, th = h;
    if (shorter > kShortSideCap) {
        const double factor = double(kShortSideCap) / shorter;
        tw = int(std::lround(w * factor));
        th = int(std::lround(h * factor));
        options.minimumPixelSize = gfx::Size{double(tw), double(th)};
    }
    auto image = gfx::decodeJPEG(jpeg, options);
    gfx::Image result = gfx::upright(gfx::resampled(*image, tw, th));
    return *gfx::encodeJPEG(result, 0.9);
}

double gOurs = 0, gVips = 0, gVipsStartup = 0;

// A 16 × 16 JPEG: vipsthumbnail on it is almost only process start-up.
void writeTinyPhoto() {
    static const bool done = [] {
        gfx::Bitmap tiny(16, 16, gfx::PixelLayout::bgra8Premultiplied);
        auto jpeg = gfx::encodeJPEG(gfx::Image(std::move(tiny)), 0.9);
        std::ofstream(workDir() / "tiny.jpg", std::ios::binary)
            .write(reinterpret_cast<const char*>(jpeg->data()), std::streamsize(jpeg->size()));
        return true;
    }();
    (void)done;
}

void BM_PictoraPhotoPreparation(benchmark::State& state) {
    const auto& jpeg = photo();
    std::size_t outSize = 0;
    for (auto _ : state) {
        auto out = prepare(jpeg);
        outSize = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["out_kB"] = double(outSize) / 1024;
}

// The same job: auto-rotate (the default), shorter side 1600 (the upright
// photo is portrait, so its width), quality 90, no metadata.
void BM_Vipsthumbnail(benchmark::State& state) {
    photo();
    const std::string cmd = "/usr/bin/vipsthumbnail " + (workDir() / "in.jpg").string() + " --size " +
                            std::to_string(kShortSideCap) + "x -o " + (workDir() / "vips.jpg").string() +
                            "[Q=90,strip] 2>&1";
    for (auto _ : state) {
        if (std::system(cmd.c_str()) != 0) {
            state.SkipWithError("vipsthumbnail failed");
            break;
        }
    }
}

void BM_VipsthumbnailStartup(benchmark::State& state) {
    writeTinyPhoto();
    const std::string cmd = "/usr/bin/vipsthumbnail " + (workDir() / "tiny.jpg").string() + " --size 8x -o " +
                            (workDir() / "tiny-out.jpg").string() + "[Q=90,strip] 2>&1";
    for (auto _ : state) {
        if (std::system(cmd.c_str()) != 0) {
            state.SkipWithError("vipsthumbnail failed");
            break;
        }
    }
}

BENCHMARK(BM_PictoraPhotoPreparation)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_Vipsthumbnail)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_VipsthumbnailStartup)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.iterations == 0) continue;
            double ms = run.GetAdjustedRealTime();
            if (run.benchmark_name().find("Pictora") != std::string::npos) gOurs = ms;
            if (run.benchmark_name().find("VipsthumbnailStartup") != std::string::npos) gVipsStartup = ms;
            else if (run.benchmark_name().find("Vips") != std::string::npos) gVips = ms;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

// Both roads must produce the same picture: same size, same way up.
bool sameJob() {
    auto ours = gfx::decodeImage(prepare(photo()));
    const std::string cmd = "/usr/bin/vipsthumbnail " + (workDir() / "in.jpg").string() + " --size " +
                            std::to_string(kShortSideCap) + "x -o " + (workDir() / "check.jpg").string() + "[Q=90,strip]";
    if (std::system(cmd.c_str()) != 0) return false;
    auto theirs = gfx::loadImage(workDir() / "check.jpg");
    if (!ours || !theirs) return false;
    const gfx::Image a = gfx::upright(*ours), b = gfx::upright(*theirs);
    std::printf("ours %dx%d, vipsthumbnail %dx%d", a.pixelWidth(), a.pixelHeight(), b.pixelWidth(), b.pixelHeight());
    if (a.pixelWidth() != b.pixelWidth() || a.pixelHeight() != b.pixelHeight()) return false;
    double diff = 0;
    for (int y = 0; y < a.pixelHeight(); y += 7)
        for (int x = 0; x < a.pixelWidth(); x += 7)
            diff += std::fabs(a.bitmap().colorAt(x, y)->red - b.bitmap().colorAt(x, y)->red) * 255;
    diff /= double((a.pixelHeight() + 6) / 7) * ((a.pixelWidth() + 6) / 7);
    std::printf(", mean red difference %.2f of 255\n", diff);
    return diff < 8;
}

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (!sameJob()) {
        std::fprintf(stderr, "the two roads do not give the same picture\n");
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    if (gOurs > 0 && gVips > 0) {
        std::printf("\nphoto preparation: ours %.1f ms, vipsthumbnail %.1f ms, ratio %.2f (goal <= 1.0)\n", gOurs, gVips,
                    gOurs / gVips);
        // vipsthumbnail's time includes starting a process; show the ratio without it too.
        if (gVipsStartup > 0 && gVips > gVipsStartup)
            std::printf("without vipsthumbnail's start-up (%.1f ms): ratio %.2f\n", gVipsStartup,
                        gOurs / (gVips - gVipsStartup));
    }
    std::error_code ec;
    fs::remove_all(workDir(), ec);
    return 0;
}
