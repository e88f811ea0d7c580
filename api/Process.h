// What the registry needs to know about the process, per platform
// (ProcessPosix.cpp, ProcessWin32.cpp): whether it is the process that
// opened the connections, or a child created by fork() that inherited
// them, and a way to keep the registry's lock usable across a fork.
#pragma once

#include <cstdint>

namespace zarn {

// This process's identity; a forked child has another.
uint64_t ProcessIdentity();

// Runs `prepare` in the forking thread before a fork, then `parent` in the
// parent and `child` in the child after it. Where there is no fork
// (Windows) it does nothing.
void AtFork(void (*prepare)(), void (*parent)(), void (*child)());

}  // namespace zarn
