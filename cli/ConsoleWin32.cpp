#include <windows.h>

#include <atomic>

#include "cli/Console.h"

namespace zarn::cli {
namespace {

std::atomic<bool> g_interrupted{false};

// Runs on a thread the system starts for the event.
BOOL WINAPI OnConsoleControl(DWORD type) {
    // A second interrupt: the default handler ends the tool.
    if (g_interrupted.exchange(true)) return FALSE;
    // A closing console ends the process once the handler returns: give
    // the main loop the moment it needs to stop the reader.
    if (type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT)
        Sleep(3000);
    return TRUE;
}

}  // namespace

TerminalSize QueryTerminal() {
    TerminalSize t;
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) {
        const int rows = info.srWindow.Bottom - info.srWindow.Top + 1;
        const int cols = info.srWindow.Right - info.srWindow.Left + 1;
        if (rows > 0) t.rows = static_cast<size_t>(rows);
        if (cols > 0) t.cols = static_cast<size_t>(cols);
    }
    return t;
}

bool StdoutIsTerminal() {
    // A console counts when it takes escape sequences (Windows 10 and
    // later, once asked); an older one gets the plain output of a pipe.
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (!GetConsoleMode(out, &mode)) return false;
    return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
           SetConsoleMode(out, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

InterruptScope::InterruptScope() {
    g_interrupted.store(false);
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

InterruptScope::~InterruptScope() {
    SetConsoleCtrlHandler(OnConsoleControl, FALSE);
}

bool Interrupted() {
    return g_interrupted.load();
}

}  // namespace zarn::cli
