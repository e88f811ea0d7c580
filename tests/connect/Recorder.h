// What the tag callback saw, recorded by a plain function into a global
// guarded by a mutex, with waits that end as soon as enough arrived.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ZarnReaderAPI.h"

namespace zarn::testing {

struct Record {
    int32_t tagType;
    std::string connectString;
    std::string epc, tid, userData, pc, reservedData, time;
    int32_t epcLen, tidLen, userDataLen, pcLen, reservedDataLen, timeLen, connectStringLen;
    uint8_t antenna, param1, param2;
    std::thread::id thread;
};

class Recorder {
public:
    static Recorder& Get() {
        static Recorder r;
        return r;
    }

    void Reset() {
        std::lock_guard lock(mutex_);
        records_.clear();
        gateClosed_ = false;
        slowEvery_ = 0;
    }

    void Add(const ZR_TAG& t) {
        Record r{t.tagType,
                 t.connectString,
                 t.epc,
                 t.tid,
                 t.userData,
                 t.pc,
                 t.reservedData,
                 t.time,
                 t.epcLen,
                 t.tidLen,
                 t.userDataLen,
                 t.pcLen,
                 t.reservedDataLen,
                 t.timeLen,
                 t.connectStringLen,
                 t.antenna,
                 t.param1,
                 t.param2,
                 std::this_thread::get_id()};
        std::unique_lock lock(mutex_);
        // A closed gate holds the callback thread (a callback that does not
        // return) until the test opens it.
        gate_.wait(lock, [&] { return !gateClosed_; });
        records_.push_back(std::move(r));
        size_t n = records_.size();
        size_t slow = slowEvery_;
        lock.unlock();
        changed_.notify_all();
        if (slow != 0 && n % slow == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    // True when at least `count` records arrived within the bound.
    bool WaitFor(size_t count, std::chrono::milliseconds bound = std::chrono::seconds(5)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, bound, [&] { return records_.size() >= count; });
    }

    std::vector<Record> Records() {
        std::lock_guard lock(mutex_);
        return records_;
    }
    size_t Count() {
        std::lock_guard lock(mutex_);
        return records_.size();
    }

    void CloseGate() {
        std::lock_guard lock(mutex_);
        gateClosed_ = true;
    }
    void OpenGate() {
        {
            std::lock_guard lock(mutex_);
            gateClosed_ = false;
        }
        gate_.notify_all();
    }
    // Makes every n-th callback sleep a millisecond.
    void SlowEvery(size_t n) {
        std::lock_guard lock(mutex_);
        slowEvery_ = n;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::condition_variable gate_;
    std::vector<Record> records_;
    bool gateClosed_ = false;
    size_t slowEvery_ = 0;
};

inline int32_t ZR_CALL RecordTag(ZR_TAG* tag) {
    Recorder::Get().Add(*tag);
    return 0;
}

}  // namespace zarn::testing
