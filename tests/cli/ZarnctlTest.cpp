// zarnctl end to end: the built binary, run as a user would run it, against a
// simulator started in this process on port 0 (or with --sim).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ZarnReaderAPI.h"
#include "sim/Simulator.h"
#include "tests/cli/SchemaCheck.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::vector<uint8_t> kStopFrame = {0xAA, 0x02, 0xFF, 0x00, 0x00, 0xA4, 0x0F};

// One run of the binary (or of `program`) with its output captured
// through pipes.
class Process {
public:
    explicit Process(const std::vector<std::string>& args, const char* program = ZARNCTL_PATH) {
        int out[2], err[2];
        if (pipe(out) != 0 || pipe(err) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        posix_spawn_file_actions_addclose(&actions, err[0]);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        std::vector<std::string> all = {program};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, program, &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        close(err[1]);
        outFd_ = out[0];
        errFd_ = err[0];
    }

    ~Process() {
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (outFd_ >= 0) close(outFd_);
        if (errFd_ >= 0) close(errFd_);
    }

    bool Started() const { return pid_ > 0; }

    // Reads output until `done` holds for stdout or both pipes closed or
    // `timeout` passed. Returns whether `done` held.
    bool ReadUntil(const std::function<bool(const std::string&)>& done,
                   std::chrono::milliseconds timeout) {
        Clock::time_point end = Clock::now() + timeout;
        while (!done(out_)) {
            if (outFd_ < 0 && errFd_ < 0) return false;
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
            if (left <= 0ms) return false;
            pollfd fds[2] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
            if (poll(fds, 2, static_cast<int>(left.count())) < 0) return false;
            Drain(fds[0], outFd_, out_);
            Drain(fds[1], errFd_, err_);
        }
        return true;
    }

    void Signal(int sig) { kill(pid_, sig); }

    // The reader of the tool's output goes away (as `| head` does).
    void CloseOut() {
        if (outFd_ >= 0) close(outFd_);
        outFd_ = -1;
    }

    // Reads to the end and waits for the exit; kills the process and fails
    // the test when it takes longer than `timeout`.
    int Finish(std::chrono::milliseconds timeout) {
        ReadUntil([](const std::string&) { return false; }, timeout);
        if (outFd_ >= 0 || errFd_ >= 0) {
            ADD_FAILURE() << "zarnctl did not finish within " << timeout.count() << " ms";
            kill(pid_, SIGKILL);
        }
        int status = 0;
        waitpid(pid_, &status, 0);
        reaped_ = true;
        if (WIFEXITED(status)) return WEXITSTATUS(status);
        return 128 + WTERMSIG(status);
    }

    const std::string& Out() const { return out_; }
    const std::string& Err() const { return err_; }

private:
    static void Drain(const pollfd& p, int& fd, std::string& into) {
        if (fd < 0 || !(p.revents & (POLLIN | POLLHUP | POLLERR))) return;
        char buf[65536];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) {
            into.append(buf, static_cast<size_t>(n));
        } else {
            close(fd);
            fd = -1;
        }
    }

    pid_t pid_ = -1;
    bool reaped_ = false;
    int outFd_ = -1, errFd_ = -1;
    std::string out_, err_;
};

struct Outcome {
    int code = -1;
    std::string out, err;
};

Outcome Zarnctl(const std::vector<std::string>& args, std::chrono::milliseconds timeout = 20s) {
    Process p(args);
    EXPECT_TRUE(p.Started());
    Outcome r;
    r.code = p.Finish(timeout);
    r.out = p.Out();
    r.err = p.Err();
    return r;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string Hex(const std::vector<uint8_t>& bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string s;
    for (uint8_t b : bytes) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

// "2024-05-01T12:30:00.123Z"
bool IsUtcMillis(const std::string& text) {
    if (text.size() != 24 || text[10] != 'T' || text[19] != '.' || text[23] != 'Z') return false;
    for (size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u, 11u, 12u, 14u, 15u, 17u, 18u, 20u, 21u, 22u})
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
    return true;
}

// A TCP port on 127.0.0.1 that nobody listens on.
int DeadPort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

// The JSON Schema of the inventory's lines (docs/zarnctl-record.schema.json).
const zarn::cli::test::SchemaCheck& RecordSchema() {
    static const zarn::cli::test::SchemaCheck check = [] {
        std::ifstream in(ZARN_RECORD_SCHEMA);
        EXPECT_TRUE(in) << "cannot read " << ZARN_RECORD_SCHEMA;
        return zarn::cli::test::SchemaCheck(nlohmann::json::parse(in));
    }();
    return check;
}

// Every line of `jsonl` is valid against the schema.
void ExpectLinesMatchTheSchema(const std::string& jsonl) {
    for (const std::string& line : Lines(jsonl))
        EXPECT_EQ(RecordSchema().Errors(nlohmann::json::parse(line)), "") << line;
}

class ZarnctlTest : public ::testing::Test {
protected:
    void SetUp() override { Start(zarn::sim::Options{}); }

    void Start(zarn::sim::Options options) {
        sim_ = std::make_unique<zarn::sim::Simulator>(options);
        ASSERT_GT(sim_->ListenTcp("127.0.0.1", 0), 0);
        cs_ = sim_->TcpConnectString();
    }

    // zarnctl -c <simulator> ARGS...
    Outcome Cmd(std::vector<std::string> args, std::chrono::milliseconds timeout = 20s) {
        args.insert(args.begin(), {"-c", cs_});
        return Zarnctl(args, timeout);
    }

    std::vector<std::vector<uint8_t>> Frames() { return sim_->ReceivedFrames(); }

    bool StopFrameSent() {
        for (const auto& f : Frames())
            if (f == kStopFrame) return true;
        return false;
    }

    std::set<std::string> SimEpcs() {
        std::set<std::string> epcs;
        sim_->WithDevice([&](zarn::sim::DeviceState& d) {
            for (const auto& t : d.tags) epcs.insert(Hex(t.Epc()));
        });
        return epcs;
    }

    std::unique_ptr<zarn::sim::Simulator> sim_;
    std::string cs_;
};

// ---- help, connection, errors ----

TEST(ZarnctlHelp, DocumentsCommandsAndExitCodes) {
    Outcome r = Zarnctl({"--help"});
    EXPECT_EQ(r.code, 0);
    for (const char* word :
         {"info", "time", "power", "inventory", "read", "write", "lock", "stop", "Exit codes",
          "0  success", "1  the reader refused", "2  bad arguments", "3  no reply",
          "4  could not connect", "5  the link to the reader was lost", "6  read, write --verify"})
        EXPECT_NE(r.out.find(word), std::string::npos) << word;
}

// A command's help is its own: its options, its examples, a pointer to the
// main help; not the main help's footer.
TEST(ZarnctlHelp, EachCommandShowsItsOwnOptions) {
    struct Case {
        std::vector<std::string> args;
        std::vector<const char*> says;
    } cases[] = {
        {{"inventory", "--help"},
         {"--antennas", "--mode", "--duration", "--read", "--tid-len", "--user", "--reserved",
          "--match", "--password", "--6b", "--format", "--unique", "--reconnect",
          "Without it: one record per report"}},
        {{"write", "--help"}, {"--area", "--data", "--match", "--all", "--verify", "16-bit words"}},
        {{"read", "--help"}, {"--bank", "--start", "--length", "--match", "--json"}},
        {{"lock", "--help"}, {"unlock, lock, permanent, read-lock", "reserved, epc, tid, user"}},
        {{"power", "set", "--help"}, {"dBm: 0-33"}},
    };
    for (const Case& c : cases) {
        Outcome r = Zarnctl(c.args);
        EXPECT_EQ(r.code, 0) << c.args[0];
        for (const char* word : c.says) EXPECT_NE(r.out.find(word), std::string::npos) << word;
        EXPECT_EQ(r.out.find("Exit codes"), std::string::npos) << c.args[0];
        EXPECT_NE(r.out.find("zarnctl --help lists it"), std::string::npos) << c.args[0];
        EXPECT_LT(r.out.find("Options:"), r.out.find("Examples:")) << c.args[0];
    }
}

TEST(ZarnctlConnect, PortNobodyListensOnFailsWithCode4) {
    std::string cs = "127.0.0.1:" + std::to_string(DeadPort());
    Outcome r = Zarnctl({"-c", cs, "info"});
    EXPECT_EQ(r.code, 4);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(Lines(r.err).size(), 1u) << r.err;
    EXPECT_NE(r.err.find("could not connect to " + cs + ": the connection was refused"),
              std::string::npos)
        << r.err;
}

// Connection strings that cannot work are named before anything is opened.
TEST(ZarnctlConnect, MalformedConnectionsSayWhatIsMissing) {
    struct Case {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{"-c", "127.0.0.1", "info"}, "has no port: give HOST:PORT"},
        {{"-c", "/dev/ttyUSB0", "info"}, "without a baud rate: give PORT:BAUD"},
        {{"-c", "COM3", "info"}, "give PORT:BAUD (COM3:115200)"},
    };
    for (const Case& c : cases) {
        Outcome r = Zarnctl(c.args);
        EXPECT_EQ(r.code, 2) << c.args[1];
        EXPECT_EQ(Lines(r.err).size(), 1u) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
}

// A /dev/ path is a serial port without --serial; a missing one is named.
TEST(ZarnctlConnect, DevicePathIsSerialAndAMissingOneIsNamed) {
    Outcome r = Zarnctl({"-c", "/dev/zarn-no-such-port:115200", "info"});
    EXPECT_EQ(r.code, 4);
    EXPECT_NE(r.err.find("there is no device /dev/zarn-no-such-port"), std::string::npos) << r.err;
}

TEST(ZarnctlConnect, HostNameThatDoesNotResolve) {
    Outcome r = Zarnctl({"-c", "zarn-no-such-host.invalid:9090", "info"});
    EXPECT_EQ(r.code, 4);
    EXPECT_NE(r.err.find("does not resolve"), std::string::npos) << r.err;
}

// --version names the program, its version and the library it runs with.
TEST(ZarnctlVersion, NamesTheProgramAndTheLibrary) {
    Outcome r = Zarnctl({"--version"});
    EXPECT_EQ(r.code, 0) << r.err;
    const std::vector<std::string> lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 3u) << r.out;
    EXPECT_EQ(lines[0], "zarnctl " ZR_API_VERSION_STRING);
    // The test links the same library the tool does: its file and version.
    EXPECT_EQ(lines[1].rfind("ZarnReaderAPI " ZR_API_VERSION_STRING " (", 0), 0u) << lines[1];
    EXPECT_NE(lines[1].find("libZarnReaderAPI.so." ZR_API_VERSION_STRING ")"), std::string::npos)
        << lines[1];
    EXPECT_EQ(lines[2], "built with the ZarnReaderAPI " ZR_API_VERSION_STRING " header");
}

