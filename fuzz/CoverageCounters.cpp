// Coverage from GCC's instrumentation for libFuzzer's driver.
//
// g++ instruments with -fsanitize-coverage=trace-pc (a call at every basic
// block) and trace-cmp. libFuzzer 14 learns coverage only from 8-bit counters
// and stops at its own __sanitizer_cov_trace_pc, so the link wraps that symbol
// (-Wl,--wrap) and each calling block's address is hashed here into a counter
// table registered with the driver. The comparison hooks g++ emits go to the
// driver as they are, except the floating-point ones it does not define.

#include <cstddef>
#include <cstdint>

namespace {

constexpr unsigned kBits = 18;
constexpr std::size_t kSlots = std::size_t(1) << kBits;

std::uint8_t counters[kSlots];

// The driver wants one table entry per counter; the "PCs" are the slot numbers.
struct PCEntry {
    std::uintptr_t pc;
    std::uintptr_t flags;
};
PCEntry pcs[kSlots];

} // namespace

extern "C" {

void __sanitizer_cov_8bit_counters_init(std::uint8_t* begin, std::uint8_t* end);
void __sanitizer_cov_pcs_init(const std::uintptr_t* begin, const std::uintptr_t* end);

__attribute__((no_sanitize_coverage, no_sanitize("address", "undefined"))) void
__wrap___sanitizer_cov_trace_pc() {
    auto pc = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
    ++counters[(pc * 0x9E3779B97F4A7C15ull) >> (64 - kBits)];
}

__attribute__((no_sanitize_coverage)) void __sanitizer_cov_trace_cmpf(float, float) {}
__attribute__((no_sanitize_coverage)) void __sanitizer_cov_trace_cmpd(double, double) {}

} // extern "C"

namespace {

__attribute__((constructor, no_sanitize_coverage)) void registerCounters() {
    for (std::size_t i = 0; i < kSlots; ++i)
        pcs[i].pc = i + 1;
    __sanitizer_cov_8bit_counters_init(counters, counters + kSlots);
    __sanitizer_cov_pcs_init(reinterpret_cast<const std::uintptr_t*>(pcs),
                             reinterpret_cast<const std::uintptr_t*>(pcs + kSlots));
}

} // namespace
