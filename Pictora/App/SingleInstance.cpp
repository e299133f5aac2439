/*
 * Makes sure one instance runs per user and data folder, passes a link from a later start to the
 * running one, and registers the application as the desktop's handler for its links. A later start
 * calls handOver(), which connects to the socket file or the abstract name, sends the link and
 * waits for one byte in reply. The running instance has called acquire(), whose thread accepts
 * such connections and posts each link to the main queue. DataFolderLock covers the gap in which
 * an instance holds the data folder but is not listening. The functions at the end write the
 * desktop entry and ask the desktop to use it.
 */
#include "Pictora/App/SingleInstance.hpp"

#include "core/AtomicFile.hpp"
#include "core/FileLocations.hpp"
#include "dispatch/DispatchQueue.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string_view>
#include <vector>
#include <poll.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

// The environment of this process, passed on to the tool that setDefaultSchemeHandler() starts.
extern char** environ;

namespace Pictora {

namespace {

// A socket file, or with a leading NUL a name in the abstract namespace, which
// belongs to no folder.
struct Address {
    sockaddr_un addr{};
    socklen_t length = 0;
};

// A path needs room for its closing zero, an abstract name does not. On Linux sun_path has 108
// bytes, so a path may have 107 and an abstract name 108 with its leading NUL. The length must be
// exact, because every byte it covers belongs to an abstract name: a NUL and "ab" give 2 + 3 = 5,
// while the path "/a" gives 2 + 2 + 1 = 5.
std::expected<Address, std::string> address(const std::string& text) {
    Address out;
    out.addr.sun_family = AF_UNIX;
    const bool abstract = !text.empty() && text.front() == '\0';
    if (text.empty() || text.size() + (abstract ? 0 : 1) > sizeof(out.addr.sun_path))
        return std::unexpected("socket path too long: " + text);
    std::memcpy(out.addr.sun_path, text.data(), text.size());
    out.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + text.size() + (abstract ? 0 : 1));
    return out;
}

// Asks the kernel which user is at the other end, for a connected socket on either side. A failed
// or short answer counts as another user.
bool sameUser(int fd) {
    ucred peer{};
    socklen_t length = sizeof(peer);
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && length == sizeof(peer) &&
           peer.uid == ::geteuid();
}

// What connectTo() found. "none" also covers a socket that could not be made, and "silent" means
// someone holds the address but did not take the connection in time. acquire() removes a socket
// file for "none" only.
enum class Peer { none, sameUser, otherUser, silent };

// Every later call on the socket (connect() included) waits at most that long.
void limitWaits(int fd, std::chrono::milliseconds patience) {
    // The kernel wants whole seconds and a rest below one million microseconds: 1500 ms become 1 s
    // and 500000 µs. A timeout of zero would mean no limit at all, which is why sendToRunning()
    // never passes less than 1 ms.
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(patience).count();
    const timeval timeout{static_cast<time_t>(micros / 1000000), static_cast<suseconds_t>(micros % 1000000)};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
}

// Connects to whoever listens there; a listener of another user is left at once. A
// listener that takes no connections (a stopped process's, once its backlog is full)
// is silent after `patience`.
std::pair<int, Peer> connectTo(const std::string& where, std::chrono::milliseconds patience) {
    auto addr = address(where);
    if (!addr)
        return {-1, Peer::none};
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return {-1, Peer::none};
    limitWaits(fd, patience);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr->addr), addr->length) != 0) {
        // On a Unix socket a connect() that runs out of time reports EAGAIN. It is read before
        // close(), which may change errno.
        const bool silent = errno == EAGAIN;
        ::close(fd);
        return {-1, silent ? Peer::silent : Peer::none};
    }
    if (!sameUser(fd)) {
        ::close(fd);
        return {-1, Peer::otherUser};
    }
    return {fd, Peer::sameUser};
}

