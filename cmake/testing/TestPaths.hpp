// Forced into every test source: the source and build folders, defined once per
// test program (test_paths.cpp), so no command line carries an absolute path and
// clones in other folders share the compiler cache.
#pragma once

namespace pictora_testing {
const char* sourceDir();
const char* binaryDir();
} // namespace pictora_testing

#define PICTORA_SOURCE_DIR (::pictora_testing::sourceDir())
#define PICTORA_BINARY_DIR (::pictora_testing::binaryDir())
