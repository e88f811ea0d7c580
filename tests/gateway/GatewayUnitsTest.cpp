// The gateway's pure parts: value checks, the configuration file, commands,
// payloads, back-off and the duplicate filter.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "gateway/Backoff.h"
#include "gateway/Commands.h"
#include "gateway/Config.h"
#include "gateway/Dedup.h"
#include "gateway/Payload.h"
#include "gateway/Validate.h"

namespace zarn::gateway {
namespace {

using Json = nlohmann::json;

// ---- configuration ----

const char* NoEnv(const char*) {
    return nullptr;
}

// Wraps ParseConfig with the fixed file name gw.toml, which is why the expected messages begin
// with "gw.toml:LINE". worldReadable defaults to false, so the check on world-readable passwords
// stays quiet unless a case asks for it.
Config Parse(const std::string& text, bool worldReadable = false, const EnvLookup& env = NoEnv) {
    return ParseConfig(text, "gw.toml", worldReadable, env);
}

// The smallest reader entry the parser accepts. Keys appended after it land in this reader's
// table, because TOML adds them to the last header. Other tables must therefore be put before it.
const std::string kReader = "[[reader]]\nid = \"r1\"\nconnection = \"127.0.0.1:9090\"\n";

TEST(GatewayConfig, DefaultsAndReaderSettings) {
    // Worked example: antennas "1-3" gives mask 0x7 (bits 0, 1 and 2). The single power 25 fills
    // powers[0..2], and index 3 keeps -1. The second reader's list [1, 4] gives 0x9, and its power
    // table puts 30 at index 0 and 20 at index 3.
    Config c = Parse(
        "[gateway]\nid = \"site-a\"\nprefix = \"plant/zarn\"\nbatch_records = 10\nbatch_ms = 5\n"
        "[mqtt]\nbroker = \"mqtt://10.0.0.5:1883\"\n"
        "[[reader]]\nid = \"dock1\"\nconnection = \"192.168.1.116:9090\"\nantennas = \"1-3\"\n"
        "read = \"tid,user\"\nuser = \"2:4\"\npower = 25\nclock_sync = true\n"
        "duplicate_window_ms = 2000\n"
        "[[reader]]\nid = \"dock2\"\ntransport = \"serial\"\nconnection = \"/dev/ttyUSB0:115200\"\n"
        "antennas = [1, 4]\npower = { 1 = 30, 4 = 20 }\n");
    EXPECT_EQ(c.gatewayId, "site-a");
    EXPECT_EQ(c.prefix, "plant/zarn");
    EXPECT_EQ(c.batchRecords, 10);
    EXPECT_EQ(c.batchMs, 5);
    // No client id is configured, so the test expects one built from the gateway id, and QoS 1 as
    // the default.
    EXPECT_EQ(c.mqtt.clientId, "zarn-gateway-site-a");
    EXPECT_EQ(c.mqtt.qos, 1);
    ASSERT_EQ(c.readers.size(), 2u);
    const ReaderConfig& a = c.readers[0];
    EXPECT_EQ(a.antennaMask, 0x7u);
    // read = "tid,user" maps to the EPC+TID+USER read type. user = "2:4" is START:LEN, while TID
    // has no extent, so its length stays -1.
    EXPECT_EQ(a.readType, ZR_READ_EPC_TID_USER);
    EXPECT_EQ(a.startAddrs[ZR_INDEX_USER], 2);
    EXPECT_EQ(a.lengths[ZR_INDEX_USER], 4);
    EXPECT_EQ(a.lengths[ZR_INDEX_TID], -1);
    EXPECT_TRUE(a.setPower);
    EXPECT_EQ(a.powers[0], 25);
    EXPECT_EQ(a.powers[2], 25);
    EXPECT_EQ(a.powers[3], -1);
    EXPECT_TRUE(a.clockSync);
    EXPECT_EQ(a.duplicateWindowMs, 2000u);
    const ReaderConfig& b = c.readers[1];
    EXPECT_EQ(b.transport, Transport::kSerial);
    EXPECT_EQ(b.antennaMask, 0x9u);
    EXPECT_EQ(b.powers[0], 30);
    EXPECT_EQ(b.powers[3], 20);
    EXPECT_EQ(b.powers[1], -1);
    // With no read key, the second reader reads EPC only.
    EXPECT_EQ(b.readType, ZR_READ_EPC);
}

TEST(GatewayConfig, TheOutboxKeysAndTheOldDirectoryKeyWithANotice) {
    // Defaults when the [mqtt] table is absent: the outbox file name, 20 in flight and protocol 4.
    // No notices are produced.
    Config d = Parse(kReader);
    EXPECT_EQ(d.mqtt.outboxFile, "zarn-gateway-outbox.db");
    EXPECT_EQ(d.mqtt.maxInflight, 20);
    EXPECT_EQ(d.mqtt.protocol, 4);
    EXPECT_TRUE(d.notices.empty());
    // The protocol is given as the string "5" and comes back as the number 5.
    Config c = Parse(
        "[mqtt]\noutbox_file = \"/var/lib/gw/out.db\"\nmax_inflight = 5\nprotocol = \"5\"\n"
        "max_buffered_bytes = 1048576\n" +
        kReader);
    EXPECT_EQ(c.mqtt.outboxFile, "/var/lib/gw/out.db");
    EXPECT_EQ(c.mqtt.maxInflight, 5);
    EXPECT_EQ(c.mqtt.protocol, 5);
    EXPECT_EQ(c.mqtt.maxBufferedBytes, 1048576);
    // The old persistence_dir key becomes outbox.db inside that directory. It leaves exactly one
    // notice containing "old key", which Describe prints after "notice: ".
    Config old = Parse("[mqtt]\npersistence_dir = \"/var/lib/gw/store\"\n" + kReader);
    EXPECT_EQ(old.mqtt.outboxFile, "/var/lib/gw/store/outbox.db");
    ASSERT_EQ(old.notices.size(), 1u);
    EXPECT_NE(old.notices[0].find("old key"), std::string::npos) << old.notices[0];
    EXPECT_NE(Describe(old).find("notice: "), std::string::npos) << Describe(old);
}

TEST(GatewayConfig, TheExampleFileIsValid) {
    // Reads the whole file named by EXAMPLE_CONFIG through rdbuf. The ASSERT stops early with that
    // name when the text is empty, rather than failing on each field below.
    std::ifstream in(EXAMPLE_CONFIG);
    std::stringstream text;
    text << in.rdbuf();
    ASSERT_FALSE(text.str().empty()) << EXAMPLE_CONFIG;
    Config c = Parse(text.str());
    EXPECT_EQ(c.gatewayId, "dock-gw1");
    ASSERT_EQ(c.readers.size(), 2u);
    EXPECT_EQ(c.readers[0].antennaMask, 0xFu);
    EXPECT_TRUE(c.readers[0].clockSync);
    EXPECT_EQ(c.readers[1].transport, Transport::kSerial);
}

TEST(GatewayConfig, ReservedExtentAsksForTheReservedRead) {
    // A reserved extent turns the TID read into the TID+RESERVED read type, even though read names
    // only tid.
    Config c = Parse(kReader + "read = \"tid\"\nreserved = \"0:4\"\n");
    EXPECT_EQ(c.readers[0].readType, ZR_READ_EPC_TID_RESERVED);
}

// One refused configuration. name labels the trace, text is parsed, worldReadable feeds the
// permission check, and message is a fragment the ConfigError text must contain.
struct BadConfig {
    const char* name;
    std::string text;
    bool worldReadable;
    const char* message;
};

// Builds n well-formed readers with ids r0, r1, … and ports 9000+i. Ids and connections never
// repeat, so only the count can break a rule (the "at most 10" case uses 11).
std::string Readers(int n) {
    std::string t;
    for (int i = 0; i < n; ++i)
        t += "[[reader]]\nid = \"r" + std::to_string(i) +
             "\"\nconnection = \"10.0.0.1:" + std::to_string(9000 + i) + "\"\n";
    return t;
}

TEST(GatewayConfig, BadFilesAreRefusedWithTheReason) {
    const BadConfig cases[] = {
        {"not TOML", "[[reader]\nid = ", false, "gw.toml:1: not valid TOML"},
        {"no readers", "[gateway]\nid = \"a\"\n", false, "no [[reader]] entries"},
        {"eleven readers", Readers(11), false, "at most 10"},
        {"unknown key", "[gateway]\nbatch_record = 5\n" + kReader, false,
         "gw.toml:2: unknown key gateway.batch_record"},
        {"unknown reader key", kReader + "antenna = \"1\"\n", false,
         "unknown key reader \"r1\".antenna"},
        {"host name", "[[reader]]\nid = \"r1\"\nconnection = \"reader.local:9090\"\n", false,
         "is not A.B.C.D:PORT"},
        {"port 0", "[[reader]]\nid = \"r1\"\nconnection = \"10.0.0.1:0\"\n", false, "A.B.C.D:PORT"},
        {"serial without baud",
         "[[reader]]\nid = \"r1\"\ntransport = \"serial\"\nconnection = \"/dev/ttyS0\"\n", false,
         "PORT:BAUD"},
        {"bad transport", kReader + "transport = \"bluetooth\"\n", false, "not tcp, serial or usb"},
        {"antenna 0", kReader + "antennas = \"0-3\"\n", false, "out of range (1-24)"},
        {"antenna 25", kReader + "antennas = [1, 25]\n", false, "antenna 25 is out of range"},
        {"power 300", kReader + "power = 300\n", false, "out of range (0-255)"},
        {"read kill", kReader + "read = \"tid,kill\"\n", false,
         "\"kill\" is not a memory area to read"},
        {"user extent", kReader + "user = \"4\"\n", false, "is not START:LEN"},
        {"duplicate id", kReader + kReader, false, "reader id \"r1\" is used twice"},
        {"duplicate connection",
         kReader + "[[reader]]\nid = \"r2\"\nconnection = \"127.0.0.1:9090\"\n", false,
         "is already used by another reader"},
        {"reader id with slash", "[[reader]]\nid = \"a/b\"\nconnection = \"10.0.0.1:1\"\n", false,
         "topic level"},
        {"prefix wildcard", "[gateway]\nprefix = \"zarn/#\"\n" + kReader, false, "topic level"},
        {"wrong type", "[gateway]\nbatch_ms = \"20\"\n" + kReader, false, "must be a whole number"},
        {"both outbox keys",
         "[mqtt]\noutbox_file = \"a.db\"\npersistence_dir = \"store\"\n" + kReader, false,
         "both given; keep outbox_file"},
        {"protocol 4", "[mqtt]\nprotocol = \"4\"\n" + kReader, false, "is not \"3.1.1\" or \"5\""},
        {"inflight 0", "[mqtt]\nmax_inflight = 0\n" + kReader, false, "out of range (1-65535)"},
        {"tls without ssl",
         "[mqtt]\nbroker = \"tcp://h:1883\"\n[mqtt.tls]\nca_file = \"ca.crt\"\n" + kReader, false,
         "needs an ssl:// broker address"},
        {"password world readable", "[mqtt]\nusername = \"gw\"\npassword = \"s3cret\"\n" + kReader,
         true, "gw.toml:3: this file holds a password but every user can read it"},
        {"key password world readable",
         "[mqtt]\nbroker = \"ssl://h:8883\"\n[mqtt.tls]\nkey_password = \"k\"\n" + kReader, true,
         "every user can read it"},
        {"password without user", "[mqtt]\npassword = \"s3cret\"\n" + kReader, false,
         "no mqtt.username"},
        {"backoff backwards",
         "[gateway]\nbackoff_initial_ms = 5000\nbackoff_max_ms = 100\n" + kReader, false,
         "must not be below"},
    };
    // SCOPED_TRACE names the case in any failure. ADD_FAILURE rather than FAIL lets the loop go on
    // to the remaining cases. An exception of another type is not caught here and ends the test.
    for (const BadConfig& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            Parse(c.text, c.worldReadable);
            ADD_FAILURE() << "accepted";
        } catch (const ConfigError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
            // Besides the reason, no refusal message may quote the password text from the cases
            // that carry one.
            EXPECT_EQ(std::string(e.what()).find("s3cret"), std::string::npos)
                << "the password leaked";
        }
    }
}

TEST(GatewayConfig, SecretsComeFromTheEnvironmentWhenTheFileIsReadable) {
    // The lambda captures env by reference and returns c_str pointers into its values. Those
    // pointers stay valid only while the map lives, which is the length of this test.
    std::map<std::string, std::string> env = {{kEnvUsername, "gw"}, {kEnvPassword, "from-env"}};
    auto lookup = [&](const char* name) -> const char* {
        auto it = env.find(name);
        return it == env.end() ? nullptr : it->second.c_str();
    };
    // The file is marked world-readable but holds no password, so it is accepted. Username and
    // password are taken from the lookup.
    Config c = Parse(kReader, true, lookup);
    EXPECT_EQ(c.mqtt.username, "gw");
    EXPECT_EQ(c.mqtt.password, "from-env");
    // Describe must not print the password itself, only that one is set.
    std::string described = Describe(c);
    EXPECT_EQ(described.find("from-env"), std::string::npos);
    EXPECT_NE(described.find("password set"), std::string::npos);
    EXPECT_NE(described.find("at most 10"), std::string::npos);
    // A password in a file that only its owner reads is fine.
    Config f = Parse("[mqtt]\nusername = \"u\"\npassword = \"p\"\n" + kReader, false);
    EXPECT_EQ(f.mqtt.password, "p");
}

// ---- commands ----

TEST(GatewayCommands, ValidCommandsCarryTheirArguments) {
    // requestId may be a number here or a string below; an object is refused among the bad cases.
    Command info = ParseCommand(R"({"requestId": 7, "command": "info"})");
    EXPECT_EQ(info.kind, CommandKind::kInfo);
    EXPECT_EQ(info.requestId, 7);

    // The powers table maps 1-based antennas, single or ranged, to 0-based slots. "1" gives slot 0
    // and "3-4" gives slots 2 and 3. Unnamed slots stay -1.
    Command power = ParseCommand(
        R"({"requestId":"p","command":"setPower","args":{"powers":{"1":20,"3-4":25}}})");
    EXPECT_EQ(power.powers[0], 20);
    EXPECT_EQ(power.powers[1], -1);
    EXPECT_EQ(power.powers[2], 25);
    EXPECT_EQ(power.powers[3], 25);
    // The other form is one power for a list of antennas. Power 0 is a real setting, distinct from
    // -1, so only slot 1 changes.
    Command all = ParseCommand(R"({"command":"setPower","args":{"antennas":[2],"power":0}})");
    EXPECT_EQ(all.powers[1], 0);
    EXPECT_EQ(all.powers[0], -1);

    // Hex arguments come back upper-cased: data "beef", password "0000abcd" and match data "E200".
    // antennas "1-2" gives mask 0x3.
    Command write = ParseCommand(
        R"({"command":"write","args":{"area":"user","data":"beef","start":2,"antennas":"1-2",
            "match":{"area":"epc","start":32,"data":"E200"},"password":"0000abcd","option":1}})");
    EXPECT_EQ(write.area, ZR_AREA_USER);
    EXPECT_EQ(write.data, "BEEF");
    EXPECT_EQ(write.start, 2);
    EXPECT_EQ(write.antennaMask, 0x3u);
    EXPECT_EQ(write.matchArea, ZR_MATCH_EPC);
    EXPECT_EQ(write.matchStart, 32);
    EXPECT_EQ(write.matchHex, "E200");
    EXPECT_EQ(write.password, "0000ABCD");
    EXPECT_EQ(write.option, 1);

    // Lock uses its own area codes (ZR_LOCK_AREA_*), separate from the write area codes.
    Command lock =
        ParseCommand(R"({"command":"lock","args":{"area":"user","action":"permanent"}})");
    EXPECT_EQ(lock.area, ZR_LOCK_AREA_USER);
    EXPECT_EQ(lock.lockAction, ZR_LOCK_ACTION_PERMANENT);

    // An explicit time becomes Unix seconds for that UTC instant and clears clockNow. Without args
    // the command means "now".
    Command clock =
        ParseCommand(R"({"command":"setClock","args":{"time":"2030-01-01T00:00:00Z"}})");
    EXPECT_FALSE(clock.clockNow);
    EXPECT_EQ(clock.seconds, 1893456000u);
    EXPECT_TRUE(ParseCommand(R"({"command":"setClock"})").clockNow);
}

