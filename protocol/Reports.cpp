#include "protocol/Reports.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "protocol/Calendar.h"
#include "protocol/Hex.h"
#include "protocol/Messages.h"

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
    // Reports of one inventory mostly share their second: the local-time
    // conversion and the formatting of "YYYY-MM-DD hh:mm:ss." are done once
    // per second, and each report only adds its milliseconds.
    thread_local uint32_t cachedSeconds = 0;
    thread_local bool cached = false;
    thread_local char prefix[48] = {};
    thread_local int prefixLength = 0;
    if (!cached || cachedSeconds != seconds) {
        std::tm tm{};
        if (!LocalCalendar(static_cast<std::time_t>(seconds), &tm)) std::memset(&tm, 0, sizeof tm);
        prefixLength = std::snprintf(prefix, sizeof prefix, "%04d-%02d-%02d %02d:%02d:%02d.",
                                     tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                                     tm.tm_min, tm.tm_sec);
        if (prefixLength < 0) prefixLength = 0;
        cachedSeconds = seconds;
        cached = true;
    }
    int millis = static_cast<int>((micros / 1000) % 1000);
    char text[64];
    std::memcpy(text, prefix, static_cast<size_t>(prefixLength));
    text[prefixLength] = static_cast<char>('0' + millis / 100);
    text[prefixLength + 1] = static_cast<char>('0' + millis / 10 % 10);
    text[prefixLength + 2] = static_cast<char>('0' + millis % 10);
    int length = prefixLength + 3;
    if (outSize == 0) return 0;
    length = std::min(length, static_cast<int>(outSize) - 1);
    std::memcpy(out, text, static_cast<size_t>(length));
    out[length] = '\0';
    return length;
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

    using P = msg::EpcReport;
    while (in.Left() > 0) {
        uint8_t id = in.U8();
        switch (id) {
            case P::kRssi:
            case P::kParam2:
                if (!in.Has(1)) return true;
                (id == P::kRssi ? tag->param1 : tag->param2) = in.U8();
                break;
            case P::kTid:
            case P::kUser:
            case P::kReserved: {
                if (!in.Has(2)) return true;
                auto value = in.Take(in.U16());
                if (id == P::kTid) PutHex(value, tag->tid, &tag->tidLen);
                if (id == P::kUser) PutHex(value, tag->userData, &tag->userDataLen);
                if (id == P::kReserved) PutHex(value, tag->reservedData, &tag->reservedDataLen);
                break;
            }
            case P::kUnused06:
            case P::kUnused0A:
                if (!in.Has(1)) return true;
                in.pos += 1;
                break;
            case P::kTime: {
                if (!in.Has(8)) return true;
                uint32_t seconds = ReadBe32(in.data + in.pos);
                uint32_t micros = ReadBe32(in.data + in.pos + 4);
                in.pos += 8;
                tag->timeLen = FormatTimeStamp(seconds, micros, tag->time, sizeof tag->time);
                break;
            }
            case P::kUnused08:
            case P::kUnused09:
                if (!in.Has(4)) return true;
                in.pos += 4;
                break;
            default: return true;  // unknown identifier: keep what was decoded
        }
    }
    return true;
}

bool Decode6BReport(const uint8_t* frame, int length, std::string_view connectString, ZR_TAG* tag) {
    tag->tagType = ZR_TAG_6B;
    StampConnection(connectString, tag);
    if (!FrameConsistent(frame, length)) return false;
    Cursor in{frame + 5, length - 7};

    PutHex(in.Take(8), tag->tid, &tag->tidLen);
    if (!in.Has(1)) return true;
    tag->antenna = in.U8();
    if (in.Has(2) && in.data[in.pos] == msg::Report6B::kRssi) {
        in.pos += 1;
        tag->param1 = in.U8();
    }
    if (in.Has(2) && in.data[in.pos] == msg::Report6B::kParam2) {
        in.pos += 1;
        tag->param2 = in.U8();
    }
    if (in.Has(3) && in.data[in.pos] == msg::Report6B::kUser) {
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
