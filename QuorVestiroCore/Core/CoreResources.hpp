#pragma once

#include "core/Bundle.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace QuorVestiroCore {

inline constexpr const char* kCoreBundleName = "QuorVestiroCore_QuorVestiroCore";

// Only its address matters: it names the binary that holds the module's code.
class BundleFinder {};

// The first candidate directory holding "QuorVestiroCore_QuorVestiroCore.bundle";
// absent candidates are skipped.
std::optional<core::Bundle> findCoreBundle(const std::vector<std::optional<std::filesystem::path>>& candidates);
// The same, stopping the program when no candidate has the bundle: it is part of
// every installation.
core::Bundle locateCoreBundle(const std::vector<std::optional<std::filesystem::path>>& candidates);

// The module's resource bundle, looked for once per process in the main
// bundle's resources, beside the module's code, then in the main bundle.
const core::Bundle& coreResourceBundle();

// The key's text in the bundle's "Localizable" table; the key when it has none.
std::string coreLocalized(std::string_view key);

} // namespace QuorVestiroCore
