// Bit fields of an EPC, most significant bit first, as the tag holds them.
#pragma once

#include <array>
#include <cstdint>

namespace zarn::epc {

// An EPC bank holds at most 31 words of identifier; 512 bits leave room.
constexpr unsigned kMaxBits = 512;

class BitReader {
public:
    BitReader(const uint8_t* data, unsigned size) : data_(data), size_(size) {}

    unsigned Position() const { return pos_; }
    unsigned Size() const { return size_; }
    unsigned Left() const { return size_ - pos_; }
    bool Has(unsigned count) const { return count <= size_ - pos_; }
    void Seek(unsigned position) { pos_ = position; }

    // Up to 64 bits; the caller has checked Has(count).
    uint64_t Read(unsigned count) {
        uint64_t value = 0;
        while (count > 0) {
            unsigned byte = pos_ >> 3;
            unsigned offset = pos_ & 7;
            unsigned take = 8 - offset < count ? 8 - offset : count;
            unsigned bits = (data_[byte] >> (8 - offset - take)) & ((1u << take) - 1);
            value = (value << take) | bits;
            pos_ += take;
            count -= take;
        }
        return value;
    }

    // True when every bit from the position to the end is zero.
    bool RestIsZero() const {
        for (unsigned p = pos_; p < size_; ++p) {
            if ((data_[p >> 3] >> (7 - (p & 7))) & 1) return false;
        }
        return true;
    }

private:
    const uint8_t* data_;
    unsigned size_;
    unsigned pos_ = 0;
};

class BitWriter {
public:
    unsigned Size() const { return size_; }
    const uint8_t* Data() const { return data_.data(); }

    // False when the bank would overflow.
    bool Write(uint64_t value, unsigned count) {
        if (count > kMaxBits - size_) return false;
        while (count > 0) {
            --count;
            if ((value >> count) & 1) data_[size_ >> 3] |= uint8_t(0x80 >> (size_ & 7));
            ++size_;
        }
        return true;
    }

private:
    std::array<uint8_t, kMaxBits / 8> data_{};
    unsigned size_ = 0;
};

}  // namespace zarn::epc
