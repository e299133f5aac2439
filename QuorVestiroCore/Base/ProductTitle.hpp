#pragma once

#include <string>

namespace QuorVestiroCore {

// The text with every "Vestiro" replaced by the configuration's app_title,
// when a configuration with a title is loaded; else the text unchanged.
std::string withProductTitle(std::string text);

} // namespace QuorVestiroCore
