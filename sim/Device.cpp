// The simulator's tag model: generated and file-loaded tags, the match
// filter, memory reads, request parsing, the encoded inventory cycle and
// its streaming.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "kit/Args.h"
#include "protocol/Crc16.h"
#include "protocol/Frame.h"
#include "protocol/Hex.h"
#include "sim/SimInternal.h"

namespace zarn::sim {

std::vector<uint8_t> Gen2Tag::Epc() const {
    if (epcBank.size() < 4) return {};
    size_t bytes = static_cast<size_t>(epcBank[2] >> 3) * 2;
    bytes = std::min(bytes, epcBank.size() - 4);
    return std::vector<uint8_t>(epcBank.begin() + 4,
                                epcBank.begin() + 4 + static_cast<long>(bytes));
}

void AppendFrame(std::vector<uint8_t>& out, msg::Id id, bool upload, const uint8_t* data,
                 size_t size) {
    size_t at = out.size();
    out.resize(at + size + 7);
    uint8_t* f = out.data() + at;
    f[0] = BaseFrame::kHeader;
    f[1] = static_cast<uint8_t>(id.type | (upload ? msg::kUploadBit : 0));
    f[2] = id.mid;
    f[3] = static_cast<uint8_t>(size >> 8);
    f[4] = static_cast<uint8_t>(size);
    if (size > 0) std::memcpy(f + 5, data, size);
    uint16_t crc = Crc16(f + 1, size + 4);
    f[5 + size] = static_cast<uint8_t>(crc >> 8);
    f[6 + size] = static_cast<uint8_t>(crc);
}

uint16_t Gen2Crc16(const uint8_t* data, size_t size) {
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < size; ++i) {
        crc ^= static_cast<uint16_t>(data[i] << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021)
                                 : static_cast<uint16_t>(crc << 1);
    }
    return static_cast<uint16_t>(~crc);
}

void UpdateStoredCrc(Gen2Tag& tag) {
    if (tag.epcBank.size() < 4) return;
    size_t bytes = static_cast<size_t>(tag.epcBank[2] >> 3) * 2;
    bytes = std::min(bytes, tag.epcBank.size() - 4);
    uint16_t crc = Gen2Crc16(tag.epcBank.data() + 2, bytes + 2);
    tag.epcBank[0] = static_cast<uint8_t>(crc >> 8);
    tag.epcBank[1] = static_cast<uint8_t>(crc);
}

namespace {

constexpr size_t kEpcCapacityWords = 16;  // EPC words a generated tag can hold

void FillRandom(Rng& rng, uint8_t* out, size_t count) {
    for (size_t i = 0; i < count; ++i) out[i] = static_cast<uint8_t>(rng.Next());
}

}  // namespace

Gen2Tag MakeGen2Tag(const std::vector<uint8_t>& epc, uint32_t antennas) {
    Gen2Tag tag;
    size_t words = (epc.size() + 1) / 2;
    tag.epcBank.assign(4 + 2 * std::max(words, kEpcCapacityWords), 0);
    tag.epcBank[2] = static_cast<uint8_t>(words << 3);
    std::copy(epc.begin(), epc.end(), tag.epcBank.begin() + 4);
    tag.reserved.assign(8, 0);
    tag.lock[2] = 2;  // TIDs come permanently locked from the factory
    tag.antennas = antennas;
    UpdateStoredCrc(tag);
    return tag;
}

std::vector<Gen2Tag> GenerateTags(uint64_t seed, int count, uint32_t antennas) {
    Rng rng(seed * 0x100000001B3ull + 0x6C);
    std::vector<Gen2Tag> tags;
    tags.reserve(static_cast<size_t>(std::max(count, 0)));
    for (int i = 0; i < count; ++i) {
        // 12-byte EPC: 8 random bytes, then the tag's index, so EPCs are unique.
        std::vector<uint8_t> epc(12);
        FillRandom(rng, epc.data(), 8);
        epc[0] = 0xE2;
        for (int b = 0; b < 4; ++b) epc[8 + b] = static_cast<uint8_t>(i >> (24 - 8 * b));
        Gen2Tag tag = MakeGen2Tag(epc, antennas);
        tag.tid = {0xE2, 0x80, 0x11, 0x30, 0, 0, 0, 0, 0, 0, 0, 0};
        FillRandom(rng, tag.tid.data() + 4, 8);
        tag.user.resize(64);
        FillRandom(rng, tag.user.data(), tag.user.size());
        // Kill and access passwords stay 0, as tags leave the factory.
        tag.rssi = static_cast<uint8_t>(170 + rng.Below(60));
        tags.push_back(std::move(tag));
    }
    return tags;
}

