// Internals of the reader simulator shared by its source files: the random
// numbers, frame encoding, the tag model helpers, the inventory plans and
// their streaming. Portable C++: no I/O, no threads. Not part of the
// simulator's interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "kit/FrameCutter.h"
#include "protocol/Messages.h"
#include "sim/DeviceState.h"

namespace zarn::sim {

// SplitMix64: small, fast and fully determined by its seed.
class Rng {
public:
    explicit Rng(uint64_t seed = 1) : state_(seed) {}
    uint64_t Next() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Uniform in [0, 1).
    double Uniform() { return static_cast<double>(Next() >> 11) * (1.0 / 9007199254740992.0); }
    // Uniform in [0, n); n > 0.
    uint32_t Below(uint32_t n) { return static_cast<uint32_t>(Next() % n); }
    bool Chance(double share) { return share > 0 && Uniform() < share; }

private:
    uint64_t state_;
};

using kit::kMaxFrameData;

// Appends one complete frame (header to CRC) of message `id` to `out`, with
// the upload bit when the reader sends it on its own.
void AppendFrame(std::vector<uint8_t>& out, msg::Id id, bool upload, const uint8_t* data,
                 size_t size);
inline void AppendFrame(std::vector<uint8_t>& out, msg::Id id, bool upload,
                        const std::vector<uint8_t>& data) {
    AppendFrame(out, id, upload, data.data(), data.size());
}

using kit::FrameCutter;

// EPC Gen2 CRC-16 (CCITT polynomial 0x1021, preset 0xFFFF, complemented):
// the StoredCRC word at the start of the EPC bank.
uint16_t Gen2Crc16(const uint8_t* data, size_t size);
// Recomputes word 0 of the EPC bank from the PC word and the EPC it sizes.
void UpdateStoredCrc(Gen2Tag& tag);

// Generated tags, determined by the seed. Every tag is seen by `antennas`.
std::vector<Gen2Tag> GenerateTags(uint64_t seed, int count, uint32_t antennas);
std::vector<Iso6BTag> Generate6BTags(uint64_t seed, int count, uint32_t antennas);

// A Gen2 tag with `epc`, seen by `antennas`, as generated tags are made:
// passwords 0, TID permanently locked, room for 16 EPC words.
Gen2Tag MakeGen2Tag(const std::vector<uint8_t>& epc, uint32_t antennas);

// Adds the tag one line of a tag file describes: its kind ("gen2", "6b")
// and KEY=VALUE fields (keys in lower case). False with the reason.
bool AddTagFromFields(const std::string& kind,
                      const std::vector<std::pair<std::string, std::string>>& fields,
                      uint32_t defaultAntennas, std::vector<Gen2Tag>* tags,
                      std::vector<Iso6BTag>* tags6B, std::string* error);

// Loads the tag file format documented in TagFileFormatHelp(). False with a
// message naming the line on the first error.
bool LoadTagFile(const std::string& path, uint32_t defaultAntennas, std::vector<Gen2Tag>* tags,
                 std::vector<Iso6BTag>* tags6B, std::string* error);
const char* TagFileFormatHelp();
// "1,2,5-8" -> antenna mask (antennas 1-24), as every program reads it;
// false with the reason in `why` (when given) on anything else.
bool ParseAntennaList(const std::string& text, uint32_t* mask, std::string* why = nullptr);

// The match filter of a request: bit-exact on one bank, the start counted
// in bits from the start of the bank.
struct Match {
    bool present = false;
    uint8_t area = 0;  // 1 EPC, 2 TID, 3 user
    uint16_t startBit = 0;
    int bits = 0;
    std::vector<uint8_t> data;
};
// Parses the value of a match parameter (after identifier and length).
bool ParseMatch(const uint8_t* value, size_t size, Match* match);
bool Matches(const Gen2Tag& tag, const Match& match);

// A parsed read-EPC or read-6B request.
struct InventoryRequest {
    bool is6B = false;
    uint32_t antennas = 0;
    uint8_t mode = 0;  // 0 single, 1 continuous
    bool hasPassword = false;
    uint8_t password[4] = {};
    Match match;
    bool tid = false;
    uint8_t tidMode = 0;  // 0 auto (whole TID), 1 fixed length
    uint8_t tidWords = 0;
    bool user = false;
    uint16_t userStart = 0;
    uint8_t userLength = 0;
    bool reserved = false;
    uint16_t reservedStart = 0;
    uint8_t reservedLength = 0;
};
// Returns kOk or kBadRequest.
Status ParseReadEpc(const uint8_t* data, size_t size, InventoryRequest* request);
Status ParseRead6B(const uint8_t* data, size_t size, InventoryRequest* request);

// Every report of one inventory cycle, encoded once. A cycle visits each
// requested, connected antenna in turn (lowest first) and reports there
// every tag that antenna sees; it is streamed by copying each tag's frame
// and patching antenna, RSSI, sequence number, time stamp and CRC. When a
// tag has sightings (a scenario's windows, RSSI ranges, read
// probabilities) the plan is dynamic: each cycle is drawn anew at the
// scenario time it starts (Draw); otherwise `cycle` is fixed.
struct ReportPlan {
    struct Entry {
        uint32_t offset = 0;      // in arena
        uint16_t size = 0;        // whole frame
        uint16_t antennaAt = 0;   // offset of the antenna byte in the frame
        uint16_t rssiAt = 0;      // offset of the RSSI byte (0: none, a 6B report)
        uint16_t sequenceAt = 0;  // offset of the numbered EPC bytes (0: none)
        uint8_t sequenceBytes = 0;
        uint16_t timeAt = 0;  // offset of the 8 time-stamp bytes (0: none)
    };
    // One report of the cycle: a tag's entry, the antenna it is seen on and
    // the RSSI it is seen with.
    struct Visit {
        uint32_t entry = 0;
        uint8_t antenna = 0;
        uint8_t rssi = 0;
    };
    // A tag of the plan: its entry, and where it is seen.
    struct Seen {
        uint32_t entry = 0;
        uint32_t antennas = 0;       // without sightings: the visited antennas that see it
        uint8_t rssi = 0;            // without sightings
        uint32_t firstSighting = 0;  // in `sightings`
        uint32_t sightingCount = 0;
    };
    std::vector<uint8_t> arena;
    std::vector<Entry> entries;  // one per tag seen by any visited antenna
    std::vector<Visit> cycle;    // in order: antenna by antenna, tag by tag
    std::vector<Seen> seen;
    std::vector<Sighting> sightings;  // of the visited antennas, per tag
    uint32_t visited = 0;
    bool dynamic = false;
    size_t largest = 0;  // largest frame

