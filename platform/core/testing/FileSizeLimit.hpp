#pragma once

#include <sys/resource.h>

#include <csignal>
#include <cstdint>

namespace core::testing {

// For tests: while it lives, a write past `bytes` into any file of the process
// fails (EFBIG) the way writes fail on a full disk.
class FileSizeLimit {
public:
    explicit FileSizeLimit(std::uintmax_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &old_);
        oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{static_cast<rlim_t>(bytes), old_.rlim_max};
        set_ = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, oldHandler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

    // Whether the limit holds.
    bool set() const { return set_; }

private:
    rlimit old_{};
    void (*oldHandler_)(int) = SIG_DFL;
    bool set_ = false;
};

} // namespace core::testing
