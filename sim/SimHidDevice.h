// The simulator as a USB HID reader inside this process: a HidBackend (the
// library's USB seam, connect/HidDevice.h) that presents one device with a
// chosen vendor and product ID and carries the reader's frames in 65-byte
// reports, in the layout that vendor ID selects (0x1A86 length-prefixed,
// every other vendor plain), as the real readers lay them out.
//
// Conventions are hidapi's: output reports are written with the report ID
// first, input reports are read without it. Every open handle gets its own
// copy of each input report, as with hidraw. When a handle's queue is full
// the reader waits (a USB device cannot send faster than the host reads).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "connect/HidDevice.h"
#include "sim/Simulator.h"

namespace zarn::sim {

class SimHidBackend : public zarn::HidBackend {
public:
    // Attaches to `simulator`, which must outlive this backend. The default
    // IDs are those of the length-prefixed reader.
    explicit SimHidBackend(Simulator& simulator, uint16_t vendorId = 0x1A86,
                           uint16_t productId = 0xE429);
    ~SimHidBackend() override;

    SimHidBackend(const SimHidBackend&) = delete;
    SimHidBackend& operator=(const SimHidBackend&) = delete;

    std::vector<zarn::HidDeviceInfo> Enumerate() override;
    std::unique_ptr<zarn::HidDevice> Open(const std::string& path) override;

    std::string Path() const;
    bool LengthPrefixed() const;
    // Output reports written so far, each as written (65 bytes, ID first).
    std::vector<std::vector<uint8_t>> OutputReports() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace zarn::sim
