// Small helpers shared by the protocol tests.
#pragma once

#include <ostream>

#include "protocol/Frame.h"
#include "tests/protocol/Wire.h"

namespace zarn::wire {

inline Bytes Of(const BaseFrame& frame) {
    const uint8_t* p = nullptr;
    int n = frame.GetFrame(&p);
    return n > 0 ? Bytes(p, p + n) : Bytes{};
}

// Data bytes of a built frame (between length field and CRC).
inline Bytes DataOf(const BaseFrame& frame) {
    const uint8_t* p = nullptr;
    int n = frame.GetData(&p);
    return n > 0 ? Bytes(p, p + n) : Bytes{};
}

}  // namespace zarn::wire

namespace std {
// Readable failure messages for byte vectors.
inline void PrintTo(const vector<uint8_t>& bytes, ostream* os) {
    *os << "[" << zarn::wire::Hex(bytes) << "]";
}
}  // namespace std
