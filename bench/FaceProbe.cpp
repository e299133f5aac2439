// The first face search of a fresh process, as the application makes it: face_probe PHOTO
// reads the photo (see FaceSearch.hpp), searches its faces and landmarks, prints them, ends.
#include <cstdio>
#include <cstring>

#include "VisionFaces.hpp"
#include "gfx/Image.hpp"
#include "vision/FaceDetector.hpp"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::vector<std::uint8_t> file = facebench::readFile(argv[1]);
    int width = 0, height = 0;
    if (file.size() < 8) return 2;
    std::memcpy(&width, file.data(), 4);
    std::memcpy(&height, file.data() + 4, 4);
    if (width <= 0 || height <= 0 || file.size() != 8 + static_cast<std::size_t>(width) * height * 4) return 2;
    auto bitmap = gfx::Bitmap::uninitialized(width, height, gfx::PixelLayout::bgra8Premultiplied);
    std::memcpy(bitmap.data(), file.data() + 8, file.size() - 8);
    const gfx::Image photo(std::move(bitmap));
    const auto found = vision::detectFaceLandmarks(photo);
    if (!found) {
        std::fprintf(stderr, "%s\n", found.error().message.c_str());
        return 1;
    }
    std::fputs(facebench::print(facebench::facesOf(*found, width, height)).c_str(), stdout);
    return 0;
}
