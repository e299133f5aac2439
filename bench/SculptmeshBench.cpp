// Face reshaping: (a) scene set-up on the portrait at 512 and at 1600 pixels (detection,
// skeleton, weights, textures); (b) one tool change plus a 1600 x 1600 snapshot, timed
// against OpenCV's bilinear remap of the same photo through the displacement field the
// deformed mesh defines (how a CPU photo editor would do this warp).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include <opencv2/imgproc.hpp>

#include "Sculptmesh/Sculptmesh.hpp"
#include "dispatch/RunLoop.hpp"
#include "gfx/Codec.hpp"
#include "gfx/ImageOps.hpp"
#include "scene/Renderer.hpp"
#include "scene/Skinner.hpp"
#include "vision/FaceDetector.hpp"

namespace {

constexpr int kSide = 1600;
constexpr float kValue = 80;

const gfx::Image& photo(int side) {
    static std::map<int, gfx::Image> photos;
    auto found = photos.find(side);
    if (found != photos.end())
        return found->second;
    auto small = gfx::loadImage(std::string(PICTORA_SOURCE_DIR) + "/Sculptmesh/tests/fixtures/astronaut.png");
    if (!small) {
        std::fprintf(stderr, "fixture: %s\n", small.error().message.c_str());
        std::exit(1);
    }
    gfx::Image image = side == small->pixelWidth() ? *small : gfx::resampled(*small, side, side);
    return photos.emplace(side, image).first->second;
}

// Mean seconds per iteration of the two timed jobs, for the ratio printed at the end.
double toolSeconds = 0, remapSeconds = 0;

std::unique_ptr<Sculptmesh::FaceDeformManager> setUp(int side, std::shared_ptr<Sculptmesh::SceneView> view) {
    auto manager = std::make_unique<Sculptmesh::FaceDeformManager>(
        std::move(view), std::make_shared<Sculptmesh::AppleLandmarkDetector>());
    bool done = false;
    std::optional<Sculptmesh::DeformerError> error;
    manager->setupScene(photo(side), false, [&](std::optional<Sculptmesh::DeformerError> e) {
        error = e;
        done = true;
    });
    if (!dispatch::runUntil([&] { return done; }, std::chrono::seconds(60)) || error) {
        std::fprintf(stderr, "set-up failed\n");
        std::exit(1);
    }
    return manager;
}

void BM_SetUp(benchmark::State& state) {
    const int side = int(state.range(0));
    auto view = std::make_shared<Sculptmesh::SceneView>(gfx::Size{double(side), double(side)});
    photo(side);
    for (auto _ : state) {
        auto manager = setUp(side, view);
        benchmark::DoNotOptimize(manager->numberOfFaces());
    }
}
BENCHMARK(BM_SetUp)->Arg(512)->Arg(kSide)->Unit(benchmark::kMillisecond)->UseRealTime();

struct Scene1600 {
    std::shared_ptr<Sculptmesh::SceneView> view =
        std::make_shared<Sculptmesh::SceneView>(gfx::Size{kSide, kSide});
    std::unique_ptr<Sculptmesh::FaceDeformManager> manager = setUp(kSide, view);
    Scene1600() {
        (void)manager->selectFace(0);
        manager->getImage();
    }
};

Scene1600& scene1600() {
    static Scene1600 s;
    return s;
}

void BM_ToolChangeAndSnapshot(benchmark::State& state) {
    auto& s = scene1600();
    const auto tool = Sculptmesh::DeformTool(state.range(0));
    float value = kValue;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        (void)s.manager->setValue(value, tool);
        gfx::Image image = s.manager->getImage();
        benchmark::DoNotOptimize(image.bitmap().data());
        value = -value;
    }
    (void)s.manager->setValue(0, tool);
    if (tool == Sculptmesh::DeformTool::eyeSize)
        toolSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
                      double(state.iterations());
    state.SetLabel(std::string(Sculptmesh::toString(tool)));
}
BENCHMARK(BM_ToolChangeAndSnapshot)
    ->Arg(int(Sculptmesh::DeformTool::eyeSize))
    ->Arg(int(Sculptmesh::DeformTool::lipSmile))
    ->Arg(int(Sculptmesh::DeformTool::jawSize))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The same picture drawn whole, without the cache of the last frame (the first snapshot
// after a set-up costs this).
void BM_FullSnapshot(benchmark::State& state) {
    auto& s = scene1600();
    scene::Renderer renderer;
    renderer.scene = s.view->scene;
    renderer.pointOfView = s.view->pointOfView;
    renderer.antialiasingMode = s.view->antialiasingMode;
    std::vector<std::uint8_t> pixels(std::size_t(kSide) * kSide * 4);
    (void)s.manager->setValue(kValue, Sculptmesh::DeformTool::eyeSize);
    for (auto _ : state) {
        if (!renderer.render(kSide, kSide, pixels.data()))
            state.SkipWithError("render failed");
        benchmark::DoNotOptimize(pixels.data());
    }
    (void)s.manager->setValue(0, Sculptmesh::DeformTool::eyeSize);
}
BENCHMARK(BM_FullSnapshot)->Unit(benchmark::kMillisecond)->UseRealTime();

// For every output pixel, the photo position the deformed face mesh shows there: the
// rest position of the mesh point that was moved onto it (identity off the mesh).
void displacementField(const Sculptmesh::FaceDeformManager& manager, cv::Mat& mapX, cv::Mat& mapY) {
    mapX.create(kSide, kSide, CV_32FC1);
    mapY.create(kSide, kSide, CV_32FC1);
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x)
            mapX.at<float>(y, x) = float(x), mapY.at<float>(y, x) = float(y);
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
                mapX.at<float>(y, x) = float(b0 * from[0].x + b1 * from[1].x + b2 * from[2].x - 0.5);
                mapY.at<float>(y, x) = float(b0 * from[0].y + b1 * from[1].y + b2 * from[2].y - 0.5);
            }
    }
}