// send() may take only part of the data, so the loop goes on with the rest and repeats a call that
// a signal interrupted. With MSG_NOSIGNAL a peer that has gone gives an error here and not a
// SIGPIPE, which would end the process.
bool writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        auto n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// A missing file and an empty one look the same to the caller: both give an empty text.
std::string readWhole(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return in ? std::string(std::istreambuf_iterator<char>(in), {}) : std::string();
}

} // namespace

// A runtime folder counts only when it is an absolute path. For the identifier "a.b" the socket is
// then "a.b.sock" in that folder.
std::expected<std::filesystem::path, std::string> SingleInstance::socketPath(const std::string& bundleIdentifier) {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/')
        return std::filesystem::path(runtime) / (bundleIdentifier + ".sock");
    // Without a runtime folder: a folder of the shared temporary one, which another user may have made first.
    auto folder = core::privateDirectory(std::filesystem::temp_directory_path() /
                                         ("pictora-" + std::to_string(::geteuid())));
    if (!folder)
        return std::unexpected(folder.error());
    return *folder / (bundleIdentifier + ".sock");
}

// Links in the data path are resolved first, so two spellings of one folder give one name. If that
// fails the path is empty and the digest is simply the starting value. The leading NUL is added as
// a one-character string, because a plain literal would end at it.
std::string SingleInstance::rendezvousName(const std::string& bundleIdentifier) {
    // One per user and data folder: two instances on the same data would fight over it. FNV-1a
    // names the folder the same way in every build.
    std::uint64_t hash = 14695981039346656037ull;
    std::error_code ec;
    auto data = std::filesystem::weakly_canonical(core::xdgBaseDirectory("XDG_DATA_HOME", ".local/share"), ec).string();
    for (unsigned char c : data)
        hash = (hash ^ c) * 1099511628211ull;
    char digest[17];
    std::snprintf(digest, sizeof digest, "%016llx", static_cast<unsigned long long>(hash));
    return std::string(1, '\0') + bundleIdentifier + "." + std::to_string(::geteuid()) + "." + digest;
}

// Tries the socket file, then the abstract name, until one listener confirms the link. The sending
// side is shut down after the last byte, which is how take() learns that the link is complete.
// "nobody" means no instance of this user was reached; "noAnswer" means one is there but did not
// confirm.
SingleInstance::HandOver SingleInstance::sendToRunning(const std::filesystem::path& socket, const std::string& link,
                                                       const std::string& rendezvous,
                                                       std::chrono::milliseconds patience) {
    // take() refuses anything longer, so such a link is not sent at all.
    if (link.size() > kMaxLinkBytes)
        return HandOver::nobody;
    // One wait for the whole hand-over, whichever step a stopped instance holds.
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + patience;
    // The time left shrinks with each step: with 2000 ms of patience and 1500 ms spent, the next
    // wait gets 500 ms. Once the deadline has passed it stays at 1 ms.
    auto left = [&] {
        return std::max(std::chrono::milliseconds(1),
                        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
    };
    auto outcome = HandOver::nobody;
    for (const auto& where : {socket.string(), rendezvous}) {
        if (where.empty() || Clock::now() >= deadline)
            continue;
        auto [fd, peer] = connectTo(where, left());
        // The result is kept when the second address turns out to have no listener, so a stopped
        // instance is still reported as "noAnswer". A listener of another user leaves the result
        // unchanged.
        if (peer == Peer::silent)
            outcome = HandOver::noAnswer;
        if (fd < 0)
            continue;
        std::size_t offset = 0;
        while (offset < link.size() && Clock::now() < deadline) {
            limitWaits(fd, left());
            auto n = ::send(fd, link.data() + offset, link.size() - offset, MSG_NOSIGNAL);
            if (n > 0)
                offset += static_cast<std::size_t>(n);
            else if (n == 0 || errno != EINTR)
                break;
        }
        ::shutdown(fd, SHUT_WR);
        // The running instance answers with one byte once it has the whole link, and acts on
        // it only when that byte reaches a start still waiting.
        bool acknowledged = false;
        // Only a link sent in full can be confirmed. An empty link skips the sending loop and
        // still gets its byte, so a start without a link can tell that an instance is running.
        if (offset == link.size()) {
            limitWaits(fd, left());
            char ack = 0;
            ssize_t n = 0;
            while ((n = ::recv(fd, &ack, 1, 0)) < 0 && errno == EINTR) {
            }
            // Zero bytes mean the other side closed without confirming, as take() does with a link
            // that is too long.
            acknowledged = n == 1 && ack == '1';
        }
        ::close(fd);
        if (acknowledged)
            return HandOver::delivered;
        outcome = HandOver::noAnswer;
    }
    return outcome;
}

// Repeats the hand-over while another process holds the data folder but nobody listens, as when
// that instance is still starting or already ending. "nobody" comes back in three cases: the
// folder was not held elsewhere, this start has just taken the lock, or the time ran out. The
// caller tells the last one apart by lock.heldElsewhere(), which is still true then.
SingleInstance::HandOver SingleInstance::handOver(DataFolderLock& lock, const std::filesystem::path& socket,
                                                  const std::string& link, const std::string& rendezvous,
                                                  std::chrono::milliseconds patience) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + patience;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        const auto outcome = sendToRunning(socket, link, rendezvous, std::max(left, std::chrono::milliseconds(1)));
        if (outcome != HandOver::nobody || !lock.heldElsewhere() || Clock::now() >= deadline)
            return outcome;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // Besides taking a lock that has become free, the attempt refreshes heldElsewhere() for
        // the next round.
        if (lock.tryTake())
            return HandOver::nobody;
    }
}

