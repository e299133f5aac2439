/*
 * Detection hops from the calling thread to the global queue, where the request runs, then to the
 * main queue, where observations become FacialLandmarks and the completion is called.
 */
#include "Sculptmesh/Detection/LandmarkDetector.hpp"

#include <iostream>
#include <memory>

#include "Sculptmesh/Platform/ImageAdapters.hpp"
#include "dispatch/DispatchQueue.hpp"
#include "vision/FaceDetector.hpp"

namespace Sculptmesh {

void AppleLandmarkDetector::findLandmarks(const gfx::Image& image,
                                          std::function<void(std::vector<FacialLandmarks>)> completion) {
    // Shared because the nested closures are copied as they are queued; each copy then refers to
    // one callback.
    auto done = std::make_shared<std::function<void(std::vector<FacialLandmarks>)>>(std::move(completion));
    if (image.empty()) {
        dispatch::DispatchQueue::main().async([done] {
            // Calling an empty std::function throws, so a null completion is skipped here and
            // below.
            if (*done)
                (*done)({});
        });
        return;
    }
    const Size imageSize = image.size();
    // The picture's pixels are shared, not copied, and analysed off the calling thread, read
    // in place whatever their orientation.
    dispatch::DispatchQueue::global().async([image, imageSize, done] {
        auto result = std::make_shared<vision::DetectionResult>(vision::detectFaceLandmarks(image));
        dispatch::DispatchQueue::main().async([imageSize, done, result] {
            std::vector<FacialLandmarks> faces;
            // A failure is only logged: `faces` stays empty, so the caller cannot tell it from a
            // photo without faces.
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
