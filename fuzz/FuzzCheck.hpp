#pragma once
// What fuzz targets share: a broken property is reported and aborts, so the
// fuzzer keeps the input as a finding and a replay fails like a crash.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#define FUZZ_CHECK(condition, what)                                                                          \
    do {                                                                                                     \
        if (!(condition))                                                                                    \
            ::fuzz::fail(__FILE__, __LINE__, #condition, what);                                              \
    } while (0)

namespace fuzz {

[[noreturn]] inline void fail(const char* file, int line, const char* condition, std::string_view what) {
    std::fprintf(stderr, "%s:%d: fuzz check failed: %s: %.*s\n", file, line, condition, int(what.size()),
                 what.data());
    std::abort();
}

// A photo editor needs images of about 50 MP; no decoder may hand out more.
inline constexpr long long kPhotoPixelLimit = 64ll << 20;

inline std::string_view text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// A private scratch folder for the process, on tmpfs when there is one;
// removed at exit.
inline const std::filesystem::path& scratchFolder() {
    struct Folder {
        std::filesystem::path path;
        Folder() {
            std::filesystem::path base = "/dev/shm";
            if (!std::filesystem::is_directory(base))
                base = std::filesystem::temp_directory_path();
            std::string name = (base / "pictora-fuzz-XXXXXX").string();
            if (!mkdtemp(name.data()))
                fail(__FILE__, __LINE__, "mkdtemp", "no scratch folder");
            path = name;
        }
        ~Folder() {
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
        }
    };
    static const Folder folder;
    return folder.path;
}

} // namespace fuzz