TEST(GatewayCommands, BadCommandsAreRefusedWithTheReason) {
    struct Case {
        const char* payload;
        const char* message;
    };
    // Each payload breaks one rule. The fragment checks that the message names the field involved,
    // e.g. args.powers.2 for the 300 or args.start for 70000. For write data, an odd digit count
    // ("123") and a single byte ("12") both fail as not whole 16-bit words of 4 hex digits.
    const Case cases[] = {
        {"not json", "not JSON"},
        {"[1,2]", "must be a JSON object"},
        {R"({"requestId":"a"})", "command is missing"},
        {R"({"requestId":"a","command":"reboot"})", "\"reboot\" is not a command"},
        {R"({"requestId":"a","command":"info","extra":1})", "extra is not a field"},
        {R"({"requestId":"a","command":"info","args":{"verbose":true}})",
         "args.verbose is not an argument of info"},
        {R"({"requestId":{"x":1},"command":"info"})", "requestId must be"},
        {R"({"command":"setPower"})", "setPower needs"},
        {R"({"command":"setPower","args":{"powers":{"1":20,"2":300}}})",
         "args.powers.2: 300 is out of range"},
        {R"({"command":"setPower","args":{"powers":{"0":20}}})", "out of range (1-24)"},
        {R"({"command":"setPower","args":{"power":20,"powers":{"1":20}}})", "either power"},
        {R"({"command":"setPower","args":{"antennas":"1"}})", "goes with args.power"},
        {R"({"command":"write","args":{"data":"1234"}})", "args.area is required"},
        {R"({"command":"write","args":{"area":"user"}})", "args.data is required"},
        {R"({"command":"write","args":{"area":"user","data":"XYZ1"}})", "is not hexadecimal"},
        {R"({"command":"write","args":{"area":"user","data":"123"}})", "whole 16-bit words"},
        {R"({"command":"write","args":{"area":"user","data":"12"}})", "whole 16-bit words"},
        {R"({"command":"write","args":{"area":"kill","data":"1234"}})", "not a memory area"},
        {R"({"command":"write","args":{"area":"user","data":"1234","password":"123"}})",
         "8 hex digits"},
        {R"({"command":"write","args":{"area":"user","data":"1234","antennas":"0"}})",
         "out of range"},
        {R"({"command":"write","args":{"area":"user","data":"1234","start":70000}})",
         "args.start: 70000"},
        {R"({"command":"write","args":{"area":"user","data":"1234","match":{"area":"epc","data":"E2"}}})",
         "args.match.data"},
        {R"({"command":"write","args":{"area":"user","data":"1234","match":{"area":"kill","data":"E200"}}})",
         "not a match area"},
        {R"({"command":"lock","args":{"area":"tid","action":"smash"}})", "not a lock action"},
        {R"({"command":"lock","args":{"area":"tid"}})", "args.action is required"},
        {R"({"command":"setClock","args":{"time":"yesterday"}})", "ISO-8601"},
        {R"({"command":"setClock","args":{"time":"2024-02-30T00:00:00Z"}})", "not a valid date"},
        {R"({"command":"info","sentAt":"noon"})", "ISO-8601"},
        {R"({"command":"info","expiresAt":true})", "expiresAt must be an ISO-8601 time"},
        {R"({"command":"info","sendAt":1})", "sendAt is not a field of a command"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.payload);
        try {
            ParseCommand(c.payload);
            ADD_FAILURE() << "accepted";
        } catch (const CommandError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
            // Every refusal must also turn into an error response that reports not-sent, with ok
            // false and the exception text unchanged as error.
            Json response = Json::parse(ErrorResponseJson(e));
            EXPECT_FALSE(response["ok"].get<bool>());
            EXPECT_EQ(response["result"], ZR_ERR_NOT_SENT);
            EXPECT_EQ(response["error"], e.what());
        }
    }
}

