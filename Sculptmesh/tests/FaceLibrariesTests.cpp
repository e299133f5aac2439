// dlib, OpenCV and the BLAS under them are opened with the face detection and filter
// modules on first use, not at launch, and leave no BLAS workers spinning once open.
#include <gtest/gtest.h>

#include <cstdint>
#include <chrono>
#include <filesystem>
#include <thread>
#include <string>
#include <vector>

#include <dlfcn.h>

#include "core/testing/MappedLibraries.hpp"
#include "dispatch/Testing.hpp"
#include "gfx/ImageOps.hpp"
#include "gfx/Parallel.hpp"
#include "vision/FaceDetector.hpp"

namespace {

using core::testing::mapped;

std::size_t threads() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
        ++count;
    return count;
}

} // namespace

// Seen in a fresh run of this test alone, since other tests here detect faces and blur.
TEST(FaceLibraries, AreOpenedOnFirstDetectionAndFirstBlurOnly) {
    if (!pictora_testing::inFreshRun()) {
        EXPECT_TRUE(pictora_testing::runAlone()) << "the fresh run failed";
        return;
    }
    for (const char* library : {"libdlib", "libopencv", "libblas", "libopenblas", "liblapack"})
        EXPECT_FALSE(mapped(library)) << library << " linked, or opened before any use";

    // The image threads up first, so that any thread more is one the libraries left.
    gfx::detail::runChunks(4 * gfx::detail::workerCount(), [](int) {});
    const std::size_t before = threads();
    std::vector<std::uint8_t> gray(96 * 96, 128);
    ASSERT_TRUE(vision::detectFaces({gray.data(), 96, 96, 96, vision::PixelFormat::Gray8}).has_value());
    EXPECT_TRUE(mapped("libdlib"));
    EXPECT_FALSE(mapped("libopencv")) << "opened with the detector";
    // A threaded OpenBLAS is set to one thread and its idle pool stopped.
    if (void* blas = dlopen("libopenblas.so.0", RTLD_NOW | RTLD_NOLOAD)) {
        using GetThreads = int (*)();
        if (auto get = reinterpret_cast<GetThreads>(dlsym(blas, "openblas_get_num_threads"))) {
            EXPECT_EQ(get(), 1);
        }
        dlclose(blas);
    }
    // The load's own threads end with it.
    ASSERT_TRUE(vision::preloadModels().has_value());
    const auto patience = std::chrono::steady_clock::now() + dispatch::testing::kHangCeiling;
    while (threads() > before && std::chrono::steady_clock::now() < patience) std::this_thread::yield();
    EXPECT_EQ(threads(), before) << "threads with the detector open";

    gfx::Bitmap square(8, 8, gfx::PixelLayout::bgra8Premultiplied);
    square.row(4)[16] = 255;
    const gfx::Bitmap blurred = gfx::gaussianBlur(square, 1.5);
    EXPECT_TRUE(mapped("libopencv"));
    EXPECT_GT(blurred.row(4)[12], 0) << "the blur spread nothing";
    EXPECT_LT(blurred.row(4)[16], 255);
}
