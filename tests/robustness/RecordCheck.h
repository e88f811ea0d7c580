// What every ZR_TAG handed to a callback must satisfy, whatever the reader
// sent: each text field terminated inside its array, its count equal to the
// text's length, hex fields upper-case digit pairs, and nothing in the
// fields a record of its kind does not carry. Shared by the fuzz targets
// and the soak tests; returns the first fault found, or an empty text.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>

#include "ZarnReaderAPI.h"

namespace zarn::check {

namespace detail {

// The text's length when it is terminated inside the array, else -1.
template <size_t N>
int TextLength(const char (&field)[N]) {
    const void* nul = std::memchr(field, '\0', N);
    return nul == nullptr ? -1 : static_cast<int>(static_cast<const char*>(nul) - field);
}

template <size_t N>
std::string Text(const char* name, const char (&field)[N], int32_t count) {
    int length = TextLength(field);
    if (length < 0) return std::string(name) + " not terminated";
    if (count != length)
        return std::string(name) + " count " + std::to_string(count) + " != length " +
               std::to_string(length);
    return {};
}

template <size_t N>
std::string Hex(const char* name, const char (&field)[N], int32_t count) {
    std::string fault = Text(name, field, count);
    if (!fault.empty()) return fault;
    if (count % 2 != 0) return std::string(name) + " odd length";
    for (int i = 0; i < count; ++i) {
        char c = field[i];
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')))
            return std::string(name) + " holds a character that is not an upper-case hex digit";
    }
    return {};
}

}  // namespace detail

inline std::string RecordFault(const ZR_TAG& tag) {
    using detail::Hex;
    using detail::Text;
    if (tag.tagType != ZR_TAG_EPC && tag.tagType != ZR_TAG_6B && tag.tagType != ZR_TAG_READ_END)
        return "tagType " + std::to_string(tag.tagType);
    for (std::string fault :
         {Text("connectString", tag.connectString, tag.connectStringLen),
          Hex("epc", tag.epc, tag.epcLen), Hex("tid", tag.tid, tag.tidLen),
          Hex("userData", tag.userData, tag.userDataLen), Hex("pc", tag.pc, tag.pcLen),
          Hex("reservedData", tag.reservedData, tag.reservedDataLen),
          Text("time", tag.time, tag.timeLen)})
        if (!fault.empty()) return fault;
    if (tag.pcLen != 0 && tag.pcLen != 4) return "pc of " + std::to_string(tag.pcLen);
    // "YYYY-MM-DD hh:mm:ss.mmm": a 32-bit second count stays within four-digit years.
    if (tag.timeLen != 0 && tag.timeLen != 23) return "time of " + std::to_string(tag.timeLen);
    switch (tag.tagType) {
        case ZR_TAG_READ_END:
            if (tag.epcLen || tag.tidLen || tag.userDataLen || tag.pcLen || tag.reservedDataLen ||
                tag.timeLen || tag.antenna || tag.param1 || tag.param2)
                return "read-end record carries tag fields";
            break;
        case ZR_TAG_6B:
            if (tag.epcLen || tag.pcLen || tag.reservedDataLen || tag.timeLen)
                return "6B record carries EPC-only fields";
            if (tag.tidLen > 16) return "6B UID longer than 8 bytes";
            break;
        default: break;
    }
    return {};
}

}  // namespace zarn::check