TEST(GatewayCommands, StaleCommandsAreRefusedByExpiryOrAge) {
    // Worked cases against this instant with a 30 s limit. 12:29:45 is 15 s old and runs, while
    // 12:29:29 is 31 s old. The epoch-ms sentAt is 60000 ms earlier, so 60 s. maxAgeS 0 lets that
    // same command run. An expiry at +02:00 14:30:05 is 12:30:05Z, still 5 s ahead. An expiry
    // equal to now counts as expired 0 s ago.
    const int64_t now = 1714566600000;  // 2024-05-01T12:30:00Z
    struct Case {
        const char* payload;
        int maxAgeS;
        const char* stale;  // "" when it may run
    };
    const Case cases[] = {
        {R"({"command":"info"})", 30, ""},
        {R"({"command":"info","sentAt":"2024-05-01T12:29:45Z"})", 30, ""},
        {R"({"command":"info","sentAt":"2024-05-01T12:29:29Z"})", 30, "sent 31 s ago"},
        {R"({"command":"info","sentAt":1714566540000})", 30, "sent 60 s ago"},
        {R"({"command":"info","sentAt":1714566540000})", 0, ""},
        {R"({"command":"info","sentAt":"2024-05-01T12:31:00Z"})", 30, "in the future"},
        {R"({"command":"info","expiresAt":"2024-05-01T12:30:05Z"})", 30, ""},
        {R"({"command":"info","expiresAt":"2024-05-01T12:29:50Z"})", 30, "expired 10 s ago"},
        {R"({"command":"info","expiresAt":"2024-05-01T14:30:05+02:00"})", 30, ""},
        {R"({"command":"info","expiresAt":1714566600000})", 30, "expired 0 s ago"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.payload);
        // An empty reason means the command may run. Otherwise the reason must contain the
        // expected phrase.
        std::string why = StaleReason(ParseCommand(c.payload), now, c.maxAgeS);
        if (*c.stale == 0)
            EXPECT_EQ(why, "");
        else
            EXPECT_NE(why.find(c.stale), std::string::npos) << why;
    }
}

