#include "connect/UsbConnect.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace zarn {

int SelectUsbReader(const std::vector<HidDeviceInfo>& devices) {
    for (const UsbDeviceId& id : kUsbReaders) {
        for (size_t i = 0; i < devices.size(); ++i) {
            if (devices[i].vendorId == id.vendorId && devices[i].productId == id.productId)
                return static_cast<int>(i);
        }
    }
    return -1;
}

std::vector<HidReport> SplitIntoReports(const uint8_t* data, int count, bool lengthPrefixed) {
    std::vector<HidReport> reports;
    const int chunk = lengthPrefixed ? kPrefixedChunk : kPlainChunk;
    for (int done = 0; done < count;) {
        const int n = std::min(chunk, count - done);
        HidReport report{};  // report ID 0, unused bytes 0
        if (lengthPrefixed) {
            report[1] = static_cast<uint8_t>(n);
            std::memcpy(report.data() + 2, data + done, static_cast<size_t>(n));
        } else {
            std::memcpy(report.data() + 1, data + done, static_cast<size_t>(n));
        }
        reports.push_back(report);
        done += n;
    }
    return reports;
}

int ReportPayload(const HidReport& report, bool lengthPrefixed, uint8_t* out) {
    if (!lengthPrefixed) {
        // The zero bytes after a frame go to the ring too; extraction skips them.
        std::memcpy(out, report.data() + 1, kHidPayloadSize);
        return kHidPayloadSize;
    }
    const int n = std::min<int>(report[1], kPrefixedChunk);
    std::memcpy(out, report.data() + 2, static_cast<size_t>(n));
    return n;
}

UsbConnect::UsbConnect(std::string connectString, std::shared_ptr<HidBackend> backend)
    : BaseConnect(std::move(connectString)), backend_(std::move(backend)) {}

UsbConnect::~UsbConnect() = default;

bool UsbConnect::OpenLink() {
    if (!backend_) return false;
    const std::vector<HidDeviceInfo> devices = backend_->Enumerate();
    const int index = SelectUsbReader(devices);
    if (index < 0) return false;
    device_ = devices[static_cast<size_t>(index)];
    lengthPrefixed_ = device_.vendorId == kLengthPrefixedVendor;
    // Separate handles for the two directions, so a write never waits behind a read.
    reader_ = backend_->Open(device_.path);
    writer_ = backend_->Open(device_.path);
    opened_ = true;
    return true;
}

void UsbConnect::ReportOnce(std::atomic<bool>& reported, const char* meaning) {
    // A library shows no message box: the failure is returned, and its
    // meaning printed once per connection.
    if (!reported.exchange(true)) std::fprintf(stderr, "ZarnReaderAPI: %s\n", meaning);
}

bool UsbConnect::WriteAll(const uint8_t* data, int count, SteadyClock::time_point deadline,
                          int* reason) {
    if (!writer_) {
        ReportOnce(writeFailReported_,
                   "invalid write report handle: the USB reader was found but could not be "
                   "opened for writing (check the device permissions)");
        *reason = ZR_LINK_REASON_ERROR;
        return false;
    }
    for (const HidReport& report : SplitIntoReports(data, count, lengthPrefixed_)) {
        // The reader needs this pause between reports.
        if (!PauseUnlessWoken(kWritePauseMs)) return false;
        if (SteadyClock::now() > deadline) {
            *reason = ZR_LINK_REASON_WRITE_TIMEOUT;
            return false;
        }
        if (writer_->WriteReport(report.data(), report.size()) < 0) {
            *reason = ZR_LINK_REASON_PEER_CLOSED;  // unplugged
            return false;
        }
    }
    return true;
}

int UsbConnect::ReadSome(uint8_t* buffer, int size, int timeoutMs, int* reason) {
    if (!reader_) {
        ReportOnce(readFailReported_,
                   "invalid read report handle: the USB reader was found but could not be "
                   "opened for reading (check the device permissions)");
        // Every read would fail the same way: wait for Close.
        PauseUnlessWoken(timeoutMs);
        return 0;
    }
    if (size < kHidPayloadSize) return 0;
    HidReport report{};
    // hidapi cannot be woken: the wait is bounded instead.
    const int wait = timeoutMs < 0 ? kReadWaitMs : std::min(timeoutMs, kReadWaitMs);
    int n = reader_->ReadReport(report.data() + 1, kHidPayloadSize, wait);
    if (n < 0) {
        *reason = ZR_LINK_REASON_PEER_CLOSED;  // the device is gone (unplugged)
        return kLinkEnded;
    }
    if (n == 0) return 0;
    n = std::min(n, kHidPayloadSize);
    std::fill(report.begin() + 1 + n, report.end(), uint8_t{0});
    // hidapi cannot tell what waits in the system's queue (Unread is 0):
    // the count is only what was read.
    const int payload = ReportPayload(report, lengthPrefixed_, buffer);
    return TakeArrived([payload] { return payload; });
}

void UsbConnect::ShutdownLink() {
    if (reader_) reader_->Interrupt();
}

void UsbConnect::ReleaseLink() {
    reader_.reset();
    writer_.reset();
    if (opened_) {
        std::printf("StartReceive Finish\n");
        std::fflush(stdout);
    }
}

}  // namespace zarn
