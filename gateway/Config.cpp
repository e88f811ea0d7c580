#include "gateway/Config.h"

#include <sys/stat.h>
#include <toml++/toml.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>

#include "gateway/Validate.h"

namespace zarn::gateway {
namespace {

// One TOML table with the keys this section knows; it reports values of the
// wrong type and keys it does not know (a typo must not pass silently).
class Section {
public:
    Section(const toml::table& table, std::string name, std::string source)
        : table_(table), name_(std::move(name)), source_(std::move(source)) {}

    const toml::node* Get(const std::string& key) {
        known_.insert(key);
        return table_.get(key);
    }

    std::string Where(const toml::node* node) const {
        std::string at = source_;
        if (node && node->source().begin.line)
            at += ":" + std::to_string(node->source().begin.line);
        return at;
    }

    std::string What(const std::string& key) const {
        return name_.empty() ? key : name_ + "." + key;
    }

    [[noreturn]] void Fail(const toml::node* node, const std::string& message) const {
        throw ConfigError(Where(node) + ": " + message);
    }

    bool String(const std::string& key, std::string& out) {
        const toml::node* n = Get(key);
        if (!n) return false;
        if (!n->is_string()) Fail(n, What(key) + " must be a string");
        out = *n->value<std::string>();
        return true;
    }

    bool Int(const std::string& key, int64_t& out, int64_t lo, int64_t hi) {
        const toml::node* n = Get(key);
        if (!n) return false;
        if (!n->is_integer()) Fail(n, What(key) + " must be a whole number");
        out = *n->value<int64_t>();
        if (out < lo || out > hi)
            Fail(n, What(key) + " = " + std::to_string(out) + " is out of range (" +
                        std::to_string(lo) + "-" + std::to_string(hi) + ")");
        return true;
    }

    bool Int(const std::string& key, int& out, int64_t lo, int64_t hi) {
        int64_t v;
        if (!Int(key, v, lo, hi)) return false;
        out = static_cast<int>(v);
        return true;
    }

    bool Bool(const std::string& key, bool& out) {
        const toml::node* n = Get(key);
        if (!n) return false;
        if (!n->is_boolean()) Fail(n, What(key) + " must be true or false");
        out = *n->value<bool>();
        return true;
    }

    // Runs `check` and turns its BadValue into a ConfigError at the key's line.
    template <typename F>
    auto Checked(const std::string& key, F check) {
        try {
            return check();
        } catch (const BadValue& e) {
            Fail(table_.get(key), e.what());
        }
    }

    void RejectUnknown() const {
        for (auto&& [key, value] : table_) {
            std::string k(key.str());
            if (!known_.count(k)) {
                std::string list;
                for (const std::string& known : known_) list += (list.empty() ? "" : ", ") + known;
                Fail(&value, "unknown key " + What(k) + " (known here: " + list + ")");
            }
        }
    }

