// Unloading the library: load the built shared library, stream from a
// reader into a callback of this program, close every connection, unload;
// twice, so that the second load starts from a clean state. The library
// promises that nothing of it runs once ZRCloseAllConnect has returned.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "ZarnReaderAPI.h"
#include "sim/Simulator.h"
#include "tests/robustness/RecordCheck.h"
#include "tests/robustness/Watchdog.h"

namespace {

using namespace std::chrono_literals;

std::atomic<uint64_t> gRecords{0};
std::atomic<uint64_t> gMalformed{0};

int32_t ZR_CALL Count(ZR_TAG* tag) {
    if (!zarn::check::RecordFault(*tag).empty()) ++gMalformed;
    ++gRecords;
    return 0;
}

template <typename F>
F Symbol(void* library, const char* name) {
    return reinterpret_cast<F>(dlsym(library, name));
}

TEST(Unload, AfterCloseAllWhileStreaming) {
    zarn::robustness::Watchdog watchdog("unload", 60s);
    zarn::sim::Options options;
    options.tagCount = 4;
    options.rate = 2000;
    options.keepAliveSeconds = 1;
    zarn::sim::Simulator reader(options);
    ASSERT_GT(reader.ListenTcp("127.0.0.1", 0), 0);
    const std::string cs = reader.TcpConnectString();

    for (int load = 0; load < 2; ++load) {
        SCOPED_TRACE(load);
        void* library = dlopen(ZARN_API_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library, nullptr) << dlerror();
        auto open = Symbol<decltype(&ZROpenTcpConnect)>(library, "ZROpenTcpConnect");
        auto readEpc = Symbol<decltype(&ZRReadEPC)>(library, "ZRReadEPC");
        auto closeAll = Symbol<decltype(&ZRCloseAllConnect)>(library, "ZRCloseAllConnect");
        ASSERT_TRUE(open && readEpc && closeAll);

        ASSERT_EQ(open(cs.c_str(), Count), ZR_OK);
        ASSERT_EQ(readEpc(cs.c_str(), 0x1, 1, 1, nullptr, nullptr, nullptr, 0, nullptr, 0), ZR_OK);
        const uint64_t before = gRecords;
        const auto until = std::chrono::steady_clock::now() + 5s;
        while (gRecords < before + 100 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(1ms);
        EXPECT_GE(gRecords.load(), before + 100) << "the stream did not arrive";
        // Still streaming: the reader is never told to stop.
        EXPECT_EQ(closeAll(), ZR_OK);
        EXPECT_EQ(dlclose(library), 0) << dlerror();
    }
    EXPECT_EQ(gMalformed.load(), 0u);
}

}  // namespace
