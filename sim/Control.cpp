// The control channel's commands and its line server.
#include "sim/Control.h"

#include <cstdlib>
#include <mutex>
#include <sstream>

#include "protocol/Hex.h"
#include "sim/SimInternal.h"

namespace zarn::sim {

namespace {

constexpr const char* kHelp =
    "ok commands: add-tag EPC [antennas=LIST] [rssi=N], remove-tag EPC, "
    "move-tag EPC antennas=LIST [rssi=N], freeze SECONDS, drop-link, hang-up, "
    "silence SECONDS, stray-bytes N, rate N, stats";

bool ParseEpc(const std::string& text, std::vector<uint8_t>* epc) {
    if (text.empty() || text.size() % 4 != 0 || text.size() > 124 || !IsHexText(text.c_str()))
        return false;
    epc->resize(text.size() / 2);
    HexToBytes(text.c_str(), epc->data(), static_cast<int>(epc->size()));
    return true;
}

bool ParseNumber(const std::string& text, double low, double high, double* out) {
    char* end = nullptr;
    double v = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || !(v >= low && v <= high)) return false;
    *out = v;
    return true;
}

}  // namespace

std::string RunControlCommand(ControlTarget& target, const std::string& line) {
    std::istringstream words(line);
    std::string command;
    if (!(words >> command)) return "error empty command";
    std::vector<std::string> args;
    for (std::string w; words >> w;) args.push_back(w);

    // KEY=VALUE options after the positional ones.
    uint32_t antennas = 0;
    int rssi = -1;
    auto options = [&](size_t from, std::string* why) {
        for (size_t i = from; i < args.size(); ++i) {
            size_t eq = args[i].find('=');
            std::string key = args[i].substr(0, eq == std::string::npos ? 0 : eq);
            std::string value = eq == std::string::npos ? "" : args[i].substr(eq + 1);
            double number = 0;
            if (key == "antennas") {
                if (std::string reason; !ParseAntennaList(value, &antennas, &reason)) {
                    *why = "bad antennas '" + value + "': " + reason.substr(reason.find(": ") + 2);
                    return false;
                }
            } else if (key == "rssi") {
                if (!ParseNumber(value, 0, 255, &number) || number != static_cast<int>(number)) {
                    *why = "bad rssi '" + value + "' (0-255)";
                    return false;
                }
                rssi = static_cast<int>(number);
            } else {
                *why = "unknown option '" + args[i] + "' (antennas=LIST, rssi=N)";
                return false;
            }
        }
        return true;
    };
    auto answer = [](const std::string& refused, const std::string& done) {
        return refused.empty() ? "ok " + done : "error " + refused;
    };

    if (command == "help") return kHelp;
    if (command == "add-tag" || command == "remove-tag" || command == "move-tag") {
        std::vector<uint8_t> epc;
        if (args.empty() || !ParseEpc(args[0], &epc))
            return "error " + command + " needs an EPC in hexadecimal, whole words";
        if (command == "remove-tag") {
            if (args.size() > 1) return "error remove-tag takes only the EPC";
            return answer(target.RemoveTag(epc), "removed " + args[0]);
        }
        std::string why;
        if (!options(1, &why)) return "error " + why;
        if (command == "add-tag") {
            if (antennas == 0) antennas = target.ConnectedAntennas();
            return answer(target.AddTag(epc, antennas, rssi), "added " + args[0]);
        }
        if (antennas == 0) return "error move-tag needs antennas=LIST";
        return answer(target.MoveTag(epc, antennas, rssi), "moved " + args[0]);
    }
    TimedFault fault;
    if (FaultKindFromName(command, &fault.kind)) {
        const bool timed = fault.kind == TimedFault::kFreeze || fault.kind == TimedFault::kSilence;
        const bool counted = fault.kind == TimedFault::kStrayBytes;
        double number = 0;
        if (timed || counted) {
            if (args.size() != 1 ||
                !ParseNumber(args[0], timed ? 0 : 1, timed ? 3600 : 65536, &number))
                return "error " + command +
                       (timed ? " needs SECONDS (0-3600)" : " needs a byte count (1-65536)");
        } else if (!args.empty()) {
            return "error " + command + " takes no arguments";
        }
        fault.seconds = timed ? number : 0;
        fault.bytes = counted ? static_cast<int>(number) : 0;
        target.PlayFault(fault);
        return "ok " + line.substr(line.find_first_not_of(" \t"));
    }
    if (command == "rate") {
        double rate = 0;
        if (args.size() != 1 || !ParseNumber(args[0], 0, 1e9, &rate))
            return "error rate needs reports per second >= 0 (0: as fast as the link takes them)";
        target.SetRate(rate);
        return "ok rate " + args[0];
    }
    if (command == "stats") {
        if (!args.empty()) return "error stats takes no arguments";
        return "ok " + target.StatsJson();
    }
    return "error unknown command '" + command + "' (help lists them)";
}

// --- the line server -----------------------------------------------------------

ControlServer::~ControlServer() {
    Stop();
}

std::unique_ptr<ControlServer> ControlServer::Listen(const std::string& address, int port,
                                                     Handler handler, std::string* why) {
    std::unique_ptr<Listener> listener = ListenTcp(address, port, why);
    if (!listener) return nullptr;
    std::unique_ptr<ControlServer> server(new ControlServer());
    server->handler_ = std::move(handler);
    server->port_ = listener->Port();
    ControlServer* raw = server.get();
    server->acceptThread_ =
        std::thread([raw, l = std::move(listener)]() mutable { raw->AcceptLoop(std::move(l)); });
    return server;
}

void ControlServer::Stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopped_) return;
        stopped_ = true;
    }
    stop_.Signal();
    if (acceptThread_.joinable()) acceptThread_.join();
    // No session starts once stopped_ is set: the list is final.
    for (std::thread& t : sessions_)
        if (t.joinable()) t.join();
}

void ControlServer::AcceptLoop(std::unique_ptr<Listener> listener) {
    for (;;) {
        std::unique_ptr<Channel> channel = listener->Accept(stop_);
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopped_) return;
        if (!channel) continue;
        sessions_.emplace_back([this, c = std::move(channel)]() mutable { Serve(std::move(c)); });
    }
}

void ControlServer::Serve(std::unique_ptr<Channel> channel) {
    std::string input, output;
    uint8_t buffer[4096];
    for (;;) {
        Readiness ready = channel->Wait(stop_, !output.empty(), -1);
        if (ready.stopped) break;
        if (ready.input) {
            long n = channel->Read(buffer, sizeof buffer);
            if (n < 0) break;
            input.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(n));
            if (input.size() > 65536) break;  // no line is that long
            for (size_t end; (end = input.find('\n')) != std::string::npos;) {
                std::string line = input.substr(0, end);
                input.erase(0, end + 1);
                if (!line.empty() && line.back() == '\r') line.pop_back();
                if (line.find_first_not_of(" \t") == std::string::npos) continue;
                output += handler_(line) + "\n";
            }
        }
        while (!output.empty()) {
            long n = channel->Write(reinterpret_cast<const uint8_t*>(output.data()), output.size());
            if (n < 0) return;
            if (n == 0) break;
            output.erase(0, static_cast<size_t>(n));
        }
    }
    // The channel closes here, on the thread that served it.
}

}  // namespace zarn::sim
