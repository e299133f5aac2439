// Feeds files to a fuzz target's entry point without libFuzzer, so the normal
// test run replays the seeds and the reproducers of past findings.
//
//     fuzz_replay <target> <file or folder>...
//
// A folder stands for the files in it, in name order. Files are read through
// zlib, so a reproducer too large for the tree is kept gzipped.

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string_view>
#include <vector>

#define PICTORA_FUZZ_TARGET(name) extern "C" int pictoraFuzz_##name(const std::uint8_t*, std::size_t);
#include "FuzzTargets.inc"
#undef PICTORA_FUZZ_TARGET

namespace {

using Entry = int (*)(const std::uint8_t*, std::size_t);

struct Target {
    std::string_view name;
    Entry entry;
};

#define PICTORA_FUZZ_TARGET(name) {#name, pictoraFuzz_##name},
constexpr Target kTargets[] = {
#include "FuzzTargets.inc"
};
#undef PICTORA_FUZZ_TARGET

bool readInput(const std::filesystem::path& path, std::vector<std::uint8_t>& out) {
    gzFile file = gzopen(path.c_str(), "rb");
    if (!file)
        return false;
    out.clear();
    std::uint8_t chunk[1 << 16];
    int n = 0;
    while ((n = gzread(file, chunk, sizeof chunk)) > 0)
        out.insert(out.end(), chunk, chunk + n);
    bool ok = n == 0;
    gzclose(file);
    return ok;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <target> <file or folder>...\n", argv[0]);
        return 2;
    }
    auto target = std::find_if(std::begin(kTargets), std::end(kTargets),
                               [&](const Target& t) { return t.name == argv[1]; });
    if (target == std::end(kTargets)) {
        std::fprintf(stderr, "no fuzz target \"%s\"\n", argv[1]);
        return 2;
    }
    std::vector<std::filesystem::path> inputs;
    for (int i = 2; i < argc; ++i) {
        std::filesystem::path path = argv[i];
        if (!std::filesystem::is_directory(path)) {
            inputs.push_back(path);
            continue;
        }
        std::vector<std::filesystem::path> files;
        for (const auto& entry : std::filesystem::directory_iterator(path))
            if (entry.is_regular_file())
                files.push_back(entry.path());
        std::sort(files.begin(), files.end());
        inputs.insert(inputs.end(), files.begin(), files.end());
    }
    if (inputs.empty()) {
        std::fprintf(stderr, "no inputs\n");
        return 2;
    }
    std::vector<std::uint8_t> data;
    for (const auto& path : inputs) {
        if (!readInput(path, data)) {
            std::fprintf(stderr, "cannot read %s\n", path.c_str());
            return 2;
        }
        std::fprintf(stderr, "replaying %s (%zu bytes)\n", path.c_str(), data.size());
        target->entry(data.data(), data.size());
    }
    std::fprintf(stderr, "%zu inputs replayed through %s\n", inputs.size(), argv[1]);
    return 0;
}
