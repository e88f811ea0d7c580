#include "gateway/Flusher.h"

namespace zarn::gateway {

Flusher::Flusher(std::chrono::milliseconds period, std::function<bool(bool)> flush)
    : period_(period), flush_(std::move(flush)) {}

Flusher::~Flusher() {
    Stop();
}

void Flusher::Start() {
    thread_ = std::thread([this] { Loop(); });
}

void Flusher::Stop() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void Flusher::Wake() {
    { std::lock_guard lock(mutex_); }
    wake_.notify_one();
}

void Flusher::Loop() {
    using Clock = std::chrono::steady_clock;
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return stop_ || waiting_.load() || full_.load(); });
        if (stop_) break;
        // Tick on a grid of the period while records wait.
        auto tick = Clock::now() + period_;
        for (;;) {
            wake_.wait_until(lock, tick, [&] { return stop_ || full_.load(); });
            if (stop_) break;
            bool due = Clock::now() >= tick;
            full_.store(false);
            if (due) waiting_.store(false);
            lock.unlock();
            bool left = flush_(!due);
            lock.lock();
            if (!due) continue;
            if (!left && !waiting_.load()) break;  // idle until the next record
            waiting_.store(true);
            tick += period_;
            if (tick < Clock::now()) tick = Clock::now() + period_;
        }
        if (stop_) break;
    }
    lock.unlock();
    flush_(false);
}

}  // namespace zarn::gateway
