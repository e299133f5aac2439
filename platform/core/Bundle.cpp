/*
 * Finds resource folders and answers questions about the files and info values in them. A Bundle
 * is a handle on a shared Impl, usually built by at(), on which main, containing and named rely
 * for their lookups. The main bundle and the extra search folders are process-wide and sit behind
 * one registry mutex, while each bundle guards its info dictionary with a mutex of its own. The
 * registry mutex is not recursive, so code holding it must not call main(), setMain() or
 * addSearchDirectory().
 */
#include "core/Bundle.hpp"

#include "core/Json.hpp"

#include <algorithm>
#include <dlfcn.h>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>

namespace core {

namespace fs = std::filesystem;

// The paths are set before the Impl is shared and stay fixed, so they are read without a lock. The
// mutex guards `info`, which setInfoValue can change at any time.
struct Bundle::Impl {
    fs::path path;
    fs::path resources;
    mutable std::mutex mutex;
    Json info = Json::object();
};

namespace {

// A static inside a function is built on first use, so the registry also works when called while
// other globals are still being constructed.
std::mutex& registryMutex() {
    static std::mutex m;
    return m;
}

// Holds either the bundle given to setMain or the default that main() found and stored. Setting it
// to nothing makes the next main() look for the default again.
std::optional<Bundle>& mainOverride() {
    static std::optional<Bundle> b;
    return b;
}

std::vector<fs::path>& searchDirectories() {
    static std::vector<fs::path> dirs;
    return dirs;
}

fs::path executableDirectory() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    // When the link cannot be read, the current folder stands in for the executable's.
    if (ec)
        return fs::current_path(ec);
    return exe.parent_path();
}

// A resource name must stay inside the bundle.
bool safeRelative(std::string_view part) {
    // An absolute path is refused because joining it to a folder with "/" would discard the
    // folder. Whole components are compared, so "..data" passes, while "a/../b" is refused even
    // though it would end up inside.
    fs::path p(part);
    if (p.is_absolute())
        return false;
    for (const auto& element : p)
        if (element == "..")
            return false;
    return true;
}

} // namespace

std::optional<Bundle> Bundle::at(const fs::path& path) {
    std::error_code ec;
    if (!fs::is_directory(path, ec))
        return std::nullopt;
    auto impl = std::make_shared<Impl>();
    // Normalising keeps a trailing slash, so "/app/res/" has an empty file name; taking its parent
    // gives "/app/res", the same path as without the slash.
    impl->path = fs::absolute(path, ec).lexically_normal();
    if (impl->path.has_filename() == false && impl->path.has_parent_path() && impl->path != "/")
        impl->path = impl->path.parent_path();
    impl->resources = fs::is_directory(impl->path / "Resources", ec) ? impl->path / "Resources" : impl->path;
    // The first Info.json that opens settles the matter. If it does not hold a JSON object, the
    // dictionary stays empty and the second place is not tried.
    for (const fs::path& candidate : {impl->path / "Info.json", impl->resources / "Info.json"}) {
        std::ifstream in(candidate, std::ios::binary);
        if (!in)
            continue;
        std::stringstream text;
        text << in.rdbuf();
        auto json = parseJson(text.str());
        if (json && json->is_object())
            impl->info = std::move(*json);
        else
            std::cerr << "core: ignoring unreadable bundle info " << candidate << "\n";
        break;
    }
    return Bundle(std::move(impl));
}

Bundle Bundle::main() {
    // Held during the whole search, so two threads making the first call cannot each store a
    // default. This works because at() does not take the registry mutex.
    std::lock_guard lock(registryMutex());
    auto& b = mainOverride();
    if (!b) {
        b = at(executableDirectory());
        if (!b) {
            // main() has to return a bundle even when at() finds no folder, so this one is built
            // by hand, with no info values.
            auto impl = std::make_shared<Impl>();
            impl->path = impl->resources = executableDirectory();
            b = Bundle(std::move(impl));
        }
    }
    return *b;
}

void Bundle::setMain(std::optional<Bundle> bundle) {
    std::lock_guard lock(registryMutex());
    mainOverride() = std::move(bundle);
}

std::optional<Bundle> Bundle::containing(const void* address) {
    Dl_info info{};
    if (dladdr(address, &info) == 0 || !info.dli_fname)
        return std::nullopt;
    std::error_code ec;
    // Resolving links gives the folder where the library really lies, which is where its resources
    // are looked for. If that fails, the name reported by the loader is used as it is.
    fs::path file = fs::canonical(info.dli_fname, ec);
    if (ec)
        file = info.dli_fname;
    return at(file.parent_path());
}

