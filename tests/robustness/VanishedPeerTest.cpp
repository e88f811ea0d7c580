// A reader whose host vanishes (power cut, cable pulled: no FIN, no RST)
// must be noticed, idle or not. Loopback cannot show this (the kernel keeps
// answering for a stopped process), so the test builds a network of its
// own: a namespace holding the simulator, joined to this one by a veth
// pair, whose far end is then taken down. Needs root and iproute2; skips
// with a message where namespaces cannot be made.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "ZarnReaderAPI.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

bool Shell(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

class VanishingHost : public ::testing::Test {
protected:
    void SetUp() override {
        const int id = static_cast<int>(getpid());
        ns_ = "zarn" + std::to_string(id);
        near_ = "zv" + std::to_string(id) + "a";
        far_ = "zv" + std::to_string(id) + "b";
        const std::string subnet = "10.213." + std::to_string(id % 256) + ".";
        address_ = subnet + "2";
        const std::string in = "ip netns exec " + ns_ + " ";
        if (!Shell("ip netns add " + ns_)) GTEST_SKIP() << "cannot create a network namespace here";
        made_ = true;
        ASSERT_TRUE(Shell("ip link add " + near_ + " type veth peer name " + far_) &&
                    Shell("ip link set " + far_ + " netns " + ns_) &&
                    Shell("ip addr add " + subnet + "1/30 dev " + near_) &&
                    Shell("ip link set " + near_ + " up") &&
                    Shell(in + "ip addr add " + address_ + "/30 dev " + far_) &&
                    Shell(in + "ip link set " + far_ + " up") && Shell(in + "ip link set lo up"))
            << "could not wire the test network";
        StartSimulator();
    }

    void TearDown() override {
        ZRCloseAllConnect();
        if (sim_ > 0) {
            kill(sim_, SIGKILL);
            waitpid(sim_, nullptr, 0);
        }
        if (made_) Shell("ip netns del " + ns_);  // takes the veth pair with it
        Shell("ip link del " + near_);
    }

    void StartSimulator() {
        int out[2];
        ASSERT_EQ(pipe(out), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::vector<std::string> args = {
            "ip",       "netns",         "exec",        ns_, ZARN_SIM_PROGRAM,
            "--listen", address_ + ":0", "--keepalive", "0"};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ASSERT_EQ(posix_spawnp(&sim_, "ip", &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        FILE* stream = fdopen(out[0], "r");
        char line[128] = {};
        int port = 0;
        char bound[64] = {};
        ASSERT_TRUE(stream && std::fgets(line, sizeof line, stream) &&
                    std::sscanf(line, "listening on %63[^:]:%d", bound, &port) == 2)
            << "the simulator did not start in the namespace";
        std::fclose(stream);
        reader_ = address_ + ":" + std::to_string(port);
    }

    std::string ns_, near_, far_, address_, reader_;
    bool made_ = false;
    pid_t sim_ = -1;
};

TEST_F(VanishingHost, IsNoticedWithinTheDeadPeerBoundIdleOrBusy) {
    // Two connections to the one reader: one idle, one with a request left
    // unacknowledged when the host vanishes.
    const std::string idle = reader_;
    const std::string busy = reader_ + "x";  // the port's trailing text is ignored
    ASSERT_EQ(ZROpenTcpConnect(idle.c_str(), nullptr), ZR_OK);
    ASSERT_EQ(ZROpenTcpConnect(busy.c_str(), nullptr), ZR_OK);
    char serial[64];
    ASSERT_EQ(ZRGetReaderSN(busy.c_str(), serial), 0);

    ASSERT_TRUE(Shell("ip netns exec " + ns_ + " ip link set " + far_ + " down"));
    const auto vanished = std::chrono::steady_clock::now();
    EXPECT_EQ(ZRGetReaderSN(busy.c_str(), serial), ZR_ERR_NO_REPLY);

    const auto bound = std::chrono::milliseconds(ZR_DEAD_PEER_TIMEOUT_MS) + 10s;
    int32_t idleReason = ZR_LINK_REASON_NONE, busyReason = ZR_LINK_REASON_NONE;
    while (std::chrono::steady_clock::now() - vanished < bound &&
           (ZRGetLinkState(idle.c_str(), &idleReason) == ZR_LINK_UP ||
            ZRGetLinkState(busy.c_str(), &busyReason) == ZR_LINK_UP))
        std::this_thread::sleep_for(100ms);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - vanished).count();
    EXPECT_EQ(ZRGetLinkState(idle.c_str(), &idleReason), ZR_LINK_ENDED)
        << "the idle link still stood after " << seconds << " s";
    EXPECT_EQ(ZRGetLinkState(busy.c_str(), &busyReason), ZR_LINK_ENDED)
        << "the busy link still stood after " << seconds << " s";
    EXPECT_EQ(idleReason, ZR_LINK_REASON_DEAD_PEER);
    EXPECT_EQ(busyReason, ZR_LINK_REASON_DEAD_PEER);
    // Once noticed, requests fail at once instead of waiting in vain.
    EXPECT_EQ(ZRGetReaderSN(idle.c_str(), serial), ZR_ERR_NOT_SENT);
    std::printf("both links noticed as dead %.1f s after the host vanished\n", seconds);
}

}  // namespace
