#include "protocol/reports.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "protocol/hex.h"

namespace zarn {

namespace {

uint32_t ReadBe32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// Data bounds of a report, with a cursor that never passes the end.
struct Cursor {
    const uint8_t* data;
    int size;
    int pos = 0;

    int Left() const { return size - pos; }
    bool Has(int n) const { return n >= 0 && Left() >= n; }
    uint8_t U8() { return data[pos++]; }
    int U16() {
        int value = (data[pos] << 8) | data[pos + 1];
        pos += 2;
        return value;
    }
    // A length-prefixed value: the claimed length is cut to what the report
    // holds; the cursor then sits at the end of what was taken.
    std::pair<const uint8_t*, int> Take(int claimed) {
        int n = std::min(claimed, Left());
        const uint8_t* p = data + pos;
        pos += n;
        return {p, n};
    }
};

bool FrameConsistent(const uint8_t* frame, int length) {
    if (length < 7) return false;
    int declared = (frame[3] << 8) | frame[4];
    return declared + 7 == length;
}

template <size_t N>
void PutHex(std::pair<const uint8_t*, int> value, char (&field)[N], int32_t* fieldLength) {
    *fieldLength = BytesToHex(value.first, static_cast<size_t>(value.second), field, N);
}

}  // namespace

void StampConnection(std::string_view connectString, ZR_TAG* tag) {
    size_t n = std::min(connectString.size(), sizeof tag->connectString - 1);
    std::memcpy(tag->connectString, connectString.data(), n);
    tag->connectString[n] = '\0';
    tag->connectStringLen = static_cast<int32_t>(n);
}

int FormatTimeStamp(uint32_t seconds, uint32_t micros, char* out, size_t outSize) {
    // Reports of one inventory mostly share their second; converting to
    // local time once per second keeps the time zone lookup off the hot path.
    thread_local uint32_t cachedSeconds = 0;
    thread_local bool cached = false;
    thread_local std::tm cachedTm{};
    if (!cached || cachedSeconds != seconds) {
        std::time_t t = static_cast<std::time_t>(seconds);
        if (localtime_r(&t, &cachedTm) == nullptr) std::memset(&cachedTm, 0, sizeof cachedTm);
        cachedSeconds = seconds;
        cached = true;
    }
    int millis = static_cast<int>((micros / 1000) % 1000);
    int n = std::snprintf(out, outSize, "%04d-%02d-%02d %02d:%02d:%02d.%03d",
                          cachedTm.tm_year + 1900, cachedTm.tm_mon + 1, cachedTm.tm_mday,
                          cachedTm.tm_hour, cachedTm.tm_min, cachedTm.tm_sec, millis);
    if (n < 0) return 0;
    return std::min(n, static_cast<int>(outSize) - 1);
}

bool DecodeEpcReport(const uint8_t* frame, int length, std::string_view connectString,
                     ZR_TAG* tag) {
    tag->tagType = ZR_TAG_EPC;
    StampConnection(connectString, tag);
    if (!FrameConsistent(frame, length)) return false;
    Cursor in{frame + 5, length - 7};

    if (!in.Has(2)) return true;
    PutHex(in.Take(in.U16()), tag->epc, &tag->epcLen);
    if (!in.Has(2)) return true;
    PutHex(in.Take(2), tag->pc, &tag->pcLen);
    if (!in.Has(1)) return true;
    tag->antenna = in.U8();

    while (in.Left() > 0) {
        uint8_t id = in.U8();
        switch (id) {
            case 0x01:
            case 0x02:
                if (!in.Has(1)) return true;
                (id == 0x01 ? tag->param1 : tag->param2) = in.U8();
                break;
            case 0x03:
            case 0x04:
            case 0x05: {
                if (!in.Has(2)) return true;
                auto value = in.Take(in.U16());
                if (id == 0x03) PutHex(value, tag->tid, &tag->tidLen);
                if (id == 0x04) PutHex(value, tag->userData, &tag->userDataLen);
                if (id == 0x05) PutHex(value, tag->reservedData, &tag->reservedDataLen);
                break;
            }
            case 0x06:
            case 0x0A:
                if (!in.Has(1)) return true;
                in.pos += 1;
                break;
            case 0x07: {
                if (!in.Has(8)) return true;
                uint32_t seconds = ReadBe32(in.data + in.pos);
                uint32_t micros = ReadBe32(in.data + in.pos + 4);
                in.pos += 8;
                tag->timeLen = FormatTimeStamp(seconds, micros, tag->time, sizeof tag->time);
                break;
            }
            case 0x08:
            case 0x09:
                if (!in.Has(4)) return true;
                in.pos += 4;
                break;
            default:
                return true;  // unknown identifier: keep what was decoded
        }
    }
    return true;
}

bool Decode6BReport(const uint8_t* frame, int length, std::string_view connectString,
                    ZR_TAG* tag) {
    tag->tagType = ZR_TAG_6B;
    StampConnection(connectString, tag);
    if (!FrameConsistent(frame, length)) return false;
    Cursor in{frame + 5, length - 7};

    PutHex(in.Take(8), tag->tid, &tag->tidLen);
    if (!in.Has(1)) return true;
    tag->antenna = in.U8();
    if (in.Has(2) && in.data[in.pos] == 0x01) {
        in.pos += 1;
        tag->param1 = in.U8();
    }
    if (in.Has(2) && in.data[in.pos] == 0x02) {
        in.pos += 1;
        tag->param2 = in.U8();
    }
    if (in.Has(3) && in.data[in.pos] == 0x03) {
        in.pos += 1;
        PutHex(in.Take(in.U16()), tag->userData, &tag->userDataLen);
    }
    return true;
}

void DecodeReadEnd(std::string_view connectString, ZR_TAG* tag) {
    tag->tagType = ZR_TAG_READ_END;
    StampConnection(connectString, tag);
}

}  // namespace zarn
