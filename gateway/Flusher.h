// Publishes the readers' batches: one thread for all readers, ticking every
// batch_ms while any batch holds records, and at once when a batch is full.
// A record thus waits at most batch_ms; all due batches leave together, so
// the MQTT client's threads wake once per tick instead of once per reader,
// and one thread publishing keeps each reader's messages in order. While
// no records come the thread sleeps.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace zarn::gateway {

class Flusher {
public:
    // `flush(onlyFull)` publishes the batches of every reader (only the
    // full ones when `onlyFull`); it returns whether any records remain.
    Flusher(std::chrono::milliseconds period, std::function<bool(bool onlyFull)> flush);
    ~Flusher();
    Flusher(const Flusher&) = delete;
    Flusher& operator=(const Flusher&) = delete;

    void Start();
    // Publishes what is left, then ends the thread.
    void Stop();

    // From the tag callbacks: a batch got its first record (cheap when the
    // flusher is already ticking: one atomic exchange).
    void RecordsWaiting() {
        if (!waiting_.exchange(true, std::memory_order_acq_rel)) Wake();
    }
    // A batch is full: publish it now.
    void BatchFull() {
        full_.store(true, std::memory_order_release);
        Wake();
    }

private:
    void Wake();
    void Loop();

    std::chrono::milliseconds period_;
    std::function<bool(bool)> flush_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::atomic<bool> waiting_{false};
    std::atomic<bool> full_{false};
    bool stop_ = false;
};

}  // namespace zarn::gateway
