// The peer's first face search in a fresh process: dlib_face_probe GRAY SX SY THRESHOLD MODEL
// builds dlib's detector, loads its 68-point model, reads the scaled gray copy (see
// FaceSearch.hpp), searches it on one thread, prints the faces in the photo's pixels, ends.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "DlibFacePeer.hpp"

int main(int argc, char** argv) {
    if (argc != 6) return 2;
    facebench::DlibPeer peer(argv[5]);
    const std::vector<std::uint8_t> file = facebench::readFile(argv[1]);
    int width = 0, height = 0;
    if (file.size() < 8) return 2;
    std::memcpy(&width, file.data(), 4);
    std::memcpy(&height, file.data() + 4, 4);
    if (width <= 0 || height <= 0 || file.size() != 8 + static_cast<std::size_t>(width) * height) return 2;
    dlib::array2d<unsigned char> gray(height, width);
    for (int y = 0; y < height; ++y) std::memcpy(&gray[y][0], file.data() + 8 + static_cast<std::size_t>(y) * width, width);
    const auto faces = peer.search(gray, std::atof(argv[4]), std::atof(argv[2]), std::atof(argv[3]));
    std::fputs(facebench::print(faces).c_str(), stdout);
    return 0;
}
