// A program that returns from main while its tag callback is blocked, with
// its connection still open, as an application that forgets to close. The
// library must not keep the process from exiting.
//   exit_helper A.B.C.D:PORT
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "ZarnReaderAPI.h"

namespace {
std::atomic<bool> g_inCallback{false};

int32_t ZR_CALL BlockForever(ZR_TAG*) {
    g_inCallback = true;
    for (;;) pause();
}
}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 || ZROpenTcpConnect(argv[1], BlockForever) != ZR_OK) return 2;
    std::puts("open");
    std::fflush(stdout);
    for (int i = 0; i < 1000 && !g_inCallback; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return g_inCallback ? 0 : 3;
}
