// A scenario: the simulated reader's field over time, read from a TOML
// file. It says which tags are there, when each is in view of which
// antenna (windows, RSSI, read probability per round), the antennas, the
// report rate and keep-alive period, and faults at given times. Time 0 is
// the start of the simulator or, when asked, its first inventory.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/DeviceState.h"

namespace zarn::sim {

// A fault the scenario plays on every connection open at its time.
struct TimedFault {
    enum Kind {
        kFreeze,      // stop reading and writing for `seconds`; the socket stays
        kDropLink,    // close the connections (an orderly close)
        kHangUp,      // reset the connections (TCP RST), as a reader that lost power
        kStrayBytes,  // send `bytes` stray bytes led by a header byte
        kSilence,     // for `seconds`: take requests but send nothing
    };
    Kind kind = kFreeze;
    double at = 0;       // seconds of scenario time
    double seconds = 0;  // kFreeze, kSilence
    int bytes = 0;       // kStrayBytes
};

struct Scenario {
    // What the file sets; what it leaves out keeps the simulator's options.
    std::optional<uint32_t> antennas;  // connected antennas
    std::optional<double> rate;        // reports per second
    std::optional<int> keepAliveSeconds;
    bool hasTags = false;  // the file lists or generates tags: they replace the options'
    std::vector<Gen2Tag> tags;
    std::vector<Iso6BTag> tags6B;
    std::vector<TimedFault> faults;  // in time order
};

// Reads a scenario file. False with "FILE:LINE: reason" on the first error.
// Generated tags draw from `seed`, as the simulator's own.
bool LoadScenario(const std::string& path, uint64_t seed, Scenario* scenario, std::string* error);
// The same from text; `name` stands for the file in messages.
bool ParseScenario(const std::string& text, const std::string& name, uint64_t seed,
                   Scenario* scenario, std::string* error);

// The file format, for --help.
const char* ScenarioFormatHelp();

// Fault kind names as the file and the control channel write them.
const char* FaultKindName(TimedFault::Kind kind);
bool FaultKindFromName(const std::string& name, TimedFault::Kind* kind);

}  // namespace zarn::sim