TEST(ZarnctlConnect, NoConnectionNamedIsABadArgument) {
    Outcome r = Zarnctl({"info"});
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("bad argument"), std::string::npos) << r.err;
}

TEST(ZarnctlConnect, SilentReaderGivesNoReplyCode3) {
    zarn::sim::Options options;
    options.faults.silent = true;
    zarn::sim::Simulator sim(options);
    ASSERT_GT(sim.ListenTcp("127.0.0.1", 0), 0);
    Outcome r = Zarnctl({"-c", sim.TcpConnectString(), "info"});
    EXPECT_EQ(r.code, 3);
    EXPECT_EQ(Lines(r.err).size(), 1u) << r.err;
    EXPECT_NE(
        r.err.find(
            "zarnctl: reading the reader's version and model: no reply from the reader within 1 s "
            "(result -2)"),
        std::string::npos)
        << r.err;
}

// The library waits about a second for each reply; --timeout asks again
// within the time given, for the requests that are safe to repeat. Each
// case has a reader of its own whose every reply comes after that wait.
struct SlowReaderCase {
    std::string name;
    std::vector<std::string> args;  // after -c CONNECTION
    int code;
    std::string says;  // part of stdout (code 0) or stderr
};

void PrintTo(const SlowReaderCase& c, std::ostream* os) {
    *os << c.name;
}

class ZarnctlSlowReader : public ::testing::TestWithParam<SlowReaderCase> {};

TEST_P(ZarnctlSlowReader, IsAskedAgainWithinTheTimeoutWhereThatIsSafe) {
    const SlowReaderCase& c = GetParam();
    zarn::sim::Options options;
    options.faults.delayMs = 1500;
    zarn::sim::Simulator sim(options);
    ASSERT_GT(sim.ListenTcp("127.0.0.1", 0), 0);
    std::vector<std::string> args{"-c", sim.TcpConnectString()};
    args.insert(args.end(), c.args.begin(), c.args.end());

    Outcome r = Zarnctl(args, 90s);
    EXPECT_EQ(r.code, c.code) << r.err;
    const std::string& text = c.code == 0 ? r.out : r.err;
    EXPECT_NE(text.find(c.says), std::string::npos) << r.out << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ZarnctlSlowReader,
    ::testing::Values(
        SlowReaderCase{"OnceWithoutATimeout",
                       {"power", "get"},
                       3,
                       "zarnctl: reading the antenna powers: no reply from the reader"},
        SlowReaderCase{"PowerGet", {"power", "get", "--timeout", "20"}, 0, "antenna 1: 30 dBm"},
        SlowReaderCase{"PowerSet", {"power", "set", "1=20", "--timeout", "20"}, 0, ""},
        SlowReaderCase{"Info", {"info", "--timeout", "20"}, 0, ""},
        SlowReaderCase{"WriteAll",
                       {"write", "--area", "user", "--data", "1234", "--all", "--timeout", "20"},
                       0,
                       ""},
        // A write whose match looks at the bank it writes may have changed
        // what the match selects: it is not repeated, and the message says why.
        SlowReaderCase{"WriteMatchingTheBankItWrites",
                       {"write", "--area", "epc", "--data", "1234", "--match", "epc:0:E200",
                        "--timeout", "20"},
                       3,
                       "(not repeated: the write may have happened"}),
    [](const ::testing::TestParamInfo<SlowReaderCase>& info) { return info.param.name; });

// ---- scripts/run.sh, the main job ----

