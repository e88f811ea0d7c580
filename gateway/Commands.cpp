#include "gateway/Commands.h"

#include <chrono>
#include <set>

#include "ZarnReaderAPI.h"
#include "gateway/Validate.h"

namespace zarn::gateway {
namespace {

using Json = nlohmann::ordered_json;

struct NameKind {
    const char* name;
    CommandKind kind;
};
const NameKind kCommands[] = {
    {"start", CommandKind::kStart},       {"stop", CommandKind::kStop},
    {"info", CommandKind::kInfo},         {"getPower", CommandKind::kGetPower},
    {"setPower", CommandKind::kSetPower}, {"setClock", CommandKind::kSetClock},
    {"write", CommandKind::kWrite},       {"lock", CommandKind::kLock},
};

// The args object of one command, checked key by key.
class Args {
public:
    Args(const Json& args, std::string command) : args_(args), command_(std::move(command)) {}

    const Json* Get(const std::string& key) {
        known_.insert(key);
        auto it = args_.find(key);
        return it == args_.end() ? nullptr : &*it;
    }

    std::string What(const std::string& key) const { return prefix_ + key; }

    std::string String(const std::string& key, bool required) {
        const Json* v = Get(key);
        if (!v) {
            if (required) throw BadValue(What(key) + " is required for " + command_);
            return {};
        }
        if (!v->is_string()) throw BadValue(What(key) + " must be a string");
        return v->get<std::string>();
    }

    bool Int(const std::string& key, int64_t lo, int64_t hi, int64_t* out) {
        const Json* v = Get(key);
        if (!v) return false;
        if (!v->is_number_integer()) throw BadValue(What(key) + " must be a whole number");
        *out = CheckRange(v->get<int64_t>(), What(key), lo, hi);
        return true;
    }

    uint32_t Antennas() {
        const Json* v = Get("antennas");
        if (!v) return 1;
        if (v->is_string()) return ParseAntennaList(v->get<std::string>(), What("antennas"));
        if (v->is_number_integer()) return AntennaMaskOf({v->get<int64_t>()}, What("antennas"));
        if (v->is_array()) {
            std::vector<int64_t> list;
            for (const Json& e : *v) {
                if (!e.is_number_integer())
                    throw BadValue(What("antennas") + " must list antenna numbers");
                list.push_back(e.get<int64_t>());
            }
            return AntennaMaskOf(list, What("antennas"));
        }
        throw BadValue(What("antennas") + " must be \"1,2,5-8\", a number or a list");
    }

    // A name from `byName`, or (when numbers are allowed) a number in range.
    int Code(const std::string& key, int (*byName)(const std::string&, const std::string&),
             int64_t lo, int64_t hi) {
        const Json* v = Get(key);
        if (!v) throw BadValue(What(key) + " is required for " + command_);
        if (v->is_string()) return byName(v->get<std::string>(), What(key));
        if (v->is_number_integer())
            return static_cast<int>(CheckRange(v->get<int64_t>(), What(key), lo, hi));
        throw BadValue(What(key) + " must be a name or a number");
    }

    void Match(Command& c) {
        const Json* m = Get("match");
        if (!m) return;
        if (!m->is_object())
            throw BadValue(What("match") + " must be {\"area\", \"start\", \"data\"}");
        Args inner(*m, command_);
        inner.prefix_ = "args.match.";
        c.matchArea = inner.Code("area", MatchAreaOf, 1, 3);
        int64_t start = 0;
        inner.Int("start", 0, 65535, &start);
        c.matchStart = static_cast<uint16_t>(start);
        c.matchHex = CheckHex(inner.String("data", true), inner.What("data"), true);
        inner.RejectUnknown();
    }

