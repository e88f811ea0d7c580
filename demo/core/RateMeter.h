// Read counting for the rate line and the rate plot, from one set of
// one-second bins so that the figure and the plot always agree.
//
// The bins are whole seconds counted from the start of the read (tick
// counts in milliseconds, wrapping at 2^32 like the system's), per antenna.
// The rate is the mean of the last whole seconds (at most kFigureSeconds):
// exactly the mean of the plot's last points summed over the antennas. A
// start and a lost link begin afresh; nothing from a former read or link
// is counted.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

namespace zarn::demo {

class RateMeter {
public:
    static constexpr int kPlotSeconds = 60;
    static constexpr int kFigureSeconds = 10;

    // A read started at `nowMs`: everything counted so far is dropped.
    void Start(uint32_t nowMs);
    // The link was lost (or the list cleared): nothing is counted until the
    // next Start.
    void Reset();
    bool Running() const { return m_running; }

    // Counts `reads` reports of `antenna` received at `nowMs` (ignored when
    // not running).
    void Add(int antenna, uint32_t reads, uint32_t nowMs);

    // Milliseconds since Start.
    uint32_t ElapsedMs(uint32_t nowMs) const { return nowMs - m_startMs; }
    // Reads per second over the last whole seconds since Start (at most
    // kFigureSeconds of them); false in the first second or when not
    // running.
    bool Rate(uint32_t nowMs, double* readsPerSecond) const;
    // Per antenna that read in the plotted minute: kPlotSeconds values, the
    // reads of each whole second, oldest first; the last one is the second
    // that ended last before `nowMs`.
    std::map<int, std::vector<uint32_t>> Series(uint32_t nowMs) const;
    uint64_t Total() const { return m_total; }

private:
    void Forget(uint32_t completeSeconds);

    bool m_running = false;
    uint32_t m_startMs = 0;
    uint64_t m_total = 0;
    std::map<uint32_t, std::map<int, uint32_t>> m_bins;  // second since start -> antenna -> reads
};

}  // namespace zarn::demo
