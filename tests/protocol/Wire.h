// Frames built independently of protocol/: a bit-by-bit CRC-16 (polynomial
// 0x8005, initial 0, no reflection, no final XOR) and the wire layout, so
// the tests do not check the library against itself.
//
// For the same reason the tests write message types, MIDs and parameter
// identifiers as literal bytes, not with the names of protocol/Messages.h:
// a wrong number in that header would otherwise sit on both sides of every
// check and pass unseen.
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace zarn::wire {

using Bytes = std::vector<uint8_t>;

inline uint16_t BitwiseCrc16(const uint8_t* data, size_t size) {
    uint16_t reg = 0;
    for (size_t i = 0; i < size; ++i) {
        reg ^= static_cast<uint16_t>(data[i] << 8);
        for (int bit = 0; bit < 8; ++bit)
            reg = static_cast<uint16_t>((reg & 0x8000) ? (reg << 1) ^ 0x8005 : reg << 1);
    }
    return reg;
}

// A whole frame: header, control byte, MID, length, data, CRC.
inline Bytes Frame(uint8_t control, uint8_t mid, const Bytes& data) {
    // The length field holds 16 bits (the bound also keeps GCC's object-size
    // analysis quiet).
    const size_t n = data.size() & 0xFFFF;
    Bytes f(n + 7);
    f[0] = 0xAA;
    f[1] = control;
    f[2] = mid;
    f[3] = static_cast<uint8_t>(n >> 8);
    f[4] = static_cast<uint8_t>(n);
    for (size_t i = 0; i < n; ++i) f[5 + i] = data[i];
    uint16_t crc = BitwiseCrc16(f.data() + 1, n + 4);
    f[n + 5] = static_cast<uint8_t>(crc >> 8);
    f[n + 6] = static_cast<uint8_t>(crc);
    return f;
}

// Control byte of a frame the reader sends on its own (upload bit set).
constexpr uint8_t Upload(int type) {
    return static_cast<uint8_t>(0x10 | (type & 0x0F));
}

inline Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

inline Bytes Repeat(uint8_t value, size_t count) {
    return Bytes(count, value);
}

inline Bytes Seq(size_t count, uint8_t first = 0) {
    Bytes out(count);
    for (size_t i = 0; i < count; ++i) out[i] = static_cast<uint8_t>(first + i);
    return out;
}

inline Bytes Be16(unsigned v) {
    return {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}
inline Bytes Be32(uint32_t v) {
    return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}

// EPC report data: EPC length, EPC, PC word, antenna, then `params`.
inline Bytes EpcReportData(const Bytes& epc, uint16_t pc, uint8_t antenna,
                           const Bytes& params = {}) {
    return Cat({Be16(static_cast<unsigned>(epc.size())), epc, Be16(pc), Bytes{antenna}, params});
}
inline Bytes EpcReport(const Bytes& epc, uint16_t pc, uint8_t antenna, const Bytes& params = {}) {
    return Frame(Upload(2), 0x00, EpcReportData(epc, pc, antenna, params));
}
inline Bytes Report6B(const Bytes& uid, uint8_t antenna, const Bytes& params = {}) {
    return Frame(Upload(2), 0x20, Cat({uid, Bytes{antenna}, params}));
}
inline Bytes ReadEnd() {
    return Frame(Upload(2), 0x01, {});
}

inline std::string Hex(const Bytes& b) {
    static const char* digits = "0123456789ABCDEF";
    std::string s;
    for (uint8_t v : b) {
        s.push_back(digits[v >> 4]);
        s.push_back(digits[v & 15]);
    }
    return s;
}

// "AA 01 00" -> bytes.
inline Bytes ParseHex(const std::string& text) {
    Bytes out;
    int nibble = -1;
    for (char c : text) {
        int v = (c >= '0' && c <= '9')   ? c - '0'
                : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                                         : -1;
        if (v < 0) continue;
        if (nibble < 0) {
            nibble = v;
        } else {
            out.push_back(static_cast<uint8_t>(nibble * 16 + v));
            nibble = -1;
        }
    }
    return out;
}

}  // namespace zarn::wire
