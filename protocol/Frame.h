// One protocol frame exactly as on the wire:
//   0xAA | control (type in bits 0-3, upload bit 4) | MID | length (2, BE) |
//   data | CRC-16 (2, BE) over control..data.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "protocol/Messages.h"

namespace zarn {

class BaseFrame {
public:
    static constexpr uint8_t kHeader = 0xAA;
    static constexpr int kOverhead = 7;
    // The receive path accepts data lengths up to 1024, so a received frame
    // can be 1031 bytes; it is held whole.
    static constexpr int kMaxReceivedData = 1024;
    static constexpr int kMaxReceivedLength = kMaxReceivedData + kOverhead;
    // A request never exceeds 1024 bytes on the wire (1017 data bytes).
    static constexpr int kMaxBuiltLength = 1024;
    static constexpr int kMaxBuiltData = kMaxBuiltLength - kOverhead;

    // A received frame: copies `count` bytes (cut to the buffer's capacity).
    // Performs no check; the receive path calls CheckCrc.
    BaseFrame(const uint8_t* raw, int count);
    virtual ~BaseFrame() = default;

    // Reloads a received frame in place, so the receive path can check and
    // classify reports without allocating one object per report.
    void Assign(const uint8_t* raw, int count);

    BaseFrame(const BaseFrame&) = delete;
    BaseFrame& operator=(const BaseFrame&) = delete;

    uint8_t GetHeader() const { return bytes_[0]; }
    uint8_t GetMid() const { return bytes_[2]; }
    int GetType() const { return bytes_[1] & 0x0F; }
    int GetUploadBit() const { return (bytes_[1] >> 4) & 1; }
    int GetDataLength() const { return (bytes_[3] << 8) | bytes_[4]; }
    // Address of the first data byte; returns the data count (length - 7).
    int GetData(const uint8_t** out) const;
    int GetBody(const uint8_t** out) const { return GetData(out); }
    // Address of the header byte; returns the whole frame's length.
    int GetFrame(const uint8_t** out) const;
    uint8_t GetFirstDataByte() const;
    bool CheckCrc() const;

    bool IsUpload() const { return GetUploadBit() == 1; }
    // Whether the frame is message `id`; the upload bit is not looked at.
    bool Is(msg::Id id) const { return GetMid() == id.mid && GetType() == id.type; }
    bool IsEpcReport() const { return Is(msg::EpcReport::kId); }
    bool Is6BReport() const { return Is(msg::Report6B::kId); }
    bool IsReadEnd() const { return Is(msg::ReadEnd::kId); }
    bool IsKeepAlive() const { return Is(msg::KeepAlive::kId); }
    bool IsReaderInfo() const { return Is(msg::QueryReaderInfo::kId); }
    bool IsBaseBandInfo() const { return Is(msg::QueryBaseband::kId); }

    // What the frame of `length` raw bytes at `bytes` is, judged as the
    // predicates above judge it (type and MID; the upload bit is not looked
    // at), without building a frame object.
    enum class Kind { kOther, kEpcReport, k6BReport, kReadEnd, kKeepAlive };
    static Kind KindOf(const uint8_t* bytes, int length);

    int Length() const { return length_; }
    const uint8_t* Bytes() const { return bytes_.data(); }
    // The class name of a built request ("Frame_0010_FF"); empty when received.
    const std::string& GetName() const { return name_; }
    // The message a built request is, which its reply carries too; for a
    // received frame, the type and MID it holds.
    msg::Id GetId() const { return {static_cast<uint8_t>(GetType()), GetMid()}; }
    // False for a request whose data would not fit one frame: such a frame
    // has length 0 and must not be sent.
    bool Fits() const { return !overflow_; }

protected:
    // Starts a request: zeroed buffer, header, control byte, MID.
    BaseFrame(msg::Id id, const char* name);

    void Put8(uint8_t value);
    void Put16(uint16_t value);
    void PutBytes(const uint8_t* data, int count);
    // Antennas 9-24 of a mask: identifier, bits 16-23, bits 8-15; only when
    // the mask has bits above bit 7. Bits above 23 are not sent.
    void PutExtendedAntennas(uint8_t identifier, uint32_t antennaMask);
    // The byte-built match parameter of write and lock requests, under the
    // request's `identifier`; nothing when there are no match bytes. For the
    // EPC area the start moves past the CRC and PC words (32 bits).
    void PutMatch(uint8_t identifier, int matchArea, const uint8_t* match, int matchCount,
                  uint16_t matchStartAddr);
    // Writes the length field and the CRC and sets the length; a frame that
    // overflowed is left with length 0.
    void Finish();
    // Marks the request as refused (length 0) whatever was appended.
    void Refuse() { overflow_ = true; }

private:
    std::array<uint8_t, kMaxReceivedLength> bytes_;
    int length_ = 0;
    int writePos_ = 0;
    bool overflow_ = false;
    std::string name_;
};

using FramePtr = std::shared_ptr<BaseFrame>;

}  // namespace zarn
