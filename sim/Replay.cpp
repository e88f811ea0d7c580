// Reading captures for replay: pcap with either byte order and microsecond
// or nanosecond time stamps, link type DLT_USER0, each record a direction
// byte (0 to the reader, 1 from it) and one whole frame.
#include "sim/Replay.h"

#include <cstring>
#include <fstream>
#include <iterator>

namespace zarn::sim {

namespace {

constexpr uint32_t kLinkUser0 = 147;
constexpr uint8_t kUploadBit = 0x10;

}  // namespace

bool LoadReplay(const std::string& path, std::vector<ReplayExchange>* exchanges,
                std::string* error) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        *error = "cannot open capture " + path;
        return false;
    }
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                               std::istreambuf_iterator<char>());
    auto fail = [&](const std::string& why) {
        *error = path + ": " + why;
        return false;
    };
    if (bytes.size() < 24) return fail("not a pcap file (too short)");
    bool swap = false, nanos = false;
    auto read32 = [&](size_t at) {
        uint32_t v;
        std::memcpy(&v, bytes.data() + at, 4);
        return swap ? __builtin_bswap32(v) : v;
    };
    uint32_t magic = read32(0);
    if (magic == 0xD4C3B2A1 || magic == 0x4D3CB2A1) {
        swap = true;
        magic = read32(0);
    }
    if (magic == 0xA1B23C4D)
        nanos = true;
    else if (magic != 0xA1B2C3D4)
        return fail("not a pcap file");
    if (read32(20) != kLinkUser0)
        return fail("link type " + std::to_string(read32(20)) +
                    ", not 147 (DLT_USER0) as zarnctl capture writes");
    exchanges->clear();
    ReplayExchange* current = nullptr;
    int64_t requestAt = 0;
    size_t at = 24;
    for (int record = 1; at < bytes.size(); ++record) {
        if (bytes.size() - at < 16) return fail("record " + std::to_string(record) + " is cut");
        int64_t micros = static_cast<int64_t>(read32(at)) * 1000000 +
                         (nanos ? read32(at + 4) / 1000 : read32(at + 4));
        uint32_t size = read32(at + 8);
        at += 16;
        if (size > bytes.size() - at) return fail("record " + std::to_string(record) + " is cut");
        const uint8_t* r = bytes.data() + at;
        at += size;
        // A direction byte and at least a frame's header and CRC.
        if (size < 8 || r[1] != 0xAA) continue;
        const uint8_t direction = r[0];
        const uint8_t* frame = r + 1;
        const size_t frameSize = size - 1;
        const size_t dataSize = (static_cast<size_t>(frame[3]) << 8) | frame[4];
        if (dataSize + 7 != frameSize) continue;
        const uint8_t type = frame[1] & 0x0F;
        const bool upload = frame[1] & kUploadBit;
        if (direction == 0) {
            // The application's keep-alive answers are no requests.
            if (type == 1 && frame[2] == 0x12) continue;
            exchanges->emplace_back();
            current = &exchanges->back();
            current->type = type;
            current->mid = frame[2];
            current->data.assign(frame + 5, frame + 5 + dataSize);
            requestAt = micros;
        } else if (current) {
            if (!upload && current->reply.empty() && type == current->type &&
                frame[2] == current->mid) {
                current->reply.assign(frame, frame + frameSize);
            } else {
                current->later.push_back(
                    {micros - requestAt, std::vector<uint8_t>(frame, frame + frameSize)});
            }
        }
        // What the reader sent before the first request has no request to follow.
    }
    if (exchanges->empty()) return fail("no request recorded");
    return true;
}

}  // namespace zarn::sim