std::vector<Iso6BTag> Generate6BTags(uint64_t seed, int count, uint32_t antennas) {
    Rng rng(seed * 0x100000001B3ull + 0x6B);
    std::vector<Iso6BTag> tags;
    for (int i = 0; i < count; ++i) {
        Iso6BTag tag;
        tag.uid[0] = 0xE0;
        tag.uid[1] = 0x04;
        FillRandom(rng, tag.uid + 2, 4);
        tag.uid[6] = static_cast<uint8_t>(i >> 8);
        tag.uid[7] = static_cast<uint8_t>(i);
        tag.user.resize(64);
        FillRandom(rng, tag.user.data(), tag.user.size());
        tag.antennas = antennas;
        tags.push_back(std::move(tag));
    }
    return tags;
}

const char* TagFileFormatHelp() {
    return "Tag file: one tag per line, '#' starts a comment, fields KEY=VALUE separated by\n"
           "blanks, hexadecimal values without separators:\n"
           "  gen2 epc=HEX [pc=HEX4] [tid=HEX] [user=HEX] [kill=HEX8] [access=HEX8]\n"
           "       [antennas=LIST] [rssi=N] [lock=R,E,T,U] [readlock=0|1]\n"
           "  6b uid=HEX16 [user=HEX] [antennas=LIST]\n"
           "LIST is like 1,2,5-8 (default: the connected antennas). kill and access\n"
           "default to 00000000; pc to the EPC length in words in its top five bits.\n"
           "Lock codes per bank (reserved, EPC, TID, user) are 0 open, 1 locked (writes\n"
           "need the access password), 2 permanently locked (default 0,0,2,0);\n"
           "readlock=1 makes reads of the reserved bank need the access password. The\n"
           "EPC bank holds at least 16 EPC words.\n";
}

bool ParseAntennaList(const std::string& text, uint32_t* mask, std::string* why) {
    try {
        *mask = kit::ParseAntennaList(text, "antennas");
        return true;
    } catch (const kit::BadValue& error) {
        if (why) *why = error.what();
        return false;
    }
}

namespace {

bool HexField(const std::string& value, std::vector<uint8_t>* out) {
    if (value.size() % 2 != 0 || !IsHexText(value.c_str())) return false;
    out->resize(value.size() / 2);
    HexToBytes(value.c_str(), out->data(), static_cast<int>(out->size()));
    return true;
}

}  // namespace

