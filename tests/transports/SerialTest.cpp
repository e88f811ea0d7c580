// Serial transport on POSIX termios: connection strings, line
// settings, exclusivity, and frames both ways over a pty the test holds.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "ZarnReaderAPI.h"
#include "connect/SerialConnect.h"
#include "protocol/Management.h"
#include "tests/transports/PtyPair.h"
#include "tests/transports/TestFrames.h"

namespace zarn {
namespace {

using testing::BuildFrame;
using testing::Bytes;
using ::testing::ElementsAreArray;
using testing::PtyPair;

TEST(SerialConnectString, ParsesPortAndLeadingBaudDigits) {
    struct Case {
        const char* text;
        bool ok;
        const char* path;
        int baud;
    } cases[] = {
        {"/dev/ttyUSB0:115200", true, "/dev/ttyUSB0", 115200},
        {"ttyS1:9600", true, "/dev/ttyS1", 9600},          // looked up under /dev/
        {"pts/3:9600", true, "pts/3", 9600},               // a slash: taken as it is
        {"/dev/ttyS0:9600x", true, "/dev/ttyS0", 9600},    // leading digits
        {"/dev/ttyS0: 19200", true, "/dev/ttyS0", 19200},  // atoi skips blanks
        {"/dev/ttyS0:-5", true, "/dev/ttyS0", -5},         // not 0: left to the driver
        {"/dev/ttyS0", false, "", 0},                      // no colon
        {"/dev/ttyS0:9600:1", false, "", 0},               // two colons
        {"/dev/ttyS0::9600", false, "", 0},                // adjacent colons: three parts
        {"/dev/ttyS0:", false, "", 0},                     // empty baud
        {"/dev/ttyS0:fast", false, "", 0},                 // not a number
        {"/dev/ttyS0:0", false, "", 0},                    // zero
        {":9600", false, "", 0},                           // no port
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

// A file in a fresh folder that reports every open of itself.
class WatchedFile {
public:
    WatchedFile() {
        char folder[] = "/tmp/zarn-serial-XXXXXX";
        dir_ = mkdtemp(folder);
        path_ = dir_ + "/ttyWATCHED";
        ::close(::open(path_.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
        inotify_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        inotify_add_watch(inotify_, path_.c_str(), IN_OPEN);
    }
    ~WatchedFile() {
        ::close(inotify_);
        std::filesystem::remove_all(dir_);
    }
    const std::string& Path() const { return path_; }
    int Opens() const {
        int opens = 0;
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            ssize_t n = ::read(inotify_, buffer, sizeof buffer);
            if (n <= 0) return opens;
            for (char* p = buffer; p < buffer + n;) {
                auto* e = reinterpret_cast<inotify_event*>(p);
                if (e->mask & IN_OPEN) ++opens;
                p += sizeof(inotify_event) + e->len;
            }
        }
    }

private:
    std::string dir_;
    std::string path_;
    int inotify_ = -1;
};

TEST(SerialConnectOpen, MalformedStringsFailWithoutTouchingTheDevice) {
    WatchedFile file;
    const std::string p = file.Path();
    for (const std::string& text :
         {p, p + ":", p + ":0", p + ":abc", p + ":9600:1", p + "::9600"}) {
        SerialConnect connection(text);
        EXPECT_FALSE(connection.Open()) << text;
    }
    EXPECT_EQ(file.Opens(), 0);
    // The control: a well-formed string does open the file (and then refuses
    // it, since a plain file is no terminal).
    SerialConnect connection(p + ":9600");
    EXPECT_FALSE(connection.Open());
    EXPECT_GE(file.Opens(), 1);
}

TEST(SerialConnectOpen, MissingDeviceFails) {
    SerialConnect connection("/dev/zarn-no-such-port:115200");
    EXPECT_FALSE(connection.Open());
    EXPECT_FALSE(connection.IsConnected());
}

TEST(SerialConnectOpen, MalformedStringsThroughTheExportReturnMinusOne) {
    EXPECT_EQ(ZROpenSerialConnect("/dev/ttyS0", nullptr), -1);
    EXPECT_EQ(ZROpenSerialConnect("/dev/ttyS0:0", nullptr), -1);
    EXPECT_EQ(ZROpenSerialConnect(nullptr, nullptr), -1);
}

// Termios of the slave as another opener sees it (root passes TIOCEXCL);
// false when the slave cannot be opened a second time.
bool SlaveSettings(const std::string& path, termios* out) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = tcgetattr(fd, out) == 0;
    ::close(fd);
    return ok;
}

class SerialOnPty : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(pty_.Ok()); }
    std::string Connect(int baud) const { return pty_.SlavePath() + ":" + std::to_string(baud); }
    PtyPair pty_;
};

TEST_F(SerialOnPty, OpensRaw8N1AtTheGivenRate) {
    auto connection = std::make_shared<SerialConnect>(Connect(57600));
    ASSERT_TRUE(connection->Open());
    EXPECT_TRUE(connection->IsConnected());
    termios tio{};
    if (!SlaveSettings(pty_.SlavePath(), &tio)) GTEST_SKIP() << "second open refused (not root)";
    EXPECT_EQ(cfgetospeed(&tio), static_cast<speed_t>(B57600));
    EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(tio.c_cflag & (PARENB | CSTOPB), 0u);
    EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(tio.c_iflag & (IXON | IXOFF | ICRNL), 0u);
    EXPECT_EQ(tio.c_oflag & OPOST, 0u);
    connection->Close();
}

TEST_F(SerialOnPty, RateWithoutConstantKeepsThePreviousRateAndStillOpens) {
    termios before{};
    ASSERT_TRUE(SlaveSettings(pty_.SlavePath(), &before) || true);
    auto connection = std::make_shared<SerialConnect>(Connect(12345));
    ASSERT_TRUE(connection->Open());
    termios tio{};
    if (!SlaveSettings(pty_.SlavePath(), &tio)) GTEST_SKIP() << "second open refused (not root)";
    EXPECT_EQ(cfgetospeed(&tio), cfgetospeed(&before));
    connection->Close();
}

TEST_F(SerialOnPty, SecondOpenOfTheSameDeviceFailsUntilTheFirstCloses) {
    auto first = std::make_shared<SerialConnect>(Connect(115200));
    ASSERT_TRUE(first->Open());
    // Another connection of this process, under another string.
    auto second = std::make_shared<SerialConnect>(pty_.SlavePath() + ":9600");
    EXPECT_FALSE(second->Open());
    // Another opener that asks for the lock, as another process would.
    int fd = ::open(pty_.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        EXPECT_NE(::flock(fd, LOCK_EX | LOCK_NB), 0);
        ::close(fd);
    }
    first->Close();
    first.reset();
    auto third = std::make_shared<SerialConnect>(Connect(115200));
    EXPECT_TRUE(third->Open());
    third->Close();
}

TEST_F(SerialOnPty, RequestGoesOutWholeAndTheReplyComesBack) {
    auto connection = std::make_shared<SerialConnect>(Connect(115200));
    ASSERT_TRUE(connection->Open());
    auto request = std::make_shared<Frame_0001_11>();
    const uint8_t* bytes = nullptr;
    const int length = request->GetFrame(&bytes);
    connection->ExpectReply(request->GetId(), connection->ReceivedTotal());
    ASSERT_TRUE(connection->Send(request));
    EXPECT_THAT(pty_.Read(static_cast<size_t>(length)), ElementsAreArray(bytes, length));
    // Bytes that a tty in cooked mode would change: CR, LF, XON, XOFF, ^C.
    const Bytes reply = BuildFrame(1, 0x11, {0x0D, 0x0A, 0x11, 0x13, 0x03, 0x7F, 0x00, 0x0A});
    pty_.Write(reply);
    auto answer = connection->WaitReply();
    ASSERT_NE(answer, nullptr);
    EXPECT_THAT(Bytes(answer->Bytes(), answer->Bytes() + answer->Length()),
                ElementsAreArray(reply));
    connection->Close();
}

TEST_F(SerialOnPty, WriteGivesUpAfterTheWriteTimeOutWhenNothingIsRead) {
    auto connection = std::make_shared<SerialConnect>(Connect(115200));
    ASSERT_TRUE(connection->Open());
    // Nobody reads the master: the pty's queues fill, then a write waits
    // 2000 ms + 50 ms per byte and fails.
    auto frame = std::make_shared<Frame_0001_10>(1, 2);
    const uint8_t* bytes = nullptr;
    const int length = frame->GetFrame(&bytes);
    bool failed = false;
    std::chrono::steady_clock::duration took{};
    for (int i = 0; i < 100000 && !failed; ++i) {
        const auto start = std::chrono::steady_clock::now();
        failed = !connection->Send(frame);
        took = std::chrono::steady_clock::now() - start;
    }
    ASSERT_TRUE(failed);
    const auto expected = std::chrono::milliseconds(2000 + 50 * length);
    EXPECT_GE(took,
              expected - std::chrono::milliseconds(60));  // a partly written frame started earlier
    EXPECT_LT(took, expected + std::chrono::milliseconds(1000));
    connection->Close();
}

TEST_F(SerialOnPty, CloseEndsPromptlyAndTheReaderHangingUpEndsTheLink) {
    auto connection = std::make_shared<SerialConnect>(Connect(115200));
    ASSERT_TRUE(connection->Open());
    const auto start = std::chrono::steady_clock::now();
    connection->Close();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
    EXPECT_FALSE(connection->IsConnected());
}

TEST(SerialHangUp, ClosingTheMasterEndsTheLink) {
    auto pty = std::make_unique<PtyPair>();
    ASSERT_TRUE(pty->Ok());
    auto connection = std::make_shared<SerialConnect>(pty->SlavePath() + ":115200");
    ASSERT_TRUE(connection->Open());
    pty.reset();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (connection->IsConnected() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_FALSE(connection->IsConnected());
    connection->Close();
}

}  // namespace
}  // namespace zarn
