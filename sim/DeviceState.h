// The simulated reader's device model: its status codes, its tags, its
// identity and the state every client of one simulator shares. Plain data:
// the device's rules (DeviceRules.h) work on it without knowing the server,
// and the server (Simulator.h) holds one under its device lock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zarn::sim {

// Status codes the simulator answers with (0 = accepted), in data byte 0 of
// the replies to commands (set clock, set power, read, stop, write, lock) and
// of the reply to a request it does not know. zarn-reader-sim --help lists
// them with the device's other conventions: antennas 1-24, power 0-33;
// EPC memory reads addressed in 16-bit words (length 0 = to the end of the
// bank); write bank 0 reserved, 1 EPC, 2 TID, 3 user; lock area 0 reserved,
// 1 EPC, 2 TID, 3 user; lock action 0 unlock, 1 lock, 2 permanent lock,
// 3 (reserved bank only) lock and read-lock.
enum Status : uint8_t {
    kOk = 0,
    kNoTag = 1,          // no tag seen on the antennas / selected by the match
    kWrongPassword = 2,  // access password does not match
    kLocked = 3,         // the memory bank is locked against this operation
    kOutOfRange = 4,     // address, length, antenna or power out of range
    kBadRequest = 5,     // malformed data for a known request
    kBusy = 6,           // an inventory is running and the request needs it stopped
};

// EPC Gen2 tag: memory in 16-bit words, stored as bytes (big-endian words).
struct Gen2Tag {
    std::vector<uint8_t> reserved;  // kill password (2 words), access password (2 words)
    std::vector<uint8_t> epcBank;   // CRC word, PC word, EPC words
    std::vector<uint8_t> tid;
    std::vector<uint8_t> user;
    // Lock state per bank index 0 reserved, 1 EPC, 2 TID, 3 user:
    // 0 open, 1 locked (writes need the access password), 2 permanently locked.
    uint8_t lock[4] = {0, 0, 0, 0};
    bool reservedReadLocked = false;  // reads of the reserved bank need the password
    uint32_t antennas = 0x1;          // bit n-1: seen by antenna n
    uint8_t rssi = 200;               // reported in parameter 0x01

    std::vector<uint8_t> Epc() const;  // the EPC words as the PC word sizes them
};

// ISO 18000-6B tag.
struct Iso6BTag {
    uint8_t uid[8] = {};
    std::vector<uint8_t> user;
    uint32_t antennas = 0x1;
};

struct Identity {
    uint8_t version[4] = {0, 1, 2, 3};
    std::string model = "ZR-SIM-4";  // sent cut to what one reply holds: 1014 characters
    uint8_t baseband[4] = {0, 0, 3, 7};
    uint8_t mac[6] = {0x02, 0x5A, 0x52, 0x00, 0x00, 0x01};
    std::string serial = "ZRSIM0000001";
};

// The device state a test can read and change.
struct DeviceState {
    Identity identity;
    uint32_t clockSeconds = 0;  // set by the set-clock request; runs on
    uint32_t clockMicros = 0;
    uint32_t connectedAntennas = 0xF;
    int power[24] = {};
    std::vector<Gen2Tag> tags;
    std::vector<Iso6BTag> tags6B;
};

}  // namespace zarn::sim
