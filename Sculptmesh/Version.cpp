#include "Sculptmesh/Sculptmesh.hpp"

extern "C" {
[[gnu::visibility("default")]] const double SculptmeshVersionNumber = 1.0;
[[gnu::visibility("default")]] const unsigned char SculptmeshVersionString[] =
    "@(#)PROGRAM:Sculptmesh  PROJECT:Sculptmesh-1\n";
}
