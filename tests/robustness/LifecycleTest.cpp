// Closing, closing everything, exiting and forking while connections and
// their callbacks are busy: none of it may deadlock, return early, or touch
// another process's links.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "ZarnReaderAPI.h"
#include "connect/HidDevice.h"
#include "tests/robustness/Watchdog.h"
#include "tests/support/ScriptedReader.h"
#include "tests/transports/FakeHid.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using zarn::robustness::Watchdog;
using zarn::testing::Bytes;
using zarn::testing::MakeFrame;
using zarn::testing::ScriptedReader;

Bytes ReplyTo(const Bytes& request, const Bytes& data) {
    return MakeFrame(request[1] & 0x0F, request[2], data);
}

const Bytes kReport = MakeFrame(2, 0x00, {0x00, 0x02, 0xE2, 0x00, 0x30, 0x00, 0x01}, true);

// A one-shot latch a callback can wait on.
class Gate {
public:
    void Open() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        changed_.notify_all();
    }
    bool Wait(std::chrono::milliseconds bound) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, bound, [&] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
};

// True when `future` is still pending after a short look: the call it
// stands for has not returned.
template <typename T>
bool StillRunning(std::future<T>& future) {
    return future.wait_for(200ms) == std::future_status::timeout;
}

class Lifecycle : public ::testing::Test {
protected:
    void TearDown() override { ZRCloseAllConnect(); }
};

Gate* g_release = nullptr;
std::atomic<bool> g_entered{false};

int32_t ZR_CALL HoldUntilReleased(ZR_TAG*) {
    g_entered = true;
    g_release->Wait(10s);
    return 0;
}

