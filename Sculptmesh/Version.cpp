#include "Sculptmesh/Sculptmesh.hpp"

// `extern` as in the header: without it the compiler sees an internal const
// and ignores the visibility attribute.
extern "C" {
[[gnu::visibility("default")]] extern const double SculptmeshVersionNumber = 1.0;
[[gnu::visibility("default")]] extern const unsigned char SculptmeshVersionString[] =
    "@(#)PROGRAM:Sculptmesh  PROJECT:Sculptmesh-1\n";
}