    const toml::table& Table() const { return table_; }

private:
    const toml::table& table_;
    std::string name_;
    std::string source_;
    std::set<std::string> known_;
};

std::string Hostname() {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0 || name[0] == 0) return "gateway";
    std::string out;
    for (char* c = name; *c && *c != '.'; ++c) {
        bool ok = std::isalnum(static_cast<unsigned char>(*c)) || *c == '-' || *c == '_';
        out += ok ? *c : '-';
    }
    return out.empty() ? "gateway" : out;
}

// The inventory's match: "AREA:START:HEX" or "AREA:START:BITS:HEX" (AREA
// epc, tid or user; START the bit where it begins, 0 the EPC's first bit)
// to the library's text "AREA,START,BITS,HEX". The library would send a
// malformed one as no match at all: it is refused here.
std::string InventoryMatchText(const std::string& text, const std::string& what) {
    std::vector<std::string> parts;
    for (size_t from = 0;;) {
        size_t colon = text.find(':', from);
        parts.push_back(text.substr(from, colon == std::string::npos ? colon : colon - from));
        if (colon == std::string::npos) break;
        from = colon + 1;
    }
    if (parts.size() != 3 && parts.size() != 4)
        throw BadValue(what + ": \"" + text + "\" is not AREA:START:HEX or AREA:START:BITS:HEX " +
                       "(\"epc:0:3034\", \"epc:0:3:1\")");
    int area = kit::ParseMatchArea(parts[0], what + " area");
    long start = kit::ParseNumber(parts[1], what + " start bit", 0, 65535 - 32);
    std::string hex = parts.back();
    if (hex.size() % 2) hex += '0';
    hex = CheckHex(hex, what + " data");
    // The length travels as one byte of bits, the data in whole words.
    if (hex.size() > 60) throw BadValue(what + " data: at most 30 bytes");
    long bits = static_cast<long>(hex.size() * 4);
    if (parts.size() == 4)
        bits = kit::ParseNumber(parts[2], what + " bit count", 1, std::min(bits, 255L));
    else if (bits > 255)
        throw BadValue(what + ": at most 255 bits are matched; give the bit count");
    return std::to_string(area) + "," + std::to_string(start) + "," + std::to_string(bits) + "," +
           hex;
}

// "START:LEN" of a memory read in 16-bit words.
void ParseStartLen(Section& s, const std::string& key, int32_t& start, int32_t& length) {
    std::string text;
    if (!s.String(key, text)) return;
    s.Checked(key, [&] {
        size_t colon = text.find(':');
        if (colon == std::string::npos ||
            text.find_first_not_of("0123456789:") != std::string::npos || colon == 0 ||
            colon + 1 == text.size() || text.find(':', colon + 1) != std::string::npos ||
            colon > 5 || text.size() - colon - 1 > 3)
            throw BadValue(s.What(key) + ": \"" + text + "\" is not START:LEN in words (0:4)");
        start = static_cast<int32_t>(
            CheckRange(std::stoll(text.substr(0, colon)), s.What(key) + " start", 0, 65535));
        length = static_cast<int32_t>(
            CheckRange(std::stoll(text.substr(colon + 1)), s.What(key) + " length", 0, 255));
        return 0;
    });
}

uint32_t AntennasOf(Section& s, const std::string& key, uint32_t fallback) {
    const toml::node* n = s.Get(key);
    if (!n) return fallback;
    return s.Checked(key, [&] {
        if (n->is_string()) return ParseAntennaList(*n->value<std::string>(), s.What(key));
        if (const toml::array* a = n->as_array()) {
            std::vector<int64_t> list;
            for (const toml::node& e : *a) {
                if (!e.is_integer()) throw BadValue(s.What(key) + ": antennas must be numbers");
                list.push_back(*e.value<int64_t>());
            }
            return AntennaMaskOf(list, s.What(key));
        }
        throw BadValue(s.What(key) + " must be a list like \"1-4\" or [1, 2]");
    });
}

void ParsePower(Section& s, ReaderConfig& r) {
    const toml::node* n = s.Get("power");
    if (!n) return;
    r.setPower = true;
    if (n->is_integer()) {
        int64_t p = *n->value<int64_t>();
        s.Checked("power", [&] { return CheckRange(p, s.What("power"), 0, 255); });
        for (int a = 0; a < kMaxAntenna; ++a)
            if (r.antennaMask & (1u << a)) r.powers[a] = static_cast<int32_t>(p);
        return;
    }
    const toml::table* t = n->as_table();
    if (!t)
        s.Fail(n,
               s.What("power") + " must be a number (every antenna) or a table { 1 = 30, 2 = 25 }");
    for (auto&& [key, value] : *t) {
        std::string k(key.str());
        s.Checked("power", [&] {
            uint32_t mask = ParseAntennaList(k, s.What("power") + " key");
            if (!value.is_integer())
                throw BadValue(s.What("power") + "." + k + " must be a number");
            int64_t p = CheckRange(*value.value<int64_t>(), s.What("power") + "." + k, 0, 255);
            for (int a = 0; a < kMaxAntenna; ++a)
                if (mask & (1u << a)) r.powers[a] = static_cast<int32_t>(p);
            return 0;
        });
    }
}

ReaderConfig ParseReader(const toml::table& table, size_t index, const std::string& source) {
    Section s(table, "reader[" + std::to_string(index) + "]", source);
    ReaderConfig r;
    if (!s.String("id", r.id)) s.Fail(&table, "reader " + std::to_string(index + 1) + " has no id");
    s.Checked("id", [&] { return CheckName(r.id, s.What("id")); });
    Section named(table, "reader \"" + r.id + "\"", source);
    Section& n = named;
    n.Get("id");

    std::string transport = "tcp";
    n.String("transport", transport);
    if (transport == "tcp")
        r.transport = Transport::kTcp;
    else if (transport == "serial")
        r.transport = Transport::kSerial;
    else if (transport == "usb")
        r.transport = Transport::kUsb;
    else
        n.Fail(table.get("transport"),
               n.What("transport") + " = \"" + transport + "\" is not tcp, serial or usb");
    if (!n.String("connection", r.connection)) {
        if (r.transport != Transport::kUsb)
            n.Fail(&table, n.What("connection") +
                               " is missing (\"192.168.1.116:9090\", or \"/dev/ttyUSB0:115200\" "
                               "with transport = \"serial\")");
        r.connection = "UHF READER";
    }
    if (r.connection.empty() || r.connection.size() > 31)
        n.Fail(table.get("connection"), n.What("connection") + " must be 1 to 31 characters");
    if (r.transport == Transport::kTcp) {
        size_t colon = r.connection.rfind(':');
        bool ok = colon != std::string::npos && colon > 0 && colon + 1 < r.connection.size() &&
                  r.connection.find_first_not_of("0123456789.:") == std::string::npos &&
                  std::count(r.connection.begin(), r.connection.begin() + colon, '.') == 3;
        if (ok) {
            long port = std::atol(r.connection.c_str() + colon + 1);
            ok = port > 0 && port < 65536;
        }
        if (!ok)
            n.Fail(table.get("connection"),
                   n.What("connection") + " = \"" + r.connection +
                       "\" is not A.B.C.D:PORT (TCP readers are named by IPv4 address and port)");
    } else if (r.transport == Transport::kSerial && r.connection.find(':') == std::string::npos) {
        n.Fail(table.get("connection"), n.What("connection") + " = \"" + r.connection +
                                            "\" is not PORT:BAUD (/dev/ttyUSB0:115200)");
    }

    r.antennaMask = AntennasOf(n, "antennas", 1);
    const toml::node* read = n.Get("read");
    if (read) {
        std::vector<std::string> names;
        if (read->is_string()) {
            std::string text = *read->value<std::string>();
            size_t from = 0;
            for (;;) {
                size_t comma = text.find_first_of(",+", from);
                names.push_back(
                    text.substr(from, comma == std::string::npos ? comma : comma - from));
                if (comma == std::string::npos) break;
                from = comma + 1;
            }
        } else if (const toml::array* a = read->as_array()) {
            for (const toml::node& e : *a) {
                if (!e.is_string())
                    n.Fail(read, n.What("read") + " must list names (\"tid\", \"user\")");
                names.push_back(*e.value<std::string>());
            }
        } else {
            n.Fail(read, n.What("read") + " must be \"epc\", \"tid\", \"tid,user\" ... or a list");
        }
        r.readType =
            n.Checked("read", [&] { return kit::ReadSetOf(names, n.What("read")).ReadType(); });
    }
    int64_t tidLength;
    if (n.Int("tid_length", tidLength, 0, 255)) r.lengths[1] = static_cast<int32_t>(tidLength);
    ParseStartLen(n, "user", r.startAddrs[2], r.lengths[2]);
    ParseStartLen(n, "reserved", r.startAddrs[3], r.lengths[3]);
    bool wantsTid = r.lengths[1] >= 0, wantsUser = r.lengths[2] >= 0,
         wantsReserved = r.lengths[3] >= 0;
    if (wantsTid || wantsUser || wantsReserved) {
        // Giving a read's extent asks for that read.
        std::vector<std::string> names;
        int t = r.readType;
        if (t == 2 || t == 5 || t == 6 || t == 8 || wantsTid) names.push_back("tid");
        if (t == 3 || t == 5 || t == 7 || t == 8 || wantsUser) names.push_back("user");
        if (t == 4 || t == 6 || t == 7 || t == 8 || wantsReserved) names.push_back("reserved");
        r.readType = kit::ReadSetOf(names, "read").ReadType();
    }
    if (n.String("access_password", r.accessPassword))
        r.accessPassword = n.Checked("access_password", [&] {
            return CheckPassword(r.accessPassword, n.What("access_password"));
        });
    ParsePower(n, r);
    n.Bool("clock_sync", r.clockSync);
    int64_t window;
    if (n.Int("duplicate_window_ms", window, 0, 3600000))
        r.duplicateWindowMs = static_cast<uint32_t>(window);
    if (const toml::node* report = n.Get("report")) {
        const toml::array* list = report->as_array();
        if (!list || list->empty())
            n.Fail(report, n.What("report") +
                               " must list one or more of \"reads\", \"unique\", "
                               "\"presence\"");
        r.reportReads = false;
        for (const toml::node& e : *list) {
            std::optional<std::string> mode = e.value<std::string>();
            if (mode == "reads")
                r.reportReads = true;
            else if (mode == "unique")
                r.reportUnique = true;
            else if (mode == "presence")
                r.reportPresence = true;
            else
                n.Fail(&e, n.What("report") + ": " + (mode ? "\"" + *mode + "\"" : "a value") +
                               " is not \"reads\", \"unique\" or \"presence\"");
        }
    }
    n.Int("report_interval_s", r.reportIntervalSeconds, 1, 3600);
    n.Int("depart_after_s", r.departAfterSeconds, 1, 86400);
    n.Int("moved_holdoff_s", r.movedHoldoffSeconds, 0, 3600);
    n.Int("max_tags", r.maxTags, 1, 10000000);
    n.Int("rssi_min", r.filter.rssiMin, 0, 255);
    n.Bool("decode", r.decode);
    if (const toml::node* zones = n.Get("zones")) {
        const toml::table* t = zones->as_table();
        if (!t) n.Fail(zones, n.What("zones") + " must be a table { \"dock1-in\" = [1, 2] }");
        for (auto&& [key, value] : *t) {
            std::string name(key.str());
            uint32_t mask = n.Checked("zones", [&] {
                CheckName(name, n.What("zones") + " name");
                if (value.is_string())
                    return ParseAntennaList(*value.value<std::string>(), n.What("zones." + name));
                std::vector<int64_t> list;
                if (const toml::array* a = value.as_array())
                    for (const toml::node& e : *a)
                        if (e.is_integer()) list.push_back(*e.value<int64_t>());
                return AntennaMaskOf(list, n.What("zones." + name));
            });
            r.zones.emplace_back(name, mask);
        }
    }
    // Lists of strings, each checked by `check`.
    auto list = [&](const char* key, const char* example, auto check) {
        const toml::node* node = n.Get(key);
        if (!node) return;
        const toml::array* a = node->as_array();
        if (!a) n.Fail(node, n.What(key) + " must be a list " + example);
        for (const toml::node& e : *a) {
            std::optional<std::string> text = e.value<std::string>();
            if (!text) n.Fail(&e, n.What(key) + " must list strings " + example);
            n.Checked(key, [&] { return check(*text, n.What(key)), 0; });
        }
    };
    auto patterns = [&](std::vector<EpcPattern>& out) {
        return [&out](const std::string& text, const std::string& what) {
            out.push_back(EpcPattern::Parse(text, what));
        };
    };
    list("epc_include", "([\"E280\", \"0:8:30\"]: hex prefixes or START:BITS:HEX)",
         patterns(r.filter.include));
    list("epc_exclude", "([\"E28011\"]: hex prefixes or START:BITS:HEX)",
         patterns(r.filter.exclude));
    list("gtin", "([\"80614141123458\"])", [&](const std::string& text, const std::string& what) {
        r.filter.gtins.push_back(CheckGtin(text, what));
    });
    list("company_prefix", "([\"0614141\"])",
         [&](const std::string& text, const std::string& what) {
             r.filter.companyPrefixes.push_back(CheckCompanyPrefix(text, what));
         });
    std::string match;
    if (n.String("inventory_match", match))
        r.inventoryMatch = n.Checked("inventory_match", [&] {
            return InventoryMatchText(match, n.What("inventory_match"));
        });
    n.RejectUnknown();
    return r;
}

bool ValidTcpUri(const std::string& uri) {
    for (const char* scheme : {"tcp://", "mqtt://", "ssl://", "mqtts://"})
        if (uri.rfind(scheme, 0) == 0 && uri.size() > std::string(scheme).size()) return true;
    return false;
}

}  // namespace

