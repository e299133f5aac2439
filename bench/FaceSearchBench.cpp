// The face search of a 12-megapixel photo (faces and their landmarks, as the face tune's
// set-up asks for them) against dlib's own detector and 68-point model on one thread over the
// gray copy scaled to the size our search looks at (made beforehand, untimed):
// - first search: a fresh process each, from its start to the faces, the detection module
//   and the models loaded on the way (face_probe against dlib_face_probe, beside this program);
// - warm search: in this process, both loaded, interleaved; wall and all threads' CPU.
// The outputs must agree: the same faces, boxes within two pixels, landmarks close.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dlib/image_transforms/interpolation.h>

#include "BenchTable.hpp"
#include "DlibFacePeer.hpp"
#include "FaceSearch.hpp"
#include "VisionFaces.hpp"
#include "gfx/Codec.hpp"
#include "gfx/ImageOps.hpp"
#include "gfx/RuntimeModule.hpp"
#include "vision/FaceDetector.hpp"
#include "vision/LandmarkLayout.hpp"

extern char** environ;

namespace {

// The peer's dlib brings BLAS with this program; quieted as the application quiets its modules'.
[[gnu::constructor]] void quietLinkedBlas() { gfx::detail::quietBlasThreads(RTLD_DEFAULT); }

namespace fs = std::filesystem;

constexpr int kWidth = 3024, kHeight = 4032;
constexpr int kWarmRounds = 15;
constexpr int kColdRounds = 7;

gfx::Bitmap fixture(const char* name, int width, int height) {
    auto image = gfx::loadImage(std::string(PICTORA_SOURCE_DIR) + "/platform/vision/tests/fixtures/" + name);
    if (!image)
        bench::fail(std::string("fixture: ") + image.error().message);
    return gfx::resampled(image->bitmap(), width, height).converted(gfx::PixelLayout::bgra8Premultiplied);
}

// A portrait photo as a camera takes it: the portrait filling its width, a table below.
gfx::Bitmap photo() {
    gfx::Bitmap out(kWidth, kHeight, gfx::PixelLayout::bgra8Premultiplied);
    const gfx::Bitmap portrait = fixture("astronaut.png", kWidth, kWidth);
    const gfx::Bitmap table = fixture("coffee.png", kWidth, kHeight - kWidth);
    for (int y = 0; y < kHeight; ++y) {
        const gfx::Bitmap& from = y < kWidth ? portrait : table;
        std::memcpy(out.row(y), from.row(y < kWidth ? y : y - kWidth), out.rowBytes());
    }
    return out;
}

double threadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

std::vector<facebench::Face> ours(const gfx::Image& picture) {
    const auto found = vision::detectFaceLandmarks(picture);
    if (!found)
        bench::fail("our search: " + found.error().message);
    return facebench::facesOf(*found, picture.pixelWidth(), picture.pixelHeight());
}

// The peer's 68 points in our 65-point layout, in the photo's pixels.
std::vector<std::pair<double, double>> inOurLayout(const facebench::Face& f, double w, double h) {
    vision::Points68 points;
    if (f.points.size() != points.size())
        bench::fail("the peer's face has no 68 points");
    for (std::size_t i = 0; i < points.size(); ++i) points[i] = {f.points[i].first, f.points[i].second};
    const vision::PixelRect box{f.left, f.top, f.width, f.height};
    const vision::FaceLandmarks layout = vision::landmarksFrom68(points, box);
    const vision::NormalizedRect normalized = vision::normalizedFaceBox(box, w, h);
    std::vector<std::pair<double, double>> out;
    for (std::size_t i = 0; i < layout.allPoints.pointCount(); ++i) {
        const auto p = layout.allPoints.pointInImage(i, normalized, w, h);
        out.emplace_back(p.x, h - p.y);
    }
    return out;
}

// Fails unless both found the same faces, boxes within two pixels; says how far the
// landmarks lie apart (ours read at full size, the peer's in the scaled copy).
std::string agreement(const std::vector<facebench::Face>& a, const std::vector<facebench::Face>& b, double w, double h,
                      const char* what) {
    if (a.empty() || a.size() != b.size())
        bench::fail(std::string(what) + ": " + std::to_string(a.size()) + " faces against the peer's " +
                    std::to_string(b.size()));
    double worstBox = 0, worstMean = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        worstBox = std::max({worstBox, std::abs(a[i].left - b[i].left), std::abs(a[i].top - b[i].top),
                             std::abs(a[i].width - b[i].width), std::abs(a[i].height - b[i].height)});
        const auto theirs = inOurLayout(b[i], w, h);
        if (a[i].points.size() != theirs.size())
            bench::fail(std::string(what) + ": landmarks missing");
        double sum = 0;
        for (std::size_t k = 0; k < theirs.size(); ++k)
            sum += std::hypot(a[i].points[k].first - theirs[k].first, a[i].points[k].second - theirs[k].second);
        const double mean = sum / theirs.size();
        // The peer reads its points in a copy 2.5 times smaller: a few photo pixels apart.
        if (mean > 0.03 * a[i].width)
            bench::fail(std::string(what) + ": landmarks " + bench::fixed(mean, "%.1f") + " px apart on average");
        worstMean = std::max(worstMean, mean);
    }
    if (worstBox > 2)
        bench::fail(std::string(what) + ": boxes " + bench::fixed(worstBox, "%.1f") + " px apart");
    return "boxes within " + bench::fixed(worstBox, "%.1f") + " px, landmarks " + bench::fixed(worstMean, "%.1f") +
           " px apart on average";
}

// Runs a program to its end; its standard output and its wall time from start to end.
std::pair<std::string, double> run(const std::vector<std::string>& args) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        bench::fail("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const double start = bench::wallSeconds();
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        bench::fail("cannot start " + args[0]);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    std::string out;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    const double seconds = bench::wallSeconds() - start;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        bench::fail(args[0] + " failed");
    return {out, seconds};
}

} // namespace