// run.sh takes a reader's address, passes the inventory options on, and on
// a built tree goes straight to the reader (no build, no word of one).
TEST_F(ZarnctlTest, RunScriptReadsTheNamedReaderAndPassesOptionsOn) {
    Process p({"ZARN_BUILD_DIR=" ZARN_BUILD_DIR, "DISPLAY=", "WAYLAND_DISPLAY=", "bash",
               ZARN_SOURCE_DIR "/scripts/run.sh", "-c", cs_, "--duration", "1", "--antennas", "2",
               "--format", "jsonl"},
              "/usr/bin/env");
    ASSERT_TRUE(p.Started());
    EXPECT_EQ(p.Finish(60s), 0) << p.Err();
    const std::vector<std::string> lines = Lines(p.Out());
    ASSERT_FALSE(lines.empty()) << p.Err();
    for (const std::string& line : lines) {
        const nlohmann::json j = nlohmann::json::parse(line);
        EXPECT_EQ(j["connection"], cs_) << line;
        EXPECT_EQ(j["antenna"], 2) << line;
    }
    ExpectLinesMatchTheSchema(p.Out());
    EXPECT_EQ(p.Err().find("building"), std::string::npos) << p.Err();
    EXPECT_NE(p.Err().find("zarnctl: " + std::to_string(SimEpcs().size()) + " tags, "),
              std::string::npos)
        << p.Err();
    EXPECT_TRUE(StopFrameSent());
}

TEST(ZarnctlRunScript, RefusesAnAddressLeftOut) {
    Process p({"ZARN_BUILD_DIR=" ZARN_BUILD_DIR, "bash", ZARN_SOURCE_DIR "/scripts/run.sh", "-c"},
              "/usr/bin/env");
    ASSERT_TRUE(p.Started());
    EXPECT_EQ(p.Finish(30s), 2);
    EXPECT_NE(p.Err().find("run.sh: -c needs a value"), std::string::npos) << p.Err();
}

// ---- the JSON lines against their documented schema ----

TEST_F(ZarnctlTest, EpcRecordsMatchTheSchema) {
    Outcome r = Cmd({"inventory", "--read", "tid,user,reserved", "--format", "jsonl"});
    ASSERT_EQ(r.code, 0) << r.err;
    ASSERT_FALSE(r.out.empty());
    ExpectLinesMatchTheSchema(r.out);
}

// 6B tags have no EPC: the records carry "epc":"" and the UID in "tid".
TEST(ZarnctlSchema, Iso6BRecordsMatchTheSchema) {
    Outcome r = Zarnctl({"--sim", "inventory", "--6b", "--read", "user", "--format", "jsonl"});
    ASSERT_EQ(r.code, 0) << r.err;
    ASSERT_FALSE(r.out.empty());
    ExpectLinesMatchTheSchema(r.out);
    for (const std::string& line : Lines(r.out)) {
        const nlohmann::json j = nlohmann::json::parse(line);
        EXPECT_EQ(j["type"], "6b");
        EXPECT_EQ(j["epc"], "");
        EXPECT_EQ(j["tid"].get<std::string>().size(), 16u) << line;
    }
}

// The check itself refuses what the schema forbids, so a passing check
// means something.
TEST(ZarnctlSchema, TheCheckRefusesWhatTheSchemaForbids) {
    const nlohmann::json good = nlohmann::json::parse(
        R"({"connection":"127.0.0.1:1","type":"epc","epc":"E200","pc":"3000","tid":"",)"
        R"("user":"","reserved":"","antenna":1,"rssi":200,"received":"2024-05-01T12:30:00.123Z",)"
        R"("readerTime":"2024-05-01 12:30:00.120"})");
    ASSERT_EQ(RecordSchema().Errors(good), "");
    struct Case {
        const char* field;
        nlohmann::json value;  // null: the field left out
    } cases[] = {{"epc", "e200"},
                 {"epc", "E20"},
                 {"pc", "30"},
                 {"antenna", 256},
                 {"antenna", "1"},
                 {"rssi", -1},
                 {"received", "2024-05-01T12:30:00Z"},
                 {"readerTime", "yesterday"},
                 {"type", "6b"},
                 {"tid", nullptr},
                 {"extra", 1}};
    for (const Case& c : cases) {
        nlohmann::json bad = good;
        if (c.value.is_null())
            bad.erase(c.field);
        else
            bad[c.field] = c.value;
        EXPECT_NE(RecordSchema().Errors(bad), "") << bad.dump();
    }
}

// ---- info, time, power, stop ----

