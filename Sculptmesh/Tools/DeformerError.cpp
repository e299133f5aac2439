/*
 * Maps each error case to its own name as static text, so the returned view stays valid for the
 * whole run.
 */
#include "Sculptmesh/Tools/DeformerError.hpp"

namespace Sculptmesh {

std::string_view toString(DeformerError error) {
    switch (error) {
    case DeformerError::faceNotFound:
        return "faceNotFound";
    case DeformerError::toolInputOutOfRange:
        return "toolInputOutOfRange";
    case DeformerError::faceIndexOutOfRange:
        return "faceIndexOutOfRange";
    case DeformerError::sceneNotInitialized:
        return "sceneNotInitialized";
    }
    // Reached only by a value outside the enumerators.
    return {};
}

} // namespace Sculptmesh
