#include "protocol/Frame.h"

#include <algorithm>
#include <cstring>

#include "protocol/Crc16.h"

namespace zarn {

BaseFrame::BaseFrame(const uint8_t* raw, int count) {
    Assign(raw, count);
}

void BaseFrame::Assign(const uint8_t* raw, int count) {
    name_.clear();
    overflow_ = false;
    length_ = std::clamp(count, 0, kMaxReceivedLength);
    if (length_ > 0) std::memcpy(bytes_.data(), raw, static_cast<size_t>(length_));
    // Keep the accessors of a runt defined: they read the first five bytes.
    if (length_ < 5) std::memset(bytes_.data() + length_, 0, static_cast<size_t>(5 - length_));
}

BaseFrame::BaseFrame(msg::Id id, const char* name) : name_(name) {
    bytes_.fill(0);
    bytes_[0] = kHeader;
    bytes_[1] = static_cast<uint8_t>(id.type & 0x0F);
    bytes_[2] = id.mid;
    writePos_ = 5;
}

int BaseFrame::GetData(const uint8_t** out) const {
    if (out) *out = bytes_.data() + 5;
    return std::max(length_ - kOverhead, 0);
}

int BaseFrame::GetFrame(const uint8_t** out) const {
    if (out) *out = bytes_.data();
    return length_;
}

uint8_t BaseFrame::GetFirstDataByte() const {
    const uint8_t* data = nullptr;
    return GetData(&data) > 0 ? data[0] : 0;
}

bool BaseFrame::CheckCrc() const {
    if (length_ < kOverhead) return false;
    return Crc16(bytes_.data() + 1, static_cast<size_t>(length_ - 1)) == 0;
}

void BaseFrame::Put8(uint8_t value) {
    // Two bytes stay free for the CRC.
    if (overflow_ || writePos_ + 1 > kMaxBuiltLength - 2) {
        overflow_ = true;
        return;
    }
    bytes_[writePos_++] = value;
}

void BaseFrame::Put16(uint16_t value) {
    Put8(static_cast<uint8_t>(value >> 8));
    Put8(static_cast<uint8_t>(value));
}

void BaseFrame::PutBytes(const uint8_t* data, int count) {
    if (count <= 0) return;
    if (overflow_ || writePos_ + count > kMaxBuiltLength - 2) {
        overflow_ = true;
        return;
    }
    std::memcpy(bytes_.data() + writePos_, data, static_cast<size_t>(count));
    writePos_ += count;
}

void BaseFrame::PutExtendedAntennas(uint8_t identifier, uint32_t antennaMask) {
    if ((antennaMask >> 8) == 0) return;
    Put8(identifier);
    Put8(static_cast<uint8_t>(antennaMask >> 16));
    Put8(static_cast<uint8_t>(antennaMask >> 8));
}

void BaseFrame::PutMatch(uint8_t identifier, int matchArea, const uint8_t* match, int matchCount,
                         uint16_t matchStartAddr) {
    if (match == nullptr || matchCount <= 0) return;
    Put8(identifier);
    Put16(static_cast<uint16_t>(matchCount + 4));
    Put8(static_cast<uint8_t>(matchArea));
    Put16(static_cast<uint16_t>(matchArea == 1 ? matchStartAddr + 32 : matchStartAddr));
    Put8(static_cast<uint8_t>(matchCount * 8));
    PutBytes(match, matchCount);
}

void BaseFrame::Finish() {
    if (overflow_) {
        bytes_.fill(0);
        length_ = 0;
        return;
    }
    int dataLength = writePos_ - 5;
    bytes_[3] = static_cast<uint8_t>(dataLength >> 8);
    bytes_[4] = static_cast<uint8_t>(dataLength);
    uint16_t crc = Crc16(bytes_.data() + 1, static_cast<size_t>(writePos_ - 1));
    bytes_[writePos_] = static_cast<uint8_t>(crc >> 8);
    bytes_[writePos_ + 1] = static_cast<uint8_t>(crc);
    length_ = dataLength + kOverhead;
}

BaseFrame::Kind BaseFrame::KindOf(const uint8_t* bytes, int length) {
    if (length < kOverhead) return Kind::kOther;
    const msg::Id id{static_cast<uint8_t>(bytes[1] & 0x0F), bytes[2]};
    if (id == msg::EpcReport::kId) return Kind::kEpcReport;
    if (id == msg::Report6B::kId) return Kind::k6BReport;
    if (id == msg::ReadEnd::kId) return Kind::kReadEnd;
    if (id == msg::KeepAlive::kId) return Kind::kKeepAlive;
    return Kind::kOther;
}

}  // namespace zarn