TEST_F(ZarnctlTest, InfoShowsTheReadersIdentity) {
    Outcome r = Cmd({"info"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::vector<std::string> lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 6u) << r.out;
    EXPECT_EQ(lines[0], "version:   1.2.3");
    EXPECT_EQ(lines[1], "model:     ZR-SIM-4");
    EXPECT_EQ(lines[2].rfind("run time:  ", 0), 0u);
    EXPECT_EQ(lines[3], "baseband:  3.7");
    EXPECT_EQ(lines[4], "MAC:       02-5A-52-00-00-01");
    EXPECT_EQ(lines[5], "serial:    ZRSIM0000001");
}

// The library takes dotted IPv4 only: zarnctl resolves the name itself.
TEST_F(ZarnctlTest, HostNameIsResolved) {
    std::string port = cs_.substr(cs_.rfind(':') + 1);
    Outcome r = Zarnctl({"-c", "localhost:" + port, "info", "--json"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(nlohmann::json::parse(r.out)["connection"], cs_);
}

TEST_F(ZarnctlTest, InfoJsonParses) {
    Outcome r = Cmd({"info", "--json"});
    ASSERT_EQ(r.code, 0) << r.err;
    nlohmann::json j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["model"], "ZR-SIM-4");
    EXPECT_EQ(j["mac"], "02-5A-52-00-00-01");
    EXPECT_EQ(j["serial"], "ZRSIM0000001");
    EXPECT_EQ(j["version"], "1.2.3");
    EXPECT_EQ(j["baseband"], "3.7");
    EXPECT_EQ(j["connection"], cs_);
}

TEST_F(ZarnctlTest, TimeSetIsoThenGet) {
    Outcome set = Cmd({"time", "set", "2024-05-01T12:30:00.250Z"});
    ASSERT_EQ(set.code, 0) << set.err;
    EXPECT_EQ(set.out, "reader clock set to 2024-05-01T12:30:00.250000Z\n");
    uint32_t seconds = 0;
    sim_->WithDevice([&](zarn::sim::DeviceState& d) { seconds = d.clockSeconds; });
    EXPECT_NEAR(seconds, 1714566600u, 2u);

    Outcome get = Cmd({"time", "get"});
    ASSERT_EQ(get.code, 0) << get.err;
    EXPECT_EQ(get.out.rfind("2024-05-01T12:30:0", 0), 0u) << get.out;
    EXPECT_EQ(get.out.back(), '\n');
    EXPECT_EQ(get.out[get.out.size() - 2], 'Z');
}

TEST_F(ZarnctlTest, TimeSetOffsetAndNow) {
    ASSERT_EQ(Cmd({"time", "set", "2024-05-01T14:30:00+02:00"}).code, 0);
    uint32_t seconds = 0;
    sim_->WithDevice([&](zarn::sim::DeviceState& d) { seconds = d.clockSeconds; });
    EXPECT_NEAR(seconds, 1714566600u, 2u);

    Outcome now = Cmd({"time", "set", "now"});
    ASSERT_EQ(now.code, 0) << now.err;
    sim_->WithDevice([&](zarn::sim::DeviceState& d) { seconds = d.clockSeconds; });
    EXPECT_NEAR(static_cast<double>(seconds), static_cast<double>(::time(nullptr)), 5.0);
}

TEST_F(ZarnctlTest, PowerSetThenGet) {
    Outcome set = Cmd({"power", "set", "1=20", "3-4=25"});
    ASSERT_EQ(set.code, 0) << set.err;
    int power[4] = {};
    sim_->WithDevice([&](zarn::sim::DeviceState& d) { std::copy(d.power, d.power + 4, power); });
    EXPECT_EQ(power[0], 20);
    EXPECT_EQ(power[1], 30);  // left out of the request
    EXPECT_EQ(power[2], 25);
    EXPECT_EQ(power[3], 25);

    Outcome get = Cmd({"power", "get"});
    ASSERT_EQ(get.code, 0) << get.err;
    EXPECT_EQ(get.out,
              "antenna 1: 20 dBm\nantenna 2: 30 dBm\nantenna 3: 25 dBm\nantenna 4: 25 dBm\n");

    Outcome json = Cmd({"power", "get", "--json"});
    ASSERT_EQ(json.code, 0) << json.err;
    nlohmann::json j = nlohmann::json::parse(json.out);
    EXPECT_EQ(j["1"], 20);
    EXPECT_EQ(j["4"], 25);
}

TEST_F(ZarnctlTest, PowerOutOfRangeIsRefusedByTheReader) {
    // 24 is a valid antenna for the tool, but the simulator has only 1-4.
    Outcome r = Cmd({"power", "set", "24=30"});
    if (r.code == 0) GTEST_SKIP() << "the simulator accepts powers for absent antennas";
    EXPECT_EQ(r.code, 1) << r.err;
    // A reader named by -c speaks its own codes: the number, not a guess.
    EXPECT_NE(r.err.find("zarnctl: setting antenna 24 to 30 dBm: refused by the reader, status 4 "),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("(see the reader's manual)"), std::string::npos) << r.err;
}

TEST_F(ZarnctlTest, StopSendsTheStopRequest) {
    Outcome r = Cmd({"stop"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "inventory stopped\n");
    EXPECT_TRUE(StopFrameSent());
}

// ---- inventory ----

TEST_F(ZarnctlTest, SingleInventoryWritesOneJsonLinePerReport) {
    Outcome r = Cmd({"inventory"});  // stdout is a pipe: JSON lines
    ASSERT_EQ(r.code, 0) << r.err;
    std::set<std::string> epcs;
    std::vector<std::string> lines = Lines(r.out);
    ASSERT_FALSE(lines.empty());
    for (const std::string& line : lines) {
        nlohmann::json j = nlohmann::json::parse(line);  // throws on a bad line
        for (const char* key : {"connection", "type", "epc", "pc", "tid", "user", "reserved",
                                "antenna", "rssi", "received", "readerTime"})
            EXPECT_TRUE(j.contains(key)) << key << " in " << line;
        EXPECT_EQ(j["connection"], cs_);
        EXPECT_EQ(j["type"], "epc");
        EXPECT_EQ(j["antenna"], 1);
        EXPECT_EQ(j["pc"].get<std::string>().size(), 4u);
        EXPECT_GE(j["rssi"].get<int>(), 170);
        EXPECT_TRUE(IsUtcMillis(j["received"])) << line;
        EXPECT_EQ(j["readerTime"].get<std::string>().size(), 23u) << line;
        epcs.insert(j["epc"].get<std::string>());
    }
    EXPECT_EQ(epcs, SimEpcs());
    // Into a pipe the run ends with its totals on standard error.
    EXPECT_NE(r.err.find("zarnctl: " + std::to_string(epcs.size()) + " tags, " +
                         std::to_string(lines.size()) + " reads in "),
              std::string::npos)
        << r.err;
}

TEST_F(ZarnctlTest, InventoryReadsTidAndUserAndDeduplicatesByTid) {
    Outcome r = Cmd({"inventory", "--antennas", "1-4", "--read", "tid,user", "--user", "0:4",
                     "--unique", "tid"});
    ASSERT_EQ(r.code, 0) << r.err;
    std::set<std::string> tids;
    std::vector<std::string> lines = Lines(r.out);
    for (const std::string& line : lines) {
        nlohmann::json j = nlohmann::json::parse(line);
        std::string tid = j["tid"];
        EXPECT_FALSE(tid.empty()) << line;
        EXPECT_TRUE(tids.insert(tid).second) << "TID repeated: " << tid;
        EXPECT_FALSE(j["user"].get<std::string>().empty()) << line;
    }
    EXPECT_EQ(tids.size(), SimEpcs().size());
}

TEST_F(ZarnctlTest, InventoryCsvHasHeaderAndRows) {
    Outcome r = Cmd({"inventory", "--format", "csv"});
    ASSERT_EQ(r.code, 0) << r.err;
    std::vector<std::string> lines = Lines(r.out);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0],
              "connection,type,epc,pc,tid,user,reserved,antenna,rssi,received,readerTime");
    std::set<std::string> epcs;
    for (size_t i = 1; i < lines.size(); ++i) {
        std::vector<std::string> f;
        std::istringstream in(lines[i]);
        for (std::string field; std::getline(in, field, ',');) f.push_back(field);
        ASSERT_EQ(f.size(), 11u) << lines[i];
        EXPECT_EQ(f[0], cs_);
        EXPECT_EQ(f[1], "epc");
        EXPECT_EQ(f[7], "1");
        EXPECT_TRUE(IsUtcMillis(f[9])) << lines[i];
        epcs.insert(f[2]);
    }
    EXPECT_EQ(epcs, SimEpcs());
}

TEST_F(ZarnctlTest, InventoryMatchSelectsOneTag) {
    std::string epc = *SimEpcs().begin();
    Outcome r = Cmd({"inventory", "--match", "epc:0:" + epc});
    ASSERT_EQ(r.code, 0) << r.err;
    std::vector<std::string> lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 1u) << r.out;
    EXPECT_EQ(nlohmann::json::parse(lines[0])["epc"], epc);
}

TEST_F(ZarnctlTest, Inventory6BReportsUids) {
    Outcome r = Cmd({"inventory", "--6b"});
    ASSERT_EQ(r.code, 0) << r.err;
    std::vector<std::string> lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 2u) << r.out;  // the simulator's two 6B tags
    for (const std::string& line : lines) {
        nlohmann::json j = nlohmann::json::parse(line);
        EXPECT_EQ(j["type"], "6b");
        EXPECT_EQ(j["tid"].get<std::string>().size(), 16u);
    }
}

// The last frame of the table, after the last "clear to end of screen".
std::vector<std::string> FinalTable(const std::string& out) {
    size_t at = out.rfind("\x1b[J");
    EXPECT_NE(at, std::string::npos) << "no redraw escape in the table output";
    std::string last = at == std::string::npos ? out : out.substr(at + 3);
    return Lines(last);
}

