// The simulated reader's rules for the requests that touch only its state:
// identity and clock queries, antenna powers, writes and locks (with the
// tag selection and access parameters they share), and whether an
// inventory request may start. Portable C++ without I/O or locks: the
// caller holds the device lock. The server (Simulator.cpp) keeps what
// belongs to a connection: the inventory in progress, keep-alives, faults.
#pragma once

#include <cstdint>
#include <vector>

#include "protocol/Messages.h"
#include "sim/DeviceState.h"
#include "sim/SimInternal.h"

namespace zarn::sim {

// Antenna power range, in dBm.
inline constexpr int kMinPower = 0;
inline constexpr int kMaxPower = 33;
// The longest model name a reader-information reply carries: the frame's
// data holds version (4), name length (2), the name and run time (4).
inline constexpr size_t kMaxModelLength = kMaxFrameData - 10;

// What a command did: the reply's data and the changes the server carries
// out beyond the device state.
struct CommandResult {
    std::vector<uint8_t> reply;
    bool tagsChanged = false;  // tag memory or locks changed: inventory plans are stale
    bool clockSet = false;     // the device clock (clockSeconds, clockMicros) was set
};

// Whether RunCommand answers `id`: every request but the inventories, the
// stop and the keep-alive answer, which belong to a connection.
bool IsDeviceCommand(msg::Id id);

// Runs one command on `device`. The device clock is read from and set in
// device.clockSeconds/clockMicros, which the caller fills with the time now;
// `runSeconds` is the time since the reader started. A message that is no
// device command answers kBadRequest.
CommandResult RunCommand(DeviceState& device, msg::Id id, const uint8_t* data, size_t size,
                         uint32_t runSeconds);

// The single rules RunCommand applies; `data`/`size` are the request's data.
// The reader-information reply carries the model name cut to kMaxModelLength.
std::vector<uint8_t> ReaderInfoReply(const Identity& identity, uint32_t runSeconds);
Status SetClock(DeviceState& device, const uint8_t* data, size_t size);
Status SetPowers(DeviceState& device, const uint8_t* data, size_t size);
std::vector<uint8_t> PowersReply(const DeviceState& device);
Status WriteTags(DeviceState& device, const uint8_t* data, size_t size);
Status LockTags(DeviceState& device, const uint8_t* data, size_t size);

// The tags a write or lock addresses: seen by a requested antenna that is
// connected, and selected by the match. kOutOfRange when no requested
// antenna is connected, kNoTag when no tag is selected.
Status SelectTags(DeviceState& device, uint32_t antennas, const Match& match,
                  std::vector<Gen2Tag*>* selected);

// Whether an inventory request (msg::ReadEpc or msg::Read6B) may start on
// a connection where one is `running` already: kOk with the parsed request,
// kBadRequest for malformed data or an unknown read mode, kBusy while one
// runs, kOutOfRange when no requested antenna is connected.
Status AcceptInventory(const DeviceState& device, msg::Id id, const uint8_t* data, size_t size,
                       bool running, InventoryRequest* request);

}  // namespace zarn::sim
