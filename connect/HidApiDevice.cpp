#include "connect/HidApiDevice.h"

#include <hidapi.h>

#include <climits>
#include <mutex>

namespace zarn {

namespace {

// hid_init is not thread-safe and must run once before any other call;
// hid_exit is never called, as other code in the process may use hidapi.
bool InitHidApi() {
    static std::once_flag once;
    static bool ok = false;
    std::call_once(once, [] { ok = hid_init() == 0; });
    return ok;
}

class HidApiDevice : public HidDevice {
public:
    explicit HidApiDevice(hid_device* device) : device_(device) {}
    ~HidApiDevice() override { hid_close(device_); }

    HidApiDevice(const HidApiDevice&) = delete;
    HidApiDevice& operator=(const HidApiDevice&) = delete;

    int ReadReport(uint8_t* data, size_t size, int timeoutMs) override {
        // hidapi returns the report without its ID, as the seam expects.
        return hid_read_timeout(device_, data, size, timeoutMs);
    }

    int WriteReport(const uint8_t* data, size_t size) override {
        // hidapi takes the report ID as the first byte, as the seam gives it.
        return hid_write(device_, data, size);
    }

private:
    hid_device* device_;
};

class HidApiBackend : public HidBackend {
public:
    std::vector<HidDeviceInfo> Enumerate() override {
        std::vector<HidDeviceInfo> devices;
        if (!InitHidApi()) return devices;
        hid_device_info* list = hid_enumerate(0, 0);
        for (hid_device_info* d = list; d != nullptr; d = d->next) {
            if (d->path == nullptr) continue;
            devices.push_back({d->vendor_id, d->product_id, d->path});
        }
        hid_free_enumeration(list);
        return devices;
    }

    std::unique_ptr<HidDevice> Open(const std::string& path) override {
        if (!InitHidApi()) return nullptr;
        hid_device* device = hid_open_path(path.c_str());
        if (device == nullptr) return nullptr;
        return std::make_unique<HidApiDevice>(device);
    }
};

}  // namespace

std::shared_ptr<HidBackend> MakeHidApiBackend() {
    return std::make_shared<HidApiBackend>();
}

}  // namespace zarn