// One row of the final table: EPC, count, antenna, RSSI, host time (UTC),
// reader date and time.
struct TableRow {
    std::string key, received, readerDate, readerTime;
    uint64_t count = 0;
    int antenna = 0;
    int rssi = 0;
};
TableRow ParseRow(const std::string& line) {
    TableRow row;
    std::istringstream in(line);
    in >> row.key >> row.count >> row.antenna >> row.rssi >> row.received >> row.readerDate >>
        row.readerTime;
    return row;
}

// With --read tid the table shows each tag's TID beside its EPC (the
// same TID the JSON lines carry).
TEST_F(ZarnctlTest, TableShowsTheTidWhenItIsRead) {
    Outcome json = Cmd({"inventory", "--read", "tid", "--format", "jsonl"});
    ASSERT_EQ(json.code, 0) << json.err;
    std::map<std::string, std::string> tidOf;
    for (const std::string& line : Lines(json.out)) {
        const nlohmann::json j = nlohmann::json::parse(line);
        tidOf[j["epc"]] = j["tid"];
    }
    ASSERT_FALSE(tidOf.empty());
    Outcome r = Cmd({"inventory", "--read", "tid", "--format", "table"});
    ASSERT_EQ(r.code, 0) << r.err;
    const std::vector<std::string> table = FinalTable(r.out);
    ASSERT_EQ(table.size(), 2 + tidOf.size()) << r.out;
    std::istringstream heading(table[1]);
    std::string first, second;
    heading >> first >> second;
    EXPECT_EQ(first + " " + second, "EPC TID") << table[1];
    for (size_t i = 2; i < table.size(); ++i) {
        std::istringstream row(table[i]);
        std::string epc, tid;
        row >> epc >> tid;
        ASSERT_EQ(tidOf.count(epc), 1u) << table[i];
        EXPECT_FALSE(tid.empty());
        EXPECT_EQ(tid, tidOf[epc]) << table[i];
    }
}

TEST_F(ZarnctlTest, TableOfASingleInventoryHasOneRowPerTag) {
    Outcome r = Cmd({"inventory", "--format", "table"});
    ASSERT_EQ(r.code, 0) << r.err;
    std::vector<std::string> table = FinalTable(r.out);
    std::set<std::string> epcs = SimEpcs();
    ASSERT_EQ(table.size(), 2 + epcs.size()) << r.out;
    EXPECT_EQ(table[0].rfind("elapsed ", 0), 0u) << table[0];
    EXPECT_NE(table[0].find("reads " + std::to_string(epcs.size()) + " "), std::string::npos)
        << table[0];
    EXPECT_NE(table[0].find("tags " + std::to_string(epcs.size())), std::string::npos);
    EXPECT_EQ(table[1].rfind("EPC", 0), 0u) << table[1];
    for (const char* heading : {"COUNT", "ANT", "RSSI", "LAST SEEN (UTC)", "READER TIME"})
        EXPECT_NE(table[1].find(heading), std::string::npos) << table[1];
    std::set<std::string> seen;
    for (size_t i = 2; i < table.size(); ++i) {
        TableRow row = ParseRow(table[i]);
        EXPECT_EQ(row.count, 1u) << table[i];
        EXPECT_EQ(row.antenna, 1) << table[i];
        EXPECT_GE(row.rssi, 170) << table[i];
        EXPECT_TRUE(IsUtcMillis(row.received)) << table[i];
        EXPECT_EQ(row.readerDate.size(), 10u) << table[i];
        seen.insert(row.key);
    }
    EXPECT_EQ(seen, epcs);
}

TEST_F(ZarnctlTest, TableOfAContinuousInventoryCountsEveryRead) {
    Outcome r = Cmd({"inventory", "--format", "table", "--antennas", "1-4", "--duration", "1"});
    ASSERT_EQ(r.code, 0) << r.err;
    // The table was redrawn in place while the inventory ran.
    size_t redraws = 0;
    for (size_t at = r.out.find("\x1b[J"); at != std::string::npos;
         at = r.out.find("\x1b[J", at + 1))
        ++redraws;
    EXPECT_GE(redraws, 3u);
    EXPECT_LE(redraws, 30u);  // about 10 per second at most
    std::vector<std::string> table = FinalTable(r.out);
    std::set<std::string> epcs = SimEpcs();
    ASSERT_EQ(table.size(), 2 + epcs.size()) << r.out;
    uint64_t reads = 0;
    std::set<int> antennas;
    for (size_t i = 2; i < table.size(); ++i) {
        TableRow row = ParseRow(table[i]);
        EXPECT_GE(row.count, 2u) << table[i];
        EXPECT_TRUE(epcs.count(row.key)) << table[i];
        antennas.insert(row.antenna);
        reads += row.count;
    }
    EXPECT_GT(reads, 20u);
    EXPECT_NE(table[0].find("reads " + std::to_string(reads) + " "), std::string::npos) << table[0];
    for (int a : antennas) EXPECT_TRUE(a >= 1 && a <= 4) << a;
    ASSERT_FALSE(Frames().empty());
    EXPECT_EQ(Frames().back(), kStopFrame);
}

TEST_F(ZarnctlTest, ContinuousInventoryStopsAfterDuration) {
    Clock::time_point begin = Clock::now();
    Outcome r = Cmd({"inventory", "--mode", "continuous", "--duration", "1"});
    double took = std::chrono::duration<double>(Clock::now() - begin).count();
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_GE(took, 1.0);
    EXPECT_LT(took, 15.0);
    EXPECT_GT(Lines(r.out).size(), 20u);  // 1000 reports per second by default
    for (const std::string& line : Lines(r.out)) ASSERT_NO_THROW(nlohmann::json::parse(line));
    ASSERT_FALSE(Frames().empty());
    EXPECT_EQ(Frames().back(), kStopFrame);
}

// Ctrl-C, SIGTERM and a closed terminal (SIGHUP) all stop the reader first.
TEST_F(ZarnctlTest, SignalsStopTheContinuousInventoryOnTheReader) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        sim_->ClearReceivedFrames();
        Process p({"-c", cs_, "inventory", "--mode", "continuous"});
        ASSERT_TRUE(p.Started());
        ASSERT_TRUE(p.ReadUntil([](const std::string& out) { return Lines(out).size() >= 5; }, 10s))
            << p.Err();
        p.Signal(sig);
        int code = p.Finish(10s);
        EXPECT_EQ(code, 0) << p.Err();
        ASSERT_FALSE(Frames().empty());
        EXPECT_EQ(Frames().back(), kStopFrame);
        // Every line written is whole JSON, also the last one.
        for (const std::string& line : Lines(p.Out())) ASSERT_NO_THROW(nlohmann::json::parse(line));
    }
}

TEST_F(ZarnctlTest, ClosedPipeStopsTheInventoryOnTheReader) {
    Process p({"-c", cs_, "inventory", "--mode", "continuous"});
    ASSERT_TRUE(p.Started());
    ASSERT_TRUE(p.ReadUntil([](const std::string& out) { return Lines(out).size() >= 2; }, 10s));
    p.CloseOut();
    EXPECT_EQ(p.Finish(10s), 0) << p.Err();
    ASSERT_FALSE(Frames().empty());
    EXPECT_EQ(Frames().back(), kStopFrame);
}

