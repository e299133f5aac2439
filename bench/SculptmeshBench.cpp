// Face reshaping against OpenCV's bilinear remap of the same photo through the displacement
// field the deformed mesh defines (how a CPU photo editor would do this warp). Each pair does
// the same work on both sides in the same run, interleaved, with the outputs compared:
//   whole frame: a full 1600 x 1600 snapshot vs a copy of the photo plus a remap of the box
//     the face mesh covers (all threads, then one thread each);
//   tool change: the snapshot of one eye-size change (dirty tiles only) vs a remap of the
//     box the change moves, the posed mesh and the peer's field both made before timing (the
//     posing is shown on its own row);
//   held: the same tool change while the caller holds the last snapshot vs released;
//   drag: a slider dragged at 60 frames a second, the process's CPU time with the helper
//     threads against the same frames drawn on the calling thread alone.
// Also the set-up on a 1600 px portrait (wall time and CPU time of all threads; the goal is on
// the wall time, what the user waits for) and the CPU the process burns while idle, at launch
// and once the tool rests.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <dlfcn.h>

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include "BenchTable.hpp"
#include "Sculptmesh/Sculptmesh.hpp"
#include "dispatch/RunLoop.hpp"
#include "gfx/Codec.hpp"
#include "gfx/ImageOps.hpp"
#include "gfx/RuntimeModule.hpp"
#include "scene/Renderer.hpp"
#include "scene/Skinner.hpp"
#include "vision/FaceDetector.hpp"

namespace {

// The peer's OpenCV brings BLAS with the program, and OpenBLAS's workers would spin through
// the idle readings; the application opens BLAS only inside its modules, and quiets it there.
[[gnu::constructor]] void quietLinkedBlas() { gfx::detail::quietBlasThreads(RTLD_DEFAULT); }

constexpr int kSide = 1600;
constexpr float kValue = 80;
constexpr int kRounds = 21;
const auto kTool = Sculptmesh::DeformTool::eyeSize;

// Agreement with the peer. Both sides resample the same photo bilinearly; they differ where
// the mesh's outline meets the back plane (4x multisampling against one sample) and by
// rounding: a few values by up to about ten, the mean well under one.
constexpr double kMeanBound = 1.0;
constexpr int kMaxBound = 24;

gfx::Image photo(int side) {
    auto small = gfx::loadImage(std::string(PICTORA_SOURCE_DIR) + "/Sculptmesh/tests/fixtures/astronaut.png");
    if (!small)
        bench::fail("fixture: " + small.error().message);
    return side == small->pixelWidth() ? *small : gfx::resampled(*small, side, side);
}

std::unique_ptr<Sculptmesh::FaceDeformManager> setUp(const gfx::Image& image,
                                                     std::shared_ptr<Sculptmesh::SceneView> view) {
    auto manager = std::make_unique<Sculptmesh::FaceDeformManager>(
        std::move(view), std::make_shared<Sculptmesh::AppleLandmarkDetector>());
    bool done = false;
    std::optional<Sculptmesh::DeformerError> error;
    manager->setupScene(image, false, [&](std::optional<Sculptmesh::DeformerError> e) {
        error = e;
        done = true;
    });
    if (!dispatch::runUntil([&] { return done; }, std::chrono::seconds(60)) || error)
        bench::fail("set-up found no face");
    return manager;
}

struct Field {
    cv::Mat x, y;
};

// For every output pixel, the photo position the deformed face mesh shows there: the rest
// position of the mesh point that was moved onto it (identity off the mesh).
Field displacementField(const Sculptmesh::FaceDeformManager& manager) {
    Field f;
    f.x.create(kSide, kSide, CV_32FC1);
    f.y.create(kSide, kSide, CV_32FC1);
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x)
            f.x.at<float>(y, x) = float(x), f.y.at<float>(y, x) = float(y);
    const scene::Node& plane = *manager.planeInfos()[0].plane;
    const auto& rest = plane.geometry->vertices();
    const auto moved = plane.skinner->skinnedVertices(plane);
    const scene::Matrix4 world = plane.worldTransform();
    const double half = kSide / 2.0;
    auto screen = [&](scene::Vec3 v) {
        const scene::Vec3 w = scene::transformPoint(v, world);
        return cv::Point2d(w.x + half, half - w.y);
    };
    const auto& indices = plane.geometry->indices();
    for (std::size_t i = 0; i + 2 < indices.size(); i += 3) {
        cv::Point2d to[3], from[3];
        for (int k = 0; k < 3; ++k) {
            to[k] = screen(moved[indices[i + k]]);
            from[k] = screen(rest[indices[i + k]]);
        }
        const double det =
            (to[1].x - to[0].x) * (to[2].y - to[0].y) - (to[2].x - to[0].x) * (to[1].y - to[0].y);
        if (std::abs(det) < 1e-12)
            continue;
        const int x0 = std::max(0, int(std::floor(std::min({to[0].x, to[1].x, to[2].x}))));
        const int x1 = std::min(kSide - 1, int(std::ceil(std::max({to[0].x, to[1].x, to[2].x}))));
        const int y0 = std::max(0, int(std::floor(std::min({to[0].y, to[1].y, to[2].y}))));
        const int y1 = std::min(kSide - 1, int(std::ceil(std::max({to[0].y, to[1].y, to[2].y}))));
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) {
                const double px = x + 0.5, py = y + 0.5;
                const double b1 =
                    ((px - to[0].x) * (to[2].y - to[0].y) - (to[2].x - to[0].x) * (py - to[0].y)) / det;
                const double b2 =
                    ((to[1].x - to[0].x) * (py - to[0].y) - (px - to[0].x) * (to[1].y - to[0].y)) / det;
                const double b0 = 1 - b1 - b2;
                if (b0 < 0 || b1 < 0 || b2 < 0)
                    continue;
                f.x.at<float>(y, x) = float(b0 * from[0].x + b1 * from[1].x + b2 * from[2].x - 0.5);
                f.y.at<float>(y, x) = float(b0 * from[0].y + b1 * from[1].y + b2 * from[2].y - 0.5);
            }
    }
    return f;
}

