// dlib, OpenCV and the BLAS under them are opened with the face detection and filter
// modules on first use, not at launch, and leave no BLAS workers spinning once open.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <unistd.h>

#include "core/testing/MappedLibraries.hpp"
#include "dispatch/Testing.hpp"
#include "gfx/ImageOps.hpp"
#include "gfx/Parallel.hpp"
#include "vision/FaceDetector.hpp"

namespace {

using core::testing::mapped;

// True while the thread has not begun to exit: one joined may still be listed a moment.
bool staying(const std::filesystem::path& task) {
    constexpr unsigned long exitingFlag = 0x4; // the kernel's PF_EXITING
    std::ifstream in(task / "stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto fields = stat.rfind(')');
    if (fields == std::string::npos)
        return false; // gone
    std::istringstream after(stat.substr(fields + 1));
    std::string skipped;
    unsigned long flags = 0;
    for (int i = 0; i < 6; ++i)
        after >> skipped; // state, parent, group, session, terminal, its group
    after >> flags;
    return !(flags & exitingFlag);
}

// The process's threads but `leaving`, one that has ended its work and returns.
std::size_t threads(pid_t leaving = 0) {
    std::size_t count = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
        count += task.path().filename() != std::to_string(leaving) && staying(task.path());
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
    // The load's end, told on its thread: what it started is over by then, and that thread returns.
    auto loadEnded = std::make_shared<std::promise<pid_t>>();
    vision::testing::setModelLoadObserver([loadEnded](vision::testing::ModelLoadEvent event) {
        if (event == vision::testing::ModelLoadEvent::loadFinished)
            loadEnded->set_value(gettid());
    });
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
    auto ended = loadEnded->get_future();
    ASSERT_EQ(ended.wait_for(dispatch::testing::kHangCeiling), std::future_status::ready) << "the load never ended";
    vision::testing::setModelLoadObserver(nullptr);
    EXPECT_EQ(threads(ended.get()), before) << "threads with the detector open";

    gfx::Bitmap square(8, 8, gfx::PixelLayout::bgra8Premultiplied);
    square.row(4)[16] = 255;
    const gfx::Bitmap blurred = gfx::gaussianBlur(square, 1.5);
    EXPECT_TRUE(mapped("libopencv"));
    EXPECT_GT(blurred.row(4)[12], 0) << "the blur spread nothing";
    EXPECT_LT(blurred.row(4)[16], 255);
}