TEST(ZarnctlSim, SimFlagStreamsTagsAndStops) {
    Outcome r = Zarnctl({"--sim", "--sim-tags", "5", "inventory", "--mode", "continuous",
                         "--duration", "0.5", "--unique"});
    ASSERT_EQ(r.code, 0) << r.err;
    std::vector<std::string> lines = Lines(r.out);
    EXPECT_EQ(lines.size(), 5u) << r.out;
    for (const std::string& line : lines) ASSERT_NO_THROW(nlohmann::json::parse(line));
}

// ---- a vanished reader, --reconnect ----

// The reader goes away during a continuous inventory: zarnctl says so in
// words and exits with its own code, without trying to stop a reader it can
// no longer reach. The library knows within milliseconds (the socket is
// closed); 10 s is the bound for a loaded machine, the tool itself looks
// every 100 ms.
TEST_F(ZarnctlTest, VanishedReaderEndsTheInventoryWithCode5) {
    Process p({"-c", cs_, "inventory", "--mode", "continuous"});
    ASSERT_TRUE(p.Started());
    ASSERT_TRUE(p.ReadUntil([](const std::string& out) { return Lines(out).size() >= 5; }, 10s))
        << p.Err();
    sim_.reset();  // the reader goes away
    EXPECT_EQ(p.Finish(10s), 5) << p.Err();
    std::vector<std::string> err = Lines(p.Err());
    ASSERT_FALSE(err.empty());
    EXPECT_EQ(err.back(), "zarnctl: lost the link to " + cs_ +
                              ": the reader closed the connection (or the serial line or USB "
                              "device went away)");
    EXPECT_EQ(p.Err().find("ZRStopRead"), std::string::npos) << p.Err();
    for (const std::string& line : Lines(p.Out())) ASSERT_NO_THROW(nlohmann::json::parse(line));
}

// A reader whose process hangs keeps its TCP connection up and sends
// nothing. A simulator process stopped with SIGSTOP is such a reader.
class ZarnctlHungReaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        sim_ = std::make_unique<Process>(
            std::vector<std::string>{"--listen", "127.0.0.1:0", "--rate", "200"}, ZARN_SIM_PATH);
        ASSERT_TRUE(sim_->Started());
        const std::string prefix = "listening on ";
        ASSERT_TRUE(sim_->ReadUntil(
            [&](const std::string& out) {
                const size_t at = out.find(prefix);
                return at != std::string::npos && out.find('\n', at) != std::string::npos;
            },
            30s))
            << "waited for the simulator's address: " << sim_->Out() << sim_->Err();
        const size_t at = sim_->Out().find(prefix) + prefix.size();
        cs_ = sim_->Out().substr(at, sim_->Out().find('\n', at) - at);
    }
    void TearDown() override {
        sim_->Signal(SIGCONT);  // the destructor's SIGKILL ends it either way
    }

    std::unique_ptr<Process> sim_;
    std::string cs_;
};

TEST_F(ZarnctlHungReaderTest, AReaderThatStopsAnsweringEndsTheRunWithCode5) {
    Process p({"-c", cs_, "inventory", "--mode", "continuous", "--quiet-timeout", "2", "--format",
               "jsonl"});
    ASSERT_TRUE(p.Started());
    ASSERT_TRUE(p.ReadUntil([](const std::string& out) { return Lines(out).size() >= 5; }, 30s))
        << "waited for tags: " << p.Err();
    sim_->Signal(SIGSTOP);
    EXPECT_EQ(p.Finish(60s), 5) << p.Err();
    EXPECT_NE(p.Err().find("zarnctl: lost the link to " + cs_ +
                           ": the reader stopped answering (nothing from it for 2 s, and no "
                           "reply to a clock request)"),
              std::string::npos)
        << p.Err();
}

TEST_F(ZarnctlHungReaderTest, ReconnectWaitsForAHungReaderToAnswerAgain) {
    Process p({"-c", cs_, "inventory", "--mode", "continuous", "--quiet-timeout", "2",
               "--reconnect", "--format", "jsonl"});
    ASSERT_TRUE(p.Started());
    ASSERT_TRUE(p.ReadUntil([](const std::string& out) { return Lines(out).size() >= 5; }, 30s))
        << "waited for tags: " << p.Err();
    sim_->Signal(SIGSTOP);
    ASSERT_TRUE(p.ReadUntil(
        [](const std::string& out) {
            return out.find("\"reason\":\"stopped-answering\"") != std::string::npos;
        },
        60s))
        << "waited for the link-lost line: " << p.Err();
    sim_->Signal(SIGCONT);
    ASSERT_TRUE(p.ReadUntil(
        [](const std::string& out) { return out.find("link-restored") != std::string::npos; }, 60s))
        << "waited for the link-restored line: " << p.Err();
    const size_t restoredAt = p.Out().find("link-restored");
    ASSERT_TRUE(p.ReadUntil(
        [&](const std::string& out) {
            return out.find("\"type\":\"epc\"", restoredAt) != std::string::npos;
        },
        30s))
        << "waited for tags after the restart: " << p.Err();
    p.Signal(SIGINT);
    EXPECT_EQ(p.Finish(30s), 0) << p.Err();
    ExpectLinesMatchTheSchema(p.Out());
}

TEST_F(ZarnctlTest, ReconnectRidesOutAReaderRestart) {
    const int port = std::stoi(cs_.substr(cs_.rfind(':') + 1));
    Process p({"-c", cs_, "inventory", "--mode", "continuous", "--reconnect", "--unique"});
    ASSERT_TRUE(p.Started());
    auto count = [](const std::string& out, const std::string& what) {
        size_t n = 0;
        for (const std::string& line : Lines(out))
            if (line.find(what) != std::string::npos) ++n;
        return n;
    };
    ASSERT_TRUE(p.ReadUntil([](const std::string& out) { return Lines(out).size() >= 5; }, 10s))
        << p.Err();
    for (int gap = 1; gap <= 2; ++gap) {
        SCOPED_TRACE("gap " + std::to_string(gap));
        sim_.reset();
        ASSERT_TRUE(p.ReadUntil(
            [&](const std::string& out) {
                return count(out, "\"event\":\"link-lost\"") == static_cast<size_t>(gap);
            },
            10s))
            << p.Err();
        zarn::sim::Options options;
        sim_ = std::make_unique<zarn::sim::Simulator>(options);
        ASSERT_EQ(sim_->ListenTcp("127.0.0.1", port), port);  // the same address again
        ASSERT_TRUE(p.ReadUntil(
            [&](const std::string& out) {
                return count(out, "\"event\":\"link-restored\"") == static_cast<size_t>(gap);
            },
            30s))
            << p.Err();
    }
    // Tags flow again from the new reader: the status lines are the only
    // lines without a tag, and --unique lists each tag once across the gaps.
    const size_t tags = SimEpcs().size();
    ASSERT_TRUE(p.ReadUntil(
        [&](const std::string& out) { return count(out, "\"type\":\"epc\"") >= tags; }, 10s))
        << "waited for every tag";
    p.Signal(SIGINT);
    EXPECT_EQ(p.Finish(10s), 0) << p.Err();
    EXPECT_EQ(Frames().back(), kStopFrame);  // the restarted inventory was stopped
    std::set<std::string> epcs;
    size_t lost = 0, restored = 0;
    for (const std::string& line : Lines(p.Out())) {
        nlohmann::json j = nlohmann::json::parse(line);
        if (j["type"] == "status") {
            EXPECT_EQ(j["connection"], cs_);
            EXPECT_TRUE(IsUtcMillis(j["time"])) << line;
            if (j["event"] == "link-lost") {
                ++lost;
                EXPECT_EQ(j["reason"], "peer-closed") << line;
            } else {
                ++restored;
                EXPECT_EQ(j["event"], "link-restored") << line;
                EXPECT_GT(j["gapSeconds"].get<double>(), 0) << line;
                EXPECT_GE(j["attempts"].get<int>(), 1) << line;
            }
            continue;
        }
        EXPECT_EQ(j["type"], "epc") << line;
        EXPECT_TRUE(epcs.insert(j["epc"].get<std::string>()).second) << line;
    }
    EXPECT_EQ(lost, 2u);
    EXPECT_EQ(restored, 2u);
    ExpectLinesMatchTheSchema(p.Out());
    EXPECT_EQ(epcs, SimEpcs());
    EXPECT_EQ(count(p.Err(), "zarnctl: lost the link to " + cs_), 2u) << p.Err();
    EXPECT_EQ(count(p.Err(), "zarnctl: reconnected to " + cs_), 2u) << p.Err();
}

