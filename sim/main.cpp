// zarn-reader-sim: the reader simulator as a program. Serves one simulated
// reader over TCP and/or a pseudo-terminal until SIGINT or SIGTERM (on
// Windows: Ctrl-C, Ctrl-Break or the console closing).
#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "ZarnReaderAPIVersion.h"
#include "sim/Channel.h"
#include "sim/Scenario.h"
#include "sim/SimInternal.h"
#include "sim/Simulator.h"

namespace {

const char* kStatusHelp =
    "Status codes (data byte 0 of the replies to commands):\n"
    "  0 ok, 1 no tag (none seen or selected by the match), 2 wrong password,\n"
    "  3 locked, 4 out of range (address, length, antenna, power, lock code),\n"
    "  5 bad request (malformed data, unknown type or MID), 6 busy (a continuous\n"
    "  inventory runs on this connection).\n"
    "Device: antennas 1-24, power 0-33 (dBm); memory addresses and lengths of EPC\n"
    "reads in 16-bit words (length 0 = to the end of the bank; TID auto mode = the\n"
    "whole TID); 6B user reads in bytes. Write: bank 0 reserved, 1 EPC, 2 TID,\n"
    "3 user. Lock area: 0 reserved, 1 EPC, 2 TID, 3 user; lock action: 0 unlock,\n"
    "1 lock (writes need the access password), 2 permanent lock, 3 (area 0 only)\n"
    "lock and read-lock the reserved bank. Generated tags: 12-byte EPCs (the last\n"
    "4 bytes are the tag index), 12-byte TID (permanently locked), 32 user words,\n"
    "kill and access passwords 00000000 as tags leave the factory (a tag file can\n"
    "set others), seen by every connected antenna.\n"
    "An inventory streams to the connection that started it in cycles: each cycle\n"
    "visits the requested, connected antennas in turn, lowest first, and reports\n"
    "every tag the antenna sees (a tag seen by three of them: three reports). A\n"
    "single inventory is one cycle, a continuous one repeats cycles until stopped;\n"
    "both end with the read-end notice (type 2, MID 0x01), one data byte: 0\n"
    "finished, 1 stopped.\n"
    "With --number-reports the last 4 EPC bytes of each EPC report carry a\n"
    "per-connection sequence number, big-endian, starting at 0.\n";

bool ParseVersion(const std::string& text, uint8_t out[4]) {
    unsigned v[4];
    char tail;
    if (std::sscanf(text.c_str(), "%u.%u.%u.%u%c", &v[0], &v[1], &v[2], &v[3], &tail) != 4)
        return false;
    for (int i = 0; i < 4; ++i) {
        if (v[i] > 255) return false;
        out[i] = static_cast<uint8_t>(v[i]);
    }
    return true;
}

bool ParseMac(const std::string& text, uint8_t out[6]) {
    unsigned v[6];
    char tail;
    if (std::sscanf(text.c_str(), "%x%*[-:]%x%*[-:]%x%*[-:]%x%*[-:]%x%*[-:]%x%c", &v[0], &v[1],
                    &v[2], &v[3], &v[4], &v[5], &tail) != 6)
        return false;
    for (int i = 0; i < 6; ++i) {
        if (v[i] > 255) return false;
        out[i] = static_cast<uint8_t>(v[i]);
    }
    return true;
}

const char* ControlHelp() {
    return "Control channel (--control): one command a line, one answer line starting\n"
           "'ok' or 'error' and the reason:\n"
           "  add-tag EPC [antennas=LIST] [rssi=N]   remove-tag EPC\n"
           "  move-tag EPC antennas=LIST [rssi=N]    rate N\n"
           "  freeze SECONDS (no reading or writing; the socket stays)   silence SECONDS\n"
           "  drop-link (close the connections)   hang-up (reset them)   stray-bytes N\n"
           "  stats (one JSON object: reports sent and requests served per connection)\n";
}

// "ADDR:PORT" with a port 0-65535.
bool SplitAddress(const std::string& text, const char* option, std::string* address, int* port) {
    size_t colon = text.rfind(':');
    char* end = nullptr;
    long value = colon == std::string::npos ? -1 : std::strtol(text.c_str() + colon + 1, &end, 10);
    if (colon == std::string::npos || colon == 0 || end == text.c_str() + colon + 1 ||
        *end != '\0' || value < 0 || value > 65535) {
        std::cerr << option << " needs ADDR:PORT (port 0-65535), not '" << text << "'\n";
        return false;
    }
    *address = text.substr(0, colon);
    *port = static_cast<int>(value);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace zarn::sim;
    Options options;
    std::string listen, antennas = "1-4", version, baseband, mac, control,
                        scenarioStart = "process";
    bool pty = false;

    CLI::App app{
        "zarn-reader-sim: a UHF RFID reader in software, speaking the reader's frame "
        "protocol over TCP and/or a pseudo-terminal."};
    app.set_version_flag("--version", std::string("zarn-reader-sim ") + ZR_API_VERSION_STRING +
                                          " (ZarnReaderAPI " + ZR_API_VERSION_STRING + ")");
    app.footer(std::string(kStatusHelp) + "\n" + TagFileFormatHelp() + "\n" + ScenarioFormatHelp() +
               "\n" + ControlHelp() + "\nSIGINT or SIGTERM stops the simulator cleanly.");
    app.add_option("--listen", listen,
                   "TCP address ADDR:PORT (default 127.0.0.1:8160 unless only --pty is given); "
                   "port 0 picks a free port. Prints 'listening on ADDR:PORT'.");
    app.add_flag("--pty", pty,
                 "Open a pseudo-terminal served as a serial reader; prints 'pty PATH'");
    app.add_option("--tags", options.tagCount, "Generated EPC Gen2 tags (default 20)");
    app.add_option("--tags-6b", options.tag6BCount, "Generated ISO 18000-6B tags (default 2)");
    app.add_option("--seed", options.seed,
                   "Seed of the generated tags and of the faults (default 1)");
    app.add_option("--tag-file", options.tagFile, "Load the tags from this file (format below)");
    app.add_option("--rate", options.rate,
                   "Continuous inventory reports per second (default 1000; 0 = as fast as the "
                   "link takes them)")
        ->check(CLI::Validator(
            [](std::string& text) -> std::string {
                char* end = nullptr;
                double v = std::strtod(text.c_str(), &end);
                return *end == '\0' && v >= 0 ? "" : "reports per second, 0 or more, not " + text;
            },
            "RATE>=0"));
    app.add_option("--keepalive", options.keepAliveSeconds,
                   "Seconds between keep-alive frames (default 5; 0 = off)");
    app.add_option("--antennas", antennas, "Connected antennas, like 1-4 or 1,2,5-8 (default 1-4)");
    app.add_option("--power", options.defaultPower, "Initial power of every antenna (default 30)");
    app.add_flag("--number-reports", options.numberReports,
                 "Put a per-connection sequence number in the last 4 EPC bytes of each report");
    app.add_option("--reader-version", version, "Reader version a.b.c.d (default 0.1.2.3)");
    app.add_option("--model", options.identity.model,
                   "Model name (default ZR-SIM-4; up to 1014 characters, what one reply holds)");
    app.add_option("--baseband", baseband, "Baseband version a.b.c.d (default 0.0.3.7)");
    app.add_option("--mac", mac, "MAC address XX-XX-XX-XX-XX-XX (default 02-5A-52-00-00-01)");
    app.add_option("--serial", options.identity.serial, "Serial number (default ZRSIM0000001)");
    app.add_option("--drop-replies", options.faults.dropReplies,
                   "Fault: share of replies not sent (0..1)");
    app.add_option("--corrupt-crc", options.faults.corruptCrc,
                   "Fault: share of frames sent with a broken CRC");
    app.add_option("--garbage", options.faults.garbage,
                   "Fault: share of frames preceded by garbage bytes (never 0xAA)");
    app.add_option("--stray-headers", options.faults.strayHeaders,
                   "Fault: share of frames preceded by stray bytes led by the header byte 0xAA "
                   "(a lone AA, AA 00, AA FF FF, a report header with a long length, a short "
                   "frame with a wrong CRC)");
    app.add_flag("--fragment", options.faults.fragment,
                 "Fault: write frames in small random pieces");
    app.add_option("--delay-ms", options.faults.delayMs, "Fault: delay before each reply, in ms");
    app.add_flag("--silent", options.faults.silent, "Fault: answer nothing at all");
    app.add_option("--drop-connection", options.faults.dropConnection,
                   "Fault: share of requests after which the TCP connection is dropped");
    app.add_option("--scenario", options.scenarioFile,
                   "Play a scenario: the field over time (TOML, format below)");
    app.add_option("--scenario-start", scenarioStart,
                   "Scenario time 0: 'process' (the start, default) or 'first-inventory'")
        ->check(CLI::IsMember({"process", "first-inventory"}));
    app.add_option("--control", control,
                   "Control channel on TCP ADDR:PORT (port 0 picks one; prints 'control on "
                   "ADDR:PORT'): one command a line, listed below");
    app.add_option("--replay", options.replayFile,
                   "Play the reader's side of a capture (zarnctl capture): recorded replies to "
                   "the same requests, the reader's own frames at their recorded times; a "
                   "request with no recorded answer is logged and answered status 5");
    app.add_option("--replay-speed", options.replaySpeed,
                   "Replay time scale: 2 plays twice as fast (default 1)")
        ->check(CLI::PositiveNumber);
    app.add_flag("-v,--verbose", options.verbose,
                 "Log each request and reply as one line on stderr");
    CLI11_PARSE(app, argc, argv);

    if (std::string why; !ParseAntennaList(antennas, &options.connectedAntennas, &why)) {
        std::cerr << "bad --antennas " << antennas << ": " << why.substr(why.find(": ") + 2)
                  << "\n";
        return 2;
    }
    options.scenarioFromFirstInventory = scenarioStart == "first-inventory";
    if ((!version.empty() && !ParseVersion(version, options.identity.version)) ||
        (!baseband.empty() && !ParseVersion(baseband, options.identity.baseband)) ||
        (!mac.empty() && !ParseMac(mac, options.identity.mac))) {
        std::cerr << "bad --reader-version, --baseband or --mac\n";
        return 2;
    }

    // Before any thread starts: the main thread alone waits for them.
    HoldStopRequests();

    try {
        Simulator simulator(options);
        if (!listen.empty() || !pty) {
            std::string address = "127.0.0.1";
            int port = 8160;
            if (!listen.empty() && !SplitAddress(listen, "--listen", &address, &port)) return 2;
            std::string why;
            int bound = simulator.ListenTcp(address, port, &why);
            if (bound < 0) {
                std::cerr << "cannot listen on " << address << ":" << port << ": " << why << "\n";
                return 1;
            }
            std::printf("listening on %s:%d\n", address.c_str(), bound);
            std::fflush(stdout);
        }
        if (!control.empty()) {
            std::string address, why;
            int port = 0;
            if (!SplitAddress(control, "--control", &address, &port)) return 2;
            int bound = simulator.ListenControl(address, port, &why);
            if (bound < 0) {
                std::cerr << "cannot listen on " << address << ":" << port
                          << " for control: " << why << "\n";
                return 1;
            }
            std::printf("control on %s:%d\n", address.c_str(), bound);
            std::fflush(stdout);
        }
        if (pty) {
            std::string path = simulator.OpenPty();
            if (path.empty()) {
                std::cerr << "cannot open a pseudo-terminal\n";
                return 1;
            }
            std::printf("pty %s\n", path.c_str());
            std::fflush(stdout);
        }
        WaitForStopRequest();
        simulator.Stop();
    } catch (const std::exception& error) {
        std::cerr << "zarn-reader-sim: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
