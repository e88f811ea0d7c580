// Records what a tag callback receives, for suites that drive the exports:
// a plain callback function feeds the recorder the test installed, and waits
// end as soon as enough read-end records have arrived.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "ZarnReaderAPI.h"
#include "protocol/Hex.h"
#include "sim/Simulator.h"

namespace zarn::testing {

class TagRecorder {
public:
    // Installs this recorder as the one RecordTag feeds; uninstalls on exit.
    TagRecorder() { Current() = this; }
    ~TagRecorder() { Current() = nullptr; }

    void Add(const ZR_TAG& tag) {
        {
            std::lock_guard lock(mutex_);
            tags_.push_back(tag);
        }
        changed_.notify_all();
    }

    bool WaitForReadEnds(size_t count,
                         std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] {
            return static_cast<size_t>(std::count_if(
                       tags_.begin(), tags_.end(),
                       [](const ZR_TAG& t) { return t.tagType == ZR_TAG_READ_END; })) >= count;
        });
    }

    std::vector<ZR_TAG> Snapshot() {
        std::lock_guard lock(mutex_);
        return tags_;
    }

    static TagRecorder*& Current() {
        static TagRecorder* current = nullptr;
        return current;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<ZR_TAG> tags_;
};

// The tag callback that feeds the installed recorder.
inline int32_t ZR_CALL RecordTag(ZR_TAG* tag) {
    if (TagRecorder* recorder = TagRecorder::Current()) recorder->Add(*tag);
    return 0;
}

// A simulated tag's EPC as the library reports it.
inline std::string EpcHex(const sim::Gen2Tag& tag) {
    std::vector<uint8_t> epc = tag.Epc();
    return BytesToHex(epc.data(), epc.size());
}

}  // namespace zarn::testing
