// Serial transport on the Win32 communications API: COM names and the
// device namespace, connection strings, and frames both ways over a real
// COM port. Under Wine the port is a pty relayed by zarn-pty-bridge to a
// scripted reader of the test (see support/serial_side.h); the tests that
// need it skip without one.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <winsock2.h>
// clang-format off
#include <windows.h>
// clang-format on

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "ZarnReaderAPI.h"
#include "connect/SerialConnect.h"
#include "tests/support/ScriptedReader.h"

namespace zarn {
namespace {

using testing::Bytes;
using testing::MakeFrame;
using testing::ScriptedReader;

TEST(SerialConnectString, ParsesPortAndLeadingBaudDigits) {
    struct Case {
        const char* text;
        bool ok;
        const char* path;
        int baud;
    } cases[] = {
        {"COM3:115200", true, "COM3", 115200},            // COM1..COM9 by their names
        {"COM12:9600", true, "\\\\.\\COM12", 9600},       // above 9: the device namespace
        {"COM255:9600", true, "\\\\.\\COM255", 9600},     //
        {"\\\\.\\COM3:9600", true, "\\\\.\\COM3", 9600},  // already in the namespace
        {"COM3:9600x", true, "COM3", 9600},               // leading digits
        {"COM3: 19200", true, "COM3", 19200},             // atoi skips blanks
        {"COM3", false, "", 0},                           // no colon
        {"COM3:9600:1", false, "", 0},                    // two colons
        {"COM3::9600", false, "", 0},                     // adjacent colons: three parts
        {"COM3:", false, "", 0},                          // empty baud
        {"COM3:fast", false, "", 0},                      // not a number
        {"COM3:0", false, "", 0},                         // zero
        {":9600", false, "", 0},                          // no port
        {"", false, "", 0},
    };
    for (const Case& c : cases) {
        SerialSettings s;
        ASSERT_EQ(ParseSerialConnectString(c.text, &s), c.ok) << c.text;
        if (!c.ok) continue;
        EXPECT_EQ(s.path, c.path) << c.text;
        EXPECT_EQ(s.baud, c.baud) << c.text;
    }
}

TEST(SerialConnectOpen, MissingPortFails) {
    for (const char* text : {"COM199:115200", "ZARNNOPORT:115200"}) {
        SerialConnect connection(text);
        EXPECT_FALSE(connection.Open()) << text;
        EXPECT_FALSE(connection.IsConnected()) << text;
    }
}

TEST(SerialConnectOpen, MalformedStringsThroughTheExportReturnMinusOne) {
    EXPECT_EQ(ZROpenSerialConnect("COM3", nullptr), -1);
    EXPECT_EQ(ZROpenSerialConnect("COM3:0", nullptr), -1);
    EXPECT_EQ(ZROpenSerialConnect(nullptr, nullptr), -1);
}

// A COM port whose far end is a scripted reader: the bridge relays the
// port's pty to the reader's TCP port.
class SerialOnComPort : public ::testing::Test {
protected:
    void SetUp() override {
        const char* port = std::getenv("ZARN_TEST_COM_PORT");
        const char* bridge = std::getenv("ZARN_TEST_PTY_BRIDGE");
        if (port == nullptr || bridge == nullptr)
            GTEST_SKIP() << "no COM port mapped to zarn-pty-bridge "
                            "(run through tests/windows/with_serial_port.sh)";
        reader_ = std::make_unique<ScriptedReader>([](const Bytes& request) {
            // Every request gets its serial-number reply.
            return MakeFrame(request[1] & 0x0F, request[2], {'S', 'N', '1'});
        });
        ASSERT_TRUE(Relay(bridge, reader_->Port())) << "zarn-pty-bridge at " << bridge;
        cs_ = std::string(port) + ":115200";
    }
    void TearDown() override {
        ZRCloseAllConnect();
        if (session_ != INVALID_SOCKET) closesocket(session_);
        reader_.reset();
    }

    // Asks the bridge to relay the pty to 127.0.0.1:`port` and waits for
    // its "ok".
    bool Relay(const char* bridge, int port) {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);  // also started by the scripted reader
        const char* colon = std::strrchr(bridge, ':');
        if (colon == nullptr) return false;
        session_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(static_cast<u_short>(std::atoi(colon + 1)));
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const std::string line = std::to_string(port) + "\n";
        if (::connect(session_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
            ::send(session_, line.data(), static_cast<int>(line.size()), 0) !=
                static_cast<int>(line.size()))
            return false;
        char answer[3];
        for (int got = 0; got < 3;) {
            const int n = ::recv(session_, answer + got, 3 - got, 0);
            if (n <= 0) return false;
            got += n;
        }
        return std::string(answer, 3) == "ok\n";
    }

    std::unique_ptr<ScriptedReader> reader_;
    SOCKET session_ = INVALID_SOCKET;
    std::string cs_;
};

TEST_F(SerialOnComPort, RequestGoesOutWholeAndTheReplyComesBack) {
    ASSERT_EQ(ZROpenSerialConnect(cs_.c_str(), nullptr), ZR_OK);
    char serial[64] = {};
    ASSERT_EQ(ZRGetReaderSN(cs_.c_str(), serial), ZR_OK);
    EXPECT_STREQ(serial, "SN1");
    ASSERT_TRUE(reader_->WaitForRequests(1));
    EXPECT_EQ(reader_->Requests()[0], MakeFrame(5, 0x33, {})) << "the serial-number request";
}

// Wine's ntdll names its version; Windows' does not.
bool UnderWine() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

TEST_F(SerialOnComPort, SecondOpenOfTheSamePortFailsUntilTheFirstCloses) {
    // The port is opened with share mode 0; Windows' serial drivers refuse
    // a second open then, Wine's serial devices do not.
    if (UnderWine()) GTEST_SKIP() << "Wine does not hold serial ports exclusively";
    ASSERT_EQ(ZROpenSerialConnect(cs_.c_str(), nullptr), ZR_OK);
    // Another string naming the same port: the port is held exclusively.
    const std::string other = cs_.substr(0, cs_.find(':')) + ":9600";
    EXPECT_EQ(ZROpenSerialConnect(other.c_str(), nullptr), ZR_ERR_OPEN);
    EXPECT_EQ(ZRCloseConnect(cs_.c_str()), ZR_OK);
    ASSERT_EQ(ZROpenSerialConnect(other.c_str(), nullptr), ZR_OK);
    char serial[64] = {};
    EXPECT_EQ(ZRGetReaderSN(other.c_str(), serial), ZR_OK);
}

TEST_F(SerialOnComPort, CloseEndsPromptlyWhileTheReaderIsIdle) {
    ASSERT_EQ(ZROpenSerialConnect(cs_.c_str(), nullptr), ZR_OK);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ZRCloseConnect(cs_.c_str()), ZR_OK);
    // A bound, not a timing: the reading thread waits on the port and the
    // wake-up, so the close does not wait for bytes that never come.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2))
        << "the close waited for the idle port";
}

}  // namespace
}  // namespace zarn
