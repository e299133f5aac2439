/*
 * Opens links and files by starting the desktop's opener as a child process and turns its exit
 * status into a reason a person can read. The public open functions go through launch(), which
 * checks the target, spawns the program and may wait a while for its answer. A background thread
 * reaps the child and passes a quick failure to report(), which moves to the main queue and calls
 * the caller's own reporter, the one that was set, or else the alert. The reporter and the program
 * name are shared settings behind one mutex.
 */
#include "ui/DesktopOpen.hpp"

#include "core/URL.hpp"
#include "dispatch/DispatchQueue.hpp"
#include "ui/AlertController.hpp"
#include "ui/Application.hpp"
#include "ui/LinkHandOver.hpp"
#include "ui/OpenTargetText.hpp"
#include "ui/Presentation.hpp"
#include "ui/Resources.hpp"
#include "ui/Window.hpp"
#include "ui/controls/TextField.hpp"

#include <gio/gio.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <optional>
#include <cstdio>
#include <mutex>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace ui {

namespace {

// Guards the reporter and program slots. It is not recursive, so the code copies a setting out and
// lets go before calling anything that may come back here.
std::mutex settingsMutex;
OpenFailureReporter& reporterSlot() {
    static OpenFailureReporter reporter;
    return reporter;
}
std::string& programSlot() {
    static std::string program = "xdg-open";
    return program;
}

// An exit this soon after the start is xdg-open's own answer; a later one is
// the opened program's, which may have run for hours.
constexpr auto kAnswerWindow = std::chrono::seconds(10);

void showInAlert(const std::string& target, const std::string& reason) {
    const std::string shown = shownOpenTarget(target);
    std::fprintf(stderr, "[ui] could not open %s: %s\n", shown.c_str(), reason.c_str());
    auto alert = AlertController::make(localized("Cannot Open"), shown + "\n" + reason, AlertControllerStyle::alert);
    alert->addAction(AlertAction::make(localized("OK"), AlertActionStyle::defaultStyle));
    presentOverFrontScreen(alert);
}

// The reporter is called after the lock is released, so it may set another reporter. An empty one
// means the alert.
void reportNow(const std::string& target, const std::string& reason) {
    OpenFailureReporter reporter;
    {
        std::lock_guard lock(settingsMutex);
        reporter = reporterSlot();
    }
    if (reporter)
        reporter(target, reason);
    else
        showInAlert(target, reason);
}

// A reporter given by the caller wins over the one that was set. The latter is looked up when the
// main queue gets here, so a change made meanwhile counts.
void report(const std::string& target, const std::string& reason, OpenFailureReporter onFailure = nullptr) {
    dispatch::DispatchQueue::main().async([target, reason, onFailure = std::move(onFailure)] {
        if (onFailure)
            onFailure(target, reason);
        else
            reportNow(target, reason);
    });
}

// Takes a wait status, not an exit code. An exit with 4 gives the default text ending in "4"; a
// child ended by a signal has no exit code and gets the last text.
std::string exitReason(int status) {
    if (WIFEXITED(status)) {
        switch (WEXITSTATUS(status)) {
        case 2: return "it does not exist";
        case 3: return "the desktop lacks a program xdg-open needs";
        default: return "no program of this desktop opened it (xdg-open ended with " + std::to_string(WEXITSTATUS(status)) + ")";
        }
    }
    return "xdg-open was stopped";
}

// target is what the program receives and shownTarget what failure reports name; they differ for a
// stashed link. True means only that no failure is known yet: with a wait of 2 seconds, an exit
// with 3 after half a second gives false, while the same exit after 3 seconds gives true and is
// still reported.
bool launch(const std::string& target, const std::string& shownTarget, std::chrono::milliseconds awaitAnswer,
            OpenFailureReporter onFailure = nullptr) {
    std::string program;
    {
        std::lock_guard lock(settingsMutex);
        program = programSlot();
    }
    // A leading dash would make the program read the target as an option.
    if (target.empty() || target[0] == '-') {
        report(shownTarget, "it is not a link or a file", onFailure);
        return false;
    }
    struct Answer {
        std::mutex mutex;
        std::condition_variable arrived;
        std::optional<int> status;
    };
    // Shared with the exit callback, which may run long after launch() has returned.
    auto answer = std::make_shared<Answer>();
    auto started = std::chrono::steady_clock::now();
    bool spawned = spawnDetached({program, target}, [started, shownTarget, answer, onFailure](int status) {
        bool failed = !WIFEXITED(status) || WEXITSTATUS(status) != 0;
        // An exit with 4 after 2 seconds is reported; the same exit after an hour is not.
        if (failed && std::chrono::steady_clock::now() - started < kAnswerWindow)
            report(shownTarget, exitReason(status), onFailure);
        std::lock_guard lock(answer->mutex);
        answer->status = status;
        answer->arrived.notify_all();
    });
    if (!spawned) {
        report(shownTarget, program + " is not installed (Debian package xdg-utils)", onFailure);
        return false;
    }
    std::unique_lock lock(answer->mutex);
    // The predicate covers a child that ended before the wait began, whose notification would
    // otherwise be missed. A zero wait returns at once.
    answer->arrived.wait_for(lock, awaitAnswer, [&] { return answer->status.has_value(); });
    return !answer->status || (WIFEXITED(*answer->status) && WEXITSTATUS(*answer->status) == 0);
}

} // namespace