TEST(GatewayCommands, RefusalsNameTheRequestWhenThePayloadDoes) {
    // RefusalJson works from the raw payload. When it parses, requestId and command are copied
    // into the response.
    Json a = Json::parse(RefusalJson(R"({"requestId":"x1","command":"info"})", "busy"));
    EXPECT_EQ(a["type"], "response");
    EXPECT_EQ(a["requestId"], "x1");
    EXPECT_EQ(a["command"], "info");
    EXPECT_FALSE(a["ok"].get<bool>());
    EXPECT_EQ(a["error"], "busy");
    // Unparseable text still gives a well-formed refusal, with a null requestId and the not-sent
    // result.
    Json b = Json::parse(RefusalJson("not json", "busy"));
    EXPECT_TRUE(b["requestId"].is_null());
    EXPECT_EQ(b["result"], ZR_ERR_NOT_SENT);
}

TEST(GatewayCommands, ResponseEchoesTheRequestId) {
    try {
        // Even an unknown command name is echoed, so the sender can match the error to its
        // request.
        ParseCommand(R"({"requestId":"abc-1","command":"nope"})");
        FAIL() << "accepted";
    } catch (const CommandError& e) {
        Json r = Json::parse(ErrorResponseJson(e));
        EXPECT_EQ(r["requestId"], "abc-1");
        EXPECT_EQ(r["command"], "nope");
    }
    // The arguments are requestId, command, result code, its meaning, a data object and an empty
    // error text. A ZR_OK result gives ok true.
    Json ok =
        Json::parse(ResponseJson(5, "info", ZR_OK, ResultMeaning(ZR_OK), {{"serial", "X"}}, ""));
    EXPECT_TRUE(ok["ok"].get<bool>());
    EXPECT_EQ(ok["requestId"], 5);
    EXPECT_EQ(ok["data"]["serial"], "X");
    // The kit's words, as zarnctl and the demo say them.
    EXPECT_NE(ResultMeaning(3).find("refused by the reader"), std::string::npos);
    EXPECT_NE(ResultMeaning(ZR_ERR_NO_REPLY).find("no reply from the reader"), std::string::npos);
}

