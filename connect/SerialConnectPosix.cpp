// The serial link on POSIX termios.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "connect/LinkPosix.h"
#include "connect/SerialConnect.h"

namespace zarn {

namespace {

// The termios constant of a rate; B0 when there is none.
speed_t SpeedConstant(int baud) {
    struct Rate {
        int baud;
        speed_t speed;
    };
    static constexpr Rate kRates[] = {
        {50, B50},           {75, B75},           {110, B110},         {134, B134},
        {150, B150},         {200, B200},         {300, B300},         {600, B600},
        {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
        {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
        {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
        {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
        {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
        {3500000, B3500000}, {4000000, B4000000},
    };
    for (const Rate& r : kRates)
        if (r.baud == baud) return r.speed;
    return B0;
}

// Raw 8N1; flow control stays as the driver has it, except the software
// flow control that would swallow 0x11 and 0x13 bytes of binary frames.
bool ConfigureLine(int fd, int baud) {
    termios tio{};
    if (tcgetattr(fd, &tio) != 0) return false;  // not a terminal
    const speed_t previous = cfgetospeed(&tio);
    tio.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR |
                                          ICRNL | IXON | IXOFF | IXANY | INPCK);
    tio.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    tio.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB);
    tio.c_cflag |= CS8 | CREAD | CLOCAL;
    // With O_NONBLOCK: no data gives EAGAIN, end of line (hang-up) gives 0.
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    tcsetattr(fd, TCSANOW, &tio);

    // The rate separately, so that a rate the driver refuses leaves the one
    // the port had and the open still succeeds.
    const speed_t speed = SpeedConstant(baud);
    if (speed != B0 && speed != previous) {
        termios wanted = tio;
        cfsetispeed(&wanted, speed);
        cfsetospeed(&wanted, speed);
        termios got{};
        if (tcsetattr(fd, TCSANOW, &wanted) != 0 || tcgetattr(fd, &got) != 0 ||
            cfgetospeed(&got) != speed)
            tcsetattr(fd, TCSANOW, &tio);
    }
    return true;
}

}  // namespace

std::string SerialDevicePath(const std::string& port) {
    return port.find('/') == std::string::npos ? "/dev/" + port : port;
}

namespace {

int OpenSerialPort(const std::string& path, int baud) {
    // O_NONBLOCK: neither the open (carrier detect) nor a read may block.
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return -1;
    // No sharing: a second user would steal the reader's replies. The lock keeps out a
    // second open by any process (root included), TIOCEXCL other users'
    // opens before they touch the line.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || !ConfigureLine(fd, baud)) {
        ::close(fd);
        return -1;
    }
    ::ioctl(fd, TIOCEXCL);
    tcflush(fd, TCIOFLUSH);
    return fd;
}

// Any error on the line (EIO once the device is unplugged, a hung-up pty)
// means it is gone.
int LineGone(int) {
    return ZR_LINK_REASON_PEER_CLOSED;
}

}  // namespace

struct SerialConnect::Link : PosixLink {};

SerialConnect::SerialConnect(std::string connectString)
    : BaseConnect(std::move(connectString)), link_(std::make_unique<Link>()) {}

SerialConnect::~SerialConnect() = default;

bool SerialConnect::OpenLink() {
    SerialSettings settings;
    if (!ParseSerialConnectString(ConnectString(), &settings)) return false;
    link_->fd = OpenSerialPort(settings.path, settings.baud);
    return link_->fd >= 0 && link_->Watch(WakeHandle());
}

int SerialConnect::ReadSome(uint8_t* buffer, int size, int timeoutMs, int* reason) {
    return ReadLink(
        *link_, WakeHandle(), buffer, size, timeoutMs,
        [this](int fd, void* to, size_t n) {
            return TakeArrived([&] { return ::read(fd, to, n); });
        },
        LineGone, reason);
}

uint64_t SerialConnect::Unread() {
    return link_->Unread();
}

bool SerialConnect::WriteAll(const uint8_t* data, int count, SteadyClock::time_point deadline,
                             int* reason) {
    return WriteLink(link_->fd, WakeHandle(), data, count, deadline, ::write, LineGone, reason);
}

void SerialConnect::ShutdownLink() {
    // Both queues dropped, so nothing half-sent or stale survives the close.
    if (link_->fd >= 0) tcflush(link_->fd, TCIOFLUSH);
}

void SerialConnect::ReleaseLink() {
    if (link_->fd >= 0) ::ioctl(link_->fd, TIOCNXCL);
    link_->Close();  // closing the port also drops the flock
}

}  // namespace zarn