std::optional<Bundle> Bundle::named(std::string_view name) {
    // The name must be a single path component, so a slash is refused as well as "..".
    if (!safeRelative(name) || name.find('/') != std::string_view::npos)
        return std::nullopt;
    std::string dir = std::string(name) + ".bundle";
    // Called before the lock below, because main() takes the same mutex and would block on it. The
    // search folders are then copied out, so the disk is examined without holding the lock.
    Bundle m = main();
    std::vector<fs::path> candidates{m.resourcePath(), m.bundlePath()};
    {
        std::lock_guard lock(registryMutex());
        candidates.insert(candidates.end(), searchDirectories().begin(), searchDirectories().end());
    }
    for (const auto& c : candidates)
        if (auto b = at(c / dir))
            return b;
    return std::nullopt;
}

void Bundle::addSearchDirectory(const fs::path& directory) {
    std::lock_guard lock(registryMutex());
    searchDirectories().push_back(directory);
}

const fs::path& Bundle::bundlePath() const {
    return impl_->path;
}

fs::path Bundle::resourcePath() const {
    return impl_->resources;
}

URL Bundle::bundleURL() const {
    return URL::fileURL(impl_->path, true);
}

URL Bundle::resourceURL() const {
    return URL::fileURL(impl_->resources, true);
}

std::optional<fs::path> Bundle::path(std::string_view name, std::string_view extension,
                                     std::string_view subdirectory) const {
    // An empty name would leave the path at the folder itself, which exists and would pass for a
    // resource.
    if (name.empty() || !safeRelative(name) || !safeRelative(subdirectory))
        return std::nullopt;
    std::string file(name);
    if (!extension.empty()) {
        // The dot is optional in the argument: "json" and ".json" both turn "info" into
        // "info.json".
        if (extension.front() != '.')
            file += '.';
        file += extension;
    }
    fs::path p = impl_->resources;
    if (!subdirectory.empty())
        p /= subdirectory;
    p /= file;
    std::error_code ec;
    if (!fs::exists(p, ec))
        return std::nullopt;
    return p;
}

std::optional<URL> Bundle::url(std::string_view name, std::string_view extension,
                               std::string_view subdirectory) const {
    auto p = path(name, extension, subdirectory);
    if (!p)
        return std::nullopt;
    std::error_code ec;
    return URL::fileURL(*p, fs::is_directory(*p, ec));
}

std::vector<URL> Bundle::urls(std::string_view extension, std::string_view subdirectory) const {
    std::vector<fs::path> found;
    if (!safeRelative(subdirectory))
        return {};
    std::string ext(extension);
    if (!ext.empty() && ext.front() != '.')
        ext.insert(ext.begin(), '.');
    // A folder that is missing or cannot be read gives an empty list, not an exception. Subfolders
    // are not entered.
    std::error_code ec;
    // extension() is the last part alone, dot included, so "a.tar.gz" is found under "gz" but not
    // under "tar.gz". An empty extension matches every regular file.
    for (const auto& entry : fs::directory_iterator(impl_->resources / subdirectory, ec))
        if (entry.is_regular_file(ec) && (ext.empty() || entry.path().extension() == ext))
            found.push_back(entry.path());
    std::sort(found.begin(), found.end());
    std::vector<URL> out;
    for (const auto& p : found)
        out.push_back(URL::fileURL(p));
    return out;
}

std::optional<Json> Bundle::infoValue(std::string_view key) const {
    // The value is copied while the lock is held, so the caller's result is unaffected by a later
    // setInfoValue.
    std::lock_guard lock(impl_->mutex);
    auto it = impl_->info.find(key);
    if (it == impl_->info.end())
        return std::nullopt;
    return *it;
}

std::optional<std::string> Bundle::infoString(std::string_view key) const {
    auto v = infoValue(key);
    // A number or other type counts as absent, since get<std::string> would throw on it.
    if (!v || !v->is_string())
        return std::nullopt;
    return v->get<std::string>();
}

void Bundle::setInfoValue(std::string_view key, const Json& value) {
    // Changes the shared Impl, so each copy of this bundle sees the new value.
    std::lock_guard lock(impl_->mutex);
    impl_->info[std::string(key)] = value;
}

std::optional<std::string> Bundle::identifier() const {
    return infoString("CFBundleIdentifier");
}

std::optional<std::string> Bundle::shortVersion() const {
    return infoString("CFBundleShortVersionString");
}

std::optional<std::string> Bundle::buildVersion() const {
    return infoString("CFBundleVersion");
}

} // namespace core
