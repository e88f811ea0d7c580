// Internals of the reader simulator shared by its source files: the random
// numbers, frame encoding, the tag model helpers and the inventory plans.
// Not part of the simulator's interface.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/Simulator.h"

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

// Control byte of a frame the reader sends on its own.
constexpr uint8_t kUploadBit = 0x10;

// Appends one complete frame (header to CRC) to `out`.
void AppendFrame(std::vector<uint8_t>& out, uint8_t control, uint8_t mid, const uint8_t* data,
                 size_t size);
inline void AppendFrame(std::vector<uint8_t>& out, uint8_t control, uint8_t mid,
                        const std::vector<uint8_t>& data) {
    AppendFrame(out, control, mid, data.data(), data.size());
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
            if (length > 1024) {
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

// Every report of one inventory round, encoded once; a round is streamed by
// copying each frame and patching antenna, sequence number, time stamp and
// CRC.
struct ReportPlan {
    struct Entry {
        uint32_t offset = 0;      // in arena
        uint16_t size = 0;        // whole frame
        uint16_t antennaAt = 0;   // offset of the antenna byte in the frame
        uint16_t sequenceAt = 0;  // offset of the numbered EPC bytes (0: none)
        uint8_t sequenceBytes = 0;
        uint16_t timeAt = 0;      // offset of the 8 time-stamp bytes (0: none)
        uint8_t antennaCount = 0;
        uint8_t antennas[24] = {};  // the requested antennas that see the tag
    };
    std::vector<uint8_t> arena;
    std::vector<Entry> entries;
    size_t largest = 0;  // largest frame
};
ReportPlan BuildPlan(const DeviceState& device, const InventoryRequest& request, bool numbered);

// Word-addressed read of a bank; false when the range runs past the bank.
// A length of 0 reads from the start word to the end of the bank.
bool ReadWords(const std::vector<uint8_t>& bank, uint32_t startWord, uint32_t words,
               std::vector<uint8_t>* out);

std::string HexOf(const uint8_t* data, size_t size, size_t limit = 64);

}  // namespace zarn::sim
