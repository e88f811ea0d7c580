// Copying a ZR_TAG into an application's own record, on the library's
// callback thread (the record is valid during the call only).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ZarnReaderAPI.h"

namespace zarn::kit {

// A text field of a ZR_TAG: `length` bytes, bounded by the field's
// `capacity` whatever the count says, and cut at a NUL (the library ends
// every field with one). A length of 0 or less is empty.
std::string_view BoundedText(const char* text, int32_t length, size_t capacity);

template <size_t N>
std::string_view BoundedText(const char (&field)[N], int32_t length) {
    return BoundedText(field, length, N);
}

// Every field of a ZR_TAG as owned values.
struct TagFields {
    int type = 0;  // ZR_TAG_EPC, ZR_TAG_6B, ZR_TAG_READ_END
    std::string connection;
    std::string epc;  // EPC reports
    std::string pc;   // EPC reports: the PC word, 4 hex digits
    // EPC reports: the TID when it was read. 6B reports: the tag's 8-byte
    // UID (6B tags have no EPC, so epc is empty).
    std::string tid;
    std::string user;
    std::string reserved;
    std::string readerTime;  // the reader's time stamp, host local time; may be empty
    int antenna = 0;
    int param1 = 0;  // report parameter 0x01: the RSSI on readers that send it
    int param2 = 0;  // report parameter 0x02

    // The key records of one tag share: the EPC, or the UID of a 6B tag
    // (and the TID when `byTid`).
    const std::string& Key(bool byTid) const { return byTid || type == ZR_TAG_6B ? tid : epc; }
};

TagFields CopyTag(const ZR_TAG& tag);

// "epc", "6b", "end" (the read-end record), else the number.
std::string TagTypeName(int type);

}  // namespace zarn::kit