void BM_OpenCVRemap(benchmark::State& state) {
    auto& s = scene1600();
    (void)s.manager->setValue(kValue, Sculptmesh::DeformTool::eyeSize);
    cv::Mat mapX, mapY;
    displacementField(*s.manager, mapX, mapY);
    const gfx::Image ours = s.manager->getImage();
    (void)s.manager->setValue(0, Sculptmesh::DeformTool::eyeSize);
    const gfx::Bitmap rgba = photo(kSide).bitmap().converted(gfx::PixelLayout::rgba8PremultipliedLast);
    const cv::Mat source(kSide, kSide, CV_8UC4, const_cast<std::uint8_t*>(rgba.data()));
    cv::Mat out(kSide, kSide, CV_8UC4);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        cv::remap(source, out, mapX, mapY, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
        benchmark::DoNotOptimize(out.data);
    }
    remapSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
                   double(state.iterations());
    // Both pictures of the same warp should agree up to resampling.
    const gfx::Bitmap mine = ours.bitmap().converted(gfx::PixelLayout::rgba8PremultipliedLast);
    double difference = 0;
    for (std::size_t k = 0; k < mine.byteCount(); ++k)
        difference += std::abs(int(mine.data()[k]) - int(out.data[k]));
    char label[96];
    std::snprintf(label, sizeof label, "%d OpenCV threads, mean difference %.2f", cv::getNumThreads(),
                  difference / double(mine.byteCount()));
    state.SetLabel(label);
}
BENCHMARK(BM_OpenCVRemap)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    if (auto loaded = vision::preloadModels(); !loaded) {
        std::fprintf(stderr, "landmark model: %s\n", loaded.error().message.c_str());
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (toolSeconds > 0 && remapSeconds > 0)
        std::printf("eye size change + %dx%d snapshot: %.2f ms; OpenCV remap: %.2f ms; ratio %.2f\n", kSide,
                    kSide, toolSeconds * 1e3, remapSeconds * 1e3, toolSeconds / remapSeconds);
    return 0;
}