bool AddTagFromFields(const std::string& kindText,
                      const std::vector<std::pair<std::string, std::string>>& fields,
                      uint32_t defaultAntennas, std::vector<Gen2Tag>* tags,
                      std::vector<Iso6BTag>* tags6B, std::string* error) {
    auto fail = [&](const std::string& why) {
        *error = why;
        return false;
    };
    std::string kind = kindText;
    std::transform(kind.begin(), kind.end(), kind.begin(), ::tolower);
    if (kind == "gen2") {
        std::vector<uint8_t> epc;
        bool haveEpc = false;
        for (auto& [key, value] : fields)
            if (key == "epc") haveEpc = HexField(value, &epc) && epc.size() % 2 == 0;
        if (!haveEpc || epc.size() > 62) return fail("gen2 needs epc=HEX (whole words)");
        Gen2Tag tag = MakeGen2Tag(epc, defaultAntennas);
        for (auto& [key, value] : fields) {
            std::vector<uint8_t> bytes;
            if (key == "epc") continue;
            if (key == "pc") {
                if (!HexField(value, &bytes) || bytes.size() != 2) return fail("bad pc");
                tag.epcBank[2] = bytes[0];
                tag.epcBank[3] = bytes[1];
            } else if (key == "tid" || key == "user") {
                if (!HexField(value, &bytes) || bytes.size() % 2) return fail("bad " + key);
                (key == "tid" ? tag.tid : tag.user) = bytes;
            } else if (key == "kill" || key == "access") {
                if (!HexField(value, &bytes) || bytes.size() != 4) return fail("bad " + key);
                std::copy(bytes.begin(), bytes.end(),
                          tag.reserved.begin() + (key == "kill" ? 0 : 4));
            } else if (key == "antennas") {
                if (std::string why; !ParseAntennaList(value, &tag.antennas, &why))
                    return fail(why);
            } else if (key == "rssi") {
                char* end = nullptr;
                long rssi = std::strtol(value.c_str(), &end, 10);
                if (value.empty() || *end != '\0' || rssi < 0 || rssi > 255)
                    return fail("bad rssi (0-255)");
                tag.rssi = static_cast<uint8_t>(rssi);
            } else if (key == "lock") {
                int l[4];
                if (std::sscanf(value.c_str(), "%d,%d,%d,%d", &l[0], &l[1], &l[2], &l[3]) != 4)
                    return fail("bad lock");
                for (int b = 0; b < 4; ++b) {
                    if (l[b] < 0 || l[b] > 2) return fail("bad lock");
                    tag.lock[b] = static_cast<uint8_t>(l[b]);
                }
            } else if (key == "readlock") {
                tag.reservedReadLocked = value == "1";
            } else {
                return fail("unknown field " + key);
            }
        }
        UpdateStoredCrc(tag);
        tags->push_back(std::move(tag));
    } else if (kind == "6b") {
        Iso6BTag tag;
        tag.antennas = defaultAntennas;
        bool haveUid = false;
        for (auto& [key, value] : fields) {
            std::vector<uint8_t> bytes;
            if (key == "uid") {
                if (!HexField(value, &bytes) || bytes.size() != 8) return fail("bad uid");
                std::copy(bytes.begin(), bytes.end(), tag.uid);
                haveUid = true;
            } else if (key == "user") {
                if (!HexField(value, &bytes)) return fail("bad user");
                tag.user = bytes;
            } else if (key == "antennas") {
                if (std::string why; !ParseAntennaList(value, &tag.antennas, &why))
                    return fail(why);
            } else {
                return fail("unknown field " + key);
            }
        }
        if (!haveUid) return fail("6b needs uid=HEX16");
        tags6B->push_back(std::move(tag));
    } else {
        return fail("unknown tag kind '" + kind + "' (gen2 or 6b)");
    }
    return true;
}

bool LoadTagFile(const std::string& path, uint32_t defaultAntennas, std::vector<Gen2Tag>* tags,
                 std::vector<Iso6BTag>* tags6B, std::string* error) {
    std::ifstream file(path);
    if (!file) {
        *error = "cannot open tag file " + path;
        return false;
    }
    std::string line;
    int number = 0;
    auto fail = [&](const std::string& why) {
        *error = path + ":" + std::to_string(number) + ": " + why;
        return false;
    };
    while (std::getline(file, line)) {
        ++number;
        if (size_t hash = line.find('#'); hash != std::string::npos) line.resize(hash);
        std::stringstream words(line);
        std::string kind;
        if (!(words >> kind)) continue;
        std::vector<std::pair<std::string, std::string>> fields;
        for (std::string word; words >> word;) {
            size_t eq = word.find('=');
            if (eq == std::string::npos) return fail("expected KEY=VALUE, got '" + word + "'");
            std::string key = word.substr(0, eq);
            std::transform(key.begin(), key.end(), key.begin(), ::tolower);
            fields.emplace_back(key, word.substr(eq + 1));
        }
        std::string why;
        if (!AddTagFromFields(kind, fields, defaultAntennas, tags, tags6B, &why)) return fail(why);
    }
    return true;
}

bool ParseMatch(const uint8_t* value, size_t size, Match* match) {
    if (size < 4) return false;
    match->present = true;
    match->area = value[0];
    match->startBit = static_cast<uint16_t>((value[1] << 8) | value[2]);
    match->bits = value[3];
    match->data.assign(value + 4, value + size);
    int dataBits = static_cast<int>(match->data.size()) * 8;
    // The write and lock requests send m * 8 cut to 8 bits: undo the wrap.
    if (dataBits > 255 && (dataBits & 0xFF) == match->bits) match->bits = dataBits;
    match->bits = std::min(match->bits, dataBits);
    return match->area >= 1 && match->area <= 3;
}