// With --reconnect and no reader coming back, Ctrl-C ends the wait: the
// link stays lost.
TEST_F(ZarnctlTest, ReconnectGivesUpOnCtrlC) {
    Process p({"-c", cs_, "inventory", "--mode", "continuous", "--reconnect"});
    ASSERT_TRUE(p.Started());
    ASSERT_TRUE(p.ReadUntil([](const std::string& out) { return Lines(out).size() >= 2; }, 10s));
    sim_.reset();
    ASSERT_TRUE(p.ReadUntil(
        [](const std::string& out) { return out.find("link-lost") != std::string::npos; }, 10s));
    p.Signal(SIGINT);
    EXPECT_EQ(p.Finish(10s), 5) << p.Err();
    EXPECT_NE(p.Err().find("(not restored)"), std::string::npos) << p.Err();
}

// ---- read, write and lock ----

class ZarnctlOneTagTest : public ZarnctlTest {
protected:
    void SetUp() override {
        zarn::sim::Options options;
        options.tagCount = 1;
        Start(options);
    }

    std::string Password() {
        std::string password;
        sim_->WithDevice([&](zarn::sim::DeviceState& d) {
            password = Hex({d.tags[0].reserved.begin() + 4, d.tags[0].reserved.begin() + 8});
        });
        return password;
    }
    std::string WrongPassword() { return Password() == "12345678" ? "87654321" : "12345678"; }
};

