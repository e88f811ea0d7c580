// The USB HID seam: the few operations UsbConnect needs from a HID stack.
//
// Two implementations: hidapi on the hidraw backend for real readers
// (connect/HidApiDevice.*) and the simulator's in-process device for tests
// (sim/SimHidDevice.*). The conventions are hidapi's, so that the real
// backend is a thin wrapper:
//   - an output report is written with its report ID as the first byte
//     (the 65-byte report exactly as the reader lays it out);
//   - an input report is read without its report ID (the 64 bytes after
//     byte 0 of the reader's layout).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zarn {

struct HidDeviceInfo {
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    std::string path;  // what HidBackend::Open takes
};

// One open handle on a HID device. A handle is used by one thread at a time,
// except Interrupt, which any thread may call.
class HidDevice {
public:
    virtual ~HidDevice() = default;

    // Reads one input report, without its report ID, into `data` (at most
    // `size` bytes), waiting at most `timeoutMs`. Returns the byte count,
    // 0 when no report came in time (or Interrupt was called), -1 when the
    // device failed (unplugged, closed).
    virtual int ReadReport(uint8_t* data, size_t size, int timeoutMs) = 0;

    // Writes one output report whose first byte is the report ID. Returns
    // the bytes written or -1.
    virtual int WriteReport(const uint8_t* data, size_t size) = 0;

    // Makes a ReadReport waiting now or later return at once. A backend that
    // cannot be woken (hidapi) lets the read run out its time-out instead.
    virtual void Interrupt() {}
};

class HidBackend {
public:
    virtual ~HidBackend() = default;
    // Every present HID device (interface), in the stack's order.
    virtual std::vector<HidDeviceInfo> Enumerate() = 0;
    // Opens a path for reading and writing; null on failure.
    virtual std::unique_ptr<HidDevice> Open(const std::string& path) = 0;
};

// The backend a test put in place of the real HID stack, or null: the
// seam knows no backend of its own; the transport's builder (api/) picks
// the default. Internal to the library (not exported).
std::shared_ptr<HidBackend> CurrentHidBackend();
// Replaces the backend for connections opened from now on; null restores
// the default.
void SetHidBackendForTesting(std::shared_ptr<HidBackend> backend);

}  // namespace zarn