const char* TransportName(Transport t) {
    switch (t) {
        case Transport::kTcp: return "tcp";
        case Transport::kSerial: return "serial";
        case Transport::kUsb: return "usb";
    }
    return "?";
}

Config ParseConfig(const std::string& text, const std::string& source, bool worldReadable,
                   const EnvLookup& env) {
    toml::table root;
    try {
        root = toml::parse(text, source);
    } catch (const toml::parse_error& e) {
        throw ConfigError(source + ":" + std::to_string(e.source().begin.line) +
                          ": not valid TOML: " + std::string(e.description()));
    }
    Config c;
    Section top(root, "", source);
    const toml::node* passwordNode = nullptr;

    const toml::node* gw = top.Get("gateway");
    if (gw) {
        if (!gw->is_table()) top.Fail(gw, "[gateway] must be a table");
        Section s(*gw->as_table(), "gateway", source);
        s.String("id", c.gatewayId);
        if (s.String("prefix", c.prefix))
            s.Checked("prefix", [&] { return CheckPrefix(c.prefix, s.What("prefix")); });
        s.Int("batch_records", c.batchRecords, 1, 1000);
        s.Int("batch_ms", c.batchMs, 0, 60000);
        s.Int("stats_interval_s", c.statsIntervalSeconds, 1, 86400);
        s.Int("backoff_initial_ms", c.backoffInitialMs, 10, 600000);
        s.Int("backoff_max_ms", c.backoffMaxMs, 10, 3600000);
        s.Int("quiet_timeout_s", c.quietSeconds, 1, 86400);
        s.Int("shutdown_flush_s", c.shutdownFlushSeconds, 0, 600);
        s.Int("command_max_age_s", c.commandMaxAgeSeconds, 0, 86400);
        s.Int("heartbeat_s", c.heartbeatSeconds, 0, 86400);
        if (c.backoffMaxMs < c.backoffInitialMs)
            s.Fail(s.Get("backoff_max_ms"),
                   "gateway.backoff_max_ms must not be below backoff_initial_ms");
        s.RejectUnknown();
    }
    if (c.gatewayId.empty()) c.gatewayId = Hostname();
    try {
        CheckName(c.gatewayId, "gateway.id");
    } catch (const BadValue& e) {
        throw ConfigError(source + ": " + e.what());
    }

    const toml::node* mq = top.Get("mqtt");
    if (mq) {
        if (!mq->is_table()) top.Fail(mq, "[mqtt] must be a table");
        Section s(*mq->as_table(), "mqtt", source);
        if (s.String("broker", c.mqtt.broker) && !ValidTcpUri(c.mqtt.broker))
            s.Fail(s.Get("broker"),
                   "mqtt.broker = \"" + c.mqtt.broker +
                       "\" is not a broker address (tcp://HOST:1883 or ssl://HOST:8883)");
        s.String("client_id", c.mqtt.clientId);
        s.String("username", c.mqtt.username);
        if (s.String("password", c.mqtt.password)) passwordNode = s.Get("password");
        s.Int("qos", c.mqtt.qos, 0, 2);
        s.Int("keepalive_s", c.mqtt.keepAliveSeconds, 2, 3600);
        std::string persistenceDir;
        bool outboxGiven = s.String("outbox_file", c.mqtt.outboxFile);
        if (outboxGiven && c.mqtt.outboxFile.empty())
            s.Fail(s.Get("outbox_file"),
                   "mqtt.outbox_file must name a file (messages wait there for the broker)");
        if (s.String("persistence_dir", persistenceDir)) {
            // The key of the earlier per-message store: its directory now
            // holds the outbox file.
            if (outboxGiven)
                s.Fail(s.Get("persistence_dir"),
                       "mqtt.persistence_dir and mqtt.outbox_file both given; keep outbox_file");
            if (persistenceDir.empty())
                s.Fail(s.Get("persistence_dir"), "mqtt.persistence_dir must name a directory");
            c.mqtt.outboxFile = persistenceDir + "/outbox.db";
            c.notices.push_back(s.Where(s.Get("persistence_dir")) +
                                ": mqtt.persistence_dir is an old key; the outbox is " +
                                c.mqtt.outboxFile + " (write mqtt.outbox_file = \"" +
                                c.mqtt.outboxFile + "\" instead)");
        }
        std::string protocol;
        if (s.String("protocol", protocol)) {
            if (protocol == "3.1.1")
                c.mqtt.protocol = 4;
            else if (protocol == "5")
                c.mqtt.protocol = 5;
            else
                s.Fail(s.Get("protocol"),
                       "mqtt.protocol = \"" + protocol + "\" is not \"3.1.1\" or \"5\"");
        }
        s.Int("max_buffered", c.mqtt.maxBuffered, 10, 10000000);
        int64_t bytes;
        if (s.Int("max_buffered_bytes", bytes, 65536, int64_t(1) << 40))
            c.mqtt.maxBufferedBytes = bytes;
        s.Int("max_inflight", c.mqtt.maxInflight, 1, 65535);
        s.Int("reconnect_min_s", c.mqtt.reconnectMinSeconds, 1, 3600);
        s.Int("reconnect_max_s", c.mqtt.reconnectMaxSeconds, 1, 3600);
        const toml::node* tls = s.Get("tls");
        if (tls) {
            if (!tls->is_table()) s.Fail(tls, "[mqtt.tls] must be a table");
            Section t(*tls->as_table(), "mqtt.tls", source);
            TlsConfig& cfg = c.mqtt.tls;
            cfg.enabled = true;
            t.Bool("enabled", cfg.enabled);
            t.String("ca_file", cfg.caFile);
            t.String("cert_file", cfg.certFile);
            t.String("key_file", cfg.keyFile);
            if (t.String("key_password", cfg.keyPassword) && !passwordNode)
                passwordNode = t.Get("key_password");
            t.Bool("verify", cfg.verify);
            t.RejectUnknown();
            if (cfg.certFile.empty() != cfg.keyFile.empty())
                t.Fail(tls, "mqtt.tls: cert_file and key_file go together");
        }
        s.RejectUnknown();
    }
    if (c.mqtt.clientId.empty()) c.mqtt.clientId = "zarn-gateway-" + c.gatewayId;
    bool sslUri = c.mqtt.broker.rfind("ssl://", 0) == 0 || c.mqtt.broker.rfind("mqtts://", 0) == 0;
    if (sslUri) c.mqtt.tls.enabled = true;
    if (c.mqtt.tls.enabled && !sslUri)
        throw ConfigError(source + ": [mqtt.tls] needs an ssl:// broker address (mqtt.broker = \"" +
                          c.mqtt.broker + "\")");

    if (passwordNode && worldReadable)
        throw ConfigError(source + ":" + std::to_string(passwordNode->source().begin.line) +
                          ": this file holds a password but every user can read it; run "
                          "'chmod o-r " +
                          source + "', or give the password in " + kEnvPassword + " (or " +
                          kEnvKeyPassword + ") instead");
    if (const char* v = env(kEnvUsername); v && *v) c.mqtt.username = v;
    if (const char* v = env(kEnvPassword); v && *v) c.mqtt.password = v;
    if (const char* v = env(kEnvKeyPassword); v && *v) c.mqtt.tls.keyPassword = v;
    if (!c.mqtt.password.empty() && c.mqtt.username.empty())
        throw ConfigError(source + ": a broker password is given but no mqtt.username");

    const toml::node* readers = top.Get("reader");
    if (!readers)
        throw ConfigError(source +
                          ": no [[reader]] entries: the gateway needs at least one reader");
    const toml::array* list = readers->as_array();
    if (!list || !list->is_array_of_tables())
        top.Fail(readers, "reader must be written as [[reader]] tables");
    std::set<std::string> ids, connections;
    for (size_t i = 0; i < list->size(); ++i) {
        ReaderConfig r = ParseReader(*list->get(i)->as_table(), i, source);
        std::string where = source + ":" + std::to_string(list->get(i)->source().begin.line);
        if (!ids.insert(r.id).second)
            throw ConfigError(where + ": reader id \"" + r.id + "\" is used twice");
        if (!connections.insert(r.connection).second)
            throw ConfigError(where + ": reader \"" + r.id + "\": connection \"" + r.connection +
                              "\" is already used by another reader");
        c.readers.push_back(std::move(r));
    }
    if (c.readers.size() > kMaxReadersPerProcess)
        throw ConfigError(source + ": " + std::to_string(c.readers.size()) +
                          " readers, but one gateway process serves at most " +
                          std::to_string(kMaxReadersPerProcess) +
                          " (the reader library's limit of open connections per process); run "
                          "more gateway processes, each with its own gateway.id and config");
    top.RejectUnknown();
    return c;
}

