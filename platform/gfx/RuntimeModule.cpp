/*
 * Finds a module on disk, loads it and returns the table its entry function gives, gathering a
 * reason for each candidate that failed to load or was refused. Each loaded module has its BLAS
 * threads quieted before its entry runs. A separate function does the opening early on a pool
 * thread, at most once.
 */
#include "gfx/RuntimeModule.hpp"

#include "core/Startup.hpp"
#include "dispatch/DispatchQueue.hpp"
#include "gfx/ImageOps.hpp"

#include <atomic>
#include <filesystem>
#include <vector>

#include <dlfcn.h>

namespace gfx::detail {

void quietBlasThreads(void* module) {
    using SetThreads = void (*)(int);
    using Shutdown = int (*)();
    // Lookup through a dlopen handle also searches the module's dependencies, which is how a BLAS
    // linked beneath it is found.
    if (auto set = reinterpret_cast<SetThreads>(dlsym(module, "openblas_set_num_threads")))
        set(1);
    if (auto shutdown = reinterpret_cast<Shutdown>(dlsym(module, "blas_thread_shutdown_")))
        shutdown();
}

std::expected<const void*, std::string> openModule(const char* fileName, const char* builtAt, const char* entryName,
                                                   const void* host) {
    std::vector<std::filesystem::path> candidates;
    std::error_code ec;
    if (auto self = std::filesystem::read_symlink("/proc/self/exe", ec); !ec)
        candidates.push_back(self.parent_path() / fileName);
    candidates.emplace_back(builtAt);
    std::string failures;
    for (const auto& candidate : candidates) {
        if (!std::filesystem::exists(candidate, ec))
            continue;
        // RTLD_NOW makes an unresolved symbol fail here, where the next candidate can still be
        // tried, and not at a later call.
        void* module = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!module) {
            failures += std::string(dlerror()) + "; ";
            continue;
        }
        quietBlasThreads(module);
        using Entry = const void* (*)(const void*);
        auto entry = reinterpret_cast<Entry>(dlsym(module, entryName));
        // Returning without dlclose is deliberate: the returned pointer may point into the module.
        if (const void* calls = entry ? entry(host) : nullptr)
            return calls;
        failures += candidate.string() + " is not a module of this build; ";
        dlclose(module);
    }
    return std::unexpected(std::string(fileName) + " cannot be opened: " +
                           (failures.empty() ? std::string("not found") : failures));
}

} // namespace gfx::detail

namespace gfx {

void openLibrariesAhead() {
    static std::atomic<bool> asked = false;
    // exchange lets exactly one caller through, even when several threads arrive together.
    if (asked.exchange(true))
        return;
    dispatch::DispatchQueue::global().async([] {
        core::startup::awaitLoading();
        // A first parallel blur starts the threads the module works on: here, not on the
        // thread of the first screen that blurs.
        if (detail::openFilterModule())
            gaussianBlur(Bitmap(512, 512, PixelLayout::bgra8Premultiplied), 2);
        detail::openSvgLibrary();
    });
}

} // namespace gfx
