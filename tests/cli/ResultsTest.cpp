// zarnctl's words for results, refusals and lost links, and the
// connection helpers that explain a failed open.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "ZarnReaderAPI.h"
#include "cli/Connection.h"
#include "cli/Results.h"

namespace zarn::cli {
namespace {

TEST(Results, LibraryResultsInWordsWithTheirCode) {
    EXPECT_EQ(ResultMeaning(ZR_ERR_NO_REPLY), "no reply from the reader within 1 s (result -2)");
    EXPECT_EQ(ResultMeaning(ZR_ERR_NOT_SENT).rfind("not sent: ", 0), 0u);
    EXPECT_NE(ResultMeaning(ZR_ERR_NOT_SENT).find("(result -3)"), std::string::npos);
    EXPECT_EQ(ResultMeaning(-9), "unknown result (result -9)");
}

// Another reader's status codes are its own: the number and a pointer to
// its manual, never a guess.
TEST(Results, ReaderStatusIsOnlyANumber) {
    for (int status : {1, 2, 4, 6, 7, 200})
        EXPECT_EQ(ResultMeaning(status, Vocabulary::kReader),
                  "the reader refused the request with its status " + std::to_string(status) +
                      " (see the reader's manual)");
}

TEST(Results, SimulatorStatusHasItsName) {
    struct Case {
        int status;
        const char* says;
    } cases[] = {{1, "no tag answered"}, {2, "wrong access password"}, {3, "locked"},
                 {4, "out of range"},    {5, "bad request"},           {6, "busy"}};
    for (const Case& c : cases) {
        std::string text = ResultMeaning(c.status, Vocabulary::kSimulator);
        EXPECT_EQ(text.rfind("the reader refused the request: ", 0), 0u) << text;
        EXPECT_NE(text.find(c.says), std::string::npos) << text;
        EXPECT_NE(text.find("(status " + std::to_string(c.status) + ")"), std::string::npos);
    }
    // A code the simulator does not use falls back to the number.
    EXPECT_EQ(ResultMeaning(9, Vocabulary::kSimulator),
              "the reader refused the request with its status 9 (see the reader's manual)");
}

TEST(Results, ExitCodes) {
    EXPECT_EQ(ExitFor(ZR_OK), kExitOk);
    EXPECT_EQ(ExitFor(ZR_ERR_OPEN), kExitNoConnect);
    EXPECT_EQ(ExitFor(ZR_ERR_NO_REPLY), kExitNoReply);
    EXPECT_EQ(ExitFor(ZR_ERR_NOT_SENT), kExitNotSent);
    EXPECT_EQ(ExitFor(4), kExitRefused);
    for (const char* line : {"5  the link to the reader was lost", "6  read, write --verify"})
        EXPECT_NE(std::string(ExitCodeHelp()).find(line), std::string::npos) << line;
}

TEST(Results, LinkReasonsInWordsAndTokens) {
    struct Case {
        int32_t reason;
        const char* words;
        const char* token;
    } cases[] = {
        {ZR_LINK_REASON_PEER_CLOSED, "the reader closed the connection", "peer-closed"},
        {ZR_LINK_REASON_WRITE_TIMEOUT, "did not complete in time", "write-timeout"},
        {ZR_LINK_REASON_DEAD_PEER, "no answer from the reader's host for 20 s", "dead-peer"},
        {ZR_LINK_REASON_ERROR, "the link failed", "error"},
        {ZR_LINK_REASON_NONE, "the link ended", "ended"},
    };
    for (const Case& c : cases) {
        EXPECT_NE(LinkReasonText(c.reason).find(c.words), std::string::npos) << c.reason;
        EXPECT_EQ(LinkReasonToken(c.reason), c.token);
    }
}

// ---- connection helpers

TEST(Connection, ResolvesNamesToIPv4) {
    EXPECT_EQ(ResolveIPv4("127.0.0.1"), "127.0.0.1");
    EXPECT_EQ(ResolveIPv4("localhost"), "127.0.0.1");
    EXPECT_THROW(ResolveIPv4("no-such-host.invalid"), std::runtime_error);
}

// A port on 127.0.0.1 that nobody listens on.
int DeadPort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

TEST(Connection, ExplainsARefusedAndATimedOutConnect) {
    const int port = DeadPort();
    EXPECT_EQ(ExplainTcpFailure("127.0.0.1", port, 5),
              "the connection was refused (nothing listens on port " + std::to_string(port) +
                  " at 127.0.0.1)");
    // An open that took the library's whole connect time timed out.
    std::string slow = ExplainTcpFailure("192.0.2.1", 9090, ZR_TCP_CONNECT_TIMEOUT_MS);
    EXPECT_EQ(slow.rfind("no answer from port 9090 at 192.0.2.1 within 3 s", 0), 0u) << slow;
}

TEST(Connection, ExplainsASerialPortThatIsNotThere) {
    EXPECT_EQ(ExplainSerialFailure("/dev/zarn-no-such-port:115200"),
              "there is no device /dev/zarn-no-such-port");
    EXPECT_EQ(ExplainSerialFailure("zarn-no-such-port:115200"),
              "there is no device /dev/zarn-no-such-port");
    EXPECT_EQ(ExplainSerialFailure("/tmp:115200"), "/tmp is not a serial port");
}

}  // namespace
}  // namespace zarn::cli
