#include "Sculptmesh/Detection/LandmarkDetector.hpp"

#include <array>
#include <iostream>
#include <memory>
#include <optional>

#include "Sculptmesh/Platform/ImageAdapters.hpp"
#include "dispatch/DispatchQueue.hpp"
#include "vision/FaceDetector.hpp"

namespace Sculptmesh {

void AppleLandmarkDetector::findLandmarks(const gfx::Image& image,
                                          std::function<void(std::vector<FacialLandmarks>)> completion) {
    auto done = std::make_shared<std::function<void(std::vector<FacialLandmarks>)>>(std::move(completion));
    if (image.empty()) {
        dispatch::DispatchQueue::main().async([done] {
            if (*done)
                (*done)({});
        });
        return;
    }
    const Size imageSize = image.size();
    // The picture's pixels are shared, not copied, and analysed off the calling thread; other
    // layouts and turned pictures are converted there too.
    dispatch::DispatchQueue::global().async([image, imageSize, done] {
        // Upright four-byte pixels are read in place, in their own channel order; others are
        // converted first.
        const std::optional<std::array<int, 3>> channels =
            image.orientation() == gfx::Orientation::up ? adapters::colourOffsets(image.bitmap().layout()) : std::nullopt;
        const gfx::Bitmap converted = channels ? gfx::Bitmap() : adapters::rgbaPixels(image);
        const gfx::Bitmap& pixels = channels ? image.bitmap() : converted;
        const vision::PixelBufferView view{pixels.data(), pixels.width(), pixels.height(), int(pixels.rowBytes()),
                                           vision::PixelFormat::RGBA8Premultiplied};
        vision::DetectionOptions options;
        options.channelOffsets = channels.value_or(std::array{0, 1, 2});
        auto result = std::make_shared<vision::DetectionResult>(vision::detectFaceLandmarks(view, options));
        dispatch::DispatchQueue::main().async([imageSize, done, result] {
            std::vector<FacialLandmarks> faces;
            if (!*result) {
                std::cerr << "Failed to perform image request: " << result->error().message << std::endl;
            } else {
                faces.reserve((*result)->size());
                for (const vision::FaceObservation& face : **result)
                    faces.emplace_back(adapters::observation(face), imageSize);
            }
            if (*done)
                (*done)(std::move(faces));
        });
    });
}

} // namespace Sculptmesh
