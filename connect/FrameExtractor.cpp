#include "connect/FrameExtractor.h"

#include <algorithm>
#include <cstring>

#include "protocol/Crc16.h"
#include "protocol/Frame.h"

namespace zarn {

FrameExtractor::FrameExtractor() : buffer_(new uint8_t[kCapacity]) {}

uint8_t* FrameExtractor::Space(int* room) {
    if (count_ == 0) begin_ = 0;  // stay in the first pages while the stream flows
    if (kCapacity - (begin_ + count_) < kMaxRead) {
        std::memmove(buffer_.get(), buffer_.get() + begin_, static_cast<size_t>(count_));
        begin_ = 0;
    }
    *room = std::min(kMaxRead, kCapacity - (begin_ + count_));
    return buffer_.get() + begin_ + count_;
}

void FrameExtractor::Commit(int count) {
    count_ += count;
    received_ += static_cast<uint64_t>(count);
}

void FrameExtractor::Append(const uint8_t* bytes, int count) {
    while (count > 0) {
        int room = 0;
        uint8_t* space = Space(&room);
        const int n = std::min(room, count);
        std::memcpy(space, bytes, static_cast<size_t>(n));
        Commit(n);
        bytes += n;
        count -= n;
    }
}

void FrameExtractor::Skip(int count) {
    begin_ += count;
    count_ -= count;
    consumed_ += static_cast<uint64_t>(count);
    skipped_ += static_cast<uint64_t>(count);
}

int FrameExtractor::CompleteFrameAt(int i) const {
    if (At(i) != BaseFrame::kHeader || count_ - i < BaseFrame::kOverhead) return 0;
    const int dataLength = (At(i + 3) << 8) | At(i + 4);
    if (dataLength > BaseFrame::kMaxReceivedData) return 0;
    const int size = dataLength + BaseFrame::kOverhead;
    if (count_ - i < size) return 0;
    // The CRC runs over control byte to CRC and leaves 0 for a good frame.
    if (Crc16(buffer_.get() + begin_ + i + 1, static_cast<size_t>(size - 1)) != 0) return 0;
    return size;
}

bool FrameExtractor::Next(Frame* frame) {
    while (count_ > 0) {
        if (At(0) != BaseFrame::kHeader) {
            // Noise: skip up to the next 0xAA in one step.
            const uint8_t* start = buffer_.get() + begin_;
            const void* next =
                std::memchr(start + 1, BaseFrame::kHeader, static_cast<size_t>(count_ - 1));
            Skip(next ? static_cast<int>(static_cast<const uint8_t*>(next) - start) : count_);
            continue;
        }
        if (count_ < 5) return false;
        const int dataLength = (At(3) << 8) | At(4);
        if (dataLength > BaseFrame::kMaxReceivedData) {
            Skip(1);  // this 0xAA does not start a frame
            continue;
        }
        const int size = dataLength + BaseFrame::kOverhead;
        if (count_ < size) return false;
        if (Crc16(buffer_.get() + begin_ + 1, static_cast<size_t>(size - 1)) != 0) {
            // A false start, or a damaged frame: a real frame may begin
            // inside it, so only its 0xAA is given up.
            Skip(1);
            continue;
        }
        frame->bytes = buffer_.get() + begin_;
        frame->length = size;
        frame->offset = consumed_;
        begin_ += size;
        count_ -= size;
        consumed_ += static_cast<uint64_t>(size);
        return true;
    }
    return false;
}

bool FrameExtractor::FindHeld(const std::function<bool(const Frame&)>& take, Frame* found) const {
    for (int i = 1; i + BaseFrame::kOverhead <= count_; ++i) {
        const int size = CompleteFrameAt(i);
        if (size == 0) continue;
        const Frame frame{buffer_.get() + begin_ + i, size, consumed_ + static_cast<uint64_t>(i)};
        if (take(frame)) {
            *found = frame;
            return true;
        }
    }
    return false;
}

bool FrameExtractor::GiveUp() {
    for (int i = 1; i + BaseFrame::kOverhead <= count_; ++i) {
        if (CompleteFrameAt(i) > 0) {
            Skip(i);
            return true;
        }
    }
    return false;
}

}  // namespace zarn
