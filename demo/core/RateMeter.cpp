#include "demo/core/RateMeter.h"

#include <algorithm>

namespace zarn::demo {

void RateMeter::Start(uint32_t nowMs) {
    Reset();
    m_running = true;
    m_startMs = nowMs;
}

void RateMeter::Reset() {
    m_running = false;
    m_total = 0;
    m_bins.clear();
}

void RateMeter::Add(int antenna, uint32_t reads, uint32_t nowMs) {
    if (!m_running || reads == 0) return;
    const uint32_t second = ElapsedMs(nowMs) / 1000;
    m_bins[second][antenna] += reads;
    m_total += reads;
    Forget(second);
}

void RateMeter::Forget(uint32_t completeSeconds) {
    if (completeSeconds <= static_cast<uint32_t>(kPlotSeconds)) return;
    m_bins.erase(m_bins.begin(), m_bins.lower_bound(completeSeconds - kPlotSeconds));
}

bool RateMeter::Rate(uint32_t nowMs, double* readsPerSecond) const {
    if (!m_running) return false;
    const uint32_t complete = ElapsedMs(nowMs) / 1000;
    if (complete == 0) return false;
    const uint32_t seconds = std::min<uint32_t>(complete, kFigureSeconds);
    uint64_t reads = 0;
    for (auto it = m_bins.lower_bound(complete - seconds);
         it != m_bins.end() && it->first < complete; ++it)
        for (const auto& [antenna, n] : it->second) reads += n;
    *readsPerSecond = static_cast<double>(reads) / seconds;
    return true;
}

std::map<int, std::vector<uint32_t>> RateMeter::Series(uint32_t nowMs) const {
    std::map<int, std::vector<uint32_t>> series;
    if (!m_running) return series;
    const int64_t complete = ElapsedMs(nowMs) / 1000;
    const int64_t first = complete - kPlotSeconds;
    for (const auto& [second, antennas] : m_bins) {
        if (second < first || second >= complete) continue;
        for (const auto& [antenna, n] : antennas) {
            std::vector<uint32_t>& points = series[antenna];
            if (points.empty()) points.assign(kPlotSeconds, 0);
            points[static_cast<size_t>(second - first)] = n;
        }
    }
    return series;
}

}  // namespace zarn::demo