bool Matches(const Gen2Tag& tag, const Match& match) {
    if (!match.present) return true;
    const std::vector<uint8_t>& bank =
        match.area == 1 ? tag.epcBank : (match.area == 2 ? tag.tid : tag.user);
    size_t start = match.startBit;
    if (start + static_cast<size_t>(match.bits) > bank.size() * 8) return false;
    for (int i = 0; i < match.bits; ++i) {
        size_t at = start + static_cast<size_t>(i);
        int tagBit = (bank[at / 8] >> (7 - at % 8)) & 1;
        int wantBit = (match.data[static_cast<size_t>(i) / 8] >> (7 - i % 8)) & 1;
        if (tagBit != wantBit) return false;
    }
    return true;
}

bool ReadWords(const std::vector<uint8_t>& bank, uint32_t startWord, uint32_t words,
               std::vector<uint8_t>* out) {
    size_t from = static_cast<size_t>(startWord) * 2;
    size_t to = words == 0 ? bank.size() : from + static_cast<size_t>(words) * 2;
    if (from > bank.size() || to > bank.size() || from > to) return false;
    out->assign(bank.begin() + static_cast<long>(from), bank.begin() + static_cast<long>(to));
    return true;
}

Status ParseReadEpc(const uint8_t* d, size_t n, InventoryRequest* r) {
    using P = msg::ReadEpc;
    if (n < 2) return kBadRequest;
    r->antennas = d[0];
    r->mode = d[1];
    size_t i = 2;
    while (i < n) {
        uint8_t id = d[i];
        size_t left = n - i - 1;
        const uint8_t* v = d + i + 1;
        switch (id) {
            case P::kAntennas9To24:
                if (left < 2) return kBadRequest;
                r->antennas |=
                    (static_cast<uint32_t>(v[0]) << 16) | (static_cast<uint32_t>(v[1]) << 8);
                i += 3;
                break;
            case P::kPassword:
                if (left < 4) return kBadRequest;
                r->hasPassword = true;
                std::memcpy(r->password, v, 4);
                i += 5;
                break;
            case P::kMatch: {
                if (left < 2) return kBadRequest;
                size_t length = (static_cast<size_t>(v[0]) << 8) | v[1];
                if (left < 2 + length || !ParseMatch(v + 2, length, &r->match)) return kBadRequest;
                i += 3 + length;
                break;
            }
            case P::kTid:
                if (left < 2) return kBadRequest;
                r->tid = true;
                r->tidMode = v[0];
                r->tidWords = v[1];
                i += 3;
                break;
            case P::kUser:
            case P::kReserved:
                if (left < 3) return kBadRequest;
                (id == P::kUser ? r->user : r->reserved) = true;
                (id == P::kUser ? r->userStart : r->reservedStart) =
                    static_cast<uint16_t>((v[0] << 8) | v[1]);
                (id == P::kUser ? r->userLength : r->reservedLength) = v[2];
                i += 4;
                break;
            default: return kBadRequest;
        }
    }
    return kOk;
}

Status ParseRead6B(const uint8_t* d, size_t n, InventoryRequest* r) {
    if (n < 3) return kBadRequest;
    r->is6B = true;
    r->antennas = d[0];
    r->mode = d[1];
    size_t end = n;
    // The user-data read closes the request: identifier, start byte, length
    // byte. Extra bytes the caller appended sit between it and the antenna
    // part.
    if (n >= 6 && d[n - 3] == msg::Read6B::kUser) {
        r->user = true;
        r->userStart = d[n - 2];
        r->userLength = d[n - 1];
        end = n - 3;
    }
    if (end >= 6 && d[3] == msg::Read6B::kAntennas9To24)
        r->antennas |= (static_cast<uint32_t>(d[4]) << 16) | (static_cast<uint32_t>(d[5]) << 8);
    return kOk;
}

