#include "sim/DeviceRules.h"

#include <algorithm>
#include <cstring>

namespace zarn::sim {

namespace {

uint32_t ReadBe32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

void Put32(std::vector<uint8_t>& v, uint32_t x) {
    for (int s = 24; s >= 0; s -= 8) v.push_back(static_cast<uint8_t>(x >> s));
}

// The optional parameters of a write or lock request, from `i` on. The two
// messages share their identifiers except that only a write has an option
// byte; `option` is null for a lock.
struct AccessParams {
    uint32_t antennas = 0;
    Match match;
    bool hasPassword = false;
    uint8_t password[4] = {};
    uint8_t option = 0;
};
static_assert(msg::WriteTag::kMatch == msg::LockTag::kMatch &&
                  msg::WriteTag::kPassword == msg::LockTag::kPassword &&
                  msg::WriteTag::kAntennas9To24 == msg::LockTag::kAntennas9To24,
              "write and lock share their access parameters");

Status ParseAccessParams(const uint8_t* d, size_t n, size_t i, bool withOption, AccessParams* out) {
    using P = msg::WriteTag;
    while (i < n) {
        uint8_t id = d[i];
        size_t left = n - i - 1;
        const uint8_t* v = d + i + 1;
        if (id == P::kAntennas9To24) {
            if (left < 2) return kBadRequest;
            out->antennas |=
                (static_cast<uint32_t>(v[0]) << 16) | (static_cast<uint32_t>(v[1]) << 8);
            i += 3;
        } else if (id == P::kMatch) {
            if (left < 2) return kBadRequest;
            size_t length = (static_cast<size_t>(v[0]) << 8) | v[1];
            if (left < 2 + length || !ParseMatch(v + 2, length, &out->match)) return kBadRequest;
            i += 3 + length;
        } else if (id == P::kPassword) {
            if (left < 4) return kBadRequest;
            out->hasPassword = true;
            std::memcpy(out->password, v, 4);
            i += 5;
        } else if (id == P::kOption && withOption) {
            if (left < 1) return kBadRequest;
            out->option = v[0];
            i += 2;
        } else {
            return kBadRequest;
        }
    }
    return kOk;
}

bool AccessPasswordZero(const Gen2Tag& tag) {
    return tag.reserved.size() < 8 ||
           (tag.reserved[4] | tag.reserved[5] | tag.reserved[6] | tag.reserved[7]) == 0;
}

bool PasswordMatches(const Gen2Tag& tag, const uint8_t password[4]) {
    return tag.reserved.size() >= 8 && std::memcmp(tag.reserved.data() + 4, password, 4) == 0;
}

std::vector<uint8_t>& Bank(Gen2Tag& tag, int bank) {
    switch (bank) {
        case 0: return tag.reserved;
        case 1: return tag.epcBank;
        case 2: return tag.tid;
        default: return tag.user;
    }
}

CommandResult StatusOnly(Status status) {
    return {{static_cast<uint8_t>(status)}};
}

}  // namespace

bool IsDeviceCommand(msg::Id id) {
    for (msg::Id command :
         {msg::QueryReaderInfo::kId, msg::QueryBaseband::kId, msg::QueryMac::kId,
          msg::SetClock::kId, msg::QueryClock::kId, msg::QuerySerialNumber::kId, msg::SetPower::kId,
          msg::QueryPower::kId, msg::WriteTag::kId, msg::LockTag::kId})
        if (id == command) return true;
    return false;
}

std::vector<uint8_t> ReaderInfoReply(const Identity& identity, uint32_t runSeconds) {
    std::vector<uint8_t> r(identity.version, identity.version + 4);
    size_t length = std::min(identity.model.size(), kMaxModelLength);
    r.push_back(static_cast<uint8_t>(length >> 8));
    r.push_back(static_cast<uint8_t>(length));
    r.insert(r.end(), identity.model.begin(), identity.model.begin() + static_cast<long>(length));
    Put32(r, runSeconds);
    return r;
}

Status SetClock(DeviceState& device, const uint8_t* d, size_t n) {
    if (n < 8) return kBadRequest;
    uint32_t seconds = ReadBe32(d), micros = ReadBe32(d + 4);
    if (micros >= 1000000) return kOutOfRange;
    device.clockSeconds = seconds;
    device.clockMicros = micros;
    return kOk;
}

Status SetPowers(DeviceState& device, const uint8_t* d, size_t n) {
    if (n % 2 != 0) return kBadRequest;
    for (size_t i = 0; i < n; i += 2) {
        int antenna = d[i];
        if (antenna < 1 || antenna > 24 || !(device.connectedAntennas & (1u << (antenna - 1))))
            return kOutOfRange;
        if (d[i + 1] < kMinPower || d[i + 1] > kMaxPower) return kOutOfRange;
    }
    for (size_t i = 0; i < n; i += 2) device.power[d[i] - 1] = d[i + 1];
    return kOk;
}

std::vector<uint8_t> PowersReply(const DeviceState& device) {
    std::vector<uint8_t> r;
    for (int a = 0; a < 24; ++a) {
        if (!(device.connectedAntennas & (1u << a))) continue;
        r.push_back(static_cast<uint8_t>(a + 1));
        r.push_back(static_cast<uint8_t>(device.power[a]));
    }
    return r;
}

Status SelectTags(DeviceState& device, uint32_t antennas, const Match& match,
                  std::vector<Gen2Tag*>* selected) {
    uint32_t visible = antennas & device.connectedAntennas;
    if (visible == 0) return kOutOfRange;
    for (Gen2Tag& tag : device.tags)
        if ((InView(tag.antennas, tag.sightings, device.fieldSeconds) & visible) &&
            Matches(tag, match))
            selected->push_back(&tag);
    return selected->empty() ? kNoTag : kOk;
}

Status WriteTags(DeviceState& device, const uint8_t* d, size_t n) {
    if (n < 6) return kBadRequest;
    AccessParams params;
    params.antennas = d[0];
    int bank = d[1];
    size_t start = static_cast<size_t>((d[2] << 8) | d[3]);
    size_t count = static_cast<size_t>((d[4] << 8) | d[5]);
    if (n < 6 + count || count % 2 != 0) return kBadRequest;
    const uint8_t* payload = d + 6;
    if (Status s = ParseAccessParams(d, n, 6 + count, true, &params); s != kOk) return s;
    if (bank > 3) return kOutOfRange;
    std::vector<Gen2Tag*> selected;
    if (Status found = SelectTags(device, params.antennas, params.match, &selected); found != kOk)
        return found;
    // All or nothing: every selected tag must accept the write.
    for (Gen2Tag* tag : selected) {
        if (params.hasPassword && !PasswordMatches(*tag, params.password)) return kWrongPassword;
        if (start * 2 + count > Bank(*tag, bank).size()) return kOutOfRange;
        int lockState = tag->lock[bank];
        if (lockState == 2) return kLocked;
        if (lockState == 1 && !params.hasPassword && !AccessPasswordZero(*tag)) return kLocked;
    }
    for (Gen2Tag* tag : selected) {
        std::memcpy(Bank(*tag, bank).data() + start * 2, payload, count);
        if (bank == 1) UpdateStoredCrc(*tag);
    }
    return kOk;
}

Status LockTags(DeviceState& device, const uint8_t* d, size_t n) {
    if (n < 3) return kBadRequest;
    AccessParams params;
    params.antennas = d[0];
    int area = d[1], action = d[2];
    if (Status s = ParseAccessParams(d, n, 3, false, &params); s != kOk) return s;
    if (area > 3 || action > 3 || (action == 3 && area != 0)) return kOutOfRange;
    std::vector<Gen2Tag*> selected;
    if (Status found = SelectTags(device, params.antennas, params.match, &selected); found != kOk)
        return found;
    for (Gen2Tag* tag : selected) {
        if (params.hasPassword ? !PasswordMatches(*tag, params.password)
                               : !AccessPasswordZero(*tag))
            return kWrongPassword;
        if (tag->lock[area] == 2 && action != 2) return kLocked;
    }
    for (Gen2Tag* tag : selected) {
        tag->lock[area] = static_cast<uint8_t>(action == 3 ? 1 : action);
        if (area == 0) tag->reservedReadLocked = action == 3;
    }
    return kOk;
}

CommandResult RunCommand(DeviceState& device, msg::Id id, const uint8_t* d, size_t n,
                         uint32_t runSeconds) {
    const Identity& identity = device.identity;
    switch (id.Key()) {
        case msg::QueryReaderInfo::kId.Key(): return {ReaderInfoReply(identity, runSeconds)};
        case msg::QueryBaseband::kId.Key(): return {{identity.baseband, identity.baseband + 4}};
        case msg::QueryMac::kId.Key(): return {{identity.mac, identity.mac + 6}};
        case msg::QuerySerialNumber::kId.Key(): {
            size_t length = std::min(identity.serial.size(), kMaxFrameData);
            return {{identity.serial.begin(), identity.serial.begin() + static_cast<long>(length)}};
        }
        case msg::SetClock::kId.Key(): {
            CommandResult result = StatusOnly(SetClock(device, d, n));
            result.clockSet = result.reply[0] == kOk;
            return result;
        }
        case msg::QueryClock::kId.Key(): {
            std::vector<uint8_t> r;
            Put32(r, device.clockSeconds);
            Put32(r, device.clockMicros);
            return {r};
        }
        case msg::SetPower::kId.Key(): return StatusOnly(SetPowers(device, d, n));
        case msg::QueryPower::kId.Key(): return {PowersReply(device)};
        case msg::WriteTag::kId.Key():
        case msg::LockTag::kId.Key(): {
            bool write = id == msg::WriteTag::kId;
            CommandResult result =
                StatusOnly(write ? WriteTags(device, d, n) : LockTags(device, d, n));
            result.tagsChanged = result.reply[0] == kOk;
            return result;
        }
        default: return StatusOnly(kBadRequest);
    }
}

Status AcceptInventory(const DeviceState& device, msg::Id id, const uint8_t* d, size_t n,
                       bool running, InventoryRequest* request) {
    Status status = id == msg::ReadEpc::kId  ? ParseReadEpc(d, n, request)
                    : id == msg::Read6B::kId ? ParseRead6B(d, n, request)
                                             : kBadRequest;
    if (status != kOk) return status;
    if (request->mode > 1) return kBadRequest;
    if (running) return kBusy;
    if ((request->antennas & device.connectedAntennas) == 0) return kOutOfRange;
    return kOk;
}

}  // namespace zarn::sim
