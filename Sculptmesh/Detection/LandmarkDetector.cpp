#include "Sculptmesh/Detection/LandmarkDetector.hpp"

#include <iostream>
#include <memory>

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
        const bool direct = image.orientation() == gfx::Orientation::up &&
                            image.bitmap().layout() == gfx::PixelLayout::rgba8PremultipliedLast;
        const gfx::Bitmap converted = direct ? gfx::Bitmap() : adapters::rgbaPixels(image);
        const gfx::Bitmap& pixels = direct ? image.bitmap() : converted;
        const vision::PixelBufferView view{pixels.data(), pixels.width(), pixels.height(), int(pixels.rowBytes()),
                                           vision::PixelFormat::RGBA8Premultiplied};
        auto result = std::make_shared<vision::DetectionResult>(vision::detectFaceLandmarks(view));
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