// The instance is made first and owns each descriptor as soon as it is in listeners_, so an early
// return closes them through the destructor. Either address may be empty, but at least one must
// end up listening. The socket file is dealt with only after the abstract name, and the thread is
// started last.
std::expected<std::unique_ptr<SingleInstance>, std::string>
SingleInstance::acquire(const std::filesystem::path& socket, std::function<void(std::string)> onLink,
                        const std::string& rendezvous) {
    std::unique_ptr<SingleInstance> instance(new SingleInstance());
    instance->onLink_ = std::move(onLink);
    // The name first: it vanishes with its owner, so holding it settles which start runs.
    if (!rendezvous.empty()) {
        auto addr = address(rendezvous);
        if (!addr)
            return std::unexpected(addr.error());
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return std::unexpected(std::string("socket: ") + std::strerror(errno));
        if (::bind(fd, reinterpret_cast<sockaddr*>(&addr->addr), addr->length) == 0 && ::listen(fd, 8) == 0) {
            instance->listeners_.push_back(fd);
        } else {
            // The error is saved before close() and connectTo() overwrite it.
            const int error = errno;
            ::close(fd);
            auto [other, peer] = connectTo(rendezvous, kHandOverPatience);
            if (other >= 0)
                ::close(other);
            // Only a live instance of this user stops the start. In any other case the name is
            // given up with a message, and the socket file alone has to serve.
            if (peer == Peer::sameUser)
                return std::unexpected(std::string("another instance is running"));
            std::fprintf(stderr, "Pictora: %s; starts with another runtime folder will not find this one\n",
                         peer == Peer::otherUser ? "another user holds this application's name"
                                                 : std::strerror(error));
        }
    }
    if (!socket.empty()) {
        auto addr = address(socket.string());
        if (!addr)
            return std::unexpected(addr.error());
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return std::unexpected(std::string("socket: ") + std::strerror(errno));
        // The mask makes bind() create the socket file for this user alone. It applies to the
        // whole process, so it is put back on both ways out.
        auto old = ::umask(0077);
        int bound = ::bind(fd, reinterpret_cast<sockaddr*>(&addr->addr), addr->length);
        // The file exists, which says nothing about a listener behind it; connecting finds out.
        if (bound != 0 && errno == EADDRINUSE) {
            auto [other, peer] = connectTo(socket.string(), kHandOverPatience);
            if (other >= 0) {
                ::close(other);
                ::umask(old);
                ::close(fd);
                return std::unexpected("another instance is running (" + socket.string() + ")");
            }
            // A socket left by an instance that did not exit cleanly. One another user listens
            // on is not this user's to remove: the bind below fails.
            if (peer == Peer::none)
                ::unlink(socket.c_str());
            // Succeeds if the stale file was removed above. With a silent listener or one of
            // another user the file is still there, and this fails with the same error as before.
            bound = ::bind(fd, reinterpret_cast<sockaddr*>(&addr->addr), addr->length);
        }
        ::umask(old);
        if (bound != 0 || ::listen(fd, 8) != 0) {
            std::string message = std::strerror(errno);
            ::close(fd);
            return std::unexpected("cannot listen on " + socket.string() + ": " + message);
        }
        // The path is recorded only once this instance listens there, so the destructor never
        // removes a file that belongs to another one.
        instance->listeners_.push_back(fd);
        instance->path_ = socket;
    }
    // Reached without a listener when both addresses were empty, or when the name could not be had
    // and no socket file was asked for.
    if (instance->listeners_.empty())
        return std::unexpected(std::string("nowhere to listen for later starts"));
    // Writing to this pipe is how the destructor gets the thread out of its endless poll().
    if (::pipe2(instance->wake_, O_CLOEXEC) != 0)
        return std::unexpected(std::string("pipe: ") + std::strerror(errno));
    // The thread uses the bare pointer, which is valid because the destructor joins it before the
    // members go. All the fields it reads are set by now and stay unchanged while it runs, so they
    // need no lock.
    instance->thread_ = std::thread([raw = instance.get()] { raw->serve(); });
    return instance;
}

