#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>

namespace ui {

// The longest link one program hands another (a shared picture travels inside one).
inline constexpr std::size_t kMaxHandOverLinkBytes = 24u * 1024u * 1024u;
// The kernel caps each program argument at 128 KiB, terminator included.
inline constexpr std::size_t kMaxArgumentBytes = 128u * 1024u - 1u;

// A link too long to be a program argument waits in a private file of the
// user's runtime folder; what travels is "<scheme>://hand-over?file=<name>".
// Fails for a link without a scheme, one over the hand-over limit, or when
// the folder cannot be made private.
std::expected<std::string, std::string> stashLink(const std::string& link);

// On the receiving side: a stash link becomes the link it stands for, whose
// file is removed; any other text comes back unchanged. Fails when the named
// file is gone, too large or holds a link of another scheme.
std::expected<std::string, std::string> takeStashedLink(const std::string& received);

// The folder the links of a scheme wait in (made, private, on first use).
std::expected<std::filesystem::path, std::string> stashFolder(const std::string& scheme);

} // namespace ui
