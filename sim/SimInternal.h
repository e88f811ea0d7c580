// Internals of the reader simulator shared by its source files: the random
// numbers, frame encoding, the tag model helpers, the inventory plans and
// their streaming. Portable C++: no I/O, no threads. Not part of the
// simulator's interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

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

// Largest data part of a frame the reader sends (what a receiver takes whole).
constexpr size_t kMaxFrameData = 1024;

// Appends one complete frame (header to CRC) of message `id` to `out`, with
// the upload bit when the reader sends it on its own.
void AppendFrame(std::vector<uint8_t>& out, msg::Id id, bool upload, const uint8_t* data,
                 size_t size);
inline void AppendFrame(std::vector<uint8_t>& out, msg::Id id, bool upload,
                        const std::vector<uint8_t>& data) {
    AppendFrame(out, id, upload, data.data(), data.size());
}

// Cuts request frames out of a byte stream: skips bytes until 0xAA, skips a
// header whose length field exceeds 1024, waits for the rest of a frame.
class FrameCutter {
public:
    template <typename OnFrame>
    void Feed(const uint8_t* bytes, size_t count, OnFrame&& onFrame) {
        buffer_.insert(buffer_.end(), bytes, bytes + count);
        size_t pos = 0;
        while (pos < buffer_.size()) {
            if (buffer_[pos] != 0xAA) {
                ++pos;
                continue;
            }
            if (buffer_.size() - pos < 5) break;
            size_t length = (static_cast<size_t>(buffer_[pos + 3]) << 8) | buffer_[pos + 4];
            if (length > kMaxFrameData) {
                ++pos;
                continue;
            }
            if (buffer_.size() - pos < length + 7) break;
            onFrame(buffer_.data() + pos, length + 7);
            pos += length + 7;
        }
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<ptrdiff_t>(pos));
    }

private:
    std::vector<uint8_t> buffer_;
};

// EPC Gen2 CRC-16 (CCITT polynomial 0x1021, preset 0xFFFF, complemented):
// the StoredCRC word at the start of the EPC bank.
uint16_t Gen2Crc16(const uint8_t* data, size_t size);
// Recomputes word 0 of the EPC bank from the PC word and the EPC it sizes.
void UpdateStoredCrc(Gen2Tag& tag);

// Generated tags, determined by the seed. Every tag is seen by `antennas`.
std::vector<Gen2Tag> GenerateTags(uint64_t seed, int count, uint32_t antennas);
std::vector<Iso6BTag> Generate6BTags(uint64_t seed, int count, uint32_t antennas);

// Loads the tag file format documented in TagFileFormatHelp(). False with a
// message naming the line on the first error.
bool LoadTagFile(const std::string& path, uint32_t defaultAntennas, std::vector<Gen2Tag>* tags,
                 std::vector<Iso6BTag>* tags6B, std::string* error);
const char* TagFileFormatHelp();
// "1,2,5-8" -> antenna mask; false on anything else (antennas 1-24).
bool ParseAntennaList(const std::string& text, uint32_t* mask);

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
// and patching antenna, sequence number, time stamp and CRC.
struct ReportPlan {
    struct Entry {
        uint32_t offset = 0;      // in arena
        uint16_t size = 0;        // whole frame
        uint16_t antennaAt = 0;   // offset of the antenna byte in the frame
        uint16_t sequenceAt = 0;  // offset of the numbered EPC bytes (0: none)
        uint8_t sequenceBytes = 0;
        uint16_t timeAt = 0;  // offset of the 8 time-stamp bytes (0: none)
    };
    // One report of the cycle: a tag's entry and the antenna it is seen on.
    struct Visit {
        uint32_t entry = 0;
        uint8_t antenna = 0;
    };
    std::vector<uint8_t> arena;
    std::vector<Entry> entries;  // one per tag seen by any visited antenna
    std::vector<Visit> cycle;    // in order: antenna by antenna, tag by tag
    size_t largest = 0;          // largest frame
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
    // Starts streaming `plan`, built from `request` at device version `version`.
    void Start(const InventoryRequest& request, ReportPlan plan, uint64_t version);
    // At the start of a cycle, whether the device changed since the plan was
    // built; the server then builds a new plan (under the device lock) and
    // calls Replan.
    bool Stale(uint64_t version) const { return cursor_ == 0 && version != version_; }
    void Replan(ReportPlan plan, uint64_t version);

    // Appends up to `maxReports` reports to `out`, time-stamped with the
    // device time `deviceMicros` (µs since 1970 UTC). Numbered EPC reports
    // take their numbers from `sequence`, counting it up. Stops at the end
    // of the cycle when `oneCycle` (a single inventory) or when the device
    // has changed from the plan's version (`version`), so a plan is rebuilt
    // only between cycles. `spoiler` (may be null) spoils frames on the way.
    // Returns the reports appended.
    size_t Produce(std::vector<uint8_t>& out, size_t maxReports, bool oneCycle, uint64_t version,
                   int64_t deviceMicros, uint32_t& sequence, FrameSpoiler* spoiler);

    const InventoryRequest& Request() const { return request_; }
    bool Empty() const { return plan_.cycle.empty(); }
    size_t CycleLength() const { return plan_.cycle.size(); }
    size_t LargestFrame() const { return plan_.largest; }
    uint64_t Produced() const { return produced_; }  // reports since Start

private:
    InventoryRequest request_;
    ReportPlan plan_;
    uint64_t version_ = 0;
    size_t cursor_ = 0;
    uint64_t produced_ = 0;
};

// Word-addressed read of a bank; false when the range runs past the bank.
// A length of 0 reads from the start word to the end of the bank.
bool ReadWords(const std::vector<uint8_t>& bank, uint32_t startWord, uint32_t words,
               std::vector<uint8_t>* out);

std::string HexOf(const uint8_t* data, size_t size, size_t limit = 64);

}  // namespace zarn::sim
