#include "protocol/Management.h"

#include <cstdio>

namespace zarn {

namespace {
uint32_t ReadBe32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
}  // namespace

Frame_0001_00::Frame_0001_00() : BaseFrame(msg::QueryReaderInfo::kId, "Frame_0001_00") {
    Finish();
}
Frame_0001_01::Frame_0001_01() : BaseFrame(msg::QueryBaseband::kId, "Frame_0001_01") {
    Finish();
}
Frame_0001_06::Frame_0001_06() : BaseFrame(msg::QueryMac::kId, "Frame_0001_06") {
    Finish();
}
Frame_0001_11::Frame_0001_11() : BaseFrame(msg::QueryClock::kId, "Frame_0001_11") {
    Finish();
}
Frame_0010_02::Frame_0010_02() : BaseFrame(msg::QueryPower::kId, "Frame_0010_02") {
    Finish();
}
Frame_0101_33::Frame_0101_33() : BaseFrame(msg::QuerySerialNumber::kId, "Frame_0101_33") {
    Finish();
}

Frame_0001_10::Frame_0001_10(uint32_t seconds, uint32_t micros)
    : BaseFrame(msg::SetClock::kId, "Frame_0001_10") {
    Put16(static_cast<uint16_t>(seconds >> 16));
    Put16(static_cast<uint16_t>(seconds));
    Put16(static_cast<uint16_t>(micros >> 16));
    Put16(static_cast<uint16_t>(micros));
    Finish();
}

Frame_0001_12::Frame_0001_12(const uint8_t echo[4])
    : BaseFrame(msg::KeepAlive::kId, "Frame_0001_12") {
    PutBytes(echo, 4);
    Finish();
}

Frame_0010_01::Frame_0010_01(const int32_t* powers, int count)
    : BaseFrame(msg::SetPower::kId, "Frame_0010_01") {
    for (int j = 0; powers != nullptr && j < count; ++j) {
        if (powers[j] == -1) continue;
        // Antenna numbers are one byte; a later entry would name antenna
        // (j + 1) mod 256 and change a power nobody asked for.
        if (j + 1 > 255) {
            Refuse();
            break;
        }
        Put8(static_cast<uint8_t>(j + 1));
        Put8(static_cast<uint8_t>(powers[j]));
    }
    Finish();
}

void VersionText(const uint8_t b[4], char* out, size_t outSize) {
    if (b[0] != 0)
        std::snprintf(out, outSize, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
    else if (b[1] != 0)
        std::snprintf(out, outSize, "%d.%d.%d", b[1], b[2], b[3]);
    else
        std::snprintf(out, outSize, "%d.%d", b[2], b[3]);
}

bool DecodeReaderInfo(const uint8_t* data, int size, ReaderInfo* info) {
    if (size < 10) return false;
    int nameLength = (data[4] << 8) | data[5];
    if (6 + nameLength + 4 > size) return false;
    VersionText(data, info->version, sizeof info->version);
    info->model.assign(reinterpret_cast<const char*>(data + 6), static_cast<size_t>(nameLength));
    info->runTime = ReadBe32(data + 6 + nameLength);
    return true;
}

bool DecodeClock(const uint8_t* data, int size, uint32_t* seconds, uint32_t* micros) {
    if (size != 8) return false;
    *seconds = ReadBe32(data);
    *micros = ReadBe32(data + 4);
    return true;
}

void DecodePowers(const uint8_t* data, int size, int32_t* powers, int count) {
    for (int i = 0; i < count; ++i) powers[i] = -1;
    for (int i = 0; i + 1 < size; i += 2) {
        int antenna = data[i];
        if (antenna >= 1 && antenna <= count) powers[antenna - 1] = data[i + 1];
    }
}

}  // namespace zarn
