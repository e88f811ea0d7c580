#include "scripted_reader.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "protocol/crc16.h"

namespace zarn::testing {

Bytes MakeFrame(int type, uint8_t mid, const Bytes& data, bool upload) {
    Bytes f{0xAA, static_cast<uint8_t>((type & 0x0F) | (upload ? 0x10 : 0)), mid,
            static_cast<uint8_t>(data.size() >> 8), static_cast<uint8_t>(data.size())};
    f.reserve(f.size() + data.size() + 2);
    for (uint8_t b : data) f.push_back(b);
    uint16_t crc = Crc16(f.data() + 1, f.size() - 1);
    f.push_back(static_cast<uint8_t>(crc >> 8));
    f.push_back(static_cast<uint8_t>(crc));
    return f;
}

ScriptedReader::ScriptedReader(Handler handler, int receiveBuffer)
    : handler_(std::move(handler)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (receiveBuffer > 0)  // inherited by the accepted connection
        setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    ::listen(listener_, 4);
    socklen_t len = sizeof sa;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&sa), &len);
    port_ = ntohs(sa.sin_port);
    thread_ = std::thread([this] { Serve(); });
}

ScriptedReader::~ScriptedReader() {
    stop_ = true;
    HangUp();
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
}

std::string ScriptedReader::ConnectString() const {
    return "127.0.0.1:" + std::to_string(port_);
}

std::vector<Bytes> ScriptedReader::Requests() {
    std::lock_guard lock(mutex_);
    return requests_;
}

bool ScriptedReader::WaitForRequests(size_t count, int timeoutMs) {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [&] { return requests_.size() >= count; });
}

bool ScriptedReader::WaitForClient(int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        {
            std::lock_guard lock(clientMutex_);
            if (client_ >= 0) return true;
        }
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

bool ScriptedReader::Push(const Bytes& bytes, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    size_t done = 0;
    while (done < bytes.size()) {
        {
            std::lock_guard lock(clientMutex_);
            if (client_ < 0 || hangUp_) return false;
            ssize_t n = ::send(client_, bytes.data() + done, bytes.size() - done,
                               MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                done += static_cast<size_t>(n);
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
        }
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void ScriptedReader::SetReading(bool reading) { reading_ = reading; }

void ScriptedReader::HangUp() {
    std::lock_guard lock(clientMutex_);
    hangUp_ = true;
    // The serving thread sees the shut-down connection and closes it.
    if (client_ >= 0) ::shutdown(client_, SHUT_RDWR);
}

void ScriptedReader::Serve() {
    while (!stop_) {
        pollfd p{listener_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        {
            std::lock_guard lock(clientMutex_);
            client_ = fd;
            hangUp_ = false;
        }
        ServeClient(fd);
        std::lock_guard lock(clientMutex_);
        client_ = -1;
        ::close(fd);
    }
}

void ScriptedReader::ServeClient(int fd) {
    Bytes pending;
    uint8_t buffer[4096];
    for (;;) {
        {
            std::lock_guard lock(clientMutex_);
            if (stop_ || hangUp_) return;
        }
        if (!reading_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        pollfd c{fd, POLLIN, 0};
        if (::poll(&c, 1, 50) <= 0) continue;
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return;
        pending.insert(pending.end(), buffer, buffer + n);
        // Cut whole frames; the library only ever sends whole frames.
        while (pending.size() >= 7) {
            size_t size = ((pending[3] << 8) | pending[4]) + 7u;
            if (pending[0] != 0xAA || size > pending.size()) break;
            Bytes frame(pending.begin(), pending.begin() + static_cast<long>(size));
            pending.erase(pending.begin(), pending.begin() + static_cast<long>(size));
            {
                std::lock_guard lock(mutex_);
                requests_.push_back(frame);
            }
            arrived_.notify_all();
            Bytes reply = handler_ ? handler_(frame) : Bytes{};
            if (!reply.empty()) Push(reply);
        }
        if (!pending.empty() && pending[0] != 0xAA) pending.clear();
    }
}

}  // namespace zarn::testing
