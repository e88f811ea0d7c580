// Fault soaks: every export called over and over against readers that
// misbehave.
//
// The first: readers that drop replies, corrupt CRCs, send garbage between
// frames, write frames in pieces and drop the connection now and then.
// Whatever happens, each call returns one of its documented codes, a
// successful query returns exactly what the reader holds (a damaged frame is
// dropped, never misread), every record handed to the callback is well
// formed, and memory stays flat.
//
// The second: readers that put stray bytes led by the header byte 0xAA in
// front of their frames (a lone AA, AA 00, AA FF FF, a header announcing a
// long frame, a short frame with a wrong CRC). Bytes that begin no valid
// frame must not swallow the frame behind them: no two requests in a row go
// unanswered, and no numbered report goes missing.
//
// About 8 s each by default; ZARN_SOAK_SECONDS sets the length of a longer
// run, which prints the resident-memory figures.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ZarnReaderAPI.h"
#include "sim/Simulator.h"
#include "tests/robustness/Env.h"
#include "tests/robustness/RecordCheck.h"

namespace {

using namespace std::chrono_literals;
using zarn::robustness::StatusKb;

// Reader commands: success, not sent, no reply, or the reader's status.
bool IsCommandResult(int32_t r) {
    return r == ZR_OK || r == ZR_ERR_NOT_SENT || r == ZR_ERR_NO_REPLY || (r >= 1 && r <= 255);
}

std::atomic<uint64_t> gRecords{0};
std::atomic<uint64_t> gMalformed{0};
std::mutex gFaultMutex;
std::string gFirstFault;

// Numbered reports (the readers' numberReports option): the last number
// seen per connection, and the reports found missing.
std::atomic<bool> gCheckNumbers{false};
std::mutex gNumbersMutex;
std::map<std::string, uint32_t> gLastNumber;
std::atomic<uint64_t> gMissingReports{0};
std::string gFirstGap;

// A report's number follows the connection's last one, or starts again at
// 0 on a new connection.
void CheckNumber(const ZR_TAG& tag) {
    if (tag.tagType != ZR_TAG_EPC || tag.epcLen < 8) return;
    const auto number = static_cast<uint32_t>(std::strtoul(tag.epc + tag.epcLen - 8, nullptr, 16));
    std::lock_guard lock(gNumbersMutex);
    auto [last, first] = gLastNumber.try_emplace(tag.connectString, number);
    if (!first && number != 0 && number != last->second + 1) {
        gMissingReports += number > last->second ? number - last->second - 1 : 1;
        if (gFirstGap.empty())
            gFirstGap = std::string(tag.connectString) + ": report " + std::to_string(number) +
                        " after " + std::to_string(last->second);
    }
    last->second = number;
}

int32_t ZR_CALL CheckRecord(ZR_TAG* tag) {
    std::string fault = zarn::check::RecordFault(*tag);
    if (!fault.empty()) {
        if (gMalformed++ == 0) {
            std::lock_guard lock(gFaultMutex);
            gFirstFault = fault;
        }
    }
    if (gCheckNumbers) CheckNumber(*tag);
    ++gRecords;
    return 0;
}

struct Tally {
    uint64_t calls = 0;
    uint64_t ok = 0;
    uint64_t undocumented = 0;
    uint64_t wrongContent = 0;
    uint64_t reopens = 0;
    uint64_t noReply = 0;
    // Requests in a row that got no reply: now, and the most, with the
    // calls that made up the longest run (said when it is too long).
    uint64_t noReplyRun = 0;
    uint64_t longestNoReplyRun = 0;
    std::string noReplyOps;
    std::string longestNoReplyOps;
    std::string firstFault;

