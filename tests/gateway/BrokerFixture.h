// What the gateway's end-to-end tests start and stop: child processes
// (mosquitto, simulators, the gateway) that die with the test, a broker on
// a free port, and a subscriber that records every message.
#pragma once

#include <mosquitto.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace zarn::gateway::testing {

using Json = nlohmann::json;
using namespace std::chrono_literals;

// The programs started: the built gateway and simulator, Debian's mosquitto.
std::string GatewayPath();
std::string SimPath();
std::string MosquittoPath();

// A directory of its own, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string& Path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }
    // Writes `text` to `name` with `mode`; returns the path.
    std::string Write(const std::string& name, const std::string& text, int mode = 0600) const;

private:
    std::string path_;
};

std::string ReadFile(const std::string& path);

// A child process with its output in files. Killed (SIGKILL) at
// destruction and when the test process dies.
class Process {
public:
    Process(std::vector<std::string> argv, const std::string& outFile, const std::string& errFile,
            std::vector<std::string> env = {});
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    int Pid() const { return pid_; }
    bool Running();
    void Signal(int sig);
    // Waits up to `timeout` for the exit; returns the exit status (128+sig
    // for a signal) or -1 when it is still running.
    int Wait(std::chrono::milliseconds timeout);
    void Kill();  // SIGKILL and reap

private:
    int pid_ = -1;
    int status_ = -1;
};

int FreePort();

// Waits until `ready` holds or `timeout` passes.
bool WaitUntil(const std::function<bool()>& ready, std::chrono::milliseconds timeout);

// mosquitto on 127.0.0.1 and a free port, with persistence in its own
// directory (sessions survive a restart, as on a site broker).
class Broker {
public:
    // `prelude` goes first in the config file (global options), `extra`
    // after the default listener (more listeners).
    explicit Broker(const TempDir& dir, std::string prelude = "", std::string extra = "");
    ~Broker();
    int Port() const { return port_; }
    std::string Uri() const { return "tcp://127.0.0.1:" + std::to_string(port_); }
    void Start();
    void Stop(int sig);  // SIGTERM: saves its sessions; then waits for the exit
    std::string Log() const;

private:
    bool Listening() const;
    const TempDir& dir_;
    std::string prelude_, extra_;
    int port_ = 0;
    std::unique_ptr<Process> process_;
};

// One simulated reader, `zarn-reader-sim --number-reports` (unless not
// `numbered`: the EPCs stay as generated or as the tag file gives them).
class Sim {
public:
    Sim(const TempDir& dir, const std::string& name, double rate, int port = 0,
        std::vector<std::string> extra = {}, bool numbered = true);
    std::string Connection() const { return "127.0.0.1:" + std::to_string(port_); }
    int Port() const { return port_; }
    void Kill() { process_->Kill(); }
    void Signal(int sig) { process_->Signal(sig); }

private:
    std::unique_ptr<Process> process_;
    int port_ = 0;
};

struct Message {
    std::string topic;
    std::string payload;
    bool retained = false;
    int64_t receivedUs = 0;  // wall clock when it arrived, µs since 1970
};

// A subscriber with a kept session (QoS 1, reconnects by itself), as a
// consumer that must not miss anything would be.
class Subscriber {
public:
    Subscriber(const std::string& uri, const std::string& clientId, const std::string& topic,
               bool cleanSession = false, int protocol = 4);
    ~Subscriber();
    bool Connected() const;
    std::vector<Message> Messages();
    std::vector<Message> On(const std::string& topic);
    // Messages received so far.
    size_t Count();
    // Waits until some message from the `from`th on satisfies `match`
    // (`from` = Count() before an action: only what came after it).
    bool WaitFor(const std::function<bool(const Message&)>& match,
                 std::chrono::milliseconds timeout, size_t from = 0);
    // QoS 1; `expiryS` > 0 sets an MQTT 5 message expiry interval.
    void Publish(const std::string& topic, const std::string& payload, int expiryS = 0);
    size_t Connects() const { return connects_.load(); }

private:
    static void OnMessage(mosquitto*, void* context, const mosquitto_message* m);
    static void OnConnected(mosquitto*, void* context, int rc);
    static void OnLost(mosquitto*, void* context, int rc);
    mosquitto* client_ = nullptr;
    std::string topic_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Message> messages_;
    std::atomic<bool> connected_{false};
    std::atomic<size_t> connects_{0};
    std::atomic<bool> subscribed_{false};
};

// The gateway as a process, with its config written 0600 in `dir`.
class GatewayProcess {
public:
    GatewayProcess(const TempDir& dir, const std::string& config, std::vector<std::string> env = {},
                   const std::string& name = "gateway");
    ~GatewayProcess();
    Process& Proc() { return *process_; }
    std::string Log() const;
    // SIGTERM and the exit status.
    int Terminate(std::chrono::milliseconds timeout = 15s);

private:
    std::string errFile_;
    std::unique_ptr<Process> process_;
};

// The sequence number the simulator put into the last 4 EPC bytes.
uint32_t SimSequence(const std::string& epc);

// What a subscriber saw of one reader's stream of simulator sequence
// numbers (one connection): every number once from 0 up, in order.
struct StreamCheck {
    size_t records = 0;
    size_t distinct = 0;
    size_t duplicates = 0;  // seen again after it had arrived
    size_t gaps = 0;        // numbers never seen below the highest
    size_t outOfOrder = 0;  // a new number that is not the next one
    uint32_t highest = 0;
    std::string Describe() const;
};
StreamCheck CheckStream(const std::vector<uint32_t>& sequence);

// The records of every tags message of `reader`, in arrival order.
std::vector<Json> Records(const std::vector<Message>& messages, const std::string& tagsTopic,
                          int64_t run = -1);

}  // namespace zarn::gateway::testing
