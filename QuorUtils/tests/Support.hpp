#pragma once

#include "core/Bundle.hpp"
#include "core/UserDefaults.hpp"
#include "core/testing/TempDir.hpp"

#include <filesystem>
#include <fstream>
#include <string>

using core::testing::TempDir;

// Standard user defaults in a temporary file for the test's lifetime.
class ScratchDefaults {
public:
    ScratchDefaults() { core::UserDefaults::setStandard(core::UserDefaults(dir_.path() / "defaults.json")); }
    ~ScratchDefaults() { core::UserDefaults::resetStandard(); }
    core::UserDefaults defaults() const { return core::UserDefaults::standard(); }

private:
    TempDir dir_;
};

// A main bundle made of a temporary directory with the given info values.
class ScratchMainBundle {
public:
    explicit ScratchMainBundle(const std::string& infoJson = "{}") {
        std::ofstream(dir_.path() / "Info.json") << infoJson;
        core::Bundle::setMain(core::Bundle::at(dir_.path()));
    }
    ~ScratchMainBundle() { core::Bundle::setMain(std::nullopt); }
    const std::filesystem::path& path() const { return dir_.path(); }

private:
    TempDir dir_;
};
