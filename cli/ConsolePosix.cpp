#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>

#include "cli/Console.h"

namespace zarn::cli {
namespace {

std::atomic<bool> g_interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free);

struct sigaction g_oldInt {
}, g_oldTerm{}, g_oldHup{}, g_oldPipe{};

extern "C" void OnInterrupt(int sig) {
    g_interrupted.store(true);
    // A second signal ends the tool at once.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
}

}  // namespace

TerminalSize QueryTerminal() {
    TerminalSize t;
    struct winsize ws {};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0) {
        if (ws.ws_row > 0) t.rows = ws.ws_row;
        if (ws.ws_col > 0) t.cols = ws.ws_col;
    }
    return t;
}

bool StdoutIsTerminal() {
    return isatty(STDOUT_FILENO) == 1;
}

InterruptScope::InterruptScope() {
    g_interrupted.store(false);
    struct sigaction sa {};
    sa.sa_handler = OnInterrupt;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, &g_oldInt);
    sigaction(SIGTERM, &sa, &g_oldTerm);
    sigaction(SIGHUP, &sa, &g_oldHup);
    struct sigaction ign {};
    ign.sa_handler = SIG_IGN;
    sigemptyset(&ign.sa_mask);
    sigaction(SIGPIPE, &ign, &g_oldPipe);
}

InterruptScope::~InterruptScope() {
    sigaction(SIGINT, &g_oldInt, nullptr);
    sigaction(SIGTERM, &g_oldTerm, nullptr);
    sigaction(SIGHUP, &g_oldHup, nullptr);
    sigaction(SIGPIPE, &g_oldPipe, nullptr);
}

bool Interrupted() {
    return g_interrupted.load();
}

}  // namespace zarn::cli
