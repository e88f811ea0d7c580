#include "tests/support/ScriptedReader.h"

#include <chrono>

#include "protocol/Crc16.h"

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

ScriptedReader::ScriptedReader(Handler handler, int receiveBuffer) : handler_(std::move(handler)) {
    listener_ = net::ListenLoopback(receiveBuffer, &port_);
    thread_ = std::thread([this] { Serve(); });
}

ScriptedReader::~ScriptedReader() {
    stop_ = true;
    HangUp();
    net::Shutdown(listener_);
    thread_.join();
    net::Close(listener_);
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
            if (client_ != net::kNoSocket) return true;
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
            if (client_ == net::kNoSocket || hangUp_) return false;
            const long n = net::SendNow(client_, bytes.data() + done, bytes.size() - done);
            if (n > 0) {
                done += static_cast<size_t>(n);
                continue;
            }
            if (n < 0) return false;
        }
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void ScriptedReader::SetReading(bool reading) {
    reading_ = reading;
}

void ScriptedReader::HangUp() {
    std::lock_guard lock(clientMutex_);
    hangUp_ = true;
    // The serving thread sees the shut-down connection and closes it.
    if (client_ != net::kNoSocket) net::Shutdown(client_);
}

void ScriptedReader::Serve() {
    while (!stop_) {
        if (!net::WaitReadable(listener_, 50)) continue;
        const net::Socket client = net::Accept(listener_);
        if (client == net::kNoSocket) continue;
        {
            std::lock_guard lock(clientMutex_);
            client_ = client;
            hangUp_ = false;
        }
        ServeClient(client);
        std::lock_guard lock(clientMutex_);
        client_ = net::kNoSocket;
        net::Close(client);
    }
}

void ScriptedReader::ServeClient(net::Socket client) {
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
        if (!net::WaitReadable(client, 50)) continue;
        const long n = net::Receive(client, buffer, sizeof buffer);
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
