// Replaying a capture (zarnctl capture's pcap): the reader's side of a
// recorded session, exchange by exchange. Each request the application
// sent starts an exchange: the reply recorded for it, and the frames the
// reader sent on its own after it (reports, read-end notices, keep-alives)
// with their times relative to the request.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zarn::sim {

struct ReplayExchange {
    uint8_t type = 0;  // the request's, upload bit clear
    uint8_t mid = 0;
    std::vector<uint8_t> data;   // the request's data
    std::vector<uint8_t> reply;  // the whole reply frame; empty when none was recorded
    struct Later {
        int64_t afterMicros = 0;     // after the request, at recorded speed
        std::vector<uint8_t> frame;  // whole frame
    };
    std::vector<Later> later;
};

// Reads a capture: false with the reason (naming the file) when it is not
// one zarnctl capture writes.
bool LoadReplay(const std::string& path, std::vector<ReplayExchange>* exchanges,
                std::string* error);

}  // namespace zarn::sim
