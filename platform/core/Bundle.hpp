#pragma once

#include "core/URL.hpp"

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace core {

// A directory of resources with an info dictionary. Resources live in its
// "Resources" folder when it has one, else in the directory itself; the info
// dictionary is "Info.json" in either place. Copies share one bundle.
class Bundle {
public:
    // The application's bundle: the executable's directory unless the
    // application (or a test) sets another.
    static Bundle main();
    static void setMain(std::optional<Bundle> bundle);

    // Nothing unless the path is an existing directory.
    static std::optional<Bundle> at(const std::filesystem::path& path);
    // The bundle of the executable or shared library that holds the address.
    static std::optional<Bundle> containing(const void* address);
    // A module bundle "<name>.bundle", looked for in the main bundle's
    // resources, then in the main bundle's directory, then in directories
    // added with addSearchDirectory.
    static std::optional<Bundle> named(std::string_view name);
    static void addSearchDirectory(const std::filesystem::path& directory);

    const std::filesystem::path& bundlePath() const;
    std::filesystem::path resourcePath() const;
    URL bundleURL() const;
    URL resourceURL() const;

    // "name.ext" in the resources (or in the given subdirectory of them).
    // An empty extension takes the name as the whole file name.
    std::optional<URL> url(std::string_view name, std::string_view extension = {},
                           std::string_view subdirectory = {}) const;
    std::optional<std::filesystem::path> path(std::string_view name, std::string_view extension = {},
                                              std::string_view subdirectory = {}) const;
    // Every regular file with the extension, sorted by name.
    std::vector<URL> urls(std::string_view extension, std::string_view subdirectory = {}) const;

    // "CFBundleIdentifier", "CFBundleShortVersionString", "CFBundleVersion",
    // when present as strings.
    std::optional<std::string> identifier() const;
    std::optional<std::string> shortVersion() const;
    std::optional<std::string> buildVersion() const;
    // A copy of the info value, or nothing.
    std::optional<nlohmann::json> infoValue(std::string_view key) const;
    std::optional<std::string> infoString(std::string_view key) const;
    // Sets a value for the run (the file is not changed).
    void setInfoValue(std::string_view key, const nlohmann::json& value);

    bool operator==(const Bundle& other) const { return impl_ == other.impl_; }

private:
    struct Impl;
    explicit Bundle(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
    std::shared_ptr<Impl> impl_;
};

} // namespace core