// Waits without a time limit for a connection or the wake-up. The pipe is looked at first, so a
// shutdown goes ahead of connections still waiting. take() runs on this thread, and connections
// are therefore handled one after another.
void SingleInstance::serve() {
    for (;;) {
        std::vector<pollfd> fds{{wake_[0], POLLIN, 0}};
        for (int listener : listeners_)
            fds.push_back({listener, POLLIN, 0});
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[0].revents)
            return;
        for (std::size_t i = 1; i < fds.size(); ++i)
            if (fds[i].revents)
                take(fds[i].fd);
    }
}

// Reads one link up to the end the sender marks, confirms it and posts it to the main queue. A
// refused or broken link is closed without the byte, which the sender sees as "noAnswer".
void SingleInstance::take(int listener) {
    int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0)
        return;
    // Only the same user may hand links over.
    if (!sameUser(client)) {
        ::close(client);
        return;
    }
    // The five seconds hold for each recv() by itself. When they pass, recv() fails and the link
    // is dropped.
    timeval timeout{5, 0};
    ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    std::string link;
    char buffer[65536];
    bool ok = true;
    for (;;) {
        auto n = ::recv(client, buffer, sizeof(buffer), 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ok = false;
            break;
        }
        if (n == 0)
            break;
        link.append(buffer, static_cast<std::size_t>(n));
        // Checked after each piece, so the text grows past the limit by one buffer at most.
        if (link.size() > kMaxLinkBytes) {
            ok = false;
            break;
        }
    }
    // A start that gave up waiting is gone: its link is not acted on.
    if (ok && writeAll(client, "1", 1)) {
        // An empty link is confirmed but calls nothing. The block takes its own copy of the
        // callback and does not touch this object, so it can still run after the instance is gone;
        // whatever the callback refers to must live that long.
        if (!link.empty() && onLink_)
            dispatch::DispatchQueue::main().async(
                [callback = onLink_, link = std::move(link)]() mutable { callback(std::move(link)); });
    }
    ::close(client);
}

// The order matters: wake the thread, wait for it, and only then close what it polls. Closed
// earlier, a descriptor number could be given to another file while the thread still uses it. The
// abstract name needs no removal, but the socket file does.
SingleInstance::~SingleInstance() {
    if (wake_[1] >= 0) {
        char byte = 0;
        [[maybe_unused]] auto n = ::write(wake_[1], &byte, 1);
    }
    if (thread_.joinable())
        thread_.join();
    for (int fd : listeners_)
        ::close(fd);
    if (!path_.empty())
        ::unlink(path_.c_str());
    for (int fd : wake_)
        if (fd >= 0)
            ::close(fd);
}