Config LoadConfig(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw ConfigError(path + ": cannot read the file");
    std::stringstream text;
    text << in.rdbuf();
    struct stat st {};
    bool worldReadable = stat(path.c_str(), &st) == 0 && (st.st_mode & S_IROTH);
    return ParseConfig(text.str(), path, worldReadable,
                       [](const char* name) { return std::getenv(name); });
}

std::string Describe(const Config& c) {
    std::ostringstream o;
    o << "gateway " << c.gatewayId << ": topics " << c.prefix << "/" << c.gatewayId << "/...\n";
    o << "broker " << c.mqtt.broker << " as client " << c.mqtt.clientId << ", QoS " << c.mqtt.qos
      << (c.mqtt.tls.enabled ? ", TLS" : "")
      << (c.mqtt.username.empty() ? "" : ", user " + c.mqtt.username)
      << (c.mqtt.password.empty() ? "" : ", password set") << "\n";
    o << "outbox: " << c.mqtt.outboxFile << ", at most " << c.mqtt.maxBuffered << " messages and "
      << (c.mqtt.maxBufferedBytes >> 20) << " MiB, " << c.mqtt.maxInflight
      << " unacknowledged per reader; MQTT " << (c.mqtt.protocol == 5 ? "5" : "3.1.1") << "\n";
    for (const std::string& n : c.notices) o << "notice: " << n << "\n";
    o << "batches: " << c.batchRecords << " records or " << c.batchMs << " ms; reconnect back-off "
      << c.backoffInitialMs << " ms to " << c.backoffMaxMs << " ms\n";
    o << c.readers.size() << " reader(s) of at most " << kMaxReadersPerProcess
      << " per gateway process (the library's limit of connections per process; more readers "
         "need more gateway processes, each with its own gateway.id and client id):\n";
    for (const ReaderConfig& r : c.readers) {
        o << "  " << r.id << ": " << TransportName(r.transport) << " " << r.connection
          << ", antennas mask 0x" << std::hex << r.antennaMask << std::dec << ", read type "
          << r.readType;
        if (r.setPower) o << ", power set";
        if (r.clockSync) o << ", clock sync";
        if (r.duplicateWindowMs)
            o << ", duplicates filtered within " << r.duplicateWindowMs << " ms";
        o << ", report" << (r.reportReads ? " reads" : "") << (r.reportUnique ? " unique" : "")
          << (r.reportPresence ? " presence" : "");
        if (r.decode) o << ", GS1 names";
        if (!r.inventoryMatch.empty()) o << ", inventory match " << r.inventoryMatch;
        auto patterns = [&](const char* what, const std::vector<EpcPattern>& list) {
            if (list.empty()) return;
            o << ", " << what;
            for (const EpcPattern& p : list) o << " " << p.Text();
        };
        patterns("EPCs", r.filter.include);
        patterns("not EPCs", r.filter.exclude);
        if (!r.filter.gtins.empty()) o << ", " << r.filter.gtins.size() << " GTIN(s)";
        if (!r.filter.companyPrefixes.empty())
            o << ", " << r.filter.companyPrefixes.size() << " company prefix(es)";
        if (r.filter.rssiMin) o << ", RSSI from " << r.filter.rssiMin;
        o << "\n";
    }
    return o.str();
}

}  // namespace zarn::gateway
