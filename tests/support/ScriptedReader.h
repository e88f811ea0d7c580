// A TCP peer that plays a reader from a script: each request frame it
// receives is recorded and handed to a handler that returns the bytes to
// answer with. Lets a test send replies a well-behaved reader never would
// (wrong sizes, early replies, garbage, hang-ups, a reader that stops
// reading).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/ScriptedSocket.h"

namespace zarn::testing {

using Bytes = std::vector<uint8_t>;

// A complete frame around `data` (header, control, MID, length, CRC).
Bytes MakeFrame(int type, uint8_t mid, const Bytes& data, bool upload = false);

class ScriptedReader {
public:
    using Handler = std::function<Bytes(const Bytes& request)>;

    // `receiveBuffer` > 0 shrinks the socket's receive buffer, so that a
    // reader that stops reading pushes back on the library soon.
    explicit ScriptedReader(Handler handler, int receiveBuffer = 0);
    ~ScriptedReader();

    std::string ConnectString() const;
    int Port() const { return port_; }

    // Frames received so far, in order.
    std::vector<Bytes> Requests();
    // Waits until `count` frames have arrived (false after `timeoutMs`).
    bool WaitForRequests(size_t count, int timeoutMs = 2000);
    // Waits until the library's connection has been accepted.
    bool WaitForClient(int timeoutMs = 2000);
    // Sends bytes on its own initiative (reports, keep-alives); false when
    // there is no connection or they could not all be sent within
    // `timeoutMs` (the library does not read).
    bool Push(const Bytes& bytes, int timeoutMs = 2000);
    // Stops (or resumes) reading from the connection, as a reader whose
    // receive side is stuck.
    void SetReading(bool reading);
    // Ends the connection as a reader that hangs up.
    void HangUp();

private:
    void Serve();
    void ServeClient(net::Socket client);

    Handler handler_;
    net::Socket listener_ = net::kNoSocket;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<bool> reading_{true};
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<Bytes> requests_;
    // The accepted connection. Only the serving thread closes it; other
    // threads use it under clientMutex_ and end it with net::Shutdown.
    std::mutex clientMutex_;
    net::Socket client_ = net::kNoSocket;
    bool hangUp_ = false;
    std::thread thread_;
};

}  // namespace zarn::testing
