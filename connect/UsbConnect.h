// A reader attached over USB as a HID device. The connection
// string is only the registry key: the device is found by its vendor and
// product IDs, and the frame bytes travel inside 65-byte HID reports.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "connect/BaseConnect.h"
#include "connect/HidDevice.h"

namespace zarn {

struct UsbDeviceId {
    uint16_t vendorId;
    uint16_t productId;
};

// The recognised readers, in the order they are tried.
inline constexpr std::array<UsbDeviceId, 3> kUsbReaders = {{
    {0x2121, 0x8633},  // plain layout
    {0x0E8D, 0x201D},  // plain layout
    {0x1A86, 0xE429},  // length-prefixed layout
}};

// Vendor whose reports carry a count byte before the frame bytes.
inline constexpr uint16_t kLengthPrefixedVendor = 0x1A86;

inline constexpr int kHidReportSize = 65;   // report ID 0 and 64 bytes
inline constexpr int kHidPayloadSize = 64;  // an input report as the seam reads it
inline constexpr int kPlainChunk = 64;      // frame bytes per plain report
inline constexpr int kPrefixedChunk = 63;   // frame bytes per length-prefixed report

using HidReport = std::array<uint8_t, kHidReportSize>;

// Index in `devices` of the device to open: the first present one of the
// first recognised pair, in the table's order; -1 when none is present.
int SelectUsbReader(const std::vector<HidDeviceInfo>& devices);

// The output reports that carry `count` frame bytes (none for 0 bytes).
std::vector<HidReport> SplitIntoReports(const uint8_t* data, int count, bool lengthPrefixed);

// The frame bytes of one 65-byte input report, copied into `out` (room for
// 64 bytes); returns their count: 64 for the plain layout, the count byte
// capped at 63 for the length-prefixed one.
int ReportPayload(const HidReport& report, bool lengthPrefixed, uint8_t* out);

class UsbConnect : public BaseConnect {
public:
    static constexpr int kWritePauseMs = 15;  // before every output report
    static constexpr int kReadWaitMs = 100;   // longest wait for one input report

    // backend: the HID stack to find and open the reader through.
    UsbConnect(std::string connectString, std::shared_ptr<HidBackend> backend);
    ~UsbConnect() override;

    bool LengthPrefixed() const { return lengthPrefixed_; }
    const HidDeviceInfo& Device() const { return device_; }

protected:
    // OpenLink finds the first recognised reader. A reader that is found but
    // whose read or write handle does not open (no permission) still counts
    // as opened, so the application learns why from the failing direction:
    // that handle's every use fails and says so once on standard error.
    // ReleaseLink also writes the line that tells that reading has ended.
    ZARN_TRANSPORT_OPERATIONS;

private:
    void ReportOnce(std::atomic<bool>& reported, const char* meaning);

    std::shared_ptr<HidBackend> backend_;
    HidDeviceInfo device_;
    bool lengthPrefixed_ = false;
    std::unique_ptr<HidDevice> reader_;  // used by the reader-role holder only
    std::unique_ptr<HidDevice> writer_;  // used under the core's send lock
    bool opened_ = false;
    std::atomic<bool> readFailReported_{false};
    std::atomic<bool> writeFailReported_{false};
};

}  // namespace zarn
