// The wire vocabulary: every message the library and a reader exchange,
// named once by what it does, with the parameter identifiers each message
// carries. A parameter identifier means something only within its message
// (0x02 asks for the TID in a read-EPC request but carries the access
// password in a write request, and 0x03 holds the TID in an EPC report), so
// every message scopes its own.
//
// The library builds and classifies frames with these names, the simulator
// dispatches on the same names, and the fuzz targets speak them too. The
// protocol tests' wire builder (tests/protocol/Wire.h) stays on literal
// bytes on purpose: it checks all of these against the wire, not against
// this header.
#pragma once

#include <cstdint>

namespace zarn::msg {

// Message types: bits 0-3 of the control byte.
inline constexpr uint8_t kTypeManagement = 1;    // identity, clock, keep-alive
inline constexpr uint8_t kTypeRfid = 2;          // antenna power, inventories, tag memory
inline constexpr uint8_t kTypeSerialNumber = 5;  // the serial-number query

// Control byte bit 4: set on the frames a reader sends on its own (tag
// reports, the read-end notice, keep-alives), clear on requests and replies.
inline constexpr uint8_t kUploadBit = 0x10;

// A message's type and MID. A reply carries the Id of its request.
struct Id {
    uint8_t type;
    uint8_t mid;
    // One number per message, (type << 8) | MID: a switch over messages
    // reads `case msg::SetClock::kId.Key():`.
    constexpr int Key() const { return (type << 8) | mid; }
};
constexpr bool operator==(Id a, Id b) {
    return a.type == b.type && a.mid == b.mid;
}
constexpr bool operator!=(Id a, Id b) {
    return !(a == b);
}

// ---- Reader management (type 1) ---------------------------------------------

// Query version, model name and run time. No request data.
struct QueryReaderInfo {
    static constexpr Id kId{kTypeManagement, 0x00};
};
// Query the baseband version. No request data.
struct QueryBaseband {
    static constexpr Id kId{kTypeManagement, 0x01};
};
// Query the MAC address. No request data.
struct QueryMac {
    static constexpr Id kId{kTypeManagement, 0x06};
};
// Set the reader clock: seconds since 1970 UTC and microseconds, 4 bytes each.
struct SetClock {
    static constexpr Id kId{kTypeManagement, 0x10};
};
// Query the reader clock. No request data.
struct QueryClock {
    static constexpr Id kId{kTypeManagement, 0x11};
};
// The reader's keep-alive (upload bit set, a 4-byte counter) and the
// answer to it (upload bit clear, the same 4 bytes echoed).
struct KeepAlive {
    static constexpr Id kId{kTypeManagement, 0x12};
};

// ---- RFID operations (type 2) -------------------------------------------------

// Set antenna powers: (antenna, power) byte pairs.
struct SetPower {
    static constexpr Id kId{kTypeRfid, 0x01};
};
// Query antenna powers. No request data.
struct QueryPower {
    static constexpr Id kId{kTypeRfid, 0x02};
};

// Start an EPC inventory: antenna mask bits 0-7, read mode, then optional
// parameters, each an identifier and its value.
struct ReadEpc {
    static constexpr Id kId{kTypeRfid, 0x10};
    static constexpr uint8_t kMatch = 0x01;     // 2-byte length; area, start bit (2), bits, data
    static constexpr uint8_t kTid = 0x02;       // mode (0 whole TID, 1 fixed), length in words
    static constexpr uint8_t kUser = 0x03;      // start word (2 bytes), length in words
    static constexpr uint8_t kReserved = 0x04;  // start word (2 bytes), length in words
    static constexpr uint8_t kPassword = 0x05;  // access password, 4 bytes
    static constexpr uint8_t kAntennas9To24 = 0x0A;  // antenna mask bits 16-23, then 8-15
};

// Write data into one memory bank: antenna mask bits 0-7, bank, start word
// (2 bytes), byte count (2 bytes), the data, then optional parameters.
struct WriteTag {
    static constexpr Id kId{kTypeRfid, 0x11};
    static constexpr uint8_t kMatch = 0x01;          // as in ReadEpc
    static constexpr uint8_t kPassword = 0x02;       // access password, 4 bytes
    static constexpr uint8_t kOption = 0x03;         // 1 byte
    static constexpr uint8_t kAntennas9To24 = 0x04;  // antenna mask bits 16-23, then 8-15
};

// Lock a memory area: antenna mask bits 0-7, area, action, then optional
// parameters.
struct LockTag {
    static constexpr Id kId{kTypeRfid, 0x12};
    static constexpr uint8_t kMatch = 0x01;          // as in ReadEpc
    static constexpr uint8_t kPassword = 0x02;       // access password, 4 bytes
    static constexpr uint8_t kAntennas9To24 = 0x04;  // antenna mask bits 16-23, then 8-15
};

// Start a 6B inventory: antenna mask bits 0-7, read mode, user-read flag,
// then optional parameters (the user read always last).
struct Read6B {
    static constexpr Id kId{kTypeRfid, 0x40};
    static constexpr uint8_t kUser = 0x01;           // start byte, length in bytes
    static constexpr uint8_t kAntennas9To24 = 0x03;  // antenna mask bits 16-23, then 8-15
};

// Stop the running inventory. No request data.
struct StopRead {
    static constexpr Id kId{kTypeRfid, 0xFF};
};

// ---- Reports: type 2, upload bit set, never replies -----------------------------

// One EPC tag seen: EPC length (2 bytes), EPC, PC word, antenna, then
// optional parameters up to the end of the data.
struct EpcReport {
    static constexpr Id kId{kTypeRfid, 0x00};
    static constexpr uint8_t kRssi = 0x01;      // 1 byte; the record's param1
    static constexpr uint8_t kParam2 = 0x02;    // 1 byte; the record's param2
    static constexpr uint8_t kTid = 0x03;       // 2-byte length, then the TID
    static constexpr uint8_t kUser = 0x04;      // 2-byte length, then user memory
    static constexpr uint8_t kReserved = 0x05;  // 2-byte length, then reserved memory
    static constexpr uint8_t kUnused06 = 0x06;  // 1 byte, skipped
    static constexpr uint8_t kTime = 0x07;      // seconds since 1970 UTC, microseconds (4 + 4)
    static constexpr uint8_t kUnused08 = 0x08;  // 4 bytes, skipped
    static constexpr uint8_t kUnused09 = 0x09;  // 4 bytes, skipped
    static constexpr uint8_t kUnused0A = 0x0A;  // 1 byte, skipped
};

// One 6B tag seen: UID (8 bytes), antenna, then these parameters, each only
// when present and only in this order.
struct Report6B {
    static constexpr Id kId{kTypeRfid, 0x20};
    static constexpr uint8_t kRssi = 0x01;    // 1 byte; the record's param1
    static constexpr uint8_t kParam2 = 0x02;  // 1 byte; the record's param2
    static constexpr uint8_t kUser = 0x03;    // 2-byte length, then user memory
};

// The inventory has ended.
struct ReadEnd {
    static constexpr Id kId{kTypeRfid, 0x01};
};

// ---- Serial number (type 5) -----------------------------------------------------

// Query the serial number. No request data; the reply is its characters.
struct QuerySerialNumber {
    static constexpr Id kId{kTypeSerialNumber, 0x33};
};

}  // namespace zarn::msg