TEST_F(ZarnctlOneTagTest, WriteUserMemory) {
    Outcome r = Cmd({"write", "--area", "user", "--data", "12345678", "--start", "2", "--all"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out,
              "wrote 2 words to the user area from word 2 (the reader does not say on how many "
              "tags)\n");
    std::vector<uint8_t> user;
    sim_->WithDevice([&](zarn::sim::DeviceState& d) { user = d.tags[0].user; });
    ASSERT_GE(user.size(), 8u);
    EXPECT_EQ(Hex({user.begin() + 4, user.begin() + 8}), "12345678");
}

// Without --match or --all a write would reach every tag in the field.
TEST_F(ZarnctlTest, WriteAndLockNeedMatchOrAll) {
    for (const char* command : {"write", "lock"}) {
        std::vector<std::string> args = {command, "--area", "user"};
        if (std::string(command) == "write")
            args.insert(args.end(), {"--data", "1234"});
        else
            args.insert(args.end(), {"--action", "lock"});
        Outcome r = Cmd(args);
        EXPECT_EQ(r.code, 2) << command;
        EXPECT_NE(r.err.find("give --match AREA:START:HEX to pick the tag, or --all"),
                  std::string::npos)
            << r.err;
    }
    EXPECT_TRUE(Frames().empty());
}

TEST_F(ZarnctlTest, WriteByMatchAndVerify) {
    std::string old = *SimEpcs().begin();
    const std::string fresh = "1111222233334444AAAABBBB";
    Outcome r =
        Cmd({"write", "--area", "epc", "--data", fresh, "--match", "epc:0:" + old, "--verify"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out,
              "wrote 6 words to the EPC area from word 0\nverified: 1 tag reads back the data\n");
    std::set<std::string> epcs = SimEpcs();
    EXPECT_EQ(epcs.count(old), 0u);
    EXPECT_EQ(epcs.count(fresh), 1u);

    // Every tag, user memory: the read-back counts them all.
    Outcome all = Cmd({"write", "--area", "user", "--data", "CAFE", "--start", "1", "--all",
                       "--antennas", "1-4", "--verify"});
    ASSERT_EQ(all.code, 0) << all.err;
    EXPECT_NE(all.out.find("verified: " + std::to_string(epcs.size()) + " tags read back the data"),
              std::string::npos)
        << all.out;
}

TEST_F(ZarnctlOneTagTest, WriteWithAMatchNoTagHasIsRefused) {
    Outcome r = Cmd({"write", "--area", "user", "--data", "1234", "--match", "epc:0:0BAD"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(Lines(r.err).size(), 1u) << r.err;
    EXPECT_EQ(
        r.err,
        "zarnctl: writing 1 word to the user area from word 0: refused by the reader, status 1 "
        "(see the reader's manual)\n");
}

// With --sim the status codes are the simulator's own, so they have names
// (pinned here against the simulator's table).
TEST(ZarnctlSim, RefusalsOfTheSimulatorInWords) {
    EXPECT_EQ(zarn::sim::kWrongPassword, 2);
    Outcome r = Zarnctl({"--sim", "--sim-tags", "1", "lock", "--area", "user", "--action", "lock",
                         "--all", "--password", "12345678"});
    if (r.code == 0) GTEST_SKIP() << "the simulated tag's access password is 12345678";
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_EQ(
        r.err,
        "zarnctl: locking the user area: refused by the reader: wrong access password (status "
        "2)\n");
    Outcome none =
        Zarnctl({"--sim", "write", "--area", "user", "--data", "1234", "--match", "epc:0:0BAD"});
    EXPECT_EQ(none.code, 1);
    EXPECT_NE(none.err.find("refused by the reader: no tag answered"), std::string::npos)
        << none.err;
    EXPECT_EQ(zarn::sim::kNoTag, 1);
}

TEST_F(ZarnctlOneTagTest, LockWithThePasswordByNameAndRefusedWithout) {
    Outcome wrong =
        Cmd({"lock", "--area", "user", "--action", "lock", "--all", "--password", WrongPassword()});
    EXPECT_EQ(wrong.code, 1) << wrong.err;
    EXPECT_NE(wrong.err.find("status 2 (see the reader's manual)"), std::string::npos) << wrong.err;

    Outcome r =
        Cmd({"lock", "--area", "user", "--action", "lock", "--all", "--password", Password()});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "the user area: lock\n");
    uint8_t lock = 0;
    sim_->WithDevice([&](zarn::sim::DeviceState& d) { lock = d.tags[0].lock[ZR_LOCK_AREA_USER]; });
    EXPECT_EQ(lock, 1);

    // The reader's numbers still work: 3 = user, 0 = unlock.
    Outcome numbers =
        Cmd({"lock", "--area", "3", "--action", "0", "--all", "--password", Password()});
    ASSERT_EQ(numbers.code, 0) << numbers.err;
    EXPECT_EQ(numbers.out, "the user area: unlock\n");
    sim_->WithDevice([&](zarn::sim::DeviceState& d) { lock = d.tags[0].lock[ZR_LOCK_AREA_USER]; });
    EXPECT_EQ(lock, 0);
}

TEST_F(ZarnctlTest, ReadOneTagsBank) {
    std::string epc = *SimEpcs().begin();
    std::string user, tid;
    sim_->WithDevice([&](zarn::sim::DeviceState& d) {
        for (const auto& t : d.tags)
            if (Hex(t.Epc()) == epc) {
                user = Hex({t.user.begin() + 2, t.user.begin() + 8});  // words 1-3
                tid = Hex(t.tid);
            }
    });
    Outcome r =
        Cmd({"read", "--bank", "user", "--start", "1", "--length", "3", "--match", "epc:0:" + epc});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, epc + " " + user + "\n");

    Outcome t = Cmd({"read", "--bank", "tid", "--match", "epc:0:" + epc, "--json"});
    ASSERT_EQ(t.code, 0) << t.err;
    nlohmann::json j = nlohmann::json::parse(t.out);
    EXPECT_EQ(j["epc"], epc);
    EXPECT_EQ(j["bank"], "TID");
    EXPECT_EQ(j["data"], tid);
}

TEST_F(ZarnctlTest, ReadWithoutAnAnsweringTagIsCode6) {
    Outcome r = Cmd({"read", "--bank", "user", "--match", "epc:0:0BAD"});
    EXPECT_EQ(r.code, 6);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "zarnctl: read: no tag matching epc:0:0BAD answered\n");
}

TEST_F(ZarnctlOneTagTest, RequestTooLargeForAFrameIsNotSent) {
    // 1052 bytes of data do not fit one 1024-byte frame.
    std::string data(2104, 'A');
    Outcome r = Cmd({"write", "--area", "user", "--data", data, "--all"});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(Lines(r.err).size(), 1u) << r.err;
    EXPECT_NE(r.err.find("zarnctl: writing 526 words to the user area from word 0: not sent"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(Frames().empty());
}

// ---- bad arguments: a clear message, exit 2, nothing sent ----

struct BadCase {
    std::vector<std::string> args;
    std::string says;  // part of the message
};

void PrintTo(const BadCase& c, std::ostream* os) {
    for (const std::string& a : c.args) *os << a << ' ';
}

class ZarnctlBadArguments : public ZarnctlTest, public ::testing::WithParamInterface<BadCase> {};

TEST_P(ZarnctlBadArguments, RefusedBeforeAnythingIsSent) {
    const BadCase& c = GetParam();
    Outcome r = Cmd(c.args);
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(Lines(r.err).size(), 1u) << r.err;
    EXPECT_NE(r.err.find("bad argument"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_TRUE(Frames().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, ZarnctlBadArguments,
    ::testing::Values(
        BadCase{{"inventory", "--antennas", "1,,2"}, "empty item"},
        BadCase{{"inventory", "--antennas", "0"}, "antenna 0 is out of range"},
        BadCase{{"inventory", "--antennas", "25"}, "antenna 25 is out of range"},
        BadCase{{"inventory", "--antennas", "3-1"}, "runs backwards"},
        BadCase{{"inventory", "--antennas", "a"}, "not an antenna number"},
        BadCase{{"inventory", "--password", "1234567"}, "exactly 8 hex digits"},
        BadCase{{"inventory", "--password", "1234567X"}, "exactly 8 hex digits"},
        BadCase{{"inventory", "--match", "epc:0:E2Z0"}, "not hexadecimal"},
        BadCase{{"inventory", "--match", "foo:0:E2"}, "not a match area"},
        BadCase{{"inventory", "--mode", "sometimes"}, "not single or continuous"},
        BadCase{{"inventory", "--read", "kill"}, "not a memory area to read"},
        BadCase{{"inventory", "--user", "0-4"}, "START:LEN"},
        BadCase{{"inventory", "--format", "xml"}, "not table, jsonl or csv"},
        BadCase{{"inventory", "--unique", "pc"}, "not epc or tid"},
        BadCase{{"inventory", "--6b", "--read", "tid"}, "--6b"},
        BadCase{{"inventory", "--reconnect"}, "--reconnect keeps a continuous inventory going"},
        BadCase{{"write", "--area", "epc", "--data", "ABC", "--all"},
                "is 3 hex digits: give whole 16-bit words"},
        BadCase{{"write", "--area", "epc", "--data", "ABCG", "--all"}, "not hexadecimal"},
        BadCase{{"write", "--area", "epc", "--data", "AB", "--all"}, "whole 16-bit words"},
        BadCase{{"write", "--area", "pc", "--data", "ABCD", "--all"}, "not a memory area"},
        BadCase{{"write", "--area", "user", "--data", "ABCD", "--all", "--password", "123"},
                "exactly 8 hex digits"},
        BadCase{{"write", "--area", "user", "--data", "ABCD", "--all", "--option", "256"},
                "out of range"},
        BadCase{{"write", "--area", "user"}, "--data"},
        BadCase{{"write", "--area", "user", "--data", "ABCD", "--all", "--match", "epc:0:E200"},
                "either --match or --all"},
        BadCase{{"lock", "--area", "user", "--action", "x", "--all"}, "not a lock action"},
        BadCase{{"lock", "--area", "bank", "--action", "lock", "--all"}, "not a lock area"},
        BadCase{{"lock", "--area", "1", "--action", "1", "--match", "epc:0:E2"},
                "whole 16-bit words"},
        BadCase{{"read", "--bank", "user"}, "--match"},
        BadCase{{"inventory", "--match", "epc:0:" + std::string(64, 'E')},
                "too long to match (at most 31 bytes)"},
        BadCase{{"read", "--bank", "pc", "--match", "epc:0:E2"}, "not a memory area"},
        BadCase{{"read", "--bank", "tid", "--start", "2", "--match", "epc:0:E2"},
                "TID reads start at word 0"},
        BadCase{{"power", "set", "1=30", "0=20"}, "out of range"},
        BadCase{{"power", "set", "1:30"}, "ANT=VALUE"},
        BadCase{{"power", "set", "1=300"}, "out of range"},
        BadCase{{"power", "set", "1=x"}, "not a number"},
        BadCase{{"time", "set", "yesterday"}, "ISO-8601"},
        BadCase{{"time", "set", "2024-02-30T00:00:00Z"}, "not a valid date"},
        BadCase{{"frobnicate"}, "\"frobnicate\" is not a command"}));

}  // namespace