    // Draws the cycle of a dynamic plan at scenario time `seconds`.
    void Draw(double seconds, Rng& rng);
};
ReportPlan BuildPlan(const DeviceState& device, const InventoryRequest& request, bool numbered);

// Spoils frames on their way out: the simulator's fault injection, supplied
// by the server to whatever writes frames.
class FrameSpoiler {
public:
    // The most bytes Prefix writes in front of one frame.
    static constexpr size_t kMaxPrefix = 32;

    virtual ~FrameSpoiler() = default;
    // Writes the bytes that go in front of the next frame to `at` (room for
    // kMaxPrefix bytes); returns their count, often 0.
    virtual size_t Prefix(uint8_t* at) = 0;
    // May damage the complete frame just written.
    virtual void Damage(uint8_t* frame, size_t size) = 0;
};

// One inventory in progress: its request, its plan, and where the stream
// stands in the plan's cycle.
class InventoryStream {
public:
    // Starts streaming `plan`, built from `request` at device version
    // `version`; a dynamic plan draws its rounds from `fieldSeed`.
    void Start(const InventoryRequest& request, ReportPlan plan, uint64_t version,
               uint64_t fieldSeed = 1);
    // At the start of a cycle, whether the device changed since the plan was
    // built; the server then builds a new plan (under the device lock) and
    // calls Replan.
    bool Stale(uint64_t version) const { return cursor_ == 0 && version != version_; }
    void Replan(ReportPlan plan, uint64_t version);

    // Appends up to `maxReports` reports to `out`, time-stamped with the
    // device time `deviceMicros` (µs since 1970 UTC). A dynamic plan draws
    // each cycle at its first report's scenario time: `fieldSeconds` for
    // the first report of the call, `secondsPerReport` more for each after;
    // a cycle drawn empty ends the call. Numbered EPC reports
    // take their numbers from `sequence`, counting it up. Stops at the end
    // of the cycle when `oneCycle` (a single inventory) or when the device
    // has changed from the plan's version (`version`), so a plan is rebuilt
    // only between cycles. `spoiler` (may be null) spoils frames on the way.
    // Returns the reports appended.
    size_t Produce(std::vector<uint8_t>& out, size_t maxReports, bool oneCycle, uint64_t version,
                   int64_t deviceMicros, uint32_t& sequence, FrameSpoiler* spoiler,
                   double fieldSeconds = 0, double secondsPerReport = 0);

    const InventoryRequest& Request() const { return request_; }
    // No report to give now: a fixed plan with an empty cycle, or a dynamic
    // plan whose last cycle was drawn empty.
    bool Empty() const { return plan_.cycle.empty() && (!plan_.dynamic || drawnEmpty_); }
    bool Dynamic() const { return plan_.dynamic; }
    size_t CycleLength() const { return plan_.cycle.size(); }
    // The most reports one cycle can hold: every tag on every visited antenna.
    size_t MaxCycleLength() const;
    size_t LargestFrame() const { return plan_.largest; }
    uint64_t Produced() const { return produced_; }  // reports since Start

private:
    InventoryRequest request_;
    ReportPlan plan_;
    uint64_t version_ = 0;
    size_t cursor_ = 0;
    uint64_t produced_ = 0;
    Rng field_;
    bool drawnEmpty_ = false;
};

// Word-addressed read of a bank; false when the range runs past the bank.
// A length of 0 reads from the start word to the end of the bank.
bool ReadWords(const std::vector<uint8_t>& bank, uint32_t startWord, uint32_t words,
               std::vector<uint8_t>* out);

std::string HexOf(const uint8_t* data, size_t size, size_t limit = 64);

}  // namespace zarn::sim