// The limit counts bytes, not characters: a target of 100 bytes comes back whole, a longer one is
// cut and gets the ellipsis on top.
std::string shownOpenTarget(const std::string& target) {
    constexpr std::size_t kShown = 100;
    if (target.size() <= kShown)
        return target;
    // Cut before the character that does not fit whole.
    std::string shown(target, 0, previousCharacter(target, kShown + 1));
    shown.append("…");
    return shown;
}

bool spawnDetached(const std::vector<std::string>& argv, std::function<void(int status)> onExit) {
    if (argv.empty())
        return false;
    // posix_spawnp wants writable, null-terminated strings and a null pointer at the end. The
    // pointers in raw point into copies, which must not change before the call.
    std::vector<std::string> copies = argv;
    std::vector<char*> raw;
    for (auto& a : copies)
        raw.push_back(a.data());
    raw.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, raw[0], nullptr, nullptr, raw.data(), environ) != 0)
        return false;
    // Reaped in the background, so no child is left a zombie.
    std::thread([pid, onExit = std::move(onExit)] {
        int status = 0;
        // A wait broken off by a signal is tried again. On another error the thread ends without
        // calling onExit, so a caller must not count on being called.
        while (waitpid(pid, &status, 0) < 0)
            if (errno != EINTR)
                return;
        if (onExit)
            onExit(status);
    }).detach();
    return true;
}

bool openWithDesktop(const core::URL& url, std::chrono::milliseconds awaitAnswer) {
    std::string link = url.absoluteString();
    if (link.size() <= kMaxArgumentBytes)
        return launch(link, link, awaitAnswer);
    // The opener gets the stash link, but the original link is passed along as the name to show in
    // reports.
    auto stash = stashLink(link);
    if (!stash) {
        report(link, stash.error());
        return false;
    }
    if (launch(*stash, link, awaitAnswer))
        return true;
    // Nobody will take it.
    (void)takeStashedLink(*stash);
    return false;
}

// With no time to wait, false means that nothing was started or that a failure was already in.
bool openFileWithDesktop(const std::filesystem::path& path) { return launch(path.string(), path.string(), {}); }

bool openFileWithDesktop(const std::filesystem::path& path, OpenFailureReporter onFailure) {
    return launch(path.string(), path.string(), {}, std::move(onFailure));
}

// Judges by the file's name alone: no data is passed to the guess, so the file is not read. An
// answer of nothing does not promise that opening will work.
std::optional<std::string> desktopCannotOpen(const std::filesystem::path& path) {
    {
        std::lock_guard lock(settingsMutex);
        if (programSlot() != "xdg-open")
            return std::nullopt;
    }
    // The applications xdg-open would choose from: the default the desktop
    // names for the file's type (mimeapps.list), or those that declare the
    // type, by the shared MIME database. Without the desktop-entry index
    // (mimeinfo.cache) only the first is known.
    gchar* type = g_content_type_guess(path.filename().c_str(), nullptr, 0, nullptr);
    if (!type)
        return std::nullopt;
    bool taken = false;
    if (GAppInfo* chosen = g_app_info_get_default_for_type(type, FALSE)) {
        taken = true;
        g_object_unref(chosen);
    } else {
        // GLib's empty list is a null pointer, so null means that no application takes the type;
        // freeing it is harmless.
        GList* apps = g_app_info_get_all_for_type(type);
        taken = apps != nullptr;
        g_list_free_full(apps, g_object_unref);
    }
    std::optional<std::string> reason;
    if (!taken) {
        gchar* description = g_content_type_get_description(type);
        // The text may be built from type, so it is copied into the reason before type is freed.
        reason = std::string("no program of this desktop opens ") + (description ? description : type) + " files";
        g_free(description);
    }
    g_free(type);
    return reason;
}

// Calls the reporter on the caller's own thread, without the hop to the main queue that report()
// makes.
void reportOpenFailure(const std::string& target, const std::string& reason) { reportNow(target, reason); }

void setOpenFailureReporter(OpenFailureReporter reporter) {
    std::lock_guard lock(settingsMutex);
    reporterSlot() = std::move(reporter);
}

// The old name is returned so that a caller can put it back. Any name but "xdg-open" also makes
// desktopCannotOpen() answer nothing.
std::string setDesktopOpenerProgram(std::string program) {
    std::lock_guard lock(settingsMutex);
    return std::exchange(programSlot(), std::move(program));
}

} // namespace ui
