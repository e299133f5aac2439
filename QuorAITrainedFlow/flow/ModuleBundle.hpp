#pragma once

#include "core/Bundle.hpp"

#include <string>
#include <string_view>

namespace QuorAITrainedFlow {

inline constexpr const char* kModuleBundleName = "QuorAITrainedFlow_QuorAITrainedFlow";

// The module's resource bundle, looked for once per process among the main
// bundle's resources, beside the module's code, then in the main bundle.
// Nothing when the installation lacks it.
const std::optional<core::Bundle>& moduleBundle();

// The installation's user identifier, sent as "user_id" by every avatar
// request: the analytics user id, the one the AI effect jobs send too.
std::string installationUserId();

} // namespace QuorAITrainedFlow