// ---- payloads ----

TEST(GatewayPayload, ReaderTimeTextBecomesEpochMilliseconds) {
    // tm_year counts from 1900 and tm_mon from 0, so 4 is May. tm_isdst -1 lets mktime decide DST.
    // The expected value thus treats the reader's text as local time, plus the 250 ms fraction.
    ReaderClock clock;
    std::tm tm{};
    tm.tm_year = 2024 - 1900;
    tm.tm_mon = 4;
    tm.tm_mday = 1;
    tm.tm_hour = 12;
    tm.tm_min = 30;
    tm.tm_sec = 15;
    tm.tm_isdst = -1;
    int64_t expected = static_cast<int64_t>(std::mktime(&tm)) * 1000 + 250;
    const char* text = "2024-05-01 12:30:15.250";
    EXPECT_EQ(clock.ToEpochMs(text, 23), expected);
    // Same hour, from the cache; then the next hour.
    EXPECT_EQ(clock.ToEpochMs("2024-05-01 12:31:15.250", 23), expected + 60000);
    EXPECT_EQ(clock.ToEpochMs("2024-05-01 13:30:15.250", 23), expected + 3600000);
    EXPECT_EQ(clock.ToEpochMs("2024-05-01 12:30:15", 19), expected - 250);
    // Empty text, a date alone, a 'T' separator and a non-digit in the minutes or the fraction
    // each give -1.
    for (const char* bad : {"", "2024-05-01", "2024-05-01T12:30:15.250", "2024-05-01 12:3x:15.250",
                            "2024-05-01 12:30:15.2x0"})
        EXPECT_EQ(clock.ToEpochMs(bad, static_cast<int32_t>(std::strlen(bad))), -1) << bad;
}