    void Fault(uint64_t& counter, const std::string& what) {
        if (counter++ == 0 && firstFault.empty()) firstFault = what;
    }
};

// One worker: its own connection, every export in turn. A call that finds
// the link gone ("not sent") closes the connection; the next round opens
// it again.
void Soak(const std::string& connectString, std::chrono::steady_clock::time_point deadline,
          Tally* tally) {
    const char* cs = connectString.c_str();
    bool open = false;
    for (uint64_t round = 0; std::chrono::steady_clock::now() < deadline; ++round) {
        if (!open) {
            int32_t r = ZROpenTcpConnect(cs, CheckRecord);
            ++tally->calls;
            if (r != ZR_OK && r != ZR_ERR_OPEN)
                tally->Fault(tally->undocumented, "open " + std::to_string(r));
            open = r == ZR_OK;
            ++tally->reopens;
            if (!open) {
                std::this_thread::sleep_for(10ms);
                continue;
            }
        }
        int32_t r = 0;
        std::string op;
        bool contentOk = true;
        switch (round % 16) {
            case 0: {
                char version[16] = {}, model[128] = {};
                uint32_t runTime = 0;
                op = "ZRGetReaderInfo";
                r = ZRGetReaderInfo(cs, version, model, &runTime);
                if (r == ZR_OK)
                    contentOk = std::string(version) == "1.2.3" && std::string(model) == "ZR-SIM-4";
                break;
            }
            case 1: {
                char version[16] = {};
                op = "ZRGetBaseBandInfo";
                r = ZRGetBaseBandInfo(cs, version);
                if (r == ZR_OK) contentOk = std::string(version) == "3.7";
                break;
            }
            case 2: {
                char mac[18] = {};
                op = "ZRGetReaderMAC";
                r = ZRGetReaderMAC(cs, mac);
                if (r == ZR_OK) contentOk = std::string(mac) == "02-5A-52-00-00-01";
                break;
            }
            case 3: {
                std::vector<char> serial(1025);
                op = "ZRGetReaderSN";
                r = ZRGetReaderSN(cs, serial.data());
                if (r == ZR_OK) contentOk = std::string(serial.data()) == "ZRSIM0000001";
                break;
            }
            case 4: {
                op = "ZRSetReaderTime";
                r = ZRSetReaderTime(cs, 1700000000, 250000);
                break;
            }
            case 5: {
                uint32_t seconds = 0, micros = 0;
                op = "ZRGetReaderTime";
                r = ZRGetReaderTime(cs, &seconds, &micros);
                if (r == ZR_OK) contentOk = micros < 1000000;
                break;
            }
            case 6: {
                const int32_t powers[4] = {30, 29, -1, 28};
                op = "ZRSetReaderPower";
                r = ZRSetReaderPower(cs, powers, 4);
                break;
            }
            case 7: {
                int32_t powers[4] = {};
                op = "ZRGetReaderPower";
                r = ZRGetReaderPower(cs, powers, 4);
                for (int32_t p : powers) contentOk = contentOk && p >= -1 && p <= 255;
                break;
            }
            case 8: {
                const int32_t starts[4] = {-1, -1, 0, 0};
                const int32_t lengths[4] = {-1, 6, 4, 2};
                op = "ZRReadEPC continuous";
                r = ZRReadEPC(cs, 0xF, 1, 8, nullptr, nullptr, starts, 4, lengths, 4);
                break;
            }
            case 9: {
                char version[16] = {}, model[128] = {};
                uint32_t runTime = 0;
                op = "ZRGetReaderInfo while streaming";
                r = ZRGetReaderInfo(cs, version, model, &runTime);
                if (r == ZR_OK) contentOk = std::string(model) == "ZR-SIM-4";
                break;
            }
            case 10: {
                op = "ZRStopRead";
                r = ZRStopRead(cs);
                break;
            }
            case 11: {
                op = "ZRRead6B";
                r = ZRRead6B(cs, 0x1, 0, 5, nullptr, nullptr, nullptr, 0, nullptr, 0);
                break;
            }
            case 12: {
                op = "ZRReadEPC with match";
                r = ZRReadEPC(cs, 0x1, 0, 2, "00000000", "1,0,8,E2", nullptr, 0, nullptr, 0);
                break;
            }
            case 13: {
                op = "ZRWriteEPC";
                r = ZRWriteEPC(cs, 0x1, 3, "1234ABCD", 0, nullptr, nullptr, 0, 0, 0);
                break;
            }
            case 14: {
                op = "ZRLockTag";
                r = ZRLockTag(cs, 0x1, 3, 0, 0, nullptr, "00000000", 0);
                break;
            }
            default: {
                op = "ZRTest";
                contentOk = std::string(ZRTest()) == "ZarnReaderAPI Test String." &&
                            ZRTestCallBack(CheckRecord) == 0;
                // A request with arguments that fail their check: nothing sent.
                r = ZRWriteEPC(cs, 0x1, 3, "XYZ", 0, nullptr, nullptr, 0, 0, 0);
                if (r != ZR_ERR_NOT_SENT) contentOk = false;
                break;
            }
        }
        ++tally->calls;
        if (round % 16 != 15) {  // a request went out: did its reply come?
            tally->noReply += r == ZR_ERR_NO_REPLY;
            if (r == ZR_ERR_NO_REPLY) {
                ++tally->noReplyRun;
                tally->noReplyOps += (tally->noReplyOps.empty() ? "" : ", ") + op;
            } else {
                tally->noReplyRun = 0;
                tally->noReplyOps.clear();
            }
            if (tally->noReplyRun > tally->longestNoReplyRun) {
                tally->longestNoReplyRun = tally->noReplyRun;
                tally->longestNoReplyOps = tally->noReplyOps;
            }
        }
        if (!IsCommandResult(r))
            tally->Fault(tally->undocumented, op + " returned " + std::to_string(r));
        if (!contentOk) tally->Fault(tally->wrongContent, op + " returned wrong content");
        if (r == ZR_OK) ++tally->ok;
        // The link is gone (the reader dropped it) or it is time for a
        // fresh one: close, and open again next round.
        if (r == ZR_ERR_NOT_SENT || round % 97 == 96) {
            if (ZRCloseConnect(cs) != ZR_OK) tally->Fault(tally->undocumented, "close");
            open = false;
        }
    }
    if (open && ZRCloseConnect(cs) != ZR_OK) tally->Fault(tally->undocumented, "close");
}

// One simulator per worker, each set up by `configure(worker, options)`.
struct Readers {
    std::vector<std::unique_ptr<zarn::sim::Simulator>> simulators;
    std::vector<std::string> connectStrings;

