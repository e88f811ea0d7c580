// Connection strings: dotted addresses (tests/data/tcp-addresses.tsv, the
// table the library's own parser is held to), the form checks, host
// resolution and the words for a failed open.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include "ZarnReaderAPI.h"
#include "kit/Args.h"
#include "kit/Connection.h"
#include "tests/kit/CaseTable.h"

namespace zarn::kit {
namespace {

TEST(Ipv4, CaseTable) {
    for (const auto& row : test::ReadCases("tcp-addresses.tsv"))
        EXPECT_EQ(ParseIpv4(row["input"]).value_or("refused"), row["expected"])
            << test::Where("tcp-addresses.tsv", row) << " \"" << row["input"] << "\"";
}

// What ParseIpv4 gives, ResolveIPv4 gives; what it refuses, ResolveIPv4
// refuses too, but for host names (which have letters). A zero-padded
// address is never read as octal on the way.
TEST(Ipv4, ResolveFollowsTheTable) {
    for (const auto& row : test::ReadCases("tcp-addresses.tsv")) {
        const std::string& input = row["input"];
        if (input == "localhost") continue;
        std::string got;
        try {
            got = ResolveIPv4(input);
        } catch (const BadValue&) {
            got = "refused";
        }
        EXPECT_EQ(got, row["expected"])
            << test::Where("tcp-addresses.tsv", row) << " \"" << input << "\"";
    }
}

TEST(Ipv4, RefusalsSayHowToWriteIt) {
    struct Case {
        const char* host;
        const char* says;
    } cases[] = {
        {"127.1", "\"127.1\" is not a reader's IPv4 address: write four decimal numbers 0-255"},
        {"256.1.1.1", "is not a reader's IPv4 address"},
        {"0.0.0.0", "not 0.0.0.0 or 255.255.255.255"},
        {"255.255.255.255", "is not a reader's IPv4 address"},
        {"0x7f.0.0.1", "\"0x7f.0.0.1\" is a numeric address form the tools do not take"},
        {"0x7f000001", "is a numeric address form the tools do not take"},
    };
    for (const Case& c : cases) {
        try {
            ResolveIPv4(c.host);
            ADD_FAILURE() << c.host << " accepted";
        } catch (const BadValue& e) {
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
        }
    }
}

TEST(Ipv4, ResolvesHostNames) {
    EXPECT_EQ(ResolveIPv4("localhost"), "127.0.0.1");
    try {
        ResolveIPv4("no-such-host.invalid");
        ADD_FAILURE() << "an unknown name resolved";
    } catch (const BadValue& e) {
        EXPECT_NE(std::string(e.what()).find("\"no-such-host.invalid\" does not resolve"),
                  std::string::npos)
            << e.what();
    }
}

TEST(ConnectionString, TcpHostAndPort) {
    ConnectionSpec ip = ParseConnection("192.168.1.116:9090", false, false);
    EXPECT_EQ(ip.kind, ConnectionSpec::Kind::kTcp);
    EXPECT_EQ(ip.host, "192.168.1.116");
    EXPECT_EQ(ip.port, 9090);
    ConnectionSpec name = ParseConnection("reader.local:4001", false, false);
    EXPECT_EQ(name.kind, ConnectionSpec::Kind::kTcp);
    EXPECT_EQ(name.host, "reader.local");
    EXPECT_EQ(name.port, 4001);
}

TEST(ConnectionString, DevicePathsAndComPortsAreSerial) {
    for (const char* text : {"/dev/ttyUSB0:115200", "COM3:9600", "com12:115200"}) {
        ConnectionSpec s = ParseConnection(text, false, false);
        EXPECT_EQ(s.kind, ConnectionSpec::Kind::kSerial) << text;
        EXPECT_EQ(s.text, text);
    }
    ConnectionSpec named = ParseConnection("ttyS0:57600", true, false);
    EXPECT_EQ(named.kind, ConnectionSpec::Kind::kSerial);
    EXPECT_EQ(named.text, "ttyS0:57600");
    ConnectionSpec usb = ParseConnection("", false, true);
    EXPECT_EQ(usb.kind, ConnectionSpec::Kind::kUsb);
    EXPECT_EQ(usb.text, "UHF READER");
}

TEST(ConnectionString, MissingPartsAreNamed) {
    struct Case {
        const char* text;
        bool serial;
        const char* says;
    } cases[] = {
        {"192.168.1.116", false,
         "-c: \"192.168.1.116\" has no port: give HOST:PORT (192.168.1.116:9090)"},
        {"reader.local", false, "give HOST:PORT"},
        {":9090", false, "has no host"},
        {"192.168.1.116:0", false, "out of range (1-65535)"},
        {"192.168.1.116:70000", false, "out of range"},
        {"192.168.1.116:http", false, "not a number"},
        {"::1:9090", false, "IPv4"},
        {"[::1]:9090", false, "IPv4"},
        {"/dev/ttyUSB0", false, "without a baud rate: give PORT:BAUD (/dev/ttyUSB0:115200)"},
        {"/dev/ttyUSB0:fast", false, "without a baud rate"},
        {"COM3", false, "give PORT:BAUD (COM3:115200)"},
        {"ttyUSB0", true, "give PORT:BAUD (ttyUSB0:115200)"},
        {":115200", true, "names no serial port"},
    };
    for (const Case& c : cases) {
        try {
            ParseConnection(c.text, c.serial, false);
            ADD_FAILURE() << c.text << " accepted";
        } catch (const BadValue& e) {
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
        }
    }
}

#ifndef _WIN32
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

TEST(Explain, ARefusedAndATimedOutConnect) {
    const int port = DeadPort();
    EXPECT_EQ(ExplainTcpFailure("127.0.0.1", port, 5),
              "the connection was refused (nothing listens on port " + std::to_string(port) +
                  " at 127.0.0.1)");
    // An open that took the library's whole connect time timed out.
    const std::string slow = ExplainTcpFailure("192.0.2.1", 9090, ZR_TCP_CONNECT_TIMEOUT_MS);
    EXPECT_EQ(slow.rfind("no answer from port 9090 at 192.0.2.1 within 3 s", 0), 0u) << slow;
}

TEST(Explain, ASerialPortThatIsNotThere) {
    EXPECT_EQ(ExplainSerialFailure("/dev/zarn-no-such-port:115200"),
              "there is no device /dev/zarn-no-such-port");
    EXPECT_EQ(ExplainSerialFailure("zarn-no-such-port:115200"),
              "there is no device /dev/zarn-no-such-port");
    EXPECT_EQ(ExplainSerialFailure("/tmp:115200"), "/tmp is not a serial port");
}
#endif

}  // namespace
}  // namespace zarn::kit
