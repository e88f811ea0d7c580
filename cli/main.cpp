// zarnctl: the reader from the command line. Built on the public C header
// only, as any application would be; --sim adds the in-process simulator.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "ZarnReaderAPI.h"
#include "args.h"
#include "inventory.h"
#include "results.h"

#ifdef ZARNCTL_HAVE_SIM
#include "sim/Simulator.h"
#endif

#ifndef ZARNCTL_VERSION
#define ZARNCTL_VERSION "unknown"
#endif

namespace zarnctl {
namespace {

struct Global {
    std::string connection;
    bool serial = false;
    bool usb = false;
    bool sim = false;
    double simRate = 1000;
    int simTags = 20;
    uint64_t simSeed = 1;
    std::string simTagFile;
};

// The open connection (and the simulator behind --sim); closed on scope exit.
class Session {
public:
    ~Session() {
        if (open_) ZRCloseConnect(connection_.c_str());
#ifdef ZARNCTL_HAVE_SIM
        sim_.reset();
#endif
    }

    // Returns kExitOk or the exit code after printing why.
    int Open(const Global& g) {
        connection_ = g.connection;
        const char* transport = g.serial ? "serial" : g.usb ? "USB" : "TCP";
        if (g.sim) {
#ifdef ZARNCTL_HAVE_SIM
            zarn::sim::Options options;
            options.rate = g.simRate;
            options.tagCount = g.simTags;
            options.seed = g.simSeed;
            options.tagFile = g.simTagFile;
            try {
                sim_ = std::make_unique<zarn::sim::Simulator>(options);
            } catch (const std::exception& e) {  // a tag file it cannot read
                throw BadArgument(std::string("--sim-tag-file: ") + e.what());
            }
            if (sim_->ListenTcp("127.0.0.1", 0) < 0) {
                std::fprintf(stderr, "zarnctl: could not start the simulator (no TCP port)\n");
                return kExitNoConnect;
            }
            connection_ = sim_->TcpConnectString();
#else
            std::fprintf(stderr, "zarnctl: this build has no simulator (--sim)\n");
            return kExitNoConnect;
#endif
        }
        int32_t r;
        const char* call;
        if (g.serial) {
            call = "ZROpenSerialConnect";
            r = ZROpenSerialConnect(connection_.c_str(), OnTag);
        } else if (g.usb) {
            call = "ZROpenUsbConnect";
            r = ZROpenUsbConnect(connection_.c_str(), OnTag);
        } else {
            call = "ZROpenTcpConnect";
            r = ZROpenTcpConnect(connection_.c_str(), OnTag);
        }
        if (r != ZR_OK) {
            std::fprintf(stderr, "zarnctl: could not connect to %s over %s (%s returned %d)\n",
                         connection_.c_str(), transport, call, static_cast<int>(r));
            return kExitNoConnect;
        }
        open_ = true;
        return kExitOk;
    }

