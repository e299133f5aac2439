/*
 * Counts the processors in the calling thread's affinity mask; if that query fails, the hardware
 * count, with 0 raised to 1.
 */
#include "dispatch/Processors.hpp"

#include <algorithm>
#include <thread>

#include <sched.h>

namespace dispatch {

int usableProcessors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        return std::max(1, CPU_COUNT(&set));
    return int(std::max(1u, std::thread::hardware_concurrency()));
}

} // namespace dispatch