int main(int argc, char** argv) {
    // `--warm`: the warm search alone (for a profiler).
    const bool warmOnly = argc == 2 && std::string(argv[1]) == "--warm";
    const gfx::Image picture(photo());
    const double w = kWidth, h = kHeight;

    // The copy our search looks at: its size by the search's own rule for this photo.
    const vision::DetectionOptions defaults;
    const double scale = std::max(std::min(2.0, double(defaults.detectionSide) / std::max(w, h)),
                                  std::min(2.0, 80.0 / defaults.smallestFoundFace));
    dlib::array2d<unsigned char> gray(kHeight, kWidth), scaled(std::lround(h * scale), std::lround(w * scale));
    for (int y = 0; y < kHeight; ++y) {
        const std::uint8_t* p = picture.bitmap().row(y);
        for (int x = 0; x < kWidth; ++x, p += 4)
            gray[y][x] = static_cast<unsigned char>((77 * p[2] + 150 * p[1] + 29 * p[0] + 128) >> 8);
    }
    dlib::resize_image(gray, scaled);
    gray.clear();
    const double sx = w / scaled.nc(), sy = h / scaled.nr();
    const double threshold = std::log(defaults.minimumConfidence / (1 - defaults.minimumConfidence));
    const std::string modelPath = vision::landmarkModelPath();

    // First search, each side a fresh process.
    const fs::path here = fs::read_symlink("/proc/self/exe").parent_path();
    bench::TemporaryFolder folder("pictora-face-bench-");
    fs::create_directories(folder.path);
    const std::string photoFile = folder.path / "photo.bgra", grayFile = folder.path / "scaled.gray";
    if (!facebench::writeBgra(photoFile, kWidth, kHeight, picture.bitmap().data(), picture.bitmap().rowBytes()) ||
        !facebench::writeGray(grayFile, int(scaled.nc()), int(scaled.nr()), &scaled[0][0]))
        bench::fail("cannot write the photo");
    std::string coldAgreement;
    std::vector<double> coldOurs, coldPeer, coldRatios;
    for (int r = -1; r < (warmOnly ? -1 : kColdRounds); ++r) {
        const auto [ourText, ourSeconds] = run({(here / "face_probe").string(), photoFile});
        const auto [peerText, peerSeconds] =
            run({(here / "dlib_face_probe").string(), grayFile, bench::fixed(sx, "%.17g"), bench::fixed(sy, "%.17g"),
                 bench::fixed(threshold, "%.17g"), modelPath});
        coldAgreement = agreement(facebench::parse(ourText), facebench::parse(peerText), w, h, "first search");
        if (r < 0)
            continue; // the files into the page cache
        coldOurs.push_back(ourSeconds), coldPeer.push_back(peerSeconds), coldRatios.push_back(ourSeconds / peerSeconds);
    }

    // Warm search.
    if (auto loaded = vision::preloadModels(); !loaded)
        bench::fail("our models: " + loaded.error().message);
    facebench::DlibPeer peer(modelPath);
    std::vector<facebench::Face> ourFaces, peerFaces;
    std::vector<double> wallOurs, wallPeer, wallRatios, cpuOurs, cpuPeer, cpuRatios;
    for (int r = -1; r < kWarmRounds; ++r) {
        double t = bench::wallSeconds(), c = bench::processCpuSeconds();
        ourFaces = ours(picture);
        const double ourWall = bench::wallSeconds() - t, ourCpu = bench::processCpuSeconds() - c;
        t = bench::wallSeconds(), c = threadCpuSeconds();
        peerFaces = peer.search(scaled, threshold, sx, sy);
        const double peerWall = bench::wallSeconds() - t, peerCpu = threadCpuSeconds() - c;
        if (r < 0)
            continue;
        wallOurs.push_back(ourWall), wallPeer.push_back(peerWall), wallRatios.push_back(ourWall / peerWall);
        cpuOurs.push_back(ourCpu), cpuPeer.push_back(peerCpu), cpuRatios.push_back(ourCpu / peerCpu);
    }
    const std::string warmAgreement = agreement(ourFaces, peerFaces, w, h, "warm search");

    if (warmOnly) {
        std::printf("warm: wall %.1f ms against %.1f ms (%.2f), CPU %.1f ms against %.1f ms (%.2f)\n",
                    bench::median(wallOurs) * 1e3, bench::median(wallPeer) * 1e3, bench::median(wallRatios),
                    bench::median(cpuOurs) * 1e3, bench::median(cpuPeer) * 1e3, bench::median(cpuRatios));
        return 0;
    }
    const std::string size = std::to_string(kWidth) + "x" + std::to_string(kHeight) + " photo, copy " +
                             std::to_string(scaled.nc()) + "x" + std::to_string(scaled.nr());
    bench::row("face search, first in a fresh process (start to faces, models loaded) vs dlib one thread, " + size +
                   " [" + coldAgreement + "]",
               bench::ms(bench::median(coldOurs)), bench::ms(bench::median(coldPeer)),
               bench::fixed(bench::median(coldRatios)), "<= 1.1");
    bench::row("face search, warm, vs dlib one thread over the scaled copy [" + warmAgreement + "]",
               bench::ms(bench::median(wallOurs)), bench::ms(bench::median(wallPeer)),
               bench::fixed(bench::median(wallRatios)), "<= 1.1");
    bench::row("face search, warm, all threads' CPU vs dlib's", bench::ms(bench::median(cpuOurs)),
               bench::ms(bench::median(cpuPeer)), bench::fixed(bench::median(cpuRatios)), "<= 1.1");
    return 0;
}
