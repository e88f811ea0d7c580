// The control channel: its commands and answers, their effect on the
// field and the connections, and the channel over TCP.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "protocol/TagRequests.h"
#include "sim/Simulator.h"
#include "tests/sim/RawClient.h"

namespace {

using zarn::sim::testing::RawClient;

zarn::sim::Options Quiet() {
    zarn::sim::Options options;
    options.tagCount = 2;
    options.tag6BCount = 0;
    options.keepAliveSeconds = 0;
    return options;
}

TEST(ControlCommands, AnswerOkOrErrorWithTheReason) {
    zarn::sim::Simulator sim(Quiet());
    struct Case {
        const char* command;
        const char* answer;  // the answer starts with this
    };
    // In order: each case sees the field the ones before left.
    const Case cases[] = {
        {"  ", "error empty command"},
        {"help", "ok commands:"},
        {"add-tag ZZ", "error add-tag needs an EPC"},
        {"add-tag AAA", "error add-tag needs an EPC"},
        {"add-tag AAAA0001 antennas=2 rssi=99", "ok added AAAA0001"},
        {"add-tag AAAA0001", "error a tag with this EPC is there already"},
        {"add-tag AAAA0002 colour=red", "error unknown option 'colour=red'"},
        {"add-tag AAAA0002 antennas=0-30", "error bad antennas '0-30'"},
        {"add-tag AAAA0002 rssi=300", "error bad rssi '300' (0-255)"},
        {"move-tag AAAA0001", "error move-tag needs antennas=LIST"},
        {"move-tag AAAA0001 antennas=3,4", "ok moved AAAA0001"},
        {"move-tag BBBB0001 antennas=3", "error no tag with this EPC"},
        {"remove-tag BBBB0001", "error no tag with this EPC"},
        {"remove-tag AAAA0001 now", "error remove-tag takes only the EPC"},
        {"freeze", "error freeze needs SECONDS"},
        {"freeze -1", "error freeze needs SECONDS"},
        {"freeze 0.01", "ok freeze 0.01"},
        {"silence x", "error silence needs SECONDS"},
        {"stray-bytes 0", "error stray-bytes needs a byte count"},
        {"drop-link 3", "error drop-link takes no arguments"},
        {"drop-link", "ok drop-link"},
        {"rate -5", "error rate needs reports per second >= 0"},
        {"rate 500", "ok rate 500"},
        {"stats now", "error stats takes no arguments"},
        {"stats", "ok {\"connections\":[],\"reports\":0,\"requests\":0,\"rate\":500}"},
        {"launch", "error unknown command 'launch'"},
    };
    for (const Case& c : cases) {
        std::string answer = sim.Control(c.command);
        EXPECT_EQ(answer.rfind(c.answer, 0), 0u) << c.command << " answered: " << answer;
    }
    // What add-tag and move-tag left in the field.
    sim.WithDevice([](zarn::sim::DeviceState& d) {
        ASSERT_EQ(d.tags.size(), 3u);
        EXPECT_EQ(d.tags[2].Epc(), (std::vector<uint8_t>{0xAA, 0xAA, 0x00, 0x01}));
        EXPECT_EQ(d.tags[2].antennas, 0xCu);
        EXPECT_EQ(d.tags[2].rssi, 99);
    });
    EXPECT_EQ(sim.Control("remove-tag AAAA0001"), "ok removed AAAA0001");
    sim.WithDevice([](zarn::sim::DeviceState& d) { EXPECT_EQ(d.tags.size(), 2u); });
}

// Reads from `fd` until the peer ends the connection: 0 for an orderly
// close, the errno of a reset; -1 when nothing ended it within 10 s.
int UntilClosed(int fd) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char buffer[4096];
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n == 0) return 0;
        if (n < 0) return errno;
    }
    return -1;
}

int Connect(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    return fd;
}

TEST(ControlCommands, DropLinkClosesAndHangUpResets) {
    struct Case {
        const char* command;
        int ending;  // what the client's read finds
    };
    for (const Case& c : {Case{"drop-link", 0}, Case{"hang-up", ECONNRESET}}) {
        zarn::sim::Simulator sim(Quiet());
        int port = sim.ListenTcp();
        int fd = Connect(port);
        // Connections are accepted in order: once a later one is answered,
        // the simulator serves `fd` too.
        RawClient probe(port);
        ASSERT_TRUE(probe.Request(zarn::Frame_0010_FF())) << "a reply to stop";
        EXPECT_EQ(sim.Control(c.command), std::string("ok ") + c.command);
        EXPECT_EQ(UntilClosed(fd), c.ending) << c.command;
        close(fd);
        // The listener stays: a new connection is served.
        RawClient again(port);
        EXPECT_TRUE(again.Request(zarn::Frame_0010_FF())) << "served after " << c.command;
    }
}

TEST(ControlChannel, ServesLinesOverTcpAndCountsPerConnection) {
    zarn::sim::Simulator sim(Quiet());
    int port = sim.ListenTcp();
    int controlPort = sim.ListenControl();
    ASSERT_GT(controlPort, 0);
    RawClient client(port);
    ASSERT_TRUE(
        client.Request(zarn::Frame_0010_10(0x1, 0, 1, nullptr, nullptr, nullptr, 0, nullptr, 0)));
    EXPECT_EQ(client.UntilReadEnd().size(), 3u) << "two reports and the read end";

    int fd = Connect(controlPort);
    const std::string commands = "stats\r\n\nrate 20\n";
    ASSERT_EQ(send(fd, commands.data(), commands.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(commands.size()));
    std::string answers;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::count(answers.begin(), answers.end(), '\n') < 2 &&
           std::chrono::steady_clock::now() < end) {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char buffer[4096];
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        answers.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    EXPECT_EQ(answers,
              "ok {\"connections\":[{\"id\":1,\"kind\":\"tcp\",\"open\":true,\"reports\":2,"
              "\"requests\":1}],\"reports\":2,\"requests\":1,\"rate\":1000}\n"
              "ok rate 20\n");
    EXPECT_EQ(sim.ListenControl(), -1) << "one control channel";
}

TEST(ControlChannel, AScenarioDropsTheLinkAtItsTime) {
    std::string path = ::testing::TempDir() + "drop-scenario.toml";
    std::ofstream(path) << "keepalive = 0\n[[fault]]\nat = 0.3\nkind = \"drop-link\"\n";
    zarn::sim::Options options = Quiet();
    options.scenarioFile = path;
    zarn::sim::Simulator sim(options);
    int fd = Connect(sim.ListenTcp());
    EXPECT_EQ(UntilClosed(fd), 0) << "closed by the scenario";
    close(fd);
    std::remove(path.c_str());
}

}  // namespace
