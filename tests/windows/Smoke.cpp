// A Windows application's first steps with the DLL, on the public header
// alone: open a reader, read its serial number, run a single and a
// continuous inventory, stop, close, reopen. smoke.sh runs it under Wine
// against the Linux simulator, over TCP and over a COM port.
//   zarn-windows-smoke tcp|serial CONNECTION EXPECTED_SERIAL
// Prints what it did; exit 0 when every step did what it should.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "ZarnReaderAPI.h"

namespace {

std::mutex g_mutex;
std::condition_variable g_changed;
int g_epcReports = 0;
int g_readEnds = 0;

int32_t ZR_CALL OnTag(ZR_TAG* tag) {
    {
        std::lock_guard lock(g_mutex);
        if (tag->tagType == ZR_TAG_EPC) ++g_epcReports;
        if (tag->tagType == ZR_TAG_READ_END) ++g_readEnds;
    }
    g_changed.notify_all();
    return 0;
}

// Waits (at most 5 s) until `count` read ends have arrived.
bool WaitForReadEnds(int count) {
    std::unique_lock lock(g_mutex);
    return g_changed.wait_for(lock, std::chrono::seconds(5), [&] { return g_readEnds >= count; });
}

int Reports() {
    std::lock_guard lock(g_mutex);
    return g_epcReports;
}

bool Fail(const char* step, int32_t result) {
    std::printf("FAILED: %s (%d)\n", step, static_cast<int>(result));
    return false;
}

bool Open(bool tcp, const char* cs) {
    return (tcp ? ZROpenTcpConnect(cs, OnTag) : ZROpenSerialConnect(cs, OnTag)) == ZR_OK;
}

bool Run(bool tcp, const char* cs, const char* expectedSerial) {
    if (!Open(tcp, cs)) return Fail("open", -1);
    char serial[1100] = {};
    if (int32_t r = ZRGetReaderSN(cs, serial)) return Fail("ZRGetReaderSN", r);
    std::printf("serial number: %s\n", serial);
    if (std::strcmp(serial, expectedSerial) != 0) return Fail("serial number as configured", 0);

    if (int32_t r = ZRReadEPC(cs, 0x1, ZR_READ_SINGLE, 1, nullptr, nullptr, nullptr, 0, nullptr, 0))
        return Fail("ZRReadEPC single", r);
    if (!WaitForReadEnds(1)) return Fail("read end of the single inventory", 0);
    const int single = Reports();
    std::printf("single inventory: %d reports\n", single);
    if (single == 0) return Fail("reports of the single inventory", 0);

    if (int32_t r =
            ZRReadEPC(cs, 0xF, ZR_READ_CONTINUOUS, 1, nullptr, nullptr, nullptr, 0, nullptr, 0))
        return Fail("ZRReadEPC continuous", r);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    if (int32_t r = ZRStopRead(cs)) return Fail("ZRStopRead", r);
    if (!WaitForReadEnds(2)) return Fail("read end of the continuous inventory", 0);
    std::printf("continuous inventory: %d reports, stopped\n", Reports() - single);
    if (Reports() <= single) return Fail("reports of the continuous inventory", 0);

    if (int32_t r = ZRCloseConnect(cs)) return Fail("ZRCloseConnect", r);
    if (int32_t r = ZRGetReaderSN(cs, serial); r != ZR_ERR_NOT_SENT)
        return Fail("a request after the close is not sent", r);
    if (!Open(tcp, cs)) return Fail("reopen", -1);
    if (int32_t r = ZRGetReaderSN(cs, serial)) return Fail("ZRGetReaderSN after reopening", r);
    std::printf("reopened, serial number: %s\n", serial);
    ZRCloseAllConnect();
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 || (std::strcmp(argv[1], "tcp") != 0 && std::strcmp(argv[1], "serial") != 0)) {
        std::fprintf(stderr, "usage: zarn-windows-smoke tcp|serial CONNECTION EXPECTED_SERIAL\n");
        return 2;
    }
    std::printf("%s %s\n", argv[1], argv[2]);
    const bool ok = Run(std::strcmp(argv[1], "tcp") == 0, argv[2], argv[3]);
    std::printf("%s\n", ok ? "ok" : "failed");
    return ok ? 0 : 1;
}
