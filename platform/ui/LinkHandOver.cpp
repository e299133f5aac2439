/*
 * Passes a link through a private file when it is too long for a program argument. The sender
 * stores it with stashLink and sends the short text that returns; the receiver gives that text to
 * takeStashedLink and gets the link back. Both sides work out the same folder from the scheme, so
 * only the scheme and a random file name travel. Received text that is not exactly of the stash
 * form is returned as it came.
 */
#include "ui/LinkHandOver.hpp"

#include "core/FileLocations.hpp"
#include "core/UUID.hpp"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace ui {

namespace {

constexpr std::string_view kStashPath = "://hand-over?file=";
constexpr std::size_t kNameLength = 32;

// The scheme of a link as RFC 3986 spells it; nothing when it has none.
std::optional<std::string> schemeOf(std::string_view link) {
    // "mailto:a" gives "mailto", while ":x" and "1a:x" give nothing because a letter must come
    // first. Case is kept, so "App" and "app" count as two schemes.
    auto colon = link.find(':');
    if (colon == std::string_view::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(link[0])))
        return std::nullopt;
    for (char c : link.substr(0, colon))
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
            return std::nullopt;
    return std::string(link.substr(0, colon));
}

// Accepts just the form stashLink makes: 32 lowercase hex digits. The name is joined to a folder
// path, and with no slash or dot allowed it cannot lead out of that folder.
bool isStashName(std::string_view name) {
    if (name.size() != kNameLength)
        return false;
    for (char c : name)
        if (!std::isxdigit(static_cast<unsigned char>(c)) || std::isupper(static_cast<unsigned char>(c)))
            return false;
    return true;
}

std::string errorText(const std::string& what, const std::filesystem::path& path) {
    return what + " " + path.string() + ": " + std::strerror(errno);
}

bool writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        // One write may take fewer bytes than asked, so the loop goes on from where it stopped. An
        // interrupted call wrote nothing and is repeated.
        auto n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

std::expected<std::filesystem::path, std::string> stashFolder(const std::string& scheme) {
    std::filesystem::path folder;
    // An unset, empty or relative XDG_RUNTIME_DIR is passed over. For scheme "app" and user 1000
    // the fallback is "app-1000.links" in the temporary folder; the user id keeps users of that
    // shared folder apart.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/')
        folder = std::filesystem::path(runtime) / (scheme + ".links");
    else
        folder = std::filesystem::temp_directory_path() / (scheme + "-" + std::to_string(::getuid()) + ".links");
    // In a shared temporary folder another user could have made it first.
    return core::privateDirectory(folder);
}

std::expected<std::string, std::string> stashLink(const std::string& link) {
    auto scheme = schemeOf(link);
    if (!scheme)
        return std::unexpected("a link without a scheme cannot be handed over");
    if (link.size() > kMaxHandOverLinkBytes)
        return std::unexpected("the link is longer than " + std::to_string(kMaxHandOverLinkBytes) + " bytes");
    auto folder = stashFolder(*scheme);
    if (!folder)
        return std::unexpected(folder.error());
    // Half as many bytes as name characters, since each byte becomes two digits: 0x3f adds "3f".
    unsigned char random[kNameLength / 2];
    core::systemRandomBytes(random, sizeof random);
    static constexpr char hex[] = "0123456789abcdef";
    std::string name;
    for (unsigned char byte : random)
        name += hex[byte >> 4], name += hex[byte & 15];
    auto file = *folder / name;
    // O_EXCL makes the open fail if the name already exists, even as a symbolic link, so no other
    // file is written over. Mode 0600 keeps the link to this user.
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return std::unexpected(errorText("cannot write", file));
    bool written = writeAll(fd, link.data(), link.size());
    // Some file systems report a failed write only on close, so this result counts as well.
    if (::close(fd) != 0)
        written = false;
    // A partly written file is removed, as its name will not be sent to a receiver who could take
    // it.
    if (!written) {
        ::unlink(file.c_str());
        return std::unexpected(errorText("cannot write", file));
    }
    return *scheme + std::string(kStashPath) + name;
}

std::expected<std::string, std::string> takeStashedLink(const std::string& received) {
    auto scheme = schemeOf(received);
    if (!scheme)
        return received;
    // What follows the scheme must be the stash path plus a valid name and nothing more; a near
    // miss is treated as an ordinary link.
    std::string_view rest = std::string_view(received).substr(scheme->size());
    if (!rest.starts_with(kStashPath) || !isStashName(rest.substr(kStashPath.size())))
        return received;
    auto folder = stashFolder(*scheme);
    if (!folder)
        return std::unexpected(folder.error());
    auto file = *folder / std::string(rest.substr(kStashPath.size()));
    // The descriptor stays readable after the unlink below, which is why the file is opened first
    // and removed before its contents are judged.
    int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return std::unexpected(errorText("the handed-over link is gone:", file));
    // Taken once, whatever it holds.
    ::unlink(file.c_str());
    // Asks the open descriptor and not the path, so the answer is about the very file being read.
    // The size is checked before memory is set aside for it.
    struct stat info{};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<std::size_t>(info.st_size) > kMaxHandOverLinkBytes) {
        ::close(fd);
        return std::unexpected(file.string() + " is not a handed-over link");
    }
    std::string link(static_cast<std::size_t>(info.st_size), '\0');
    std::size_t got = 0;
    // A read may return less than asked; zero means the file ended before the size seen above.
    while (got < link.size()) {
        auto n = ::read(fd, link.data() + got, link.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (got != link.size())
        return std::unexpected(errorText("cannot read", file));
    // The folder was chosen by the received scheme, so a stash text of one scheme cannot deliver a
    // link of another.
    if (schemeOf(link) != scheme)
        return std::unexpected(file.string() + " holds a link of another scheme");
    return link;
}

} // namespace ui
