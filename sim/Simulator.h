// The reader simulator: a UHF reader in software behind the same frame
// protocol, for tests, benchmarks and the demo. One Simulator is one
// reader: every client (TCP connection, pty, in-process HID device) sees the
// same device state (sim/DeviceState.h). This header is the server's
// interface: its options, faults and transports.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sim/DeviceState.h"

namespace zarn::sim {

struct Faults {
    double dropReplies = 0;  // share of replies not sent (0..1)
    double corruptCrc = 0;   // share of frames sent with a broken CRC
    double garbage = 0;      // share of frames preceded by random garbage bytes (no 0xAA)
    // Share of frames preceded by stray bytes that start with the header
    // byte 0xAA, one of: a lone AA; AA 00; AA FF FF; AA 12 00 and a long
    // length (256-1024), a report header whose data never comes; a noise
    // byte, then a whole short frame with a wrong CRC. A receiver that
    // resynchronises soundly still takes the frame behind them.
    double strayHeaders = 0;
    bool fragment = false;      // write frames in small random pieces
    int delayMs = 0;            // delay before each reply
    bool silent = false;        // answer nothing at all
    double dropConnection = 0;  // share of requests after which the link is dropped
};

struct Options {
    uint64_t seed = 1;
    int tagCount = 20;         // generated Gen2 tags (ignored when tagFile is set)
    int tag6BCount = 2;        // generated 6B tags
    std::string tagFile;       // tags loaded from a file (format in the simulator's --help)
    double rate = 1000;        // continuous reports per second; 0 = as fast as the link takes them
    int keepAliveSeconds = 5;  // 0 = off
    uint32_t connectedAntennas = 0xF;  // antennas 1-4
    int defaultPower = 30;
    // EPC of each report carries a per-client sequence number: its last 4
    // EPC bytes (all of a shorter EPC) hold a big-endian counter that starts
    // at 0 for each connection and counts every EPC report sent on it.
    bool numberReports = false;
    Identity identity;
    Faults faults;
    bool verbose = false;  // log each request and reply as one readable line (stderr)
};

class Simulator {
public:
    explicit Simulator(Options options = {});
    ~Simulator();  // stops every transport and thread

    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // TCP server; port 0 picks a free port. Returns the bound port, -1 on failure.
    int ListenTcp(const std::string& address = "127.0.0.1", int port = 0);
    // "127.0.0.1:PORT" of the listening socket ("" when not listening).
    std::string TcpConnectString() const;

    // A pseudo-terminal served as a serial reader; returns the device path
    // to open ("" on failure).
    std::string OpenPty();

    // In-process byte link (used by the HID device and by tests): bytes the
    // library sends go to Input(); the reader's bytes reach `output`.
    class Link {
    public:
        virtual ~Link() = default;
        virtual void Input(const uint8_t* bytes, size_t count) = 0;
    };
    std::shared_ptr<Link> Attach(std::function<void(const uint8_t*, size_t)> output);

    void Stop();

    // Every complete request frame received (whatever its CRC), in order.
    std::vector<std::vector<uint8_t>> ReceivedFrames() const;
    void ClearReceivedFrames();
    // Keep-alive answers that did not echo the counter.
    int BadKeepAliveAnswers() const;
    int KeepAliveAnswers() const;

    // Device state, under the device lock.
    void WithDevice(const std::function<void(DeviceState&)>& body);
    void SetFaults(const Faults& faults);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace zarn::sim
