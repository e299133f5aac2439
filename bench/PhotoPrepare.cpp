// photo_prepare IN.jpg OUT.jpg: the editor's photo preparation as a program, file in and
// file out, so it can be timed against other programs that do the same job.
#include <cstdio>
#include <fstream>
#include <vector>

#include "PhotoPreparation.hpp"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: photo_prepare IN.jpg OUT.jpg\n");
        return 64;
    }
    std::ifstream in(argv[1], std::ios::binary | std::ios::ate);
    std::vector<std::uint8_t> jpeg(in ? std::size_t(in.tellg()) : 0);
    in.seekg(0);
    in.read(reinterpret_cast<char*>(jpeg.data()), std::streamsize(jpeg.size()));
    const auto out = bench::preparePhoto(jpeg);
    if (!out) {
        std::fprintf(stderr, "photo_prepare: %s is not a JPEG we can read\n", argv[1]);
        return 1;
    }
    std::ofstream file(argv[2], std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(out->data()), std::streamsize(out->size()));
    return file.good() ? 0 : 1;
}