TEST(GatewayPayload, BatchCarriesEveryRecordField) {
    // Only EPC, PC, TID, antenna, param1 and time are filled, and each length matches the text
    // copied in.
    ZR_TAG tag{};
    tag.tagType = ZR_TAG_EPC;
    std::strcpy(tag.epc, "E20000000000000000000001");
    tag.epcLen = 24;
    std::strcpy(tag.pc, "3000");
    tag.pcLen = 4;
    std::strcpy(tag.tid, "E2801130");
    tag.tidLen = 8;
    tag.antenna = 3;
    tag.param1 = 201;
    std::strcpy(tag.time, "2024-05-01 12:30:15.250");
    tag.timeLen = 23;
    ReaderClock clock;
    // The third argument becomes gatewayTimeMs. seq is set afterwards, so RecordOf does not choose
    // it.
    TagRecord r = RecordOf(tag, clock, 1000);
    r.seq = 41;
    Json batch = Json::parse(TagBatchJson("gw", "dock1", 99, {r}));
    EXPECT_EQ(batch["gateway"], "gw");
    EXPECT_EQ(batch["reader"], "dock1");
    EXPECT_EQ(batch["run"], 99);
    ASSERT_EQ(batch["records"].size(), 1u);
    Json rec = batch["records"][0];
    EXPECT_EQ(rec["seq"], 41);
    EXPECT_EQ(rec["epc"], "E20000000000000000000001");
    EXPECT_EQ(rec["pc"], "3000");
    EXPECT_EQ(rec["tid"], "E2801130");
    // Empty user and reserved fields are left out of the record rather than written as empty
    // strings. param1 is published as rssi.
    EXPECT_FALSE(rec.contains("user"));
    EXPECT_FALSE(rec.contains("reserved"));
    EXPECT_EQ(rec["antenna"], 3);
    EXPECT_EQ(rec["rssi"], 201);
    EXPECT_EQ(rec["readerTimeMs"], clock.ToEpochMs(tag.time, tag.timeLen));
    EXPECT_EQ(rec["gatewayTimeMs"], 1000);
}

