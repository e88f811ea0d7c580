// zarn-pty-bridge: a pseudo-terminal whose far end is relayed to a
// simulator that a client names. It lets a Windows test under Wine use a
// real serial port (a COM name that Wine maps to this pty) against the
// simulator running inside the test itself, where the test can look at
// and change the simulated device.
//
// Prints "pty PATH" and "listening on 127.0.0.1:PORT" (port 0: a free one),
// then serves one client at a time: the client sends a simulator's TCP port
// as a line, the bridge connects to it on 127.0.0.1, answers "ok" and relays bytes
// between the pty and that connection until the client or the simulator
// closes; what the pty still holds is then dropped, and the next client is
// served. Ends when standard input closes or on SIGINT/SIGTERM.
//
// One thread owns every descriptor here and closes them.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

int OpenPty(std::string* path, int* slave) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[128];
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 ||
        ptsname_r(master, name, sizeof name) != 0)
        return -1;
    // Held open, so the master does not see a hang-up each time the serial
    // side closes; raw both ways, so bytes pass unchanged.
    *slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    for (int fd : {master, *slave}) {
        termios tio{};
        if (tcgetattr(fd, &tio) == 0) {
            cfmakeraw(&tio);
            tcsetattr(fd, TCSANOW, &tio);
        }
    }
    *path = name;
    return master;
}

int Listen(int* port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
        ::listen(fd, 4) != 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0)
        return -1;
    *port = ntohs(sa.sin_port);
    return fd;
}

int ConnectLocal(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        if (fd >= 0) ::close(fd);
        return -1;
    }
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// Writes what `fd` takes now of `pending` and drops that from it; false
// when the descriptor failed. The relay never waits in a write: a side that
// stops reading must not keep the bridge from reading the other side (a
// client's request stuck behind a stream it has not read yet) nor from
// seeing the session end.
bool Flush(int fd, std::string* pending) {
    while (!pending->empty()) {
        const ssize_t w = ::write(fd, pending->data(), pending->size());
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        if (w <= 0) return false;
        pending->erase(0, static_cast<size_t>(w));
    }
    return true;
}

void SetNonBlocking(int fd) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

}  // namespace

int main() {
    signal(SIGPIPE, SIG_IGN);
    std::string path;
    int slave = -1, port = 0;
    const int master = OpenPty(&path, &slave);
    const int listener = Listen(&port);
    if (master < 0 || listener < 0) {
        std::fprintf(stderr, "zarn-pty-bridge: cannot open a pty or listen\n");
        return 1;
    }
    std::printf("pty %s\nlistening on 127.0.0.1:%d\n", path.c_str(), port);
    std::fflush(stdout);

    // Signals end the poll below (no SA_RESTART); the loop then ends.
    static volatile sig_atomic_t stop = 0;
    struct sigaction sa {};
    sa.sa_handler = [](int) { stop = 1; };
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);

    int client = -1, simulator = -1;
    std::string line;
    // Bytes read from one side that the other has not taken yet. While a
    // side holds some, the bridge reads no more from its source: the
    // back-pressure a direct line would give, in each direction alone.
    std::string toPty, toSimulator;
    char buffer[4096];
    SetNonBlocking(master);
    while (!stop) {
        // 0 standard input, 1 listener, 2 client, 3 simulator, 4 pty.
        const bool relaying = simulator >= 0;
        pollfd fds[5] = {
            {STDIN_FILENO, POLLIN, 0},
            {client < 0 ? listener : -1, POLLIN, 0},
            {client, POLLIN, 0},
            {simulator,
             static_cast<short>((toPty.empty() ? POLLIN : 0) | (toSimulator.empty() ? 0 : POLLOUT)),
             0},
            {relaying ? master : -1,
             static_cast<short>((toSimulator.empty() ? POLLIN : 0) | (toPty.empty() ? 0 : POLLOUT)),
             0}};
        if (::poll(fds, 5, -1) < 0) continue;
        if (fds[0].revents != 0 && ::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) break;
        if (fds[1].revents & POLLIN) {
            client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            line.clear();
        }
        bool endSession = false;
        if (fds[2].revents != 0) {
            const ssize_t n = ::read(client, buffer, sizeof buffer);
            if (n <= 0) endSession = true;
            for (ssize_t i = 0; i < n && simulator < 0; ++i) {
                if (buffer[i] != '\n') {
                    line.push_back(buffer[i]);
                    continue;
                }
                tcflush(master, TCIOFLUSH);  // nothing of an earlier session
                simulator = ConnectLocal(std::atoi(line.c_str()));
                if (simulator >= 0) SetNonBlocking(simulator);
                // The client opens the port only after this line, so no byte
                // of its own is dropped by the flush above. Three bytes on a
                // fresh socket always fit.
                if (simulator < 0 || ::write(client, "ok\n", 3) != 3) endSession = true;
            }
        }
        if (relaying && (fds[3].revents & (POLLERR | POLLHUP))) endSession = true;
        if (relaying && (fds[3].revents & POLLIN) && toPty.empty()) {
            const ssize_t n = ::read(simulator, buffer, sizeof buffer);
            if (n > 0)
                toPty.assign(buffer, static_cast<size_t>(n));
            else if (n == 0 || (errno != EAGAIN && errno != EINTR))
                endSession = true;
        }
        if (relaying && (fds[4].revents & POLLIN) && toSimulator.empty()) {
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n > 0) toSimulator.assign(buffer, static_cast<size_t>(n));
        }
        if (relaying && (!Flush(master, &toPty) || !Flush(simulator, &toSimulator)))
            endSession = true;
        if (endSession) {
            if (simulator >= 0) ::close(simulator);
            if (client >= 0) ::close(client);
            simulator = client = -1;
            toPty.clear();
            toSimulator.clear();
            tcflush(master, TCIOFLUSH);
        }
    }
    if (simulator >= 0) ::close(simulator);
    if (client >= 0) ::close(client);
    ::close(listener);
    if (slave >= 0) ::close(slave);
    ::close(master);
    return 0;
}