namespace {

void Put16(std::vector<uint8_t>& v, size_t value) {
    v.push_back(static_cast<uint8_t>(value >> 8));
    v.push_back(static_cast<uint8_t>(value));
}

// Adds a 2-byte-length parameter when it still fits a frame's data,
// keeping `reserve` bytes free for what must follow.
void PutBlock(std::vector<uint8_t>& data, uint8_t id, const std::vector<uint8_t>& bytes,
              size_t reserve) {
    if (data.size() + 3 + bytes.size() + reserve > kMaxFrameData) return;
    data.push_back(id);
    Put16(data, bytes.size());
    data.insert(data.end(), bytes.begin(), bytes.end());
}

bool PasswordOpens(const Gen2Tag& tag, const InventoryRequest& r) {
    bool zero = tag.reserved.size() < 8 ||
                (tag.reserved[4] | tag.reserved[5] | tag.reserved[6] | tag.reserved[7]) == 0;
    if (zero) return true;
    return r.hasPassword && std::memcmp(r.password, tag.reserved.data() + 4, 4) == 0;
}

// Encodes one tag's report as a plan entry; returns its index.
uint32_t AddEntry(ReportPlan& plan, msg::Id id, const std::vector<uint8_t>& data, size_t antennaAt,
                  size_t rssiAt, size_t sequenceAt, size_t sequenceBytes, size_t timeAt) {
    ReportPlan::Entry e;
    e.offset = static_cast<uint32_t>(plan.arena.size());
    AppendFrame(plan.arena, id, true, data);
    e.size = static_cast<uint16_t>(plan.arena.size() - e.offset);
    e.antennaAt = static_cast<uint16_t>(5 + antennaAt);
    e.rssiAt = static_cast<uint16_t>(rssiAt ? 5 + rssiAt : 0);
    e.sequenceAt = static_cast<uint16_t>(sequenceBytes ? 5 + sequenceAt : 0);
    e.sequenceBytes = static_cast<uint8_t>(sequenceBytes);
    e.timeAt = static_cast<uint16_t>(timeAt ? 5 + timeAt : 0);
    plan.largest = std::max(plan.largest, static_cast<size_t>(e.size));
    plan.entries.push_back(e);
    return static_cast<uint32_t>(plan.entries.size() - 1);
}

// The report data of a 6B tag, antenna byte left 0.
std::vector<uint8_t> Report6BData(const Iso6BTag& tag, const InventoryRequest& r) {
    std::vector<uint8_t> data(tag.uid, tag.uid + 8);
    data.push_back(0);  // antenna, patched per visit
    if (r.user) {
        // 6B memory is byte-addressed: start and length in bytes, 0 = to the end.
        size_t from = r.userStart;
        size_t to = r.userLength ? from + r.userLength : tag.user.size();
        if (from <= tag.user.size() && to <= tag.user.size() && from <= to) {
            std::vector<uint8_t> bytes(tag.user.begin() + static_cast<long>(from),
                                       tag.user.begin() + static_cast<long>(to));
            PutBlock(data, msg::Report6B::kUser, bytes, 0);
        }
    }
    return data;
}

// Adds an EPC tag's report entry, with what the request reads.
uint32_t AddEpcEntry(ReportPlan& plan, const Gen2Tag& tag, const InventoryRequest& r,
                     bool numbered) {
    using P = msg::EpcReport;
    const std::vector<uint8_t> epc = tag.Epc();
    std::vector<uint8_t> data(2 + epc.size()), bytes;
    data[0] = static_cast<uint8_t>(epc.size() >> 8);
    data[1] = static_cast<uint8_t>(epc.size());
    std::copy(epc.begin(), epc.end(), data.begin() + 2);
    data.push_back(tag.epcBank.size() >= 4 ? tag.epcBank[2] : 0);
    data.push_back(tag.epcBank.size() >= 4 ? tag.epcBank[3] : 0);
    size_t antennaAt = data.size();
    data.push_back(0);  // antenna, patched per visit
    data.push_back(P::kRssi);
    data.push_back(tag.rssi);
    constexpr size_t kTime = 9;  // the time stamp's identifier and value always follow
    if (r.tid) {
        bool ok =
            r.tidMode == 0 ? (bytes = tag.tid, true) : ReadWords(tag.tid, 0, r.tidWords, &bytes);
        if (ok) PutBlock(data, P::kTid, bytes, kTime);
    }
    if (r.user && ReadWords(tag.user, r.userStart, r.userLength, &bytes))
        PutBlock(data, P::kUser, bytes, kTime);
    if (r.reserved && (!tag.reservedReadLocked || PasswordOpens(tag, r)) &&
        ReadWords(tag.reserved, r.reservedStart, r.reservedLength, &bytes))
        PutBlock(data, P::kReserved, bytes, kTime);
    data.push_back(P::kTime);
    size_t timeAt = data.size();
    data.resize(data.size() + 8);
    size_t sequenceBytes = numbered ? std::min<size_t>(4, epc.size()) : 0;
    return AddEntry(plan, P::kId, data, antennaAt, antennaAt + 2, 2 + epc.size() - sequenceBytes,
                    sequenceBytes, timeAt);
}

}  // namespace

