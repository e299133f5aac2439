// photo_prepare IN.jpg OUT.jpg: the editor's photo preparation as a program, file in and
// file out, so it can be timed against other programs that do the same job.
#include <cstdio>
#include <span>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "PhotoPreparation.hpp"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: photo_prepare IN.jpg OUT.jpg\n");
        return 64;
    }
    // Mapped, not read: the file's pages are already in memory, and fresh pages to copy them
    // into cost more than the copy.
    const int fd = ::open(argv[1], O_RDONLY | O_CLOEXEC);
    struct stat st{};
    if (fd < 0 || ::fstat(fd, &st) != 0 || st.st_size <= 0) {
        std::fprintf(stderr, "photo_prepare: cannot read %s\n", argv[1]);
        return 1;
    }
    const std::size_t size = std::size_t(st.st_size);
    void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    ::close(fd);
    if (mapped == MAP_FAILED) {
        std::fprintf(stderr, "photo_prepare: cannot map %s\n", argv[1]);
        return 1;
    }
    const auto out = bench::preparePhoto(std::span(static_cast<const std::uint8_t*>(mapped), size));
    ::munmap(mapped, size);
    if (!out) {
        std::fprintf(stderr, "photo_prepare: %s is not a JPEG we can read\n", argv[1]);
        return 1;
    }
    std::FILE* file = std::fopen(argv[2], "wb");
    const bool written = file && std::fwrite(out->data(), 1, out->size(), file) == out->size();
    return file && std::fclose(file) == 0 && written ? 0 : 1;
}