    void ClearLogs() {
        // The simulators log every request they receive; that log is
        // theirs, not the library's, and is emptied before a measurement.
        for (auto& s : simulators) s->ClearReceivedFrames();
    }
};

Readers StartReaders(int count, const std::function<void(int, zarn::sim::Options&)>& configure) {
    Readers readers;
    for (int i = 0; i < count; ++i) {
        zarn::sim::Options options;
        options.seed = static_cast<uint64_t>(100 + i);
        options.tagCount = 6;
        options.rate = 2000;
        options.keepAliveSeconds = 1;
        configure(i, options);
        readers.simulators.push_back(std::make_unique<zarn::sim::Simulator>(options));
        EXPECT_GT(readers.simulators.back()->ListenTcp("127.0.0.1", 0), 0);
        readers.connectStrings.push_back(readers.simulators.back()->TcpConnectString());
    }
    return readers;
}

// Runs one worker per reader until `deadline`, calling `meanwhile` on this
// thread while they run; then closes everything.
std::vector<Tally> RunWorkers(const Readers& readers,
                              std::chrono::steady_clock::time_point deadline,
                              const std::function<void()>& meanwhile) {
    std::vector<Tally> tallies(readers.connectStrings.size());
    std::vector<std::thread> workers;
    for (size_t i = 0; i < tallies.size(); ++i)
        workers.emplace_back(Soak, readers.connectStrings[i], deadline, &tallies[i]);
    meanwhile();
    for (std::thread& t : workers) t.join();
    ZRCloseAllConnect();
    return tallies;
}

struct Totals {
    uint64_t calls = 0, ok = 0, reopens = 0, noReply = 0;
};

// The checks every soak makes of every worker: documented results, right
// content; and the sums.
Totals CheckTallies(const std::vector<Tally>& tallies) {
    Totals totals;
    for (const Tally& t : tallies) {
        EXPECT_EQ(t.undocumented, 0u) << t.firstFault;
        EXPECT_EQ(t.wrongContent, 0u) << t.firstFault;
        totals.calls += t.calls;
        totals.ok += t.ok;
        totals.reopens += t.reopens;
        totals.noReply += t.noReply;
    }
    EXPECT_EQ(gMalformed.load(), 0u) << gFirstFault;
    return totals;
}

TEST(FaultSoak, EveryCallDocumentedEveryRecordWellFormedMemoryFlat) {
    // Four readers, each with its own worker: the two that write in pieces
    // are slow by nature (a pause after every piece), the other two keep
    // the traffic up.
    Readers readers = StartReaders(4, [](int i, zarn::sim::Options& options) {
        options.faults.dropReplies = 0.03;
        options.faults.corruptCrc = 0.03;
        options.faults.garbage = 0.2;
        options.faults.fragment = i % 2 == 0;
        options.faults.dropConnection = 0.01;
    });

    const auto length = zarn::robustness::SecondsFromEnv("ZARN_SOAK_SECONDS", 8);
    const auto start = std::chrono::steady_clock::now();
    // Resident memory is taken once the first tenth has warmed up the
    // allocator, the rings and the threads, and again at the end.
    const auto warm = start + length / 10;
    const auto deadline = start + length;

    long rssWarm = 0, hwmWarm = 0;
    std::string curve;
    std::vector<Tally> tallies = RunWorkers(readers, deadline, [&] {
        std::this_thread::sleep_until(warm);
        readers.ClearLogs();
        rssWarm = StatusKb("VmRSS");
        hwmWarm = StatusKb("VmHWM");
        // Resident memory at every further tenth of the run, for the curve.
        for (int tenth = 2; tenth <= 9; ++tenth) {
            std::this_thread::sleep_until(start + length * tenth / 10);
            readers.ClearLogs();
            curve.push_back(' ');
            curve.append(std::to_string(StatusKb("VmRSS")));
        }
    });
    readers.ClearLogs();
    const long rssEnd = StatusKb("VmRSS"), hwmEnd = StatusKb("VmHWM");

    Totals totals = CheckTallies(tallies);
    // The faults hit a share of the traffic: many calls still succeed, and
    // some records arrive.
    EXPECT_GT(totals.ok, totals.calls / 4);
    EXPECT_GT(gRecords.load(), 0u);
    std::printf(
        "soak: %.0f s, %llu calls (%llu ok), %llu opens, %llu records; RSS %ld kB after warm-up, "
        "%ld kB at end; peak %ld kB after warm-up, %ld kB at end\n"
        "soak: RSS kB at each tenth from the second:%s\n",
        std::chrono::duration<double>(length).count(),
        static_cast<unsigned long long>(totals.calls), static_cast<unsigned long long>(totals.ok),
        static_cast<unsigned long long>(totals.reopens),
        static_cast<unsigned long long>(gRecords.load()), rssWarm, rssEnd, hwmWarm, hwmEnd,
        curve.c_str());
    if (!zarn::robustness::kSanitizerBuild) {
        // Generous, to stay clear of allocator noise; the long local run is
        // what shows the curve is flat.
        EXPECT_LT(hwmEnd - hwmWarm, 32 * 1024) << "peak resident memory grew during the soak";
    }
}

// Stray bytes led by 0xAA in front of a share of every reader's frames
// (replies, reports, keep-alives, read-end notices); no reply is dropped
// and no frame damaged otherwise, so everything behind the stray bytes must
// arrive.
TEST(FaultSoak, StrayHeaderBytesNeverSwallowTheFrameBehindThem) {
    Readers readers = StartReaders(4, [](int i, zarn::sim::Options& options) {
        options.numberReports = true;
        // A stream the sanitizer builds keep up with on a busy machine: a
        // reply must not wait a second behind reports the client has not
        // read yet, or a slow run would pass for a deaf link.
        options.rate = 200;
        options.faults.strayHeaders = 0.2;
        options.faults.garbage = 0.1;
        options.faults.fragment = i % 2 == 0;
    });
    gCheckNumbers = true;
    const auto length = zarn::robustness::SecondsFromEnv("ZARN_SOAK_SECONDS", 8);
    const uint64_t recordsBefore = gRecords.load();
    std::vector<Tally> tallies =
        RunWorkers(readers, std::chrono::steady_clock::now() + length, [] {});
    gCheckNumbers = false;

    Totals totals = CheckTallies(tallies);
    for (const Tally& t : tallies)
        EXPECT_LT(t.longestNoReplyRun, 2u)
            << "requests in a row without a reply (" << t.longestNoReplyOps
            << "): the link went deaf behind stray bytes";
    EXPECT_EQ(gMissingReports.load(), 0u) << "reports lost behind stray bytes; first " << gFirstGap;
    EXPECT_GT(gRecords.load() - recordsBefore, 0u);
    std::printf(
        "stray-header soak: %.0f s, %llu calls (%llu ok, %llu without reply), %llu "
        "records, %llu reports missing\n",
        std::chrono::duration<double>(length).count(),
        static_cast<unsigned long long>(totals.calls), static_cast<unsigned long long>(totals.ok),
        static_cast<unsigned long long>(totals.noReply),
        static_cast<unsigned long long>(gRecords.load() - recordsBefore),
        static_cast<unsigned long long>(gMissingReports.load()));
}

}  // namespace
