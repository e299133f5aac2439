#pragma once

// Modules of this build opened at run time: libraries whose dependencies a launch should not
// pay for (dlib, OpenCV and the BLAS under them) are built as modules and opened on first use.
#include <expected>
#include <string>

#include "gfx/Text.hpp"

namespace gfx::detail {

// Opens module `fileName` (found beside the program, where an installed application keeps
// it, else at `builtAt`, where the build made it) and returns what its entry `entryName`
// returns for `host`; it stays open for good. The error says what failed.
std::expected<const void*, std::string> openModule(const char* fileName, const char* builtAt, const char* entryName,
                                                   const void* host);

// The modules bring the system BLAS. When that is OpenBLAS built with threads, it starts a
// worker per processor as it loads, and they spin waiting for work that never comes: the
// matrices here are tiny. Tells BLAS found in `scope` (a dlopen handle, or RTLD_DEFAULT) to
// use one thread and stops its idle workers; looked up by name, so another BLAS is left alone.
// openModule does it for each module it opens.
void quietBlasThreads(void* scope);

// Open the filter module and the SVG library (Canvas.cpp) if not yet open; false when one
// cannot be opened.
bool openFilterModule();
bool openSvgLibrary();

} // namespace gfx::detail

namespace gfx {

// Opens what drawing otherwise opens on first use (the filter module, the SVG library) on a
// thread of the shared pool once loading may go on (core/Startup.hpp): the first blur or icon
// then finds them open instead of holding the main thread in the dynamic linker. Once a process.
void openLibrariesAhead();

// Lays `text` out and draws it on a thread of the shared pool, so that the fonts it falls back
// to (an emoji's, say) are opened and its glyphs read before a screen shows it on the main
// thread. The font libraries keep faces and glyphs for every thread; text layouts are not.
void openFontsAhead(std::string text, TextStyle style);

} // namespace gfx