// Screen positions of the selected face plane's skinned vertices.
std::vector<cv::Point2d> screenVertices(const Sculptmesh::FaceDeformManager& manager) {
    const scene::Node& plane = *manager.planeInfos()[0].plane;
    const auto moved = plane.skinner->skinnedVertices(plane);
    const scene::Matrix4 world = plane.worldTransform();
    std::vector<cv::Point2d> out;
    for (const scene::Vec3& v : moved) {
        const scene::Vec3 w = scene::transformPoint(v, world);
        out.emplace_back(w.x + kSide / 2.0, kSide / 2.0 - w.y);
    }
    return out;
}

// The pixels a change between the two meshes can alter: every triangle with a vertex that
// moved, where it was and where it is, one pixel wider for the bilinear reach.
cv::Rect movedBox(const Sculptmesh::FaceDeformManager& manager, const std::vector<cv::Point2d>& a,
                  const std::vector<cv::Point2d>& b) {
    const auto& indices = manager.planeInfos()[0].plane->geometry->indices();
    double x0 = kSide, y0 = kSide, x1 = 0, y1 = 0;
    for (std::size_t i = 0; i + 2 < indices.size(); i += 3) {
        bool moved = false;
        for (int k = 0; k < 3; ++k)
            moved |= a[indices[i + k]] != b[indices[i + k]];
        if (!moved)
            continue;
        for (const auto* mesh : {&a, &b})
            for (int k = 0; k < 3; ++k) {
                const cv::Point2d p = (*mesh)[indices[i + k]];
                x0 = std::min(x0, p.x), y0 = std::min(y0, p.y), x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
            }
    }
    if (x0 > x1)
        bench::fail("the tool change moved nothing");
    const int left = std::max(0, int(std::floor(x0)) - 1), top = std::max(0, int(std::floor(y0)) - 1);
    const int right = std::min(kSide, int(std::ceil(x1)) + 2), bottom = std::min(kSide, int(std::ceil(y1)) + 2);
    return {left, top, right - left, bottom - top};
}

// The pixels the face mesh covers, one pixel wider for the bilinear reach: outside it the
// picture is the photo itself.
cv::Rect meshBox(const std::vector<cv::Point2d>& mesh) {
    double x0 = kSide, y0 = kSide, x1 = 0, y1 = 0;
    for (const cv::Point2d& p : mesh)
        x0 = std::min(x0, p.x), y0 = std::min(y0, p.y), x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
    const int left = std::max(0, int(std::floor(x0)) - 1), top = std::max(0, int(std::floor(y0)) - 1);
    const int right = std::min(kSide, int(std::ceil(x1)) + 2), bottom = std::min(kSide, int(std::ceil(y1)) + 2);
    return {left, top, right - left, bottom - top};
}