TEST_F(Lifecycle, CloseAllWaitsForACloseThatIsStillJoiningACallback) {
    Watchdog watchdog("close all behind a close", 30s);
    Gate release;
    g_release = &release;
    g_entered = false;
    ScriptedReader reader([](const Bytes& r) { return ReplyTo(r, {0x00}); });
    const std::string cs = reader.ConnectString();
    ASSERT_EQ(ZROpenTcpConnect(cs.c_str(), HoldUntilReleased), ZR_OK);
    ASSERT_TRUE(reader.WaitForClient());
    ASSERT_TRUE(reader.Push(kReport));
    for (int i = 0; i < 200 && !g_entered; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(g_entered) << "the callback was not called";

    auto close = std::async(std::launch::async, [&] { return ZRCloseConnect(cs.c_str()); });
    std::this_thread::sleep_for(50ms);  // the close has taken the entry and joins
    auto closeAll = std::async(std::launch::async, [] { return ZRCloseAllConnect(); });
    EXPECT_TRUE(StillRunning(closeAll))
        << "ZRCloseAllConnect returned while a callback of this library still ran";
    release.Open();
    EXPECT_EQ(close.get(), 0);
    EXPECT_EQ(closeAll.get(), 0);
}

// A HID stack whose enumeration waits for the test: an open in progress.
class SlowHidBackend : public zarn::testing::FakeHidBackend {
public:
    SlowHidBackend() : FakeHidBackend({{0x2121, 0x8633, "/dev/hidraw-slow"}}) {}
    std::vector<zarn::HidDeviceInfo> Enumerate() override {
        entered.set_value();
        release.Wait(10s);
        return FakeHidBackend::Enumerate();
    }
    std::promise<void> entered;
    Gate release;
};

TEST_F(Lifecycle, CloseAllWaitsForAnOpenInProgressAndRefusesIt) {
    Watchdog watchdog("close all beside an open", 30s);
    auto backend = std::make_shared<SlowHidBackend>();
    zarn::SetHidBackendForTesting(backend);
    auto entered = backend->entered.get_future();
    auto open =
        std::async(std::launch::async, [] { return ZROpenUsbConnect("usb:slow", nullptr); });
    ASSERT_EQ(entered.wait_for(5s), std::future_status::ready);
    auto closeAll = std::async(std::launch::async, [] { return ZRCloseAllConnect(); });
    EXPECT_TRUE(StillRunning(closeAll))
        << "ZRCloseAllConnect returned while an open was in progress";
    backend->release.Open();
    EXPECT_EQ(open.get(), ZR_ERR_OPEN) << "an open that raced ZRCloseAllConnect must not stay open";
    EXPECT_EQ(closeAll.get(), 0);
    EXPECT_EQ(ZRGetLinkState("usb:slow", nullptr), ZR_LINK_NOT_OPEN);
    zarn::SetHidBackendForTesting(nullptr);
}

// Two connections whose callbacks close each other at the same moment.
std::string g_first, g_second;
std::atomic<int> g_inside{0};
std::atomic<int> g_returned{0};

int32_t ZR_CALL CloseTheOther(ZR_TAG* tag) {
    ++g_inside;
    // Both callbacks run at once before either closes.
    for (int i = 0; i < 500 && g_inside < 2; ++i) std::this_thread::sleep_for(2ms);
    const std::string& other = tag->connectString == g_first ? g_second : g_first;
    ZRCloseConnect(other.c_str());
    ++g_returned;
    return 0;
}

TEST_F(Lifecycle, CallbacksClosingEachOthersConnectionsDoNotDeadlock) {
    Watchdog watchdog("callbacks closing each other", 30s);
    ScriptedReader a([](const Bytes& r) { return ReplyTo(r, {0x00}); });
    ScriptedReader b([](const Bytes& r) { return ReplyTo(r, {0x00}); });
    g_first = a.ConnectString();
    g_second = b.ConnectString();
    g_inside = 0;
    g_returned = 0;
    ASSERT_EQ(ZROpenTcpConnect(g_first.c_str(), CloseTheOther), ZR_OK);
    ASSERT_EQ(ZROpenTcpConnect(g_second.c_str(), CloseTheOther), ZR_OK);
    ASSERT_TRUE(a.WaitForClient());
    ASSERT_TRUE(b.WaitForClient());
    ASSERT_TRUE(a.Push(kReport));
    ASSERT_TRUE(b.Push(kReport));
    for (int i = 0; i < 500 && g_returned < 2; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(g_returned.load(), 2) << "a callback closing another connection did not return";
    EXPECT_EQ(ZRGetLinkState(g_first.c_str(), nullptr), ZR_LINK_NOT_OPEN);
    EXPECT_EQ(ZRGetLinkState(g_second.c_str(), nullptr), ZR_LINK_NOT_OPEN);
    // What the callbacks left to join is joined here.
    EXPECT_EQ(ZRCloseAllConnect(), 0);
}

TEST(Exit, AProgramReturningFromMainWithABlockedCallbackExits) {
    ScriptedReader reader([](const Bytes& r) { return ReplyTo(r, {0x00}); });
    const std::string cs = reader.ConnectString();
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string program = ZARN_EXIT_HELPER;
    std::vector<char*> argv = {program.data(), const_cast<char*>(cs.c_str()), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    char line[16] = {};
    ASSERT_GT(read(out[0], line, sizeof line - 1), 0) << "the helper did not open its connection";
    close(out[0]);
    ASSERT_TRUE(reader.WaitForClient());
    ASSERT_TRUE(reader.Push(kReport));
    int status = 0;
    pid_t done = 0;
    for (int i = 0; i < 1000 && done == 0; ++i) {
        done = waitpid(pid, &status, WNOHANG);
        if (done == 0) std::this_thread::sleep_for(10ms);
    }
    if (done == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        FAIL() << "the process did not exit within 10 s of returning from main";
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "0: the callback was running when main returned";
}

// Descriptors of this process that are sockets or event descriptors.
std::set<int> LinkDescriptors() {
    std::set<int> fds;
    for (int fd = 3; fd < 1024; ++fd) {
        char path[64], target[128] = {};
        std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
        if (readlink(path, target, sizeof target - 1) <= 0) continue;
        if (std::strncmp(target, "socket:", 7) == 0 || std::strstr(target, "eventfd"))
            fds.insert(fd);
    }
    return fds;
}

TEST_F(Lifecycle, AForkedChildLeavesTheParentsConnectionsAlone) {
    ScriptedReader reader([](const Bytes& r) { return ReplyTo(r, {'S', 'N'}); });
    const std::string cs = reader.ConnectString();
    const std::set<int> before = LinkDescriptors();
    ASSERT_EQ(ZROpenTcpConnect(cs.c_str(), nullptr), ZR_OK);
    for (int fd : LinkDescriptors()) {
        if (before.count(fd)) continue;
        EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC)
            << "descriptor " << fd << " of the connection would leak into exec'd programs";
    }

    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The child sees no connection of its parent's, closes everything
        // it has (nothing) and exits through the static destructors.
        const bool notOpen = ZRGetLinkState(cs.c_str(), nullptr) == ZR_LINK_NOT_OPEN;
        char serial[16];
        const bool refused = ZRGetReaderSN(cs.c_str(), serial) == ZR_ERR_NOT_SENT;
        ZRCloseConnect(cs.c_str());
        ZRCloseAllConnect();
        std::exit(notOpen && refused ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "the child died of signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the child saw its parent's connection";
    EXPECT_EQ(ZRGetLinkState(cs.c_str(), nullptr), ZR_LINK_UP);
    char serial[16] = {};
    EXPECT_EQ(ZRGetReaderSN(cs.c_str(), serial), 0);
    EXPECT_STREQ(serial, "SN");
}

}  // namespace
