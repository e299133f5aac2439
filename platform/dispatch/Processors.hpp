#pragma once

namespace dispatch {

// The processors this process may run on: a processor set given by taskset or a container
// counts, which std::thread::hardware_concurrency ignores. At least one.
int usableProcessors();

} // namespace dispatch