struct Difference {
    double mean = 0;
    int max = 0;
};

Difference difference(const std::uint8_t* a, const std::uint8_t* b, cv::Rect box) {
    double sum = 0;
    int max = 0;
    for (int y = box.y; y < box.y + box.height; ++y) {
        const std::uint8_t* p = a + (std::size_t(y) * kSide + box.x) * 4;
        const std::uint8_t* q = b + (std::size_t(y) * kSide + box.x) * 4;
        for (int k = 0; k < box.width * 4; ++k) {
            const int d = std::abs(int(p[k]) - int(q[k]));
            sum += d;
            max = std::max(max, d);
        }
    }
    return {sum / (double(box.area()) * 4), max};
}

const std::uint8_t* pixels(const gfx::Image& image) {
    if (image.bitmap().layout() != gfx::PixelLayout::rgba8PremultipliedLast || image.pixelWidth() != kSide ||
        image.pixelHeight() != kSide)
        bench::fail("the snapshot is not a 1600 x 1600 RGBA picture");
    return image.bitmap().data();
}

// Ours against the peer over the whole frame and inside the moved box; fails loudly.
void agree(const char* what, const std::uint8_t* ours, const std::uint8_t* peer, cv::Rect box,
           std::string* summary = nullptr) {
    const Difference whole = difference(ours, peer, {0, 0, kSide, kSide});
    const Difference inside = difference(ours, peer, box);
    char text[160];
    std::snprintf(text, sizeof text, "mean %.2f max %d; in box mean %.2f max %d", whole.mean, whole.max,
                  inside.mean, inside.max);
    if (whole.mean > kMeanBound || whole.max > kMaxBound || inside.mean > kMeanBound || inside.max > kMaxBound)
        bench::fail(std::string(what) + ": outputs differ beyond mean " + bench::fixed(kMeanBound) + ", max " +
                    std::to_string(kMaxBound) + " (" + text + ")");
    if (summary)
        *summary = text;
}

void identical(const char* what, const gfx::Image& a, const std::vector<std::uint8_t>& b) {
    if (std::memcmp(pixels(a), b.data(), b.size()) != 0)
        bench::fail(std::string(what) + ": the pictures are not the same");
}

} // namespace

