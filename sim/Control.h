// The simulator's control channel: one command a line, one answer a line
// ("ok ..." or "error REASON"), so a test can change the field or make the
// reader misbehave at the moment it chooses. The commands:
//   add-tag EPC [antennas=LIST] [rssi=N]     remove-tag EPC
//   move-tag EPC antennas=LIST [rssi=N]      freeze SECONDS
//   drop-link    hang-up    silence SECONDS    stray-bytes N
//   rate N       stats (one JSON object)     help
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sim/Channel.h"
#include "sim/Scenario.h"

namespace zarn::sim {

// What the commands act on; the simulator's server implements it. The
// tag calls return "" when done, else the reason they were refused.
class ControlTarget {
public:
    virtual ~ControlTarget() = default;
    virtual std::string AddTag(const std::vector<uint8_t>& epc, uint32_t antennas, int rssi) = 0;
    virtual std::string RemoveTag(const std::vector<uint8_t>& epc) = 0;
    // rssi -1: keep the tag's.
    virtual std::string MoveTag(const std::vector<uint8_t>& epc, uint32_t antennas, int rssi) = 0;
    // Plays `fault` now on every open connection (its `at` is ignored).
    virtual void PlayFault(const TimedFault& fault) = 0;
    virtual void SetRate(double rate) = 0;
    virtual uint32_t ConnectedAntennas() = 0;
    virtual std::string StatsJson() = 0;
};

// Runs one command line; returns the answer line (without its newline).
std::string RunControlCommand(ControlTarget& target, const std::string& line);

// Serves command lines over TCP: each connection on a thread of its own,
// which also closes it. Stop (or the destructor) ends them all.
class ControlServer {
public:
    using Handler = std::function<std::string(const std::string&)>;
    ~ControlServer();
    // Listens on `address`:`port` (0: a free one); null on failure, with
    // the reason in `why`.
    static std::unique_ptr<ControlServer> Listen(const std::string& address, int port,
                                                 Handler handler, std::string* why);
    int Port() const { return port_; }
    void Stop();

private:
    ControlServer() = default;
    void AcceptLoop(std::unique_ptr<Listener> listener);
    void Serve(std::unique_ptr<Channel> channel);

    Handler handler_;
    int port_ = 0;
    Waker stop_;
    std::thread acceptThread_;
    std::mutex mutex_;  // guards sessions_ and stopped_
    std::vector<std::thread> sessions_;
    bool stopped_ = false;
};

}  // namespace zarn::sim