namespace {

// Adds a tag to the plan when a visited antenna may see it: its entry (made
// by `addEntry`) and where it is seen.
template <typename AddEntryFn>
void AddSeen(ReportPlan& plan, uint32_t antennas, uint8_t rssi,
             const std::vector<Sighting>& sightings, AddEntryFn&& addEntry) {
    ReportPlan::Seen seen;
    seen.firstSighting = static_cast<uint32_t>(plan.sightings.size());
    if (sightings.empty()) {
        seen.antennas = antennas & plan.visited;
        seen.rssi = rssi;
        if (seen.antennas == 0) return;
    } else {
        for (const Sighting& s : sightings)
            if (s.antenna >= 1 && s.antenna <= 24 && (plan.visited & (1u << (s.antenna - 1))))
                plan.sightings.push_back(s);
        seen.sightingCount = static_cast<uint32_t>(plan.sightings.size()) - seen.firstSighting;
        if (seen.sightingCount == 0) return;
        plan.dynamic = true;
    }
    seen.entry = addEntry();
    plan.seen.push_back(seen);
}

}  // namespace

uint32_t InView(uint32_t antennas, const std::vector<Sighting>& sightings, double seconds) {
    if (sightings.empty()) return antennas;
    uint32_t mask = 0;
    for (const Sighting& s : sightings)
        if (s.antenna >= 1 && s.antenna <= 24 && s.from <= seconds && seconds < s.until)
            mask |= 1u << (s.antenna - 1);
    return mask;
}

ReportPlan BuildPlan(const DeviceState& device, const InventoryRequest& r, bool numbered) {
    ReportPlan plan;
    plan.visited = r.antennas & device.connectedAntennas;
    if (r.is6B) {
        for (const Iso6BTag& tag : device.tags6B)
            AddSeen(plan, tag.antennas, 0, tag.sightings, [&] {
                return AddEntry(plan, msg::Report6B::kId, Report6BData(tag, r), 8, 0, 0, 0, 0);
            });
    } else {
        for (const Gen2Tag& tag : device.tags)
            if (Matches(tag, r.match))
                AddSeen(plan, tag.antennas, tag.rssi, tag.sightings,
                        [&] { return AddEpcEntry(plan, tag, r, numbered); });
    }
    if (!plan.dynamic) {
        for (int a = 0; a < 24; ++a) {
            if (!(plan.visited & (1u << a))) continue;
            for (const ReportPlan::Seen& seen : plan.seen)
                if (seen.antennas & (1u << a))
                    plan.cycle.push_back({seen.entry, static_cast<uint8_t>(a + 1), seen.rssi});
        }
    }
    return plan;
}

void ReportPlan::Draw(double seconds, Rng& rng) {
    cycle.clear();
    for (int a = 0; a < 24; ++a) {
        if (!(visited & (1u << a))) continue;
        const auto antenna = static_cast<uint8_t>(a + 1);
        for (const Seen& tag : seen) {
            if (tag.sightingCount == 0) {
                if (tag.antennas & (1u << a)) cycle.push_back({tag.entry, antenna, tag.rssi});
                continue;
            }
            // The first window of this antenna that is open now; one report
            // a round however many overlap.
            for (uint32_t i = 0; i < tag.sightingCount; ++i) {
                const Sighting& s = sightings[tag.firstSighting + i];
                if (s.antenna != antenna || seconds < s.from || seconds >= s.until) continue;
                if (s.probability < 1 && !rng.Chance(s.probability)) break;
                uint8_t rssi = s.rssiMin;
                if (s.rssiMax > s.rssiMin)
                    rssi = static_cast<uint8_t>(s.rssiMin + rng.Below(s.rssiMax - s.rssiMin + 1u));
                cycle.push_back({tag.entry, antenna, rssi});
                break;
            }
        }
    }
}

