// A plain TCP client for driving the simulator with raw frames: sends the
// bytes of protocol request classes, cuts the reader's byte stream into
// frames and tells replies from upload frames.
//
// One thread uses a RawClient and destroys it, closing the socket: it is
// never shared, so no thread can be inside poll or recv on a socket that
// another closes.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "protocol/Crc16.h"
#include "protocol/Frame.h"

namespace zarn::sim::testing {

using Bytes = std::vector<uint8_t>;

struct Frame {
    Bytes bytes;
    int Type() const { return bytes[1] & 0x0F; }
    bool Upload() const { return (bytes[1] & 0x10) != 0; }
    uint8_t Mid() const { return bytes[2]; }
    Bytes Data() const { return Bytes(bytes.begin() + 5, bytes.end() - 2); }
    bool CrcOk() const { return Crc16(bytes.data() + 1, bytes.size() - 1) == 0; }
};

class RawClient {
public:
    explicit RawClient(int port) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
        connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        int one = 1;
        setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    ~RawClient() { close(fd_); }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool Connected() const { return connected_; }
    bool Closed() const { return closed_; }
    size_t SkippedBytes() const { return skipped_; }

    void SendBytes(const Bytes& bytes) {
        size_t sent = 0;
        while (sent < bytes.size()) {
            ssize_t n = send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return;
            sent += static_cast<size_t>(n);
        }
    }
    void Send(const BaseFrame& frame) { SendBytes(Raw(frame)); }
    static Bytes Raw(const BaseFrame& frame) {
        const uint8_t* p = nullptr;
        int n = frame.GetFrame(&p);
        return Bytes(p, p + n);
    }

    // The next frame within the time-out, whatever it is.
    std::optional<Frame> Next(int timeoutMs = 2000) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            if (auto f = Cut()) return f;
            if (!Fill(end)) return std::nullopt;
        }
    }

    // The raw bytes up to and including the first `tail`, not cut into
    // frames; empty when `tail` did not come within the time-out.
    Bytes RawUntil(const Bytes& tail, int timeoutMs = 2000) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            auto at = std::search(buffer_.begin(), buffer_.end(), tail.begin(), tail.end());
            if (at != buffer_.end()) {
                Bytes raw(buffer_.begin(), at + static_cast<long>(tail.size()));
                buffer_.erase(buffer_.begin(), at + static_cast<long>(tail.size()));
                return raw;
            }
            if (!Fill(end)) return {};
        }
    }

    // The next reply (upload bit clear); upload frames met on the way are
    // kept in Uploads().
    std::optional<Frame> Reply(int timeoutMs = 2000) {
        for (;;) {
            auto f = Next(timeoutMs);
            if (!f) return f;
            if (!f->Upload()) return f;
            uploads_.push_back(*f);
        }
    }
    std::optional<Frame> Request(const BaseFrame& frame, int timeoutMs = 2000) {
        Send(frame);
        return Reply(timeoutMs);
    }

    // Upload frames up to and including the read-end notice.
    std::vector<Frame> UntilReadEnd(int timeoutMs = 3000) {
        std::vector<Frame> frames;
        while (!uploads_.empty()) {
            frames.push_back(uploads_.front());
            uploads_.pop_front();
            if (frames.back().Type() == 2 && frames.back().Mid() == 0x01) return frames;
        }
        while (auto f = Next(timeoutMs)) {
            frames.push_back(*f);
            if (f->Upload() && f->Type() == 2 && f->Mid() == 0x01) break;
        }
        return frames;
    }
    std::deque<Frame>& Uploads() { return uploads_; }

private:
    // Waits for more bytes until `end`; false once the time is up or the
    // simulator closed the connection.
    bool Fill(std::chrono::steady_clock::time_point end) {
        for (;;) {
            int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            end - std::chrono::steady_clock::now())
                                            .count());
            if (left <= 0 || closed_) return false;
            pollfd p = {fd_, POLLIN, 0};
            if (poll(&p, 1, left) <= 0) continue;
            uint8_t buffer[65536];
            ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) {
                closed_ = true;
                return false;
            }
            buffer_.insert(buffer_.end(), buffer, buffer + n);
            return true;
        }
    }

    std::optional<Frame> Cut() {
        size_t pos = 0;
        while (pos < buffer_.size() && buffer_[pos] != 0xAA) ++pos;
        skipped_ += pos;
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<long>(pos));
        if (buffer_.size() < 5) return std::nullopt;
        size_t size = ((static_cast<size_t>(buffer_[3]) << 8) | buffer_[4]) + 7;
        if (buffer_.size() < size) return std::nullopt;
        Frame f{Bytes(buffer_.begin(), buffer_.begin() + static_cast<long>(size))};
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<long>(size));
        return f;
    }

    int fd_ = -1;
    bool connected_ = false;
    bool closed_ = false;
    size_t skipped_ = 0;
    Bytes buffer_;
    std::deque<Frame> uploads_;
};

}  // namespace zarn::sim::testing