    const char* Cs() const {
        return connection_.c_str();
    }
    const std::string& Connection() const {
        return connection_;
    }

private:
    std::string connection_;
    bool open_ = false;
#ifdef ZARNCTL_HAVE_SIM
    std::unique_ptr<zarn::sim::Simulator> sim_;
#endif
};

void CheckGlobal(Global& g) {
    if (g.sim) {
        if (!g.connection.empty() || g.serial || g.usb)
            throw BadArgument("--sim starts its own reader: leave out -c, --serial and --usb");
        return;
    }
    if (g.connection.empty()) {
        if (!g.usb)
            throw BadArgument(
                "no reader named: give -c CONNECTION (192.168.1.116:9090, or "
                "/dev/ttyUSB0:115200 with --serial) or --sim");
        g.connection = "UHF READER";
    }
}

// ---- info ----

int RunInfo(const Global& g, bool json) {
    Session s;
    if (int rc = s.Open(g)) return rc;
    char version[128] = {}, model[1024] = {}, baseband[128] = {}, mac[128] = {};
    char serial[1100] = {};
    uint32_t runTime = 0;
    if (int32_t r = ZRGetReaderInfo(s.Cs(), version, model, &runTime))
        return ReportFailure("ZRGetReaderInfo", r);
    if (int32_t r = ZRGetBaseBandInfo(s.Cs(), baseband))
        return ReportFailure("ZRGetBaseBandInfo", r);
    if (int32_t r = ZRGetReaderMAC(s.Cs(), mac)) return ReportFailure("ZRGetReaderMAC", r);
    if (int32_t r = ZRGetReaderSN(s.Cs(), serial)) return ReportFailure("ZRGetReaderSN", r);
    if (json) {
        nlohmann::ordered_json j;
        j["connection"] = s.Connection();
        j["version"] = version;
        j["model"] = model;
        j["runTime"] = runTime;
        j["baseband"] = baseband;
        j["mac"] = mac;
        j["serial"] = serial;
        std::printf("%s\n",
                    j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
        return kExitOk;
    }
    std::printf("version:   %s\n", version);
    std::printf("model:     %s\n", model);
    std::printf("run time:  %u s\n", runTime);
    std::printf("baseband:  %s\n", baseband);
    std::printf("MAC:       %s\n", mac);
    std::printf("serial:    %s\n", serial);
    return kExitOk;
}

// ---- time ----

int RunTimeGet(const Global& g) {
    Session s;
    if (int rc = s.Open(g)) return rc;
    uint32_t seconds = 0, micros = 0;
    if (int32_t r = ZRGetReaderTime(s.Cs(), &seconds, &micros))
        return ReportFailure("ZRGetReaderTime", r);
    std::printf("%s\n", FormatIso8601Utc(seconds, micros).c_str());
    return kExitOk;
}

int RunTimeSet(const Global& g, const std::string& value) {
    Instant when{};
    bool now = value == "now";
    if (!now) when = ParseIso8601(value);  // checked before connecting
    Session s;
    if (int rc = s.Open(g)) return rc;
    if (now) {
        auto since = std::chrono::system_clock::now().time_since_epoch();
        auto us = std::chrono::duration_cast<std::chrono::microseconds>(since).count();
        when.seconds = static_cast<uint32_t>(us / 1000000);
        when.micros = static_cast<uint32_t>(us % 1000000);
    }
    if (int32_t r = ZRSetReaderTime(s.Cs(), when.seconds, when.micros))
        return ReportFailure("ZRSetReaderTime", r);
    std::printf("reader clock set to %s\n", FormatIso8601Utc(when.seconds, when.micros).c_str());
    return kExitOk;
}

// ---- power ----

int RunPowerGet(const Global& g, bool json) {
    Session s;
    if (int rc = s.Open(g)) return rc;
    std::vector<int32_t> powers(kMaxAntenna, -1);
    if (int32_t r = ZRGetReaderPower(s.Cs(), powers.data(), kMaxAntenna))
        return ReportFailure("ZRGetReaderPower", r);
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    for (int a = 0; a < kMaxAntenna; ++a) {
        if (powers[a] < 0) continue;
        if (json)
            j[std::to_string(a + 1)] = powers[a];
        else
            std::printf("antenna %d: %d\n", a + 1, powers[a]);
    }
    if (json) std::printf("%s\n", j.dump().c_str());
    return kExitOk;
}

int RunPowerSet(const Global& g, const std::vector<std::string>& settings) {
    std::vector<int32_t> powers(kMaxAntenna, -1);
    if (settings.empty()) throw BadArgument("power set: give at least one ANT=VALUE (1=30)");
    for (const std::string& text : settings) ApplyPowerSetting(text, powers);
    Session s;
    if (int rc = s.Open(g)) return rc;
    if (int32_t r = ZRSetReaderPower(s.Cs(), powers.data(), kMaxAntenna))
        return ReportFailure("ZRSetReaderPower", r);
    for (int a = 0; a < kMaxAntenna; ++a)
        if (powers[a] >= 0) std::printf("antenna %d: %d\n", a + 1, powers[a]);
    return kExitOk;
}

// ---- inventory ----

struct InventoryArgs {
    std::string antennas = "1";
    std::string mode;
    double duration = -1;
    double timeout = 10;
    std::string read;
    int tidLen = -1;
    std::string user, reserved, match, password;
    bool iso6B = false;
    std::string format;
    std::string unique;
    bool uniqueGiven = false;
};

InventoryPlan PlanInventory(const InventoryArgs& a) {
    InventoryPlan p;
    p.antennaMask = ParseAntennaList(a.antennas);
    if (a.mode == "continuous")
        p.continuous = true;
    else if (a.mode == "single")
        p.continuous = false;
    else if (a.mode.empty())
        p.continuous = a.duration >= 0;  // --duration implies continuous
    else
        throw BadArgument("--mode: \"" + a.mode + "\" is not single or continuous");
    if (a.duration >= 0) {
        if (!p.continuous)
            throw BadArgument(
                "--duration applies to --mode continuous (single reads end by "
                "themselves; see --timeout)");
        p.durationSeconds = a.duration;
    }
    p.timeoutSeconds = a.timeout;
    p.iso6B = a.iso6B;

    ReadSet reads = ParseReadSet(a.read);
    if (a.tidLen >= 0) reads.tid = true;
    if (!a.user.empty()) reads.user = true;
    if (!a.reserved.empty()) reads.reserved = true;
    p.unique = a.uniqueGiven;
    if (a.uniqueGiven) {
        if (a.unique == "tid")
            p.uniqueByTid = true;
        else if (a.unique != "epc" && !a.unique.empty())
            throw BadArgument("--unique: \"" + a.unique + "\" is not epc or tid");
        if (p.uniqueByTid && !a.iso6B) reads.tid = true;  // de-duplicating by TID needs it read
    }
    if (a.tidLen >= 0) p.lengths[1] = a.tidLen;
    if (!a.user.empty()) {
        StartLen sl = ParseStartLen(a.user, "--user");
        p.startAddrs[2] = sl.start;
        p.lengths[2] = sl.length;
    }
    if (!a.reserved.empty()) {
        StartLen sl = ParseStartLen(a.reserved, "--reserved");
        p.startAddrs[3] = sl.start;
        p.lengths[3] = sl.length;
    }
    if (!a.password.empty()) p.password = CheckPassword(a.password);
    if (!a.match.empty()) p.matchText = ParseMatch(a.match, false).ReadText();

    if (a.iso6B) {
        if (reads.tid || reads.reserved)
            throw BadArgument("--6b: 6B tags have only user data to read (--read user)");
        if (!a.match.empty()) throw BadArgument("--6b: --match is for EPC tags only");
        if (!a.password.empty()) throw BadArgument("--6b: 6B reads send no --password");
        p.readType = reads.user ? 3 : 1;
    } else {
        p.readType = reads.ReadType();
    }

    bool tty = isatty(STDOUT_FILENO) == 1;
    if (a.format.empty())
        p.format = tty ? Format::kTable : Format::kJsonl;
    else if (a.format == "table")
        p.format = Format::kTable;
    else if (a.format == "jsonl" || a.format == "json")
        p.format = Format::kJsonl;
    else if (a.format == "csv")
        p.format = Format::kCsv;
    else
        throw BadArgument("--format: \"" + a.format + "\" is not table, jsonl or csv");
    p.live = tty;
    return p;
}

int RunInventoryCommand(const Global& g, const InventoryArgs& a) {
    InventoryPlan plan = PlanInventory(a);
    Session s;
    if (int rc = s.Open(g)) return rc;
    return RunInventory(s.Connection(), plan);
}

// ---- write, lock, stop ----

struct TagOpArgs {
    std::string antennas = "1";
    std::string area;
    std::string action;
    std::string data;
    std::string start = "0";
    std::string match;
    std::string password;
    std::string option = "0";
};

int RunWrite(const Global& g, const TagOpArgs& a) {
    uint32_t mask = ParseAntennaList(a.antennas);
    if (a.area.empty()) throw BadArgument("write: --area is required (epc, tid, user, reserved)");
    int area = ParseWriteArea(a.area);
    if (a.data.empty()) throw BadArgument("write: --data HEX is required");
    std::string data = CheckHex(a.data, "--data", 4);
    uint16_t start = static_cast<uint16_t>(ParseNumber(a.start, "--start", 0, 65535));
    uint8_t option = static_cast<uint8_t>(ParseNumber(a.option, "--option", 0, 255));
    Match match;
    if (!a.match.empty()) match = ParseMatch(a.match, true);
    std::string password = a.password.empty() ? "" : CheckPassword(a.password);

    Session s;
    if (int rc = s.Open(g)) return rc;
    int32_t r =
        ZRWriteEPC(s.Cs(), mask, area, data.c_str(), match.area ? match.area : 1,
                   match.hex.empty() ? nullptr : match.hex.c_str(),
                   password.empty() ? nullptr : password.c_str(), start, match.startBit, option);
    if (r != ZR_OK) return ReportFailure("ZRWriteEPC", r);
    static const char* names[] = {"", "EPC", "TID", "user", "reserved"};
    std::printf("wrote %zu words to the %s area from word %u\n", data.size() / 4, names[area],
                static_cast<unsigned>(start));
    return kExitOk;
}

int RunLock(const Global& g, const TagOpArgs& a) {
    uint32_t mask = ParseAntennaList(a.antennas);
    if (a.area.empty()) throw BadArgument("lock: --area N is required");
    if (a.action.empty()) throw BadArgument("lock: --action N is required");
    int area = static_cast<int>(ParseNumber(a.area, "--area", 0, 255));
    int action = static_cast<int>(ParseNumber(a.action, "--action", 0, 255));
    Match match;
    if (!a.match.empty()) match = ParseMatch(a.match, true);
    std::string password = a.password.empty() ? "" : CheckPassword(a.password);

    Session s;
    if (int rc = s.Open(g)) return rc;
    int32_t r = ZRLockTag(s.Cs(), mask, area, action, match.area ? match.area : 1,
                          match.hex.empty() ? nullptr : match.hex.c_str(),
                          password.empty() ? nullptr : password.c_str(), match.startBit);
    if (r != ZR_OK) return ReportFailure("ZRLockTag", r);
    std::printf("locked area %d with action %d\n", area, action);
    return kExitOk;
}

int RunStop(const Global& g) {
    Session s;
    if (int rc = s.Open(g)) return rc;
    if (int32_t r = ZRStopRead(s.Cs())) return ReportFailure("ZRStopRead", r);
    std::printf("inventory stopped\n");
    return kExitOk;
}

int BadArgumentExit(const std::string& message) {
    std::fprintf(stderr, "zarnctl: bad argument: %s\n", message.c_str());
    return kExitNotSent;
}

int Main(int argc, char** argv) {
    CLI::App app{
        "zarnctl - drive a UHF RFID reader from the command line.\n"
        "A connection is \"A.B.C.D:PORT\" over TCP (the default), \"/dev/ttyUSB0:115200\"\n"
        "with --serial, any name with --usb; --sim starts a simulated reader in-process.\n",
        "zarnctl"};
    app.footer(std::string("\nExamples:\n"
                           "  zarnctl --sim inventory --mode continuous --duration 10\n"
                           "  zarnctl -c 192.168.1.116:9090 info\n"
                           "  zarnctl -c 192.168.1.116:9090 power set 1-4=30\n"
                           "  zarnctl -c 192.168.1.116:9090 inventory --antennas 1,2 --read tid "
                           "--unique tid | jq .\n"
                           "  zarnctl -c /dev/ttyUSB0:115200 --serial write --area epc "
                           "--data E20000000000000000000001\n\n") +
               ExitCodeHelp());
    app.set_version_flag("--version", ZARNCTL_VERSION);
    app.require_subcommand(1, 1);
    app.fallthrough();

    Global g;
    app.add_option("-c,--connect", g.connection, "Connection string of the reader");
    auto* serialOpt = app.add_flag("--serial", g.serial, "Open a serial line (PORT:BAUD)");
    auto* usbOpt = app.add_flag("--usb", g.usb, "Open the first USB HID reader");
    serialOpt->excludes(usbOpt);
    app.add_flag("--sim", g.sim, "Start the built-in simulator and connect to it over TCP");
    app.add_option("--sim-rate", g.simRate, "Simulator: continuous reports per second")
        ->check(CLI::Range(0.0, 1e7));
    app.add_option("--sim-tags", g.simTags, "Simulator: number of tags in the field")
        ->check(CLI::Range(0, 100000));
    app.add_option("--sim-seed", g.simSeed, "Simulator: random seed");
    app.add_option("--sim-tag-file", g.simTagFile,
                   "Simulator: tags from a file (format: zarn-reader-sim --help)")
        ->check(CLI::ExistingFile);

    int result = kExitOk;
    auto guard = [&](auto body) {
        return [&, body] {
            CheckGlobal(g);
            result = body();
        };
    };

    // info
    bool infoJson = false;
    auto* info = app.add_subcommand(
        "info", "Show version, model, run time, baseband version, MAC and serial number");
    info->add_flag("--json", infoJson, "One JSON object instead of text");
    info->callback(guard([&] { return RunInfo(g, infoJson); }));

    // time
    auto* time = app.add_subcommand("time", "Read or set the reader clock");
    time->require_subcommand(1, 1);
    time->add_subcommand("get", "Print the reader clock as ISO-8601 UTC")->callback(guard([&] {
        return RunTimeGet(g);
    }));
    std::string timeValue;
    auto* timeSet = time->add_subcommand(
        "set", "Set the reader clock: ISO-8601 (2024-05-01T12:30:00Z; no zone = local) or now");
    timeSet->add_option("WHEN", timeValue, "ISO-8601 date and time, or \"now\"")->required();
    timeSet->callback(guard([&] { return RunTimeSet(g, timeValue); }));

    // power
    auto* power = app.add_subcommand("power", "Read or set the antenna powers");
    power->require_subcommand(1, 1);
    bool powerJson = false;
    auto* powerGet = power->add_subcommand("get", "Print the power of each reported antenna");
    powerGet->add_flag("--json", powerJson, "One JSON object {\"ANT\": power}");
    powerGet->callback(guard([&] { return RunPowerGet(g, powerJson); }));
    std::vector<std::string> powerSettings;
    auto* powerSet = power->add_subcommand(
        "set", "Set antenna powers: ANT=VALUE ... (1=30 2=25, 1-4=30); others unchanged");
    powerSet->add_option("ANT=VALUE", powerSettings, "Antenna (list) and power 0-255")->required();
    powerSet->callback(guard([&] { return RunPowerSet(g, powerSettings); }));

    // inventory
    InventoryArgs inv;
    auto* inventory = app.add_subcommand(
        "inventory",
        "Read tags. On a terminal: a live table; into a pipe: one JSON line per report");
    inventory->add_option("--antennas", inv.antennas, "Antennas: 1,2,5-8 (1-24)")
        ->capture_default_str();
    inventory->add_option("--mode", inv.mode,
                          "single (ends by itself) or continuous (until --duration or Ctrl-C); "
                          "default single, continuous when --duration is given");
    inventory
        ->add_option("--duration", inv.duration,
                     "Continuous: stop after SECONDS (0 = until Ctrl-C)")
        ->check(CLI::Range(0.0, 1e9));
    inventory
        ->add_option("--timeout", inv.timeout,
                     "Single: give up waiting for the read end after SECONDS")
        ->capture_default_str()
        ->check(CLI::Range(0.001, 1e9));
    inventory->add_option("--read", inv.read, "Also read memory: tid,user,reserved (any subset)");
    inventory->add_option("--tid-len", inv.tidLen, "TID length to read (implies --read tid)")
        ->check(CLI::Range(0, 255));
    inventory->add_option("--user", inv.user, "User read START:LEN (implies --read user)");
    inventory->add_option("--reserved", inv.reserved,
                          "Reserved read START:LEN (implies --read reserved)");
    inventory->add_option("--match", inv.match,
                          "Only tags matching AREA:START:HEX (AREA epc|tid|user, START in bits)");
    inventory->add_option("--password", inv.password, "Access password, 8 hex digits");
    inventory->add_flag("--6b", inv.iso6B, "Read ISO 18000-6B tags instead of EPC Gen2");
    inventory->add_option("--format", inv.format,
                          "table, jsonl or csv (default: table on a terminal, else jsonl)");
    inventory
        ->add_option_function<std::string>(
            "--unique",
            [&](const std::string& v) {
                inv.uniqueGiven = true;
                inv.unique = v;
            },
            "De-duplicate by epc (default) or tid (implies --read tid)")
        ->expected(0, 1)
        ->default_str("epc");
    inventory->callback(guard([&] { return RunInventoryCommand(g, inv); }));

    // write
    TagOpArgs wr;
    auto* write = app.add_subcommand("write", "Write data into a tag's memory");
    write->add_option("--antennas", wr.antennas, "Antennas: 1,2,5-8")->capture_default_str();
    write->add_option("--area", wr.area, "Memory area: epc, tid, user, reserved")->required();
    write->add_option("--data", wr.data, "Data as hex, whole 16-bit words")->required();
    write->add_option("--start", wr.start, "Start word (EPC area: 0 = first EPC word)")
        ->capture_default_str();
    write->add_option("--match", wr.match, "Only the tag matching AREA:START:HEX (whole words)");
    write->add_option("--password", wr.password, "Access password, 8 hex digits");
    write->add_option("--option", wr.option, "Write option byte (0-255, 0x.. accepted)")
        ->capture_default_str();
    write->callback(guard([&] { return RunWrite(g, wr); }));

    // lock
    TagOpArgs lk;
    auto* lock = app.add_subcommand("lock", "Lock a memory area of a tag");
    lock->add_option("--antennas", lk.antennas, "Antennas: 1,2,5-8")->capture_default_str();
    lock->add_option("--area", lk.area, "Area to lock, 0-255 (the reader's numbering)")->required();
    lock->add_option("--action", lk.action, "Kind of lock, 0-255 (the reader's numbering)")
        ->required();
    lock->add_option("--match", lk.match, "Only the tag matching AREA:START:HEX (whole words)");
    lock->add_option("--password", lk.password, "Access password, 8 hex digits");
    lock->callback(guard([&] { return RunLock(g, lk); }));

    // stop
    app.add_subcommand("stop", "Stop a running inventory")->callback(guard([&] {
        return RunStop(g);
    }));

    try {
        app.parse(argc, argv);
    } catch (const CLI::Success& e) {
        return app.exit(e);  // --help, --version
    } catch (const CLI::ParseError& e) {
        std::string what = e.what();
        if (what.empty()) what = e.get_name();
        std::vector<std::string> extra = app.remaining();
        if (!extra.empty() && app.get_subcommands().empty())
            what = "\"" + extra.front() +
                   "\" is not a command (info, time, power, inventory, "
                   "write, lock, stop)";
        return BadArgumentExit(what + " (see zarnctl --help)");
    } catch (const BadArgument& e) {
        return BadArgumentExit(e.what());
    }
    return result;
}

}  // namespace
}  // namespace zarnctl

int main(int argc, char** argv) {
    try {
        return zarnctl::Main(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zarnctl: %s\n", e.what());
        return zarnctl::kExitNotSent;
    }
}
