// A callback whose thread is ended under it (pthread_exit, pthread_cancel:
// what CPython does to a foreign thread at its shutdown). The unwinding must
// go on (swallowing it aborts the process) and the connection must stay
// sound without that thread. Each case runs in a fresh process (a death test
// in the thread-safe style), so that the abort of a fault fails one case
// with its message instead of the whole suite.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>

#include "connect/MemoryConnect.h"
#include "protocol/Management.h"
#include "tests/protocol/FrameUtil.h"

namespace zarn {
namespace {

using wire::Bytes;

enum class Ending { kExit, kCancel };

std::atomic<int> g_calls{0};
std::atomic<int> g_ended{0};
Ending g_ending = Ending::kExit;
// Set when the ended thread is gone: its thread-local objects are
// destroyed after the unwinding has passed through the library.
std::atomic<bool> g_threadGone{false};
struct GoneOnThreadExit {
    ~GoneOnThreadExit() { g_threadGone = true; }
};

int32_t ZR_CALL EndingCallback(ZR_TAG*) {
    if (++g_calls == 1) {
        static thread_local GoneOnThreadExit gone;
        (void)&gone;  // constructed now, destroyed when the thread ends
        ++g_ended;
        if (g_ending == Ending::kCancel) {
            pthread_cancel(pthread_self());
            pthread_testcancel();
        }
        pthread_exit(nullptr);
    }
    return 0;
}

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::fflush(stderr);
    std::_Exit(1);
}

void WaitFor(const std::function<bool()>& done, const char* what) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) Fail(what);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

const Bytes kReport = wire::EpcReport(wire::ParseHex("E2 00 34 12"), 0x1000, 1);

std::shared_ptr<MemoryConnect> OpenEchoing(const char* name) {
    auto c = std::make_shared<MemoryConnect>(name);
    c->SetResponder([](MemoryConnect& link, const Bytes& request) {
        if ((request[1] & 0x10) == 0)
            link.Feed(wire::Frame(static_cast<uint8_t>(request[1] & 0x0F), request[2], {0x00}));
    });
    c->SetCallBack(EndingCallback);
    if (!c->Open()) Fail("open failed");
    return c;
}

// A callback ends its thread. That thread ends; no callback is made after
// it, on this connection or another (whoever ends threads that way is
// taking the callback's code away); the other worker reads on: records are
// dropped, requests answered, the link stays up, and Close returns.
void OneThreadEnded(Ending ending) {
    g_ending = ending;
    auto c = OpenEchoing("mem:unwind");
    auto other = OpenEchoing("mem:unwind-other");
    c->Feed(kReport);
    WaitFor([] { return g_ended == 1; }, "the callback was not called");
    WaitFor([] { return g_threadGone.load(); }, "the ended thread did not end");
    c->Feed(wire::Cat({kReport, kReport, kReport}));
    other->Feed(wire::Cat({kReport, kReport}));
    // A reply travels behind the records before it: once it is in, they
    // have been routed.
    FramePtr reply;
    if (c->Request(std::make_shared<Frame_0001_11>(), &reply) != ZR_OK)
        Fail("a request after the ended thread got no reply");
    if (other->Request(std::make_shared<Frame_0001_11>(), &reply) != ZR_OK)
        Fail("a request on the other connection got no reply");
    if (!c->IsConnected()) Fail("the link was taken as ended");
    if (c->ReceiveHealth().reportsQueued != 0) Fail("records stayed queued");
    if (g_calls != 1) Fail("a callback was made after a thread was ended in one");
    c->Close();
    other->Close();
    std::_Exit(0);
}

struct UnwindCase {
    const char* name;
    Ending ending;
};

void PrintTo(const UnwindCase& c, std::ostream* os) {
    *os << c.name;
}

class ForcedUnwind : public ::testing::TestWithParam<UnwindCase> {};

TEST_P(ForcedUnwind, TheThreadEndsAndNoCallbackFollows) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(OneThreadEnded(GetParam().ending), ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(Cases, ForcedUnwind,
                         ::testing::Values(UnwindCase{"ThreadExits", Ending::kExit},
                                           UnwindCase{"ThreadCancelled", Ending::kCancel}),
                         [](const ::testing::TestParamInfo<UnwindCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace zarn
