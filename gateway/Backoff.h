// Reconnect delays: exponential back-off with jitter, capped. The n-th
// delay is drawn from [d/2, d] with d = min(initial * 2^n, max), so readers
// that failed together do not retry together, and none waits past max.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <random>

namespace zarn::gateway {

class Backoff {
public:
    Backoff(std::chrono::milliseconds initial, std::chrono::milliseconds max, uint64_t seed)
        : initial_(initial), max_(std::max(max, initial)), rng_(seed) {}

    // The delay before the next attempt; each call doubles the ceiling.
    std::chrono::milliseconds Next() {
        int64_t ceiling = initial_.count();
        for (int i = 0; i < attempts_ && ceiling < max_.count(); ++i) ceiling *= 2;
        ceiling = std::min<int64_t>(ceiling, max_.count());
        ++attempts_;
        std::uniform_int_distribution<int64_t> draw(ceiling / 2, ceiling);
        return std::chrono::milliseconds(draw(rng_));
    }

    // After a success the next failure starts from the initial delay again.
    void Reset() { attempts_ = 0; }

    int Attempts() const { return attempts_; }

private:
    std::chrono::milliseconds initial_;
    std::chrono::milliseconds max_;
    std::mt19937_64 rng_;
    int attempts_ = 0;
};

}  // namespace zarn::gateway
