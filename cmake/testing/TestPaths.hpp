// Forced into every test source: the source and build folders, defined once per
// test program (test_paths.cpp), so no command line carries an absolute path and
// clones in other folders share the compiler cache.
#pragma once

namespace pictora_testing {
const char* sourceDir();
const char* binaryDir();

// The test running now, run again alone in a fresh process of this program (which inherits
// the calling thread's processor set): for what earlier tests in this process would spoil,
// such as threads or libraries they started. True when that run passed.
bool runAlone();
// Whether this process is such a fresh run.
bool inFreshRun();
} // namespace pictora_testing

#define PICTORA_SOURCE_DIR (::pictora_testing::sourceDir())
#define PICTORA_BINARY_DIR (::pictora_testing::binaryDir())
