// zarnctl: the reader from the command line. Built on the public C header
// only, as any application would be; --sim adds the in-process simulator.
#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "ZarnReaderAPI.h"
#include "cli/Args.h"
#ifndef _WIN32
#include "cli/Capture.h"
#endif
#include "cli/Console.h"
#include "cli/Epc.h"
#include "cli/Inventory.h"
#include "cli/Results.h"
#include "cli/Session.h"
#include "cli/Version.h"

namespace zarn::cli {
namespace {

const char* const kSeeMainHelp =
    "\nThe connection (-c, --serial, --usb, --sim) goes before the command; "
    "zarnctl --help lists it and the exit codes.\n";

std::string Plural(size_t n, const char* word) {
    return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

std::string AreaName(int area) {
    switch (area) {
        case ZR_AREA_EPC: return "EPC";
        case ZR_AREA_TID: return "TID";
        case ZR_AREA_USER: return "user";
        case ZR_AREA_RESERVED: return "reserved";
        default: return std::to_string(area);
    }
}

// ---- info ----

int RunInfo(const Global& g, bool json, double timeout) {
    Session s;
    if (int rc = s.Open(g)) return rc;
    char version[128] = {}, model[1024] = {}, baseband[128] = {}, mac[128] = {};
    char serial[1100] = {};
    uint32_t runTime = 0;
    // Queries change nothing: each is repeated within --timeout.
    const char* cs = s.Cs();
    if (int32_t r =
            s.Repeat(timeout, [&] { return ZRGetReaderInfo(cs, version, model, &runTime); }))
        return s.Fail("reading the reader's version and model", r);
    if (int32_t r = s.Repeat(timeout, [&] { return ZRGetBaseBandInfo(cs, baseband); }))
        return s.Fail("reading the baseband version", r);
    if (int32_t r = s.Repeat(timeout, [&] { return ZRGetReaderMAC(cs, mac); }))
        return s.Fail("reading the MAC address", r);
    if (int32_t r = s.Repeat(timeout, [&] { return ZRGetReaderSN(cs, serial); }))
        return s.Fail("reading the serial number", r);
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
        return s.Fail("reading the reader clock", r);
    std::printf("%s\n", kit::FormatIso8601Utc({seconds, micros}).c_str());
    return kExitOk;
}

int RunTimeSet(const Global& g, const std::string& value) {
    Instant when{};
    bool now = value == "now";
    if (!now) when = kit::ParseIso8601(value, "clock set");  // checked before connecting
    Session s;
    if (int rc = s.Open(g)) return rc;
    if (now) {
        auto since = std::chrono::system_clock::now().time_since_epoch();
        auto us = std::chrono::duration_cast<std::chrono::microseconds>(since).count();
        when.seconds = static_cast<uint32_t>(us / 1000000);
        when.micros = static_cast<uint32_t>(us % 1000000);
    }
    if (int32_t r = ZRSetReaderTime(s.Cs(), when.seconds, when.micros))
        return s.Fail("setting the reader clock to " + kit::FormatIso8601Utc(when), r);
    std::printf("reader clock set to %s\n", kit::FormatIso8601Utc(when).c_str());
    return kExitOk;
}

// ---- power ----

int RunPowerGet(const Global& g, bool json, double timeout) {
    Session s;
    if (int rc = s.Open(g)) return rc;
    std::vector<int32_t> powers(kMaxAntenna, -1);
    if (int32_t r =
            s.Repeat(timeout, [&] { return ZRGetReaderPower(s.Cs(), powers.data(), kMaxAntenna); }))
        return s.Fail("reading the antenna powers", r);
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    for (int a = 0; a < kMaxAntenna; ++a) {
        if (powers[a] < 0) continue;
        if (json)
            j[std::to_string(a + 1)] = powers[a];
        else
            std::printf("antenna %d: %d dBm\n", a + 1, powers[a]);
    }
    if (json) std::printf("%s\n", j.dump().c_str());
    return kExitOk;
}

int RunPowerSet(const Global& g, const std::vector<std::string>& settings, double timeout) {
    std::vector<int32_t> powers(kMaxAntenna, -1);
    if (settings.empty()) throw BadArgument("power set: give at least one ANT=DBM (1=30)");
    for (const std::string& text : settings) ApplyPowerSetting(text, powers);
    Session s;
    if (int rc = s.Open(g)) return rc;
    // Setting the same powers again changes nothing: safe to repeat.
    if (int32_t r =
            s.Repeat(timeout, [&] { return ZRSetReaderPower(s.Cs(), powers.data(), kMaxAntenna); }))
        return s.Fail(PowerSettingText(powers), r);
    for (int a = 0; a < kMaxAntenna; ++a)
        if (powers[a] >= 0) std::printf("antenna %d: %d dBm\n", a + 1, powers[a]);
    return kExitOk;
}

// ---- inventory ----

int RunInventoryCommand(const Global& g, const InventoryArgs& a) {
    InventoryPlan plan = PlanInventory(a, StdoutIsTerminal());
    Session s;
    if (int rc = s.Open(g)) return rc;
    return RunInventory(s, plan);
}

// ---- read, and the read-back of write --verify ----

// Gathers the records of a single inventory.
class Collector : public InventorySink {
public:
    void Add(const TagRecord& r) override { records.push_back(r); }
    std::vector<TagRecord> records;
};

struct ReadArgs {
    std::string antennas = "1";
    std::string bank;
    std::string start;
    int length = -1;
    std::string match, password;
    double timeout = 5;
    bool json = false;
};

int RunRead(const Global& g, const ReadArgs& a) {
    InventoryPlan plan;
    plan.antennaMask = ParseAntennaList(a.antennas, "--antennas");
    BankRead bank;
    bank.area = ParseWriteArea(a.bank, "--bank");
    if (bank.area == ZR_AREA_TID && !a.start.empty() && a.length < 0)
        throw BadArgument(
            "read: a TID read from --start needs --length (TID reads start at word 0)");
    bank.start = a.start.empty() ? 0 : static_cast<int>(ParseNumber(a.start, "--start", 0, 65535));
    bank.words = a.length;
    if (a.match.empty())
        throw BadArgument(
            "read: --match AREA:START:HEX is required (inventory --read reads every tag)");
    plan.matchText = ParseMatch(a.match, false).ReadText();
    if (!a.password.empty()) plan.password = CheckPassword(a.password, "--password");
    plan.timeoutSeconds = a.timeout;
    PlanBankRead(bank, false, plan);

    Session s;
    if (int rc = s.Open(g)) return rc;
    Collector collected;
    InventoryOutcome out = RunInventory(s, plan, collected);
    if (out.exit != kExitOk) {
        std::fprintf(stderr, "%s\n", out.message.c_str());
        return out.exit;
    }
    std::set<std::string> printed;
    for (const TagRecord& r : collected.records) {
        const std::string data = BankData(r, bank);
        if (!printed.insert(r.epc + "|" + r.tid + "|" + data).second) continue;
        if (a.json) {
            nlohmann::ordered_json j;
            j["epc"] = r.epc;
            j["bank"] = AreaName(bank.area);
            j["start"] = bank.start;
            j["data"] = data;
            j["antenna"] = r.antenna;
            j["rssi"] = r.param1;
            j["received"] = FormatUtcMillis(r.received);
            std::printf("%s\n", j.dump().c_str());
        } else {
            std::printf("%s %s\n", r.epc.c_str(), data.empty() ? "-" : data.c_str());
        }
    }
    if (printed.empty()) {
        std::fprintf(stderr, "zarnctl: read: no tag matching %s answered\n", a.match.c_str());
        return kExitNoTag;
    }
    if (printed.size() > 1)
        std::fprintf(stderr, "zarnctl: read: %s matched %s\n", a.match.c_str(),
                     Plural(printed.size(), "tag").c_str());
    return kExitOk;
}

// ---- write, lock, stop ----

struct TagOpArgs {
    std::string antennas = "1";
    std::string area;
    std::string action;
    std::string data;
    std::string start = "0";
    std::string match;
    bool all = false;
    std::string password;
    std::string option = "0";
    bool verify = false;
    double timeout = 1;
};

// Writes and locks address every tag in the field unless a match singles
// one out; doing that must be asked for.
Match TagSelection(const TagOpArgs& a, const char* command) {
    if (a.match.empty() && !a.all)
        throw BadArgument(std::string(command) +
                          ": give --match AREA:START:HEX to pick the tag, or --all for every "
                          "tag the antennas reach");
    if (!a.match.empty() && a.all)
        throw BadArgument(std::string(command) + ": give either --match or --all");
    Match match;
    if (!a.match.empty()) match = ParseMatch(a.match, true);
    return match;
}

// The bank a match area compares, as a write area.
int MatchBank(int matchArea) {
    switch (matchArea) {
        case ZR_MATCH_EPC: return ZR_AREA_EPC;
        case ZR_MATCH_TID: return ZR_AREA_TID;
        default: return ZR_AREA_USER;
    }
}

// Reads the written words back with a single inventory and counts the
// tags that carry them.
int Verify(Session& s, uint32_t mask, const BankRead& bank, const std::string& data,
           const Match& match, const std::string& password) {
    InventoryPlan plan;
    plan.antennaMask = mask;
    plan.timeoutSeconds = 5;
    if (!password.empty()) plan.password = password;
    // A match on the written bank no longer selects the tag; one on another
    // bank still does.
    if (match.area != 0 && MatchBank(match.area) != bank.area) plan.matchText = match.ReadText();
    PlanBankRead(bank, true, plan);
    Collector collected;
    InventoryOutcome out = RunInventory(s, plan, collected);
    if (out.exit != kExitOk) {
        std::fprintf(stderr, "%s\n", out.message.c_str());
        return out.exit;
    }
    std::set<std::string> answered, carrying;
    for (const TagRecord& r : collected.records) {
        const std::string tag = r.tid.empty() ? r.epc : r.tid;
        answered.insert(tag);
        if (BankData(r, bank) == data) carrying.insert(tag);
    }
    if (carrying.empty()) {
        std::fprintf(stderr, "zarnctl: write --verify: no tag reads back the data (%s answered)\n",
                     Plural(answered.size(), "tag").c_str());
        return kExitNoTag;
    }
    std::printf("verified: %s read%s back the data\n", Plural(carrying.size(), "tag").c_str(),
                carrying.size() == 1 ? "s" : "");
    return kExitOk;
}

int RunWrite(const Global& g, const TagOpArgs& a) {
    uint32_t mask = ParseAntennaList(a.antennas, "--antennas");
    int area = ParseWriteArea(a.area, "--area");
    std::string data = CheckHex(a.data, "--data", HexUnit::kWords);
    uint16_t start = static_cast<uint16_t>(ParseNumber(a.start, "--start", 0, 65535));
    uint8_t option = static_cast<uint8_t>(ParseNumber(a.option, "--option", 0, 255));
    Match match = TagSelection(a, "write");
    std::string password = a.password.empty() ? "" : CheckPassword(a.password, "--password");

    Session s;
    if (int rc = s.Open(g)) return rc;
    const size_t words = data.size() / 4;
    auto write = [&] {
        return ZRWriteEPC(s.Cs(), mask, area, data.c_str(), match.area ? match.area : ZR_MATCH_EPC,
                          match.hex.empty() ? nullptr : match.hex.c_str(),
                          password.empty() ? nullptr : password.c_str(), start, match.startBit,
                          option);
    };
    // Writing the same words again leaves the same memory, unless the
    // match looks at the bank being written: a write that happened without
    // its reply reaching us may have changed what the match selects, and a
    // repeat would miss the tag (or find another).
    const bool repeatable = match.area == 0 || MatchBank(match.area) != area;
    const int32_t r = repeatable ? s.Repeat(a.timeout, write) : write();
    if (r != ZR_OK) {
        std::string what = "writing " + Plural(words, "word") + " to the " + AreaName(area) +
                           " area from word " + std::to_string(start);
        if (r == ZR_ERR_NO_REPLY && !repeatable)
            what +=
                " (not repeated: the write may have happened and changed what --match "
                "selects; look with zarnctl read)";
        return s.Fail(what, r);
    }
    std::printf("wrote %s to the %s area from word %u%s\n", Plural(words, "word").c_str(),
                AreaName(area).c_str(), static_cast<unsigned>(start),
                a.all && !a.verify ? " (the reader does not say on how many tags)" : "");
    if (!a.verify) return kExitOk;
    std::fflush(stdout);
    return Verify(s, mask, BankRead{area, start, static_cast<int>(words)}, data, match, password);
}

int RunLock(const Global& g, const TagOpArgs& a) {
    uint32_t mask = ParseAntennaList(a.antennas, "--antennas");
    int area = kit::ParseLockArea(a.area, "--area", kit::ReaderCodes::kAccepted);
    int action = kit::ParseLockAction(a.action, "--action", kit::ReaderCodes::kAccepted);
    Match match = TagSelection(a, "lock");
    std::string password = a.password.empty() ? "" : CheckPassword(a.password, "--password");

    Session s;
    if (int rc = s.Open(g)) return rc;
    int32_t r = ZRLockTag(s.Cs(), mask, area, action, match.area ? match.area : ZR_MATCH_EPC,
                          match.hex.empty() ? nullptr : match.hex.c_str(),
                          password.empty() ? nullptr : password.c_str(), match.startBit);
    if (r != ZR_OK) return s.Fail(LockText(area, action), r);
    std::printf("%s: %s\n", LockAreaName(area).c_str(), LockActionName(action).c_str());
    return kExitOk;
}

int RunStop(const Global& g) {
    Session s;
    if (int rc = s.Open(g)) return rc;
    if (int32_t r = ZRStopRead(s.Cs())) return s.Fail("stopping the inventory", r);
    std::printf("inventory stopped\n");
    return kExitOk;
}

// --timeout of the requests zarnctl may repeat: the library waits about a
// second for each reply; a request that got none is sent again while
// another wait fits in the time given.
void AddTimeout(CLI::App* command, double& seconds, const std::string& more = "") {
    command
        ->add_option("--timeout", seconds,
                     "Wait up to SECONDS for the reader's reply, asking again after each "
                     "second without one" +
                         more)
        ->capture_default_str()
        ->check(CLI::Range(0.001, 86400.0));
}

int BadArgumentExit(const std::string& message) {
    std::fprintf(stderr, "zarnctl: bad argument: %s\n", message.c_str());
    return kExitNotSent;
}

// A subcommand's help ends with its own examples and a pointer to the
// global options.
void Examples(CLI::App* command, const std::string& lines) {
    command->footer("\nExamples:\n" + lines + kSeeMainHelp);
}

int Main(int argc, char** argv) {
    CLI::App app{
        "zarnctl - drive a UHF RFID reader from the command line.\n"
        "A connection is HOST:PORT over TCP (192.168.1.116:9090, reader.local:9090),\n"
        "PORT:BAUD for a serial line (/dev/ttyUSB0:115200, COM3:115200), any name\n"
        "with --usb; --sim starts a simulated reader in-process.\n",
        "zarnctl"};
    app.set_version_flag("--version", VersionText());
    app.require_subcommand(1, 1);
    app.fallthrough();

    Global g;
    app.add_option("-c,--connect", g.connection, "Connection string of the reader");
    auto* serialOpt = app.add_flag("--serial", g.serial,
                                   "Open a serial line (PORT:BAUD; /dev/... and COMn are "
                                   "serial without it)");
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
    double infoTimeout = 1;
    info->add_flag("--json", infoJson, "One JSON object instead of text");
    AddTimeout(info, infoTimeout);
    info->callback(guard([&] { return RunInfo(g, infoJson, infoTimeout); }));
    Examples(info, "  zarnctl -c 192.168.1.116:9090 info\n  zarnctl --sim info --json\n");

    // time
    auto* time = app.add_subcommand("time", "Read or set the reader clock");
    time->require_subcommand(1, 1);
    auto* timeGet = time->add_subcommand("get", "Print the reader clock as ISO-8601 UTC");
    timeGet->callback(guard([&] { return RunTimeGet(g); }));
    std::string timeValue;
    auto* timeSet = time->add_subcommand(
        "set", "Set the reader clock: ISO-8601 (2024-05-01T12:30:00Z; no zone = local) or now");
    timeSet->add_option("WHEN", timeValue, "ISO-8601 date and time, or \"now\"")->required();
    timeSet->callback(guard([&] { return RunTimeSet(g, timeValue); }));
    const std::string timeExamples =
        "  zarnctl -c 192.168.1.116:9090 time get\n"
        "  zarnctl -c 192.168.1.116:9090 time set now\n"
        "  zarnctl -c 192.168.1.116:9090 time set 2024-05-01T14:30:00+02:00\n";
    for (CLI::App* c : {time, timeGet, timeSet}) Examples(c, timeExamples);

    // power
    auto* power = app.add_subcommand("power", "Read or set the antenna powers (dBm)");
    power->require_subcommand(1, 1);
    bool powerJson = false;
    auto* powerGet = power->add_subcommand("get", "Print the power of each reported antenna");
    double powerTimeout = 1;
    powerGet->add_flag("--json", powerJson, "One JSON object {\"ANT\": dBm}");
    AddTimeout(powerGet, powerTimeout);
    powerGet->callback(guard([&] { return RunPowerGet(g, powerJson, powerTimeout); }));
    std::vector<std::string> powerSettings;
    auto* powerSet = power->add_subcommand(
        "set", "Set antenna powers: ANT=DBM ... (1=30 2=25, 1-4=30); others unchanged");
    powerSet
        ->add_option("ANT=DBM", powerSettings,
                     "Antenna (list) and power in dBm: 0-33 (the reader refuses what it cannot "
                     "take)")
        ->required();
    AddTimeout(powerSet, powerTimeout);
    powerSet->callback(guard([&] { return RunPowerSet(g, powerSettings, powerTimeout); }));
    const std::string powerExamples =
        "  zarnctl -c 192.168.1.116:9090 power get\n"
        "  zarnctl -c 192.168.1.116:9090 power set 1-4=30\n"
        "  zarnctl -c 192.168.1.116:9090 power set 1=30 2=20\n";
    for (CLI::App* c : {power, powerGet, powerSet}) Examples(c, powerExamples);

    // inventory
    InventoryArgs inv;
    auto* inventory = app.add_subcommand(
        "inventory",
        "Read tags. On a terminal: a live table; into a pipe: one JSON line per report and a "
        "summary on stderr");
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
    inventory->add_option("--tid-len", inv.tidLen, "TID length in words (implies --read tid)")
        ->check(CLI::Range(0, 255));
    inventory->add_option("--user", inv.user, "User read START:LEN in words (implies --read user)");
    inventory->add_option("--reserved", inv.reserved,
                          "Reserved read START:LEN in words (implies --read reserved)");
    inventory->add_option("--match", inv.match,
                          "Only tags matching AREA:START:HEX (AREA epc|tid|user, START in bits, "
                          "HEX whole bytes)");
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
            "Print each tag once: --unique by EPC, --unique tid by TID (implies --read tid). "
            "Without it: one record per report (the table always shows each tag once)")
        ->expected(0, 1);
    inventory->add_flag("--decode", inv.decode,
                        "Add each EPC's pure-identity URI (uri) and GS1 element string (gs1)");
    inventory->add_flag("--reconnect", inv.reconnect,
                        "Continuous: when the link is lost, reopen it (waits 0.5 s, doubling "
                        "up to 10 s) and restart the inventory; each gap is noted on stderr and "
                        "as JSON status lines");
    inventory
        ->add_option("--quiet-timeout", inv.quietTimeout,
                     "A reader that sent nothing for SECONDS is asked the time; if it does not "
                     "answer either, it has stopped answering: exit 5 (or reconnect with "
                     "--reconnect). 0 = never ask")
        ->capture_default_str()
        ->check(CLI::Range(0.0, 86400.0));
    inventory->callback(guard([&] { return RunInventoryCommand(g, inv); }));
    Examples(inventory,
             "  zarnctl --sim inventory --mode continuous --duration 10\n"
             "  zarnctl -c 192.168.1.116:9090 inventory --antennas 1-4 --read tid --unique tid\n"
             "  zarnctl -c 192.168.1.116:9090 inventory --mode continuous --reconnect | jq .\n"
             "  zarnctl -c 192.168.1.116:9090 inventory --match epc:0:E200 --user 0:4\n");

    // read
    ReadArgs rd;
    auto* read = app.add_subcommand("read", "Read one tag's memory, picked by a match");
    read->add_option("--bank", rd.bank, "Memory bank: epc, tid, user, reserved")->required();
    read->add_option("--start", rd.start, "First word (default 0)");
    read->add_option("--length", rd.length,
                     "Words to read (default: the reader's; whole TID, 6 user words, 4 "
                     "reserved words)")
        ->check(CLI::Range(0, 255));
    read->add_option("--match", rd.match,
                     "The tag: AREA:START:HEX (AREA epc|tid|user, START in bits, HEX whole "
                     "bytes)")
        ->required();
    read->add_option("--password", rd.password, "Access password, 8 hex digits");
    read->add_option("--antennas", rd.antennas, "Antennas: 1,2,5-8")->capture_default_str();
    read->add_option("--timeout", rd.timeout, "Give up waiting for the read after SECONDS")
        ->capture_default_str()
        ->check(CLI::Range(0.001, 1e9));
    read->add_flag("--json", rd.json, "One JSON object per tag instead of \"EPC DATA\"");
    read->callback(guard([&] { return RunRead(g, rd); }));
    Examples(read,
             "  zarnctl -c 192.168.1.116:9090 read --bank user --length 4 --match "
             "epc:0:E2000000000000000000001A\n"
             "  zarnctl -c 192.168.1.116:9090 read --bank tid --match epc:0:E200\n");

    // write
    TagOpArgs wr;
    auto* write = app.add_subcommand("write", "Write data into tag memory");
    write->add_option("--area", wr.area, "Memory area: epc, tid, user, reserved")->required();
    write->add_option("--data", wr.data, "Data as hex, whole 16-bit words (4 hex digits each)")
        ->required();
    write->add_option("--start", wr.start, "Start word (EPC area: 0 = first EPC word)")
        ->capture_default_str();
    write->add_option("--match", wr.match,
                      "The tag to write: AREA:START:HEX (START in bits, HEX whole words)");
    write->add_flag("--all", wr.all,
                    "Write every tag the antennas reach (instead of --match); the reader does "
                    "not say how many took it: add --verify to count them");
    write->add_flag("--verify", wr.verify,
                    "Read the data back with a single inventory and count the tags that carry "
                    "it (exit 6 when none does)");
    write->add_option("--password", wr.password, "Access password, 8 hex digits");
    write->add_option("--antennas", wr.antennas, "Antennas: 1,2,5-8")->capture_default_str();
    write->add_option("--option", wr.option, "Write option byte (0-255, 0x.. accepted)")
        ->capture_default_str();
    AddTimeout(write, wr.timeout,
               " (repeated only when --match looks at another bank than --area, or with "
               "--all)");
    write->callback(guard([&] { return RunWrite(g, wr); }));
    Examples(write,
             "  zarnctl -c 192.168.1.116:9090 write --area epc --data E20000000000000000000001 "
             "--match epc:0:E2000000000000000000001A --verify\n"
             "  zarnctl -c 192.168.1.116:9090 write --area user --start 2 --data 12345678 --all\n");

    // lock
    TagOpArgs lk;
    auto* lock = app.add_subcommand("lock", "Lock or unlock a memory area of a tag");
    lock->add_option("--area", lk.area,
                     "Area: reserved, epc, tid, user (or the reader's number 0-255)")
        ->required();
    lock->add_option("--action", lk.action,
                     "Action: unlock, lock, permanent, read-lock (reserved area only), or the "
                     "reader's number 0-255")
        ->required();
    lock->add_option("--match", lk.match,
                     "The tag to lock: AREA:START:HEX (START in bits, HEX whole words)");
    lock->add_flag("--all", lk.all, "Lock every tag the antennas reach (instead of --match)");
    lock->add_option("--password", lk.password, "Access password, 8 hex digits");
    lock->add_option("--antennas", lk.antennas, "Antennas: 1,2,5-8")->capture_default_str();
    lock->callback(guard([&] { return RunLock(g, lk); }));
    Examples(lock,
             "  zarnctl -c 192.168.1.116:9090 lock --area user --action lock --password "
             "12345678 --match epc:0:E2000000000000000000001A\n");

    // stop
    auto* stop = app.add_subcommand("stop", "Stop a running inventory");
    stop->callback(guard([&] { return RunStop(g); }));
    Examples(stop, "  zarnctl -c 192.168.1.116:9090 stop\n");

    // epc decode / encode (the codec, no reader), commission
    AddEpcCommands(app, g, result);
#ifndef _WIN32
    AddCaptureCommand(app, result);
#endif

    // The main help's footer, set last: subcommands created after it would
    // inherit it.
    app.footer(std::string("\nExamples:\n"
                           "  zarnctl --sim inventory --mode continuous --duration 10\n"
                           "  zarnctl -c 192.168.1.116:9090 info\n"
                           "  zarnctl -c reader.local:9090 power set 1-4=30\n"
                           "  zarnctl -c 192.168.1.116:9090 inventory --antennas 1,2 --read tid "
                           "--unique tid | jq .\n"
                           "  zarnctl -c /dev/ttyUSB0:115200 read --bank user --match epc:0:E200\n"
                           "  zarnctl COMMAND --help shows the command's options.\n\n") +
               ExitCodeHelp());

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
                   "\" is not a command (info, time, power, inventory, read, write, lock, "
                   "stop, epc, commission, capture)";
        return BadArgumentExit(what + " (see zarnctl --help)");
    } catch (const BadArgument& e) {
        return BadArgumentExit(e.what());
    }
    return result;
}

}  // namespace
}  // namespace zarn::cli

int main(int argc, char** argv) {
    try {
        return zarn::cli::Main(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zarnctl: %s\n", e.what());
        return zarn::cli::kExitNotSent;
    }
}