// An error in creating the folder is not reported here; opening the file then fails in tryTake(),
// which keeps the message. The object exists even when the lock was not taken.
DataFolderLock::DataFolderLock(const std::filesystem::path& folder) : file_(folder / "instance.lock") {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    tryTake();
}

// Has three outcomes: the lock is held and the descriptor stays open, another process holds it and
// heldElsewhere() is true, or something failed and error_ says what. The lock belongs to the open
// file, so closing the descriptor gives it up. O_CLOEXEC keeps started programs such as xdg-mime
// from inheriting the descriptor and holding the lock after this process ends.
bool DataFolderLock::tryTake() {
    if (fd_ < 0)
        fd_ = ::open(file_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) {
        error_ = "cannot open " + file_.string() + ": " + std::strerror(errno);
        return false;
    }
    int locked = 0;
    while ((locked = ::flock(fd_, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    // Saved at once, since building the strings below may change errno.
    const int error = errno;
    elsewhere_ = locked != 0 && error == EWOULDBLOCK;
    error_ = locked == 0 || elsewhere_ ? "" : "cannot lock " + file_.string() + ": " + std::strerror(error);
    if (locked == 0)
        return true;
    ::close(fd_);
    fd_ = -1;
    return false;
}

// Closing releases the lock. The file itself stays: if it were deleted, one start could hold the
// old file and another a new one of the same name.
DataFolderLock::~DataFolderLock() {
    if (fd_ >= 0)
        ::close(fd_);
}

namespace {

// xdg-open without a desktop environment splits Exec at blanks and expands
// globs, with no regard to quotes: a program path is written bare, so only
// characters neither it nor the desktop entry rules treat specially may be in it.
bool runsBare(const std::string& path) {
    // "/opt/app/bin" passes, while "/opt/my app/bin" fails at the blank. A percent sign fails too,
    // because it begins a field code in Exec.
    if (path.empty())
        return false;
    for (unsigned char c : path)
        if (!std::isalnum(c) && std::string_view("/._-+,:@=").find(static_cast<char>(c)) == std::string_view::npos)
            return false;
    return true;
}

std::expected<void, std::string> writeFile(const std::filesystem::path& file, const std::string& text,
                                           unsigned mode) {
    // A file as it stands is left alone: the desktop rereads changed entries.
    if (readWhole(file) == text)
        return {};
    // An existing folder is no error, so only the error code is looked at. The mode is applied
    // only when the file is written; one with the same text keeps the mode it has.
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    if (ec)
        return std::unexpected("cannot create " + file.parent_path().string() + ": " + ec.message());
    if (auto written = core::writeFileAtomically(file, text, mode); !written)
        return std::unexpected("cannot write " + file.string() + ": " + written.error().message());
    return {};
}

} // namespace

std::expected<std::string, std::string> desktopExecProgram(const std::filesystem::path& executable,
                                                           const std::string& launcherName) {
    // The desktop starts the program from a folder of its own choosing, so a relative path would
    // not be found.
    const auto program = std::filesystem::absolute(executable).string();
    if (runsBare(program))
        return program;
    // A path that needs quoting is started by a launcher at a path that does not.
    const auto dataHome = core::xdgBaseDirectory("XDG_DATA_HOME", ".local/share");
    const auto launcher = (dataHome / "pictora-launchers" / launcherName).string();
    if (!runsBare(launcher))
        return std::unexpected("neither " + program + " nor " + launcher +
                               " can be started from a desktop entry: their paths hold characters it cannot quote");
    // Within single quotes the shell takes everything literally except the quote itself. Each one
    // is written as a closing quote, an escaped quote and an opening quote, so it's becomes
    // 'it'\''s'.
    std::string quoted = "'";
    for (char c : program)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    quoted += "'";
    // With exec the program takes the place of the shell and no extra process stays behind. "$@"
    // passes the link on as one argument, and 0755 lets the desktop run the script.
    if (auto written = writeFile(launcher, "#!/bin/sh\nexec " + quoted + " \"$@\"\n", 0755); !written)
        return std::unexpected(written.error());
    return launcher;
}

std::expected<std::filesystem::path, std::string> writeDesktopEntry(const std::string& bundleIdentifier,
                                                                    const std::string& displayName,
                                                                    const std::filesystem::path& executable) {
    const auto dataHome = core::xdgBaseDirectory("XDG_DATA_HOME", ".local/share");
    auto program = desktopExecProgram(executable, bundleIdentifier);
    if (!program)
        return std::unexpected(program.error());
    auto file = dataHome / "applications" / (bundleIdentifier + ".desktop");
    std::ostringstream text;
    // The desktop puts the link in place of %u. The MimeType line makes the bundle identifier the
    // scheme: for "a.b" the entry offers to open links that begin with "a.b:". NoDisplay keeps the
    // entry out of the menus.
    text << "[Desktop Entry]\n"
         << "Type=Application\n"
         << "Name=" << displayName << "\n"
         << "Exec=" << *program << " %u\n"
         << "Terminal=false\n"
         << "NoDisplay=true\n"
         << "MimeType=x-scheme-handler/" << bundleIdentifier << ";\n";
    if (auto written = writeFile(file, text.str(), 0644); !written)
        return std::unexpected(written.error());
    return file;
}

bool isDefaultSchemeHandler(const std::string& bundleIdentifier, const std::filesystem::path& desktopEntry) {
    const auto configHome = core::xdgBaseDirectory("XDG_CONFIG_HOME", ".config");
    // The user's own choices, in the [Default Applications] group of mimeapps.list.
    std::istringstream lines(readWhole(configHome / "mimeapps.list"));
    // The closing "=" is part of the key, so "a.b" does not match a line for "a.bc".
    const std::string key = "x-scheme-handler/" + bundleIdentifier + "=";
    bool defaults = false;
    for (std::string line; std::getline(lines, line);) {
        // Each group heading switches the search on or off, so the same key in another group is
        // passed over.
        if (!line.empty() && line.front() == '[') {
            defaults = line == "[Default Applications]";
            continue;
        }
        if (!defaults || !line.starts_with(key))
            continue;
        // The first entry of the list is the default.
        const auto value = line.substr(key.size());
        // "one.desktop;two.desktop;" is cut to "one.desktop"; without a semicolon the whole value
        // is compared. The first matching line decides, and no match at all, or no file, gives
        // false.
        return value.substr(0, value.find(';')) == desktopEntry.filename().string();
    }
    return false;
}

// The entry is written first, because the default names it by its file name. Writing on every
// start also corrects the program path after the application has moved.
bool registerLinkHandler(const std::string& bundleIdentifier, const std::string& displayName,
                         const std::filesystem::path& executable) {
    auto entry = writeDesktopEntry(bundleIdentifier, displayName, executable);
    if (!entry) {
        std::fprintf(stderr, "Pictora: the link handler was not registered: %s\n", entry.error().c_str());
        return false;
    }
    // The desktop's tool is a shell script starting a dozen programs: asked only once.
    return isDefaultSchemeHandler(bundleIdentifier, *entry) || setDefaultSchemeHandler(bundleIdentifier, *entry);
}

// Runs the desktop's own tool and waits until it ends, so the caller is blocked that long. The
// strings must outlive the spawn call, since argv only points into them, and the list has to end
// with a null pointer.
bool setDefaultSchemeHandler(const std::string& bundleIdentifier, const std::filesystem::path& desktopEntry) {
    std::string name = desktopEntry.filename().string();
    std::string mime = "x-scheme-handler/" + bundleIdentifier;
    const char* argv[] = {"xdg-mime", "default", name.c_str(), mime.c_str(), nullptr};
    pid_t pid = 0;
    if (::posix_spawnp(&pid, "xdg-mime", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0)
        return false;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A tool that was killed by a signal or ended with another code than 0 counts as a failure.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace Pictora
