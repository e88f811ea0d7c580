// A HID stack for tests: a fixed device list, and devices whose output
// reports are recorded and whose input reports a test queues.
//
// No descriptors: a read waits on the shared condition variable, and
// Interrupt or a queued report wakes it, so closing a device from another
// thread never races a read on a descriptor.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "connect/HidDevice.h"
#include "tests/transports/TestFrames.h"

namespace zarn::testing {

// What every handle on one fake device shares.
struct FakeHidState {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Bytes> input;    // reports without their ID, as hidapi returns them
    std::vector<Bytes> output;  // reports as written, ID first
    std::vector<std::chrono::steady_clock::time_point> outputTimes;
    std::vector<std::string> opened;  // paths opened, in order
    int opensLeft = 1 << 30;          // opens that succeed before they start failing
    int failingOpen = -1;             // index of the one open that fails (-1: none)
    bool readError = false;           // reads fail as on an unplugged device

    void PushInput(const Bytes& report) {
        {
            std::lock_guard lock(mutex);
            input.push_back(report);
        }
        changed.notify_all();
    }
    size_t OutputCount() {
        std::lock_guard lock(mutex);
        return output.size();
    }
    bool WaitForOutput(size_t count, int timeoutMs = 2000) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                [&] { return output.size() >= count; });
    }
};

class FakeHidDevice : public HidDevice {
public:
    explicit FakeHidDevice(std::shared_ptr<FakeHidState> state) : state_(std::move(state)) {}

    int ReadReport(uint8_t* data, size_t size, int timeoutMs) override {
        std::unique_lock lock(state_->mutex);
        state_->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
            return interrupted_ || state_->readError || !state_->input.empty();
        });
        if (state_->readError) return -1;
        if (interrupted_ || state_->input.empty()) return 0;
        Bytes report = std::move(state_->input.front());
        state_->input.pop_front();
        size_t n = std::min(size, report.size());
        std::copy(report.begin(), report.begin() + static_cast<long>(n), data);
        return static_cast<int>(n);
    }

    int WriteReport(const uint8_t* data, size_t size) override {
        {
            std::lock_guard lock(state_->mutex);
            state_->output.emplace_back(data, data + size);
            state_->outputTimes.push_back(std::chrono::steady_clock::now());
        }
        state_->changed.notify_all();
        return static_cast<int>(size);
    }

    void Interrupt() override {
        {
            std::lock_guard lock(state_->mutex);
            interrupted_ = true;
        }
        state_->changed.notify_all();
    }

private:
    std::shared_ptr<FakeHidState> state_;
    bool interrupted_ = false;  // guarded by state_->mutex
};

class FakeHidBackend : public HidBackend {
public:
    explicit FakeHidBackend(std::vector<HidDeviceInfo> devices)
        : devices_(std::move(devices)), state_(std::make_shared<FakeHidState>()) {}

    std::vector<HidDeviceInfo> Enumerate() override { return devices_; }

    std::unique_ptr<HidDevice> Open(const std::string& path) override {
        std::lock_guard lock(state_->mutex);
        const int index = static_cast<int>(state_->opened.size());
        state_->opened.push_back(path);
        if (index == state_->failingOpen || state_->opensLeft-- <= 0) return nullptr;
        return std::make_unique<FakeHidDevice>(state_);
    }

    FakeHidState& State() { return *state_; }

private:
    std::vector<HidDeviceInfo> devices_;
    std::shared_ptr<FakeHidState> state_;
};

}  // namespace zarn::testing
