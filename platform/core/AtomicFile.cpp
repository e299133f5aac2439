/*
 * Reads files whole, replaces them through a synced temporary and a rename, and moves damaged ones
 * aside under dated names, with system errors handed back as values. Temporary names share one
 * prefix between the writer, temporaryPathBeside and removeTemporariesBeside, so cleaning finds
 * what writing leaves. Names of copies set aside are built by newCopyName and parsed by copiesOf,
 * and the two must agree on their form. keepAside depends on that parsing twice, first to choose a
 * new name and then to find the oldest copies.
 */
#include "core/AtomicFile.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <utility>
#include <vector>
#include <random>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace core {

namespace fs = std::filesystem;

namespace {

// The generator is per thread, so concurrent writers need no lock. The modulus leaves out the
// array's closing NUL, which must not end up in a file name.
std::string randomSuffix() {
    static constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937_64 generator{std::random_device{}()};
    std::string out(10, ' ');
    for (auto& c : out)
        c = alphabet[generator() % (sizeof alphabet - 1)];
    return out;
}

std::unexpected<std::error_code> failure(int error) {
    return std::unexpected(std::error_code(error, std::system_category()));
}

// One write may take fewer bytes than asked, so the loop advances by what was taken. On failure
// errno is left as write set it, for the caller to read.
bool writeAll(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// UTC with fixed-width fields, largest unit first, so that sorting the text sorts by time. The
// result is 15 characters, 8 for the date, a dash and 6 for the time, and copiesOf relies on that
// length.
std::string timestamp() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &tm);
    return text;
}

constexpr std::string_view kAsideMark = ".unreadable-";

// The copies of `file` kept aside, by age: their names end in the time they were kept
// ("20261218-004500") and a count when several came in one second ("-2"). Names of
// any other form are not ours.
using Copy = std::pair<std::pair<std::string, long>, fs::path>;
std::vector<Copy> copiesOf(const fs::path& file) {
    const std::string prefix = file.filename().string() + std::string(kAsideMark);
    std::vector<Copy> copies;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(file.parent_path(), ec)) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with(prefix))
            continue;
        const std::string stamp = name.substr(prefix.size(), 15);
        // The min keeps substr from throwing when the name ends before a full stamp; the length
        // check below then drops it.
        const std::string rest = name.substr(std::min(name.size(), prefix.size() + 15));
        if (stamp.size() != 15 || stamp[8] != '-' ||
            !std::ranges::all_of(stamp, [](char c) { return c == '-' || std::isdigit(static_cast<unsigned char>(c)); }))
            continue;
        // A copy without a count is the first of its second, so it ranks as 1 and the next one is
        // named "-2".
        long count = 1;
        if (!rest.empty()) {
            char* end = nullptr;
            // Without a leading dash the count becomes 0 and `end` stays null. The test of count
            // must therefore come first, as it stops *end from being read.
            count = rest[0] == '-' ? std::strtol(rest.c_str() + 1, &end, 10) : 0;
            if (count <= 0 || *end != '\0')
                continue;
        }
        copies.push_back({{stamp, count}, entry.path()});
    }
    // Oldest first, by stamp and then by count. Counts compare as numbers, so "-10" comes after
    // "-2", which plain name order would reverse.
    std::ranges::sort(copies);
    return copies;
}

// A name for a new copy that comes after every other.
fs::path newCopyName(const fs::path& file) {
    // If this second already has a copy without a count and one ending in "-2", the highest count
    // is 2 and the new name ends in "-3". With no copy in this second the count stays 0 and no
    // suffix is added.
    const std::string stamp = timestamp();
    long count = 0;
    for (const auto& [age, path] : copiesOf(file))
        if (age.first == stamp)
            count = std::max(count, age.second);
    fs::path aside = file;
    aside += std::string(kAsideMark) + stamp + (count > 0 ? "-" + std::to_string(count + 1) : "");
    return aside;
}

} // namespace

std::expected<std::optional<std::string>, std::error_code> readWholeFile(const fs::path& file) {
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a named pipe; the file
    // type is checked afterwards.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        // ENOTDIR means that part of the path is not a folder, so there can be no file there
        // either.
        if (errno == ENOENT || errno == ENOTDIR)
            return std::optional<std::string>();
        return failure(errno);
    }
    struct stat st {};
    // A folder can be opened for reading, so a successful open does not prove that this is a
    // regular file. Checking the descriptor rather than the path examines the very file that will
    // be read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return failure(EISDIR);
    }
    std::string text;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // Saved before close, which may overwrite errno.
            const int error = errno;
            ::close(fd);
            return failure(error);
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

