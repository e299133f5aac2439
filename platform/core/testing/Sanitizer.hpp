#pragma once

namespace core::testing {

// A sanitized program runs several times slower: bounds on how soon a real
// process answers are scaled by this rather than dropped.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr int kSanitizerSlowdown = 3;
#else
inline constexpr int kSanitizerSlowdown = 1;
#endif

} // namespace core::testing
