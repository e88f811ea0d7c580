// Cuts a byte stream into the reader protocol's frames by their header and
// length alone, for programs that look at the frames on a link without
// taking part in it (the simulator's request reader, zarnctl's capture).
// It checks no CRC: a frame with a bad one is handed on as it came, which is
// what a recorder wants and what the simulator's own check then refuses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zarn::kit {

// The largest data part of a frame (what a receiver takes whole); a header
// that announces more is not a frame.
inline constexpr size_t kMaxFrameData = 1024;

// Skips to a header byte (0xAA), skips a header whose length exceeds
// kMaxFrameData, waits for the rest of a frame; every whole frame (header
// to CRC) goes to onFrame(const uint8_t*, size_t) in order.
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
            const size_t length = (static_cast<size_t>(buffer_[pos + 3]) << 8) | buffer_[pos + 4];
            if (length > kMaxFrameData) {
                ++pos;
                continue;
            }
            if (buffer_.size() - pos < length + 7) break;
            onFrame(buffer_.data() + pos, length + 7);
            pos += length + 7;
        }
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(pos));
    }

private:
    std::vector<uint8_t> buffer_;
};

}  // namespace zarn::kit
