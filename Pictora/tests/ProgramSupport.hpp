#pragma once
// The built program started by tests on an X display of their own (ProgramWindow.hpp finds
// and drives its window).

#include "dispatch/Testing.hpp"

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <vector>

extern char** environ;

namespace programtest {

// Starts the program on `display` with `home` as its home and XDG folders and `settings`
// as its configuration, with `extra` ("NAME=value") added or in place of those ("NAME"
// alone: unset), given `arguments`, its output in home/<output>; its pid, or -1. Nothing of
// the caller's own HOME, XDG or PICTORA_ settings reaches it.
inline pid_t startProgram(const std::filesystem::path& program, const std::filesystem::path& home,
                          const std::filesystem::path& settings, const std::string& display,
                          const std::vector<std::string>& extra = {}, std::vector<std::string> arguments = {},
                          const std::string& output = "output.txt") {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string v = *e;
        if (!v.starts_with("HOME=") && !v.starts_with("XDG_") && !v.starts_with("PICTORA_") &&
            !v.starts_with("DISPLAY="))
            env.push_back(v);
    }
    env.push_back("DISPLAY=" + display);
    env.push_back("HOME=" + home.string());
    for (auto [name, sub] : {std::pair{"XDG_CONFIG_HOME", "config"}, {"XDG_DATA_HOME", "data"},
                             {"XDG_CACHE_HOME", "cache"}, {"XDG_RUNTIME_DIR", "run"}})
        env.push_back(std::string(name) + "=" + (home / sub).string());
    env.push_back("PICTORA_CONFIG=" + settings.string());
    for (const auto& e : extra) {
        const auto name = e.substr(0, e.find('=')) + "=";
        std::erase_if(env, [&](const std::string& v) { return v.starts_with(name); });
        if (e.find('=') != std::string::npos) env.push_back(e);
    }
    std::vector<char*> envp;
    for (auto& v : env) envp.push_back(v.data());
    envp.push_back(nullptr);
    std::string path = program.string();
    std::vector<char*> argv{path.data()};
    for (auto& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    auto log = (home / output).string();
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    if (posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// How long "at once" may be for a quit, given how long a plain terminated run took to
// end on this machine just before.
using dispatch::testing::atOnce;

} // namespace programtest
