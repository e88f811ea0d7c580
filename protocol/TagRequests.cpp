#include "protocol/TagRequests.h"

#include <cstring>
#include <string>

#include "protocol/Hex.h"
#include "protocol/Text.h"

namespace zarn {

namespace {

constexpr int kMaxTextBytes = 1024;

// Element `index` of an optional array, or -1 when the array is absent,
// too short to be consulted (fewer than 4 entries), or holds -1 there.
int32_t ArrayValue(const int32_t* values, uint32_t count, int index) {
    if (values == nullptr || count < 4) return -1;
    return values[index];
}

}  // namespace

ReadTypeParts PartsOfReadType(int readType) {
    switch (readType) {
        case 2: return {true, false, false};
        case 3: return {false, true, false};
        case 4: return {false, false, true};
        case 5: return {true, true, false};
        case 6: return {true, false, true};
        case 7: return {false, true, true};
        case 8: return {true, true, true};
        default: return {};
    }
}

bool ParseMatchText(const char* text, MatchText* out) {
    if (text == nullptr) return false;
    std::string fields[4];
    int count = 0;
    std::string current;
    for (const char* p = text;; ++p) {
        if (*p == ',' || *p == '\0') {
            if (count < 4) fields[count] = current;
            ++count;
            current.clear();
            if (*p == '\0') break;
        } else {
            current.push_back(*p);
        }
    }
    if (count != 4) return false;
    uint8_t area = static_cast<uint8_t>(ReadDecimal(fields[0].c_str()));
    if (area < 1 || area > 3) return false;
    out->area = area;
    uint16_t start = static_cast<uint16_t>(ReadDecimal(fields[1].c_str()));
    if (area == 1) start = static_cast<uint16_t>(start + 32);
    out->startBit = start;
    out->bitLength = static_cast<uint8_t>(ReadDecimal(fields[2].c_str()));
    out->data.resize(kMaxTextBytes);
    out->data.resize(
        static_cast<size_t>(HexToBytes(fields[3].c_str(), out->data.data(), kMaxTextBytes)));
    return true;
}

Frame_0010_10::Frame_0010_10(uint32_t antennaMask, uint8_t readMode, int readType,
                             const uint8_t* password, const char* matchText,
                             const int32_t* startAddrs, uint32_t startCount, const int32_t* lengths,
                             uint32_t lengthCount)
    : BaseFrame(msg::ReadEpc::kId, "Frame_0010_10") {
    Put8(static_cast<uint8_t>(antennaMask));
    Put8(readMode);
    PutExtendedAntennas(msg::ReadEpc::kAntennas9To24, antennaMask);
    if (password != nullptr) {
        Put8(msg::ReadEpc::kPassword);
        PutBytes(password, 4);
    }
    MatchText match;
    if (ParseMatchText(matchText, &match)) {
        int n = static_cast<int>(match.data.size());
        Put8(msg::ReadEpc::kMatch);
        Put16(static_cast<uint16_t>(n + 4));
        Put8(match.area);
        Put16(match.startBit);
        Put8(match.bitLength);
        PutBytes(match.data.data(), n);
    }
    ReadTypeParts parts = PartsOfReadType(readType);
    if (parts.tid) {
        int32_t length = ArrayValue(lengths, lengthCount, 1);
        Put8(msg::ReadEpc::kTid);
        Put8(length == -1 ? 0 : 1);
        Put8(static_cast<uint8_t>(length == -1 ? 6 : length));
    }
    if (parts.user) {
        int32_t start = ArrayValue(startAddrs, startCount, 2);
        int32_t length = ArrayValue(lengths, lengthCount, 2);
        Put8(msg::ReadEpc::kUser);
        Put16(static_cast<uint16_t>(start == -1 ? 0 : start));
        Put8(static_cast<uint8_t>(length == -1 ? 6 : length));
    }
    if (parts.reserved) {
        int32_t start = ArrayValue(startAddrs, startCount, 3);
        int32_t length = ArrayValue(lengths, lengthCount, 3);
        Put8(msg::ReadEpc::kReserved);
        Put16(static_cast<uint16_t>(start == -1 ? 0 : start));
        Put8(static_cast<uint8_t>(length == -1 ? 4 : length));
    }
    Finish();
}

Frame_0010_40::Frame_0010_40(uint32_t antennaMask, uint8_t readMode, int readType,
                             const char* extraHex, const int32_t* startAddrs, uint32_t startCount,
                             const int32_t* lengths, uint32_t lengthCount)
    : BaseFrame(msg::Read6B::kId, "Frame_0010_40") {
    Put8(static_cast<uint8_t>(antennaMask));
    Put8(readMode);
    Put8(readType == 5 ? 1 : 0);
    PutExtendedAntennas(msg::Read6B::kAntennas9To24, antennaMask);
    if (extraHex != nullptr) {
        uint8_t extra[kMaxTextBytes];
        int count = HexToBytes(extraHex, extra, kMaxTextBytes);
        PutBytes(extra, count);
    }
    if (readType == 3 || readType == 5 || readType == 7 || readType == 8) {
        int32_t start = ArrayValue(startAddrs, startCount, 2);
        int32_t length = ArrayValue(lengths, lengthCount, 2);
        Put8(msg::Read6B::kUser);
        Put8(static_cast<uint8_t>(start == -1 ? 0 : start));
        Put8(static_cast<uint8_t>(length == -1 ? 6 : length));
    }
    Finish();
}

Frame_0010_FF::Frame_0010_FF() : BaseFrame(msg::StopRead::kId, "Frame_0010_FF") {
    Finish();
}

Frame_0010_11::Frame_0010_11(uint32_t antennaMask, int area, const uint8_t* data, int dataCount,
                             int matchArea, const uint8_t* match, int matchCount,
                             uint16_t startAddr, uint16_t matchStartAddr, const uint8_t* password,
                             uint8_t optionByte)
    : BaseFrame(msg::WriteTag::kId, "Frame_0010_11") {
    if (dataCount < 0) dataCount = 0;
    Put8(static_cast<uint8_t>(antennaMask));
    uint8_t bank = area == 4 ? 0 : static_cast<uint8_t>(area);
    Put8(bank);
    bool epc = area == 1;
    Put16(static_cast<uint16_t>(startAddr + (epc ? 1 : 0)));
    Put16(static_cast<uint16_t>(dataCount + (epc ? 2 : 0)));
    if (epc) {
        Put8(static_cast<uint8_t>((dataCount / 2) * 8));
        Put8(0);
    }
    PutBytes(data, dataCount);
    PutExtendedAntennas(msg::WriteTag::kAntennas9To24, antennaMask);
    PutMatch(msg::WriteTag::kMatch, matchArea, match, matchCount, matchStartAddr);
    if (password != nullptr) {
        Put8(msg::WriteTag::kPassword);
        PutBytes(password, 4);
    }
    if (optionByte != 0) {
        Put8(msg::WriteTag::kOption);
        Put8(optionByte);
    }
    Finish();
}

Frame_0010_12::Frame_0010_12(uint32_t antennaMask, int lockArea, int lockAction, int matchArea,
                             const uint8_t* match, int matchCount, uint16_t matchStartAddr,
                             const uint8_t* password)
    : BaseFrame(msg::LockTag::kId, "Frame_0010_12") {
    Put8(static_cast<uint8_t>(antennaMask));
    Put8(static_cast<uint8_t>(lockArea));
    Put8(static_cast<uint8_t>(lockAction));
    PutExtendedAntennas(msg::LockTag::kAntennas9To24, antennaMask);
    PutMatch(msg::LockTag::kMatch, matchArea, match, matchCount, matchStartAddr);
    if (password != nullptr) {
        Put8(msg::LockTag::kPassword);
        PutBytes(password, 4);
    }
    Finish();
}

}  // namespace zarn