TEST(GatewayPayload, RecordStaysWithinTheTagFields) {
    ZR_TAG tag;
    // Fills every byte with 'A', so no field ends in a terminator and each length below is out of
    // range.
    std::memset(&tag, 'A', sizeof tag);  // no terminators, lengths far too large
    tag.epcLen = 100000;
    tag.pcLen = 100000;
    tag.tidLen = -5;
    tag.userDataLen = 0;
    tag.reservedDataLen = 100000;
    tag.timeLen = 100000;
    ReaderClock clock;
    TagRecord r = RecordOf(tag, clock, 0);
    // Oversized lengths are cut to the field's own size. The negative TID length gives an empty
    // string. The unterminated time cannot be read, so readerTimeMs is -1.
    EXPECT_EQ(r.epc.size(), sizeof tag.epc);
    EXPECT_EQ(r.pc.size(), sizeof tag.pc);
    EXPECT_TRUE(r.tid.empty());
    EXPECT_EQ(r.reserved.size(), sizeof tag.reservedData);
    EXPECT_EQ(r.readerTimeMs, -1);
}

TEST(GatewayPayload, StatusAndStatsDocuments) {
    ReaderStatus s;
    s.state = ReaderState::kReconnecting;
    s.reason = "the reader closed the connection";
    s.serial = "SN1";
    // The reconnecting state is published as the lowercase word, together with the reason and
    // serial.
    Json status = Json::parse(ReaderStatusJson("gw", "r1", "10.0.0.1:9090", s));
    EXPECT_EQ(status["state"], "reconnecting");
    EXPECT_EQ(status["reason"], "the reader closed the connection");
    EXPECT_EQ(status["serial"], "SN1");
    // A gateway status built with false is published as state "offline" and lists both reader ids.
    Json gw = Json::parse(GatewayStatusJson("gw", false, "stopped", 0, {"r1", "r2"}));
    EXPECT_EQ(gw["state"], "offline");
    EXPECT_EQ(gw["readers"].size(), 2u);
    ReaderCounters c;
    c.id = "r1";
    c.reportsIn = 10;
    c.recordsDropped = 2;
    // The third BrokerCounters value is what shows up as messagesBuffered. Per-reader counters are
    // keyed by reader id.
    Json stats = Json::parse(StatsJson("gw", 0, 5, BrokerCounters{true, 1, 3}, {c}));
    EXPECT_EQ(stats["readers"]["r1"]["reportsIn"], 10);
    EXPECT_EQ(stats["readers"]["r1"]["recordsDropped"], 2);
    EXPECT_EQ(stats["broker"]["messagesBuffered"], 3);
    EXPECT_EQ(stats["final"], false);
    // The final flag defaults to false and is set only when the last argument is true.
    EXPECT_EQ(Json::parse(StatsJson("gw", 0, 5, BrokerCounters{}, {c}, true))["final"], true);
    // Epoch milliseconds are printed as UTC with three fraction digits and a Z.
    EXPECT_EQ(IsoUtc(1714566615250), "2024-05-01T12:30:15.250Z");
}

