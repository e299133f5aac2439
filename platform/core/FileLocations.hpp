#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

namespace core {

// The folder name of this application under the per-user directories
// ("Pictora" until the application sets another at start).
std::string applicationName();
void setApplicationName(std::string name);

// $HOME when it is an absolute path, else the home the user database gives.
std::filesystem::path homeDirectory();
// An XDG base directory: $<variable> when it holds an absolute path, else
// <home>/<fallback> ("XDG_DATA_HOME", ".local/share").
std::filesystem::path xdgBaseDirectory(const char* variable, const char* fallback);

// Per-application directories under the XDG base directories, created on
// first request. Environment variables are read on every call, so tests can
// point them at a temporary folder.
//   documents:           $XDG_DATA_HOME/<app>/Documents  (~/.local/share)
//   application support: $XDG_DATA_HOME/<app>
//   caches:              $XDG_CACHE_HOME/<app>           (~/.cache)
//   preferences:         $XDG_CONFIG_HOME/<app>          (~/.config)
//   temporary:           $TMPDIR/<app>-<uid>             (/tmp), private; when another
//                        user holds that name, a fresh folder beside it
std::filesystem::path documentsDirectory();
std::filesystem::path applicationSupportDirectory();
std::filesystem::path cachesDirectory();
std::filesystem::path preferencesDirectory();
std::filesystem::path temporaryDirectory();

// Creates the directory and any missing parents when nothing exists at the
// path; when anything exists there, even a file, does nothing.
std::expected<void, std::error_code> createDirectoryIfNeeded(const std::filesystem::path& path);

// A folder only this user may use, for folders in places others can write to
// (the shared temporary folder): made 0700 when missing (with any missing
// parents). One already there is taken only when it is a directory, not a
// link, owned by this user, and neither group nor others may write to it;
// what others may still read or enter is then closed. Fails, saying why, for
// anything else, which is left as it is.
std::expected<std::filesystem::path, std::string> privateDirectory(const std::filesystem::path& path);

} // namespace core