std::string atomicWriteTemporaryPrefix(const fs::path& file) {
    return "." + file.filename().string() + ".tmp-";
}

fs::path temporaryPathBeside(const fs::path& file) {
    // A bare file name has an empty parent path, which stands for the current folder.
    const fs::path dir = file.has_parent_path() ? file.parent_path() : fs::path(".");
    return dir / (atomicWriteTemporaryPrefix(file) + randomSuffix());
}

void removeTemporariesBeside(const fs::path& file, std::chrono::seconds age) {
    const std::string prefix = atomicWriteTemporaryPrefix(file);
    // The age spares the temporaries of writers still at work, so it should be longer than a write
    // can take. With an age of 60 seconds, a file last written 10 seconds ago stays.
    const auto staleBefore = fs::file_time_type::clock::now() - age;
    const fs::path dir = file.has_parent_path() ? file.parent_path() : fs::path(".");
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec))
        if (entry.path().filename().string().starts_with(prefix) && entry.last_write_time(ec) <= staleBefore)
            fs::remove(entry.path(), ec);
}

std::expected<void, std::error_code> writeFileAtomically(const fs::path& file, std::span<const std::uint8_t> bytes,
                                                          unsigned newFileMode) {
    const fs::path dir = file.has_parent_path() ? file.parent_path() : fs::path(".");
    const std::string prefix = atomicWriteTemporaryPrefix(file);
    fs::path temp;
    int fd = -1;
    // A name of its own: writers of the same file must not share one.
    for (int attempt = 0; fd < 0 && attempt < 16; ++attempt) {
        temp = dir / (prefix + randomSuffix());
        // O_EXCL makes the open fail when the name exists, so another writer's temporary is never
        // reused. Only that clash is worth a new name; other errors end the call at once.
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, newFileMode & 07777);
        if (fd < 0 && errno != EEXIST)
            return failure(errno);
    }
    if (fd < 0)
        return failure(EEXIST);

    // The rename puts a new file in place of the old one, so the old permissions have to be copied
    // over first. fchmod is not subject to the umask, unlike the mode given to open.
    struct stat existing {};
    if (::stat(file.c_str(), &existing) == 0 && S_ISREG(existing.st_mode))
        (void)::fchmod(fd, existing.st_mode & 07777);
    int error = 0;
    // The contents must reach the disk before the rename. Otherwise a crash could leave the final
    // name pointing at a file whose data was never stored.
    if (!writeAll(fd, bytes.data(), bytes.size()) || ::fsync(fd) != 0)
        error = errno;
    // close can report a write error too, but it must not replace an earlier one, which tells more
    // about the cause.
    if (::close(fd) != 0 && error == 0)
        error = errno;
    // Rename replaces the target in one step only within one file system, which is why the
    // temporary is made in the same folder.
    if (error == 0 && ::rename(temp.c_str(), file.c_str()) != 0)
        error = errno;
    if (error != 0) {
        ::unlink(temp.c_str());
        return failure(error);
    }
    // The rename itself is durable only once the folder's entry is.
    const int dirfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirfd >= 0) {
        const bool synced = ::fsync(dirfd) == 0 || errno == EINVAL; // some file systems cannot sync folders
        error = errno;
        ::close(dirfd);
        if (!synced)
            return failure(error);
    }
    return {};
}

std::expected<void, std::error_code> writeFileAtomically(const fs::path& file, std::string_view text,
                                                          unsigned newFileMode) {
    return writeFileAtomically(file, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                               newFileMode);
}

std::expected<fs::path, std::error_code> keepAside(const fs::path& file, std::size_t kept) {
    const fs::path aside = newCopyName(file);
    std::error_code ec;
    fs::rename(file, aside, ec);
    if (ec)
        return std::unexpected(ec);
    // The list is read again after the move, so the new copy counts towards `kept`. With 7 copies
    // and 5 kept, indexes 0 and 1 go, the two oldest. Adding to i instead of subtracting from the
    // size avoids unsigned wrap-around when there are fewer copies than `kept`.
    const auto copies = copiesOf(file);
    for (std::size_t i = 0; i + kept < copies.size(); ++i)
        fs::remove(copies[i].second, ec);
    return aside;
}

} // namespace core
