#include "sim/SimHidDevice.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>

namespace zarn::sim {

namespace {
constexpr size_t kReportSize = 65;      // report ID and 64 bytes
constexpr size_t kPayloadSize = 64;     // an input report as hidapi returns it
constexpr size_t kPrefixedChunk = 63;   // frame bytes of a length-prefixed report
constexpr size_t kQueueReports = 1024;  // per open handle, before the reader waits
constexpr size_t kKeptOutputReports = 4096;

using InputReport = std::array<uint8_t, kPayloadSize>;

struct Handle {
    std::deque<InputReport> queue;
    bool interrupted = false;
    // Set by the first read. The reader waits for room only in the queues of
    // handles that read; a handle that never reads (a write handle) keeps
    // the newest reports, as a hidraw file does.
    bool reading = false;
};
}  // namespace

struct SimHidBackend::State {
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    bool lengthPrefixed = false;
    std::string path;

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::shared_ptr<Handle>> handles;
    std::deque<std::vector<uint8_t>> outputReports;
    std::shared_ptr<Simulator::Link> link;
    bool stopping = false;

    // From the reader: cut into input reports, one copy per open handle.
    void FromReader(const uint8_t* bytes, size_t count) {
        const size_t chunk = lengthPrefixed ? kPrefixedChunk : kPayloadSize;
        std::unique_lock lock(mutex);
        for (size_t done = 0; done < count;) {
            const size_t n = std::min(chunk, count - done);
            InputReport report{};
            if (lengthPrefixed) {
                report[0] = static_cast<uint8_t>(n);
                std::copy(bytes + done, bytes + done + n, report.begin() + 1);
            } else {
                std::copy(bytes + done, bytes + done + n, report.begin());
            }
            changed.wait(lock, [&] {
                if (stopping) return true;
                for (auto& h : handles)
                    if (h->reading && h->queue.size() >= kQueueReports) return false;
                return true;
            });
            if (stopping) return;
            for (auto& h : handles) {
                if (h->queue.size() >= kQueueReports) h->queue.pop_front();
                h->queue.push_back(report);
            }
            changed.notify_all();
            done += n;
        }
    }

    // From the host: the frame bytes of one output report to the reader.
    void FromHost(const uint8_t* report, size_t size) {
        std::array<uint8_t, kReportSize> r{};
        std::copy(report, report + std::min(size, kReportSize), r.begin());
        std::shared_ptr<Simulator::Link> target;
        {
            std::lock_guard lock(mutex);
            outputReports.emplace_back(r.begin(), r.end());
            if (outputReports.size() > kKeptOutputReports) outputReports.pop_front();
            target = link;
        }
        if (!target) return;
        if (lengthPrefixed) {
            const size_t n = std::min<size_t>(r[1], kPrefixedChunk);
            target->Input(r.data() + 2, n);
        } else {
            // The padding after a frame goes along, as to a real reader,
            // which skips bytes that do not start a frame.
            target->Input(r.data() + 1, kPayloadSize);
        }
    }
};

namespace {

class SimHidDevice : public zarn::HidDevice {
public:
    SimHidDevice(std::shared_ptr<SimHidBackend::State> state, std::shared_ptr<Handle> handle)
        : state_(std::move(state)), handle_(std::move(handle)) {}

    ~SimHidDevice() override {
        std::lock_guard lock(state_->mutex);
        auto& hs = state_->handles;
        hs.erase(std::remove(hs.begin(), hs.end(), handle_), hs.end());
        state_->changed.notify_all();  // a reader waiting for this queue's room
    }

    SimHidDevice(const SimHidDevice&) = delete;
    SimHidDevice& operator=(const SimHidDevice&) = delete;

    int ReadReport(uint8_t* data, size_t size, int timeoutMs) override {
        std::unique_lock lock(state_->mutex);
        handle_->reading = true;
        state_->changed.wait_for(lock, std::chrono::milliseconds(std::max(timeoutMs, 0)), [&] {
            return handle_->interrupted || state_->stopping || !handle_->queue.empty();
        });
        if (state_->stopping) return -1;
        if (handle_->interrupted || handle_->queue.empty()) return 0;
        const InputReport report = handle_->queue.front();
        handle_->queue.pop_front();
        state_->changed.notify_all();  // room for a waiting reader
        const size_t n = std::min(size, report.size());
        std::copy(report.begin(), report.begin() + static_cast<ptrdiff_t>(n), data);
        return static_cast<int>(n);
    }

    int WriteReport(const uint8_t* data, size_t size) override {
        if (data == nullptr || size == 0) return -1;
        {
            std::lock_guard lock(state_->mutex);
            if (state_->stopping) return -1;
        }
        state_->FromHost(data, size);
        return static_cast<int>(size);
    }

    void Interrupt() override {
        std::lock_guard lock(state_->mutex);
        handle_->interrupted = true;
        state_->changed.notify_all();
    }

private:
    std::shared_ptr<SimHidBackend::State> state_;
    std::shared_ptr<Handle> handle_;
};

}  // namespace

SimHidBackend::SimHidBackend(Simulator& simulator, uint16_t vendorId, uint16_t productId)
    : state_(std::make_shared<State>()) {
    state_->vendorId = vendorId;
    state_->productId = productId;
    state_->lengthPrefixed = vendorId == 0x1A86;
    char path[64];
    std::snprintf(path, sizeof path, "sim-hid:%04x:%04x", vendorId, productId);
    state_->path = path;
    std::weak_ptr<State> weak = state_;
    auto link = simulator.Attach([weak](const uint8_t* bytes, size_t count) {
        if (auto state = weak.lock()) state->FromReader(bytes, count);
    });
    std::lock_guard lock(state_->mutex);
    state_->link = std::move(link);
}

SimHidBackend::~SimHidBackend() {
    std::shared_ptr<Simulator::Link> link;
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
        link.swap(state_->link);
    }
    state_->changed.notify_all();
    link.reset();  // joins the simulator's client thread: no output after this
}

std::vector<zarn::HidDeviceInfo> SimHidBackend::Enumerate() {
    return {{state_->vendorId, state_->productId, state_->path}};
}

std::unique_ptr<zarn::HidDevice> SimHidBackend::Open(const std::string& path) {
    if (path != state_->path) return nullptr;
    auto handle = std::make_shared<Handle>();
    {
        std::lock_guard lock(state_->mutex);
        if (state_->stopping) return nullptr;
        state_->handles.push_back(handle);
    }
    return std::make_unique<SimHidDevice>(state_, handle);
}

std::string SimHidBackend::Path() const {
    return state_->path;
}

bool SimHidBackend::LengthPrefixed() const {
    return state_->lengthPrefixed;
}

std::vector<std::vector<uint8_t>> SimHidBackend::OutputReports() const {
    std::lock_guard lock(state_->mutex);
    return {state_->outputReports.begin(), state_->outputReports.end()};
}

}  // namespace zarn::sim
