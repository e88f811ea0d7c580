// zarnctl's side of the terminal, per platform (console_posix.cpp,
// console_win32.cpp): whether standard output is a terminal and how large,
// and the interrupts that stop a running inventory.
#pragma once

#include <cstddef>

namespace zarn::cli {

struct TerminalSize {
    size_t rows = 24;
    size_t cols = 80;
};

// The size of the terminal standard output shows on; 24 x 80 when it is
// not one or does not say.
TerminalSize QueryTerminal();

// Whether standard output is a terminal that takes the live table's
// escape sequences.
bool StdoutIsTerminal();

// While one lives, an interrupt stops the inventory instead of the tool:
// Ctrl-C, SIGTERM and SIGHUP (a closed terminal or ssh session) on POSIX;
// Ctrl-C, Ctrl-Break and the console closing on Windows. A second
// interrupt ends the tool at once. A closed pipe shows as a write error
// rather than a signal, so the read is still stopped.
class InterruptScope {
public:
    InterruptScope();
    ~InterruptScope();
    InterruptScope(const InterruptScope&) = delete;
    InterruptScope& operator=(const InterruptScope&) = delete;
};

// Whether an interrupt came since the current InterruptScope began. The
// main loop looks at it at least every 100 ms.
bool Interrupted();

}  // namespace zarn::cli