void InventoryStream::Start(const InventoryRequest& request, ReportPlan plan, uint64_t version,
                            uint64_t fieldSeed) {
    request_ = request;
    plan_ = std::move(plan);
    version_ = version;
    cursor_ = 0;
    produced_ = 0;
    field_ = Rng(fieldSeed);
    drawnEmpty_ = false;
}

size_t InventoryStream::MaxCycleLength() const {
    if (!plan_.dynamic) return plan_.cycle.size();
    size_t antennas = 0;
    for (uint32_t v = plan_.visited; v; v &= v - 1) ++antennas;
    return plan_.seen.size() * antennas;
}

void InventoryStream::Replan(ReportPlan plan, uint64_t version) {
    plan_ = std::move(plan);
    version_ = version;
    cursor_ = 0;
}

size_t InventoryStream::Produce(std::vector<uint8_t>& out, size_t maxReports, bool oneCycle,
                                uint64_t version, int64_t deviceMicros, uint32_t& sequence,
                                FrameSpoiler* spoiler, double fieldSeconds,
                                double secondsPerReport) {
    if (maxReports == 0) return 0;
    if (plan_.dynamic && cursor_ == 0) {
        plan_.Draw(fieldSeconds, field_);
        drawnEmpty_ = plan_.cycle.empty();
    }
    if (plan_.cycle.empty()) return 0;
    uint8_t stamp[8];
    const auto seconds = static_cast<uint32_t>(deviceMicros / 1000000);
    const auto micros = static_cast<uint32_t>(deviceMicros % 1000000);
    for (int i = 0; i < 4; ++i) {
        stamp[i] = static_cast<uint8_t>(seconds >> (24 - 8 * i));
        stamp[4 + i] = static_cast<uint8_t>(micros >> (24 - 8 * i));
    }
    // Room for the whole batch up front; trimmed to what was written.
    size_t at = out.size();
    out.resize(at + maxReports * (plan_.largest + (spoiler ? FrameSpoiler::kMaxPrefix : 0)));
    uint8_t* base = out.data();
    const uint8_t* arena = plan_.arena.data();
    size_t produced = 0;
    while (produced < maxReports) {
        const ReportPlan::Visit& visit = plan_.cycle[cursor_];
        const ReportPlan::Entry& e = plan_.entries[visit.entry];
        if (spoiler) at += spoiler->Prefix(base + at);
        uint8_t* f = base + at;
        std::memcpy(f, arena + e.offset, e.size);
        f[e.antennaAt] = visit.antenna;
        if (e.rssiAt) f[e.rssiAt] = visit.rssi;
        if (e.sequenceBytes) {
            uint32_t number = sequence++;
            for (int i = 0; i < e.sequenceBytes; ++i)
                f[e.sequenceAt + i] =
                    static_cast<uint8_t>(number >> (8 * (e.sequenceBytes - 1 - i)));
        }
        if (e.timeAt) std::memcpy(f + e.timeAt, stamp, 8);
        uint16_t crc = Crc16(f + 1, e.size - 3u);
        f[e.size - 2] = static_cast<uint8_t>(crc >> 8);
        f[e.size - 1] = static_cast<uint8_t>(crc);
        if (spoiler) spoiler->Damage(f, e.size);
        at += e.size;
        ++produced;
        if (++cursor_ == plan_.cycle.size()) {
            cursor_ = 0;
            if (oneCycle || version != version_) break;
            if (plan_.dynamic && produced < maxReports) {
                plan_.Draw(fieldSeconds + static_cast<double>(produced) * secondsPerReport, field_);
                drawnEmpty_ = plan_.cycle.empty();
                if (drawnEmpty_) break;
            }
        }
    }
    out.resize(at);
    produced_ += produced;
    return produced;
}

std::string HexOf(const uint8_t* data, size_t size, size_t limit) {
    std::string text = BytesToHex(data, std::min(size, limit));
    if (size > limit) text += "...";
    return text;
}

}  // namespace zarn::sim
