#include "MediaTestSupport.hpp"
#include "core/UserDefaults.hpp"
#include "core/testing/MappedLibraries.hpp"
#include "dispatch/DispatchQueue.hpp"
#include "dispatch/Testing.hpp"
#include "gfx/Codec.hpp"
#include "media/Capture.hpp"
#include "media/detail/LibAv.hpp"

#include <fstream>
#include <string>

#include <gtest/gtest.h>

using namespace media;
using mediatest::TempDir;

namespace {

struct CameraFixture {
    CameraFixture() {
        core::UserDefaults::setStandard(core::UserDefaults(dir.path() / "defaults.json"));
        CaptureDevice::setSystemDevicesEnabled(false);
        CaptureDevice::removeSimulatedCameras();
    }
    ~CameraFixture() {
        CaptureDevice::removeSimulatedCameras();
        CaptureDevice::setSystemDevicesEnabled(true);
        core::UserDefaults::resetStandard();
    }
    void allow(bool allowed) {
        ui::Permissions::shared().setStatus(ui::PermissionKind::camera,
                                            allowed ? ui::AuthorizationStatus::authorized
                                                    : ui::AuthorizationStatus::denied);
    }

    dispatch::testing::ManualTime time;
    TempDir dir;
};

using core::testing::mapped;

} // namespace

// The video libraries pull in most of what a launch would load: reading or writing a video
// opens libavformat, libavcodec, libavutil and libswscale, and only a camera opens the device
// library. Seen in a fresh run of this test alone, since earlier tests here read and write
// videos.
TEST(CaptureTests, TheVideoLibrariesAreLoadedOnFirstUseOnly) {
    if (!pictora_testing::inFreshRun()) {
        EXPECT_TRUE(pictora_testing::runAlone()) << "the fresh run failed";
        return;
    }
    for (const char* library : {"libavformat", "libavcodec", "libavutil", "libswscale", "libavdevice"})
        EXPECT_FALSE(mapped(library)) << library << " linked, or loaded before any video was used";
    ASSERT_TRUE(media::detail::videoLibrariesLoaded());
    for (const char* library : {"libavformat", "libavcodec", "libavutil", "libswscale"})
        EXPECT_TRUE(mapped(library)) << library;
    EXPECT_FALSE(mapped("libavdevice"));
    EXPECT_EQ(av_find_input_format("video4linux2"), nullptr);
    ASSERT_TRUE(media::detail::loadCameraFormats());
    EXPECT_TRUE(mapped("libavdevice"));
    EXPECT_NE(av_find_input_format("video4linux2"), nullptr);
}
