#pragma once

// Counts what the face detector's load does while it lives: the screens' requests, the load's
// start and end, searches waiting for it.
#include <array>
#include <atomic>
#include <memory>

#include "vision/FaceDetector.hpp"

namespace vision::testing {

class ModelLoadEvents {
public:
    ModelLoadEvents() {
        setModelLoadObserver([counts = counts_](ModelLoadEvent event) { ++(*counts)[static_cast<int>(event)]; });
    }
    ~ModelLoadEvents() { setModelLoadObserver(nullptr); }
    ModelLoadEvents(const ModelLoadEvents&) = delete;
    ModelLoadEvents& operator=(const ModelLoadEvents&) = delete;

    int count(ModelLoadEvent event) const { return (*counts_)[static_cast<int>(event)]; }
    int requests() const { return count(ModelLoadEvent::requested); }

private:
    std::shared_ptr<std::array<std::atomic<int>, 4>> counts_ = std::make_shared<std::array<std::atomic<int>, 4>>();
};

} // namespace vision::testing