    void RejectUnknown() const {
        for (auto it = args_.begin(); it != args_.end(); ++it) {
            if (known_.count(it.key())) continue;
            std::string list;
            for (const std::string& k : known_) list += (list.empty() ? "" : ", ") + k;
            throw BadValue(prefix_ + it.key() + " is not an argument of " + command_ +
                           (list.empty() ? " (it takes none)" : " (it takes " + list + ")"));
        }
    }

private:
    const Json& args_;
    std::string command_;
    std::string prefix_ = "args.";
    std::set<std::string> known_;
};

void ParseArgs(Command& c, Args& a) {
    int64_t n = 0;
    switch (c.kind) {
        case CommandKind::kStart:
        case CommandKind::kStop:
        case CommandKind::kInfo:
        case CommandKind::kGetPower: break;
        case CommandKind::kSetPower: {
            c.powers.assign(kMaxAntenna, -1);
            const Json* powers = a.Get("powers");
            bool given = false;
            if (powers) {
                if (!powers->is_object() || powers->empty())
                    throw BadValue("args.powers must be an object {\"1\": 30, \"2\": 25}");
                for (auto it = powers->begin(); it != powers->end(); ++it) {
                    uint32_t mask = ParseAntennaList(it.key(), "args.powers key");
                    if (!it->is_number_integer())
                        throw BadValue("args.powers." + it.key() + " must be a whole number");
                    int64_t p = CheckRange(it->get<int64_t>(), "args.powers." + it.key(), 0, 255);
                    for (int i = 0; i < kMaxAntenna; ++i)
                        if (mask & (1u << i)) c.powers[i] = static_cast<int32_t>(p);
                }
                given = true;
            }
            if (a.Int("power", 0, 255, &n)) {
                if (given) throw BadValue("args: give either power (with antennas) or powers");
                uint32_t mask = a.Antennas();
                for (int i = 0; i < kMaxAntenna; ++i)
                    if (mask & (1u << i)) c.powers[i] = static_cast<int32_t>(n);
                given = true;
            } else if (a.Get("antennas")) {
                throw BadValue("args.antennas goes with args.power");
            }
            if (!given)
                throw BadValue(
                    "setPower needs args.powers {\"1\": 30} or args.power with args.antennas");
            break;
        }
        case CommandKind::kSetClock: {
            std::string when = a.String("time", false);
            c.clockNow = when.empty() || when == "now";
            if (!c.clockNow) {
                Instant t = ParseIso8601(when, "args.time");
                c.seconds = t.seconds;
                c.micros = t.micros;
            }
            break;
        }
        case CommandKind::kWrite: {
            c.antennaMask = a.Antennas();
            c.area = a.Code("area", WriteAreaOf, 1, 4);
            c.data = CheckHex(a.String("data", true), "args.data", true);
            if (c.data.size() / 4 > 255)
                throw BadValue("args.data: at most 255 words in one write");
            if (a.Int("start", 0, 65535, &n)) c.start = static_cast<uint16_t>(n);
            a.Match(c);
            std::string password = a.String("password", false);
            if (!password.empty()) c.password = CheckPassword(password, "args.password");
            if (a.Int("option", 0, 255, &n)) c.option = static_cast<uint8_t>(n);
            break;
        }
        case CommandKind::kLock: {
            c.antennaMask = a.Antennas();
            c.area = a.Code("area", LockAreaOf, 0, 255);
            c.lockAction = a.Code("action", LockActionOf, 0, 255);
            a.Match(c);
            std::string password = a.String("password", false);
            if (!password.empty()) c.password = CheckPassword(password, "args.password");
            break;
        }
    }
    a.RejectUnknown();
}

}  // namespace

const char* CommandNames() {
    return "start, stop, info, getPower, setPower, setClock, write, lock";
}

Command ParseCommand(const std::string& payload) {
    Json doc = Json::parse(payload, nullptr, false);
    if (doc.is_discarded()) throw CommandError(nullptr, "", "the payload is not JSON");
    if (!doc.is_object())
        throw CommandError(
            nullptr, "",
            "the payload must be a JSON object {\"requestId\", \"command\", \"args\"}");
    Command c;
    if (auto it = doc.find("requestId"); it != doc.end()) {
        if (!it->is_string() && !it->is_number())
            throw CommandError(nullptr, "", "requestId must be a string or a number");
        c.requestId = *it;
    }
    auto name = doc.find("command");
    if (name == doc.end() || !name->is_string())
        throw CommandError(c.requestId, "",
                           std::string("command is missing (one of ") + CommandNames() + ")");
    c.name = name->get<std::string>();
    bool found = false;
    for (const NameKind& k : kCommands)
        if (c.name == k.name) {
            c.kind = k.kind;
            found = true;
        }
    if (!found)
        throw CommandError(c.requestId, c.name,
                           "\"" + c.name + "\" is not a command (" + CommandNames() + ")");
    for (auto it = doc.begin(); it != doc.end(); ++it)
        if (it.key() != "requestId" && it.key() != "command" && it.key() != "args")
            throw CommandError(
                c.requestId, c.name,
                it.key() + " is not a field of a command (requestId, command, args)");
    Json none = Json::object();
    const Json* args = &none;
    if (auto it = doc.find("args"); it != doc.end() && !it->is_null()) {
        if (!it->is_object()) throw CommandError(c.requestId, c.name, "args must be a JSON object");
        args = &*it;
    }
    try {
        Args a(*args, c.name);
        ParseArgs(c, a);
    } catch (const BadValue& e) {
        throw CommandError(c.requestId, c.name, e.what());
    }
    return c;
}

Outcome ExecuteRequest(const Command& c, const char* cs) {
    Outcome o;
    const char* password = c.password.empty() ? nullptr : c.password.c_str();
    const char* match = c.matchHex.empty() ? nullptr : c.matchHex.c_str();
    switch (c.kind) {
        case CommandKind::kInfo: {
            char version[128] = {}, model[1100] = {}, baseband[128] = {}, mac[64] = {};
            char serial[1100] = {};
            uint32_t runTime = 0;
            if ((o.result = ZRGetReaderInfo(cs, version, model, &runTime))) return o;
            if ((o.result = ZRGetBaseBandInfo(cs, baseband))) return o;
            if ((o.result = ZRGetReaderMAC(cs, mac))) return o;
            if ((o.result = ZRGetReaderSN(cs, serial))) return o;
            o.data = {{"version", version},   {"model", model}, {"runTime", runTime},
                      {"baseband", baseband}, {"mac", mac},     {"serial", serial}};
            return o;
        }
        case CommandKind::kGetPower: {
            std::vector<int32_t> powers(kMaxAntenna, -1);
            if ((o.result = ZRGetReaderPower(cs, powers.data(), kMaxAntenna))) return o;
            o.data = Json::object();
            for (int i = 0; i < kMaxAntenna; ++i)
                if (powers[i] >= 0) o.data[std::to_string(i + 1)] = powers[i];
            return o;
        }
        case CommandKind::kSetPower:
            o.result = ZRSetReaderPower(cs, c.powers.data(), kMaxAntenna);
            return o;
        case CommandKind::kSetClock: {
            uint32_t seconds = c.seconds, micros = c.micros;
            if (c.clockNow) {
                auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count();
                seconds = static_cast<uint32_t>(us / 1000000);
                micros = static_cast<uint32_t>(us % 1000000);
            }
            o.result = ZRSetReaderTime(cs, seconds, micros);
            if (o.result == ZR_OK) o.data = {{"seconds", seconds}, {"micros", micros}};
            return o;
        }
        case CommandKind::kWrite:
            o.result = ZRWriteEPC(cs, c.antennaMask, c.area, c.data.c_str(), c.matchArea, match,
                                  password, c.start, c.matchStart, c.option);
            if (o.result == ZR_OK) o.data = {{"words", c.data.size() / 4}};
            return o;
        case CommandKind::kLock:
            o.result = ZRLockTag(cs, c.antennaMask, c.area, c.lockAction, c.matchArea, match,
                                 password, c.matchStart);
            return o;
        case CommandKind::kStart:
        case CommandKind::kStop: break;
    }
    o.result = ZR_ERR_NOT_SENT;
    return o;
}

std::string ResultMeaning(int32_t result) {
    switch (result) {
        case ZR_OK: return "success";
        case ZR_ERR_OPEN: return "could not open the connection";
        case ZR_ERR_NO_REPLY: return "no reply from the reader within 1 s";
        case ZR_ERR_NOT_SENT:
            return "not sent: the reader is not connected, the link could not write, or the "
                   "arguments were refused";
        default:
            if (result > 0) return "the reader refused: status " + std::to_string(result);
            return "unknown result";
    }
}

std::string ResponseJson(const Json& requestId, const std::string& command, int32_t result,
                         const std::string& meaning, const Json& data, const std::string& error) {
    Json j = {{"type", "response"}, {"requestId", requestId},
              {"command", command}, {"ok", result == ZR_OK && error.empty()},
              {"result", result},   {"meaning", meaning}};
    if (!error.empty()) j["error"] = error;
    if (!data.is_null()) j["data"] = data;
    return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string ErrorResponseJson(const CommandError& e) {
    return ResponseJson(e.requestId, e.command, ZR_ERR_NOT_SENT,
                        "not sent: the command was refused before reaching the reader", nullptr,
                        e.what());
}

}  // namespace zarn::gateway
