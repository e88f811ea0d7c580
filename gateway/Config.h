// The gateway's configuration: read from a TOML file, checked as a whole
// before anything connects. Secrets come from the file (which must then not
// be readable by every user) or from the environment, never from the
// command line.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "gateway/TagFilter.h"

namespace zarn::gateway {

// A configuration that cannot be used; the message says where and why.
class ConfigError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The library holds at most this many connections per process, so one
// gateway process serves at most this many readers.
constexpr size_t kMaxReadersPerProcess = 10;

// Environment variables read for secrets (they override the file).
constexpr const char* kEnvUsername = "ZARN_GATEWAY_MQTT_USERNAME";
constexpr const char* kEnvPassword = "ZARN_GATEWAY_MQTT_PASSWORD";
constexpr const char* kEnvKeyPassword = "ZARN_GATEWAY_TLS_KEY_PASSWORD";

enum class Transport { kTcp, kSerial, kUsb };

struct ReaderConfig {
    std::string id;
    Transport transport = Transport::kTcp;
    std::string connection;
    uint32_t antennaMask = 1;
    int readType = 1;  // the inventory's read type code, 1..8
    // Indexes as the inventory call takes them: 1 TID, 2 user, 3 reserved;
    // -1 leaves the reader's default.
    int32_t startAddrs[4] = {-1, -1, -1, -1};
    int32_t lengths[4] = {-1, -1, -1, -1};
    std::string accessPassword;  // for reads of protected memory; "" none
    std::vector<int32_t> powers = std::vector<int32_t>(24, -1);  // -1: leave
    bool setPower = false;
    bool clockSync = false;
    uint32_t duplicateWindowMs = 0;  // 0: every report is published
    // What is published: every read, a summary per EPC per interval, and
    // presence events (any of them).
    bool reportReads = true, reportUnique = false, reportPresence = false;
    int reportIntervalSeconds = 1;  // unique
    int departAfterSeconds = 10;    // presence
    int movedHoldoffSeconds = 2;
    int maxTags = 10000;
    std::vector<std::pair<std::string, uint32_t>> zones;  // name -> antenna mask
    // Filters before anything is published.
    FilterConfig filter;
    // Records and events carry the EPC's GS1 names (uri, gs1).
    bool decode = false;
    // The inventory's own match, as ZRReadEPC takes it ("1,0,16,3034"); ""
    // none: the reader reports only the tags it matches.
    std::string inventoryMatch;
};

struct TlsConfig {
    bool enabled = false;
    std::string caFile;
    std::string certFile;
    std::string keyFile;
    std::string keyPassword;
    bool verify = true;
};

struct MqttConfig {
    std::string broker = "tcp://127.0.0.1:1883";
    std::string clientId;  // default "zarn-gateway-<gateway id>"
    std::string username;
    std::string password;
    int qos = 1;
    int keepAliveSeconds = 20;
    int protocol = 4;  // 4: MQTT 3.1.1, 5: MQTT 5
    // The outbox: what waits for the broker's acknowledgement (SQLite).
    std::string outboxFile = "zarn-gateway-outbox.db";
    int maxBuffered = 10000;                        // messages in the outbox at most
    int64_t maxBufferedBytes = int64_t(256) << 20;  // and payload bytes at most
    int maxInflight = 20;  // per reader, handed to the broker and not acknowledged
    int reconnectMinSeconds = 1;
    int reconnectMaxSeconds = 30;
    TlsConfig tls;
};

struct Config {
    std::string gatewayId;
    std::string prefix = "zarn";
    int batchRecords = 100;
    int batchMs = 25;
    int statsIntervalSeconds = 10;
    int backoffInitialMs = 500;
    int backoffMaxMs = 30000;
    int quietSeconds = 10;
    int shutdownFlushSeconds = 5;
    int commandMaxAgeSeconds = 30;
    int heartbeatSeconds = 30;  // <prefix>/<gateway>/heartbeat; 0: none  // commands with a sentAt
                                // older than this are refused
    MqttConfig mqtt;
    std::vector<ReaderConfig> readers;
    // Things worth telling that do not stop the gateway (an old key, say);
    // logged at start and printed by --check.
    std::vector<std::string> notices;
};

// Reads environment variables; tests pass their own.
using EnvLookup = std::function<const char*(const char*)>;

// Parses and checks `text` (a TOML document). `source` names it in messages.
// `worldReadable` tells whether the file can be read by every user: a
// password in such a file is refused. Throws ConfigError.
Config ParseConfig(const std::string& text, const std::string& source, bool worldReadable,
                   const EnvLookup& env);

// Reads and checks the file at `path` (its mode decides `worldReadable`),
// taking secrets from the process environment. Throws ConfigError.
Config LoadConfig(const std::string& path);

// What --check prints: the gateway, the broker, the readers, the limits.
std::string Describe(const Config& config);

const char* TransportName(Transport t);

}  // namespace zarn::gateway