// ---- back-off and duplicates ----

TEST(GatewayBackoff, GrowsWithJitterUpToTheCapAndResets) {
    // With a 100 ms start and a 1000 ms cap, the ceiling doubles 100, 200, 400, 800 and then stays
    // at 1000. Each delay lies between half the ceiling and the ceiling. The fixed seed 42 keeps
    // the run repeatable.
    Backoff b(std::chrono::milliseconds(100), std::chrono::milliseconds(1000), 42);
    int64_t ceilings[] = {100, 200, 400, 800, 1000, 1000, 1000};
    for (int64_t ceiling : ceilings) {
        int64_t d = b.Next().count();
        EXPECT_GE(d, ceiling / 2);
        EXPECT_LE(d, ceiling);
    }
    // Reset brings the ceiling back to the initial 100 ms.
    b.Reset();
    EXPECT_LE(b.Next().count(), 100);
    // Jitter: two readers failing together do not retry in lockstep.
    Backoff x(std::chrono::milliseconds(1000), std::chrono::milliseconds(30000), 1);
    Backoff y(std::chrono::milliseconds(1000), std::chrono::milliseconds(30000), 2);
    std::set<bool> same;
    for (int i = 0; i < 5; ++i) same.insert(x.Next() == y.Next());
    EXPECT_TRUE(same.count(false));
}

TEST(GatewayDuplicates, SameEpcWithinTheWindowIsFiltered) {
    // A window of 0 turns filtering off, so repeats pass at once.
    DuplicateFilter off(0);
    EXPECT_TRUE(off.Pass("A", 0));
    EXPECT_TRUE(off.Pass("A", 1));

    // Window 1000: A passes at 10000 and is held back until 11000. At exactly 11000 it passes and
    // restarts its window, so 11999 is held again. B is tracked on its own.
    DuplicateFilter f(1000);
    EXPECT_TRUE(f.Pass("A", 10000));
    EXPECT_FALSE(f.Pass("A", 10500));
    EXPECT_TRUE(f.Pass("B", 10500));
    EXPECT_FALSE(f.Pass("A", 10999));
    EXPECT_TRUE(f.Pass("A", 11000));  // a window after it was last published
    EXPECT_FALSE(f.Pass("A", 11999));
    // EPCs not seen for a window are forgotten: memory stays bounded.
    for (int i = 0; i < 1000; ++i) f.Pass(std::to_string(i) + "T", 20000);
    EXPECT_GE(f.Size(), 1000u);
    f.Pass("late", 30000);
    EXPECT_EQ(f.Size(), 1u);
}

// ---- value checks ----

TEST(GatewayValues, TopicNamesAndPrefixes) {
    // The value checks (antenna lists, hex, times) are the kit's and tested
    // there; the topic levels are the gateway's.
    EXPECT_EQ(CheckName("dock-1_a.b", "id"), "dock-1_a.b");
    // A prefix may have several levels joined by '/'.
    EXPECT_EQ(CheckPrefix("plant/zarn", "prefix"), "plant/zarn");
    // A name must be one topic level. It refuses empty text, a '/', the wildcards '+' and '#', a
    // space and bytes above 0x7F.
    for (const char* bad : {"", "a/b", "a+b", "a#", "a b", "\xc3\xa4"})
        EXPECT_THROW(CheckName(bad, "id"), BadValue) << bad;
    // A 65-character name is refused for length alone.
    EXPECT_THROW(CheckName(std::string(65, 'a'), "id"), BadValue);
    // A prefix refuses empty text, an empty level (a double, leading or trailing slash) and a
    // wildcard level.
    for (const char* bad : {"", "a//b", "/a", "a/", "a/+"})
        EXPECT_THROW(CheckPrefix(bad, "prefix"), BadValue) << bad;
}

}  // namespace
}  // namespace zarn::gateway
