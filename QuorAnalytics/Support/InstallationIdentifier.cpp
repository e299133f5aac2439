#include "QuorAnalytics/Support/InstallationIdentifier.hpp"

#include "core/AtomicFile.hpp"
#include "core/FileLocations.hpp"
#include "core/UUID.hpp"

#include <cstdio>
#include <fstream>
#include <mutex>

namespace QuorAnalytics {

std::string InstallationIdentifier::value() {
    // Threads asking first at the same time get the one identifier.
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    auto dir = core::applicationSupportDirectory() / "QuorAnalytics";
    (void)core::createDirectoryIfNeeded(dir);
    auto file = dir / "installation-id";
    {
        std::ifstream in(file);
        std::string text;
        if (in && std::getline(in, text) && core::UUID::fromString(text))
            return text;
    }
    std::string id = core::UUID().uuidString();
    // Without it the next run makes another identifier: worth saying.
    if (auto written = core::writeFileAtomically(file, id + "\n"); !written)
        std::fprintf(stderr, "QuorAnalytics - cannot keep the installation identifier in %s: %s\n", file.c_str(),
                     written.error().message().c_str());
    return id;
}

} // namespace QuorAnalytics
