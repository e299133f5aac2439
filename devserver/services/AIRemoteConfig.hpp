#pragma once
// The AI features' remote-configuration values the local server serves by
// default: path catalogue, style selections, AI feed, promotions, effect
// catalogue, custom-prompt settings and the VPN switch. "${server}" in the
// text stands for the address the request reached.

#include <string>

namespace devserver {

// A JSON object of remote-configuration entries, as text.
std::string aiRemoteConfigEntries();

// `text` with "${server}" replaced by `server`.
std::string withServerAddress(std::string text, const std::string& server);

}  // namespace devserver
