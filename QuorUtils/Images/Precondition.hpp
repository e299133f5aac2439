#pragma once

#include <cstdio>
#include <cstdlib>

namespace QuorUtils::detail {

// A broken precondition is a programming error: report it and stop, as the
// platform's precondition failures do, also in release builds.
[[noreturn]] inline void preconditionFailure(const char* message, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: precondition failed: %s\n", file, line, message);
    std::abort();
}

} // namespace QuorUtils::detail

#define QUOR_PRECONDITION(condition, message)                                                                \
    ((condition) ? (void)0 : ::QuorUtils::detail::preconditionFailure(message, __FILE__, __LINE__))
