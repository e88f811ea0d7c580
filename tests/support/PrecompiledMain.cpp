// The suite that holds the shared precompiled header (tests/CMakeLists.txt):
// a program, so its header is compiled with the flags every suite's code
// gets. It has no cases of its own and is not run.
#include "tests/support/Precompiled.h"
