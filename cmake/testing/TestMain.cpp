// The test programs' entry. Work queued on other threads (detection, image
// requests, downloads) may still run when the tests are done; an ordinary
// exit would destroy the statics it uses under it, so the program leaves
// without running destructors, after the leak check a sanitized run makes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    int result = RUN_ALL_TESTS();
#if defined(__SANITIZE_ADDRESS__)
    if (__lsan_do_recoverable_leak_check() != 0 && result == 0)
        result = 23;
#endif
    std::fflush(nullptr);
    std::_Exit(result);
}
