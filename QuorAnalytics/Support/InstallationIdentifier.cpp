#include "QuorAnalytics/Support/InstallationIdentifier.hpp"

#include "core/FileLocations.hpp"
#include "core/UUID.hpp"

#include <fstream>
#include <unistd.h>

namespace QuorAnalytics {

std::string InstallationIdentifier::value() {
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
    auto temp = file;
    temp += ".tmp" + std::to_string(::getpid());
    {
        std::ofstream out(temp, std::ios::trunc);
        out << id << '\n';
    }
    std::error_code ec;
    std::filesystem::rename(temp, file, ec);
    return id;
}

} // namespace QuorAnalytics