int main(int argc, char** argv) {
    // `--changes N`: set up, then only N tool changes, timed by phase (for a profiler).
    const int profiledChanges = argc >= 3 && std::string(argv[1]) == "--changes" ? std::atoi(argv[2]) : 0;
    // `--changes N cold`: caches flushed before each change, as between the benchmark's rounds.
    const bool coldChanges = argc == 4 && std::string(argv[3]) == "cold";
    // `--frames N T`: set up, then N whole frames on T threads (0: all), timed (for a profiler).
    const int profiledFrames = argc == 4 && std::string(argv[1]) == "--frames" ? std::atoi(argv[2]) : 0;
    const int frameThreads = profiledFrames > 0 ? std::atoi(argv[3]) : 0;
    // `--setups N`: only N set-ups, timed (for a profiler).
    const int profiledSetups = argc == 3 && std::string(argv[1]) == "--setups" ? std::atoi(argv[2]) : 0;
    // What the process burns doing nothing right after launch (worker threads that spin).
    const double launchCpu = bench::processCpuSeconds();
    const double idleStart = bench::processCpuSeconds();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const double idleCpu = bench::processCpuSeconds() - idleStart;

    if (auto loaded = vision::preloadModels(); !loaded)
        bench::fail("landmark model: " + loaded.error().message);

    const gfx::Image portrait = photo(kSide);
    auto view = std::make_shared<Sculptmesh::SceneView>(gfx::Size{kSide, kSide});

    // Set-up, wall and all threads' CPU.
    std::vector<double> setupWall, setupCpu;
    const int setups = profiledSetups > 0 ? profiledSetups : profiledChanges > 0 || profiledFrames > 0 ? 0 : 7;
    for (int r = 0; r < setups; ++r) {
        const double w = bench::wallSeconds(), c = bench::processCpuSeconds();
        auto manager = setUp(portrait, view);
        setupWall.push_back(bench::wallSeconds() - w);
        setupCpu.push_back(bench::processCpuSeconds() - c);
    }
    if (profiledSetups > 0) {
        std::printf("%d set-ups, medians: wall %.1f ms, all threads' CPU %.1f ms\n", profiledSetups,
                    bench::median(setupWall) * 1e3, bench::median(setupCpu) * 1e3);
        return 0;
    }
    auto manager = setUp(portrait, view);
    (void)manager->selectFace(0);
    auto threadCpu = [] {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
    };
    if (profiledFrames > 0) {
        scene::Renderer renderer;
        renderer.scene = view->scene;
        renderer.pointOfView = view->pointOfView;
        renderer.antialiasingMode = view->antialiasingMode;
        renderer.threadCount = frameThreads;
        (void)manager->setValue(kValue, kTool);
        std::vector<std::uint8_t> frame(std::size_t(kSide) * kSide * 4);
        std::vector<double> times, cpu;
        for (int r = 0; r < profiledFrames; ++r) {
            const double t0 = bench::wallSeconds(), c0 = threadCpu();
            if (!renderer.render(kSide, kSide, frame.data()))
                bench::fail("render failed");
            times.push_back(bench::wallSeconds() - t0);
            cpu.push_back(threadCpu() - c0);
        }
        // A digest of the picture, to tell whether two builds draw alike.
        std::uint64_t digest = 1469598103934665603ull;
        for (std::uint8_t byte : frame) digest = (digest ^ byte) * 1099511628211ull;
        std::printf("%d whole frames on %d threads, median %.3f ms (this thread's CPU %.3f, least %.3f), "
                    "picture %016llx\n",
                    profiledFrames, frameThreads, bench::median(times) * 1e3, bench::median(cpu) * 1e3,
                    *std::min_element(cpu.begin(), cpu.end()) * 1e3, static_cast<unsigned long long>(digest));
        return 0;
    }
    if (profiledChanges > 0) {
        // Wall time, and this thread's CPU time (steadier on a loaded machine; the drawing
        // of a small redraw stays on the calling thread).
        std::vector<double> posing, drawing, posingCpu, drawingCpu;
        float value = kValue;
        std::vector<std::uint8_t> flush(coldChanges ? 64 << 20 : 0);
        for (int r = 0; r < profiledChanges; ++r) {
            if (coldChanges) {
                // Read, not written: large writes bypass the caches.
                std::uint64_t sum = 0;
                for (std::size_t k = 0; k < flush.size(); k += 64)
                    sum += flush[k];
                flush[std::size_t(r) % flush.size()] = std::uint8_t(sum);
            }
            value = -value;
            const double t0 = bench::wallSeconds(), c0 = threadCpu();
            (void)manager->setValue(value, kTool);
            const double t1 = bench::wallSeconds(), c1 = threadCpu();
            (void)manager->getImage();
            posing.push_back(t1 - t0), drawing.push_back(bench::wallSeconds() - t1);
            posingCpu.push_back(c1 - c0), drawingCpu.push_back(threadCpu() - c1);
        }
        std::printf("%d changes, medians: posing %.3f ms (CPU %.3f), drawing %.3f ms (CPU %.3f, least %.3f)\n",
                    profiledChanges, bench::median(posing) * 1e3, bench::median(posingCpu) * 1e3,
                    bench::median(drawing) * 1e3, bench::median(drawingCpu) * 1e3,
                    *std::min_element(drawingCpu.begin(), drawingCpu.end()) * 1e3);
        return 0;
    }

    const gfx::Bitmap rgba = portrait.bitmap().converted(gfx::PixelLayout::rgba8PremultipliedLast);
    const cv::Mat source(kSide, kSide, CV_8UC4, const_cast<std::uint8_t*>(rgba.data()));

    // The two states the tool change goes between, and their fields.
    (void)manager->setValue(-kValue, kTool);
    const Field fieldMinus = displacementField(*manager);
    const auto meshMinus = screenVertices(*manager);
    (void)manager->setValue(kValue, kTool);
    const Field fieldPlus = displacementField(*manager);
    const auto meshPlus = screenVertices(*manager);
    const cv::Rect box = movedBox(*manager, meshMinus, meshPlus);

    // 1. Whole frame: the renderer against the work a remap must do for the same picture, a
    // copy of the photo and a remap of the box the mesh covers.
    const cv::Rect face = meshBox(meshPlus);
    scene::Renderer renderer;
    renderer.scene = view->scene;
    renderer.pointOfView = view->pointOfView;
    renderer.antialiasingMode = view->antialiasingMode;
    std::vector<std::uint8_t> frame(std::size_t(kSide) * kSide * 4);
    cv::Mat peerFrame(kSide, kSide, CV_8UC4);
    auto peerWhole = [&] {
        source.copyTo(peerFrame);
        cv::Mat out = peerFrame(face);
        cv::remap(source, out, fieldPlus.x(face), fieldPlus.y(face), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    };
    auto ourWhole = [&] {
        if (!renderer.render(kSide, kSide, frame.data()))
            bench::fail("render failed");
    };
    const auto whole = bench::interleaved(kRounds, ourWhole, peerWhole);
    std::string wholeAgreement;
    agree("whole frame", frame.data(), peerFrame.data, face, &wholeAgreement);

    // The same on one thread each: the work itself, less swayed by a loaded machine.
    const int peerThreads = cv::getNumThreads();
    cv::setNumThreads(1);
    renderer.threadCount = 1;
    const auto wholeOne = bench::interleaved(kRounds, ourWhole, peerWhole);
    agree("whole frame, one thread", frame.data(), peerFrame.data, face);
    renderer.threadCount = 0;
    cv::setNumThreads(peerThreads);

    // 2. One tool change, dirty tiles only, against a remap of the moved box. The peer is
    // handed the field of the new state; the renderer likewise the mesh posed in it, so
    // both draw the moved box from a warp already known (the posing is timed on its own).
    {
        gfx::Image settle = manager->getImage(); // the cache now holds the + state
    }
    float value = -kValue;
    std::vector<double> posing;
    auto pose = [&] {
        const double t0 = bench::wallSeconds();
        (void)manager->setValue(value, kTool);
        posing.push_back(bench::wallSeconds() - t0);
    };
    pose();
    gfx::Image last;
    std::string changeAgreement;
    const auto change = bench::interleaved(
        kRounds, [&] { last = manager->getImage(); },
        [&] {
            const Field& f = value > 0 ? fieldPlus : fieldMinus;
            cv::Mat out = peerFrame(box);
            cv::remap(source, out, f.x(box), f.y(box), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
        },
        [&](int side) {
            if (side == 1) {
                // Posed before the check, which reads both pictures whole: the drawing then
                // starts from caches as cold as the remap's.
                value = -value;
                pose();
                agree("tool change", pixels(last), peerFrame.data, box, &changeAgreement);
                last = {}; // released before the next change
            }
        });

    // 3. The same change while the caller holds the last picture, against released.
    // The checks between timed runs allocate nothing, so neither side follows the unmapping
    // of freed pictures (and what it costs every thread) more than the other.
    std::vector<std::uint8_t> full(std::size_t(kSide) * kSide * 4), reference(full.size());
    auto matchesFullRender = [&](const char* what, const gfx::Image& image) {
        if (!renderer.render(kSide, kSide, full.data()))
            bench::fail("render failed");
        if (std::memcmp(pixels(image), full.data(), full.size()) != 0)
            bench::fail(std::string(what) + ": the redrawn picture differs from one drawn whole");
    };
    auto copyOf = [&](const gfx::Image& image) { std::memcpy(reference.data(), pixels(image), reference.size()); };
    gfx::Image held = manager->getImage(), fresh;
    copyOf(held);
    const auto holding = bench::interleaved(
        kRounds,
        [&] {
            value = -value;
            (void)manager->setValue(value, kTool);
            fresh = manager->getImage();
        },
        [&] {
            value = -value;
            (void)manager->setValue(value, kTool);
            last = manager->getImage();
        },
        [&](int side) {
            if (side == 0) {
                matchesFullRender("held", fresh);
                // The held picture must not change under later changes.
                identical("held picture after a later change", held, reference);
                held = {}, fresh = {};
            } else {
                matchesFullRender("released", last);
                last = {};
                held = manager->getImage(); // held through the next change
                copyOf(held);
            }
        });

    // 4. A drag: the slider moves a step every frame at 60 frames a second, as under a finger.
    // The process's CPU time over the drag, helpers and all, against the same frames drawn on
    // the calling thread alone, which is what drawing them costs: helpers that stay up or spin
    // between frames show here. Both end on the same picture.
    constexpr int kDragFrames = 30, kDragRounds = 7;
    constexpr auto kFrameInterval = std::chrono::microseconds(16'667);
    scene::RenderCache dragCache;
    std::vector<std::uint8_t> dragPixels(frame.size()), dragEnd(frame.size());
    auto drag = [&](int threads) {
        // From the same start each time, untimed.
        renderer.threadCount = threads;
        (void)manager->setValue(-kValue, kTool);
        if (!renderer.render(kSide, kSide, dragPixels.data(), &dragCache))
            bench::fail("render failed");
        std::this_thread::sleep_for(kFrameInterval);
        const double cpu = bench::processCpuSeconds();
        auto next = std::chrono::steady_clock::now();
        for (int f = 1; f <= kDragFrames; ++f) {
            (void)manager->setValue(-kValue + 2 * kValue * float(f) / kDragFrames, kTool);
            if (!renderer.render(kSide, kSide, dragPixels.data(), &dragCache))
                bench::fail("render failed");
            next += kFrameInterval;
            std::this_thread::sleep_until(next);
        }
        return bench::processCpuSeconds() - cpu;
    };
    std::vector<double> dragPool, dragAlone, dragRatios;
    for (int r = -1; r < kDragRounds; ++r) {
        const double pooled = drag(0);
        dragEnd = dragPixels;
        const double alone = drag(1);
        if (dragEnd != dragPixels)
            bench::fail("drag: the last frame differs between the helpers and one thread");
        if (r < 0)
            continue;
        dragPool.push_back(pooled), dragAlone.push_back(alone), dragRatios.push_back(pooled / alone);
    }
    renderer.threadCount = 0;
    (void)manager->setValue(kValue, kTool);

    // Helpers sleep as soon as a frame is drawn: once the tool rests, the process burns
    // nothing again.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const double restStart = bench::processCpuSeconds();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const double restCpu = bench::processCpuSeconds() - restStart;
    if (restCpu > 0.03)
        bench::fail("threads still busy after the last change: " + std::to_string(restCpu * 1e3) + " ms of CPU in 300 ms");

    const double setupMs = bench::median(setupWall) * 1e3, setupCpuMs = bench::median(setupCpu) * 1e3;
    bench::row("reshape: CPU while idle 300 ms, at launch / after a change",
               bench::fixed(idleCpu * 1e3, "%.1f ms") + " / " + bench::fixed(restCpu * 1e3, "%.1f ms"), "-", "-",
               "~0 ms");
    (void)launchCpu;
    bench::row("reshape: set-up 1600 px (wall / all threads' CPU)",
               bench::fixed(setupMs, "%.1f ms") + " / " + bench::fixed(setupCpuMs, "%.1f ms"), "-", "-",
               "wall <= 100 ms");
    const std::string faceSize = std::to_string(face.width) + "x" + std::to_string(face.height);
    bench::row("reshape: whole frame vs copy + remap of mesh box " + faceSize + " [" + wholeAgreement + "]",
               bench::ms(whole.project), bench::ms(whole.peer), bench::fixed(whole.ratio), "<= 1.5");
    bench::row("reshape: whole frame vs copy + remap of mesh box, one thread each", bench::ms(wholeOne.project),
               bench::ms(wholeOne.peer), bench::fixed(wholeOne.ratio), "-");
    bench::row("reshape: tool change vs remap of moved box " + std::to_string(box.width) + "x" +
                   std::to_string(box.height) + " [" + changeAgreement + "]",
               bench::ms(change.project), bench::ms(change.peer), bench::fixed(change.ratio), "<= 1.5");
    bench::row("reshape: tool change, posing the mesh", bench::ms(bench::median(posing)), "-", "-", "-");
    bench::row("reshape: drag of " + std::to_string(kDragFrames) +
                   " frames at 60 fps, process CPU with helpers vs drawing CPU on one thread",
               bench::ms(bench::median(dragPool)), bench::ms(bench::median(dragAlone)),
               bench::fixed(bench::median(dragRatios)), "<= 1.3");
    bench::row("reshape: tool change, last picture held vs released", bench::ms(holding.project),
               bench::ms(holding.peer), bench::fixed(holding.ratio), "<= 1.2");
    (void)manager->setValue(0, kTool);
    return 0;
}
