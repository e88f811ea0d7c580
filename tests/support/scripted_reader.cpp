#include "scripted_reader.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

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

ScriptedReader::ScriptedReader(Handler handler) : handler_(std::move(handler)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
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
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [&] { return client_.load() >= 0; });
}

void ScriptedReader::Push(const Bytes& bytes) {
    int fd = client_.load();
    if (fd >= 0) (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

void ScriptedReader::HangUp() {
    int fd = client_.exchange(-1);
    if (fd >= 0) {
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
    }
}

void ScriptedReader::Serve() {
    while (!stop_) {
        pollfd p{listener_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        int fd = ::accept(listener_, nullptr, nullptr);
        if (fd < 0) continue;
        {
            std::lock_guard lock(mutex_);
            client_ = fd;
        }
        arrived_.notify_all();
        Bytes pending;
        uint8_t buffer[4096];
        while (!stop_ && client_.load() == fd) {
            pollfd c{fd, POLLIN, 0};
            if (::poll(&c, 1, 50) <= 0) continue;
            ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) break;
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
        int expected = fd;
        if (client_.compare_exchange_strong(expected, -1)) ::close(fd);
    }
}

}  // namespace zarn::testing
