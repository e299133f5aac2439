#pragma once

#include <string_view>

namespace Sculptmesh {

// The one error type the library reports.
enum class DeformerError {
    faceNotFound,        // a fresh set-up found no face with a complete set of landmarks
    toolInputOutOfRange, // a tool value outside -100...100
    faceIndexOutOfRange, // a face index that names no face
    sceneNotInitialized, // a state-keeping set-up found no scene or no back plane
};

// The case name, for log lines.
std::string_view toString(DeformerError error);

} // namespace Sculptmesh
