#pragma once

#include "gfx/Image.hpp"

#include <functional>
#include <optional>
#include <string>

namespace Pictora {

// Photo-library helpers of the album.
class AlbumHelper {
public:
    AlbumHelper() = delete;

    // Adds the image to the library without asking the user: nothing at
    // once without read-write access (authorized or limited); otherwise the
    // new asset's local identifier once the change is done. A change that
    // fails gives nothing, so callers never report a photo that was not
    // written. The completion runs on the main queue.
    static void saveToPhotoLibrary(const gfx::Image& image,
                                   std::function<void(std::optional<std::string> localIdentifier)> completion);
};

} // namespace Pictora
