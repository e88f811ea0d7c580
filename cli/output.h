// What an inventory prints: one record per report as a JSON line or a CSV
// row, or a live table of distinct tags redrawn in place.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "ZarnReaderAPI.h"

namespace zarnctl {

// A copy of the fields of a ZR_TAG that the tool shows, taken on the
// library's callback thread.
struct TagRecord {
    int type = 0;  // ZR_TAG_EPC, ZR_TAG_6B, ZR_TAG_READ_END
    std::string connection, epc, pc, tid, user, reserved, time;
    int antenna = 0;
    int param1 = 0;
    int param2 = 0;
    std::chrono::system_clock::time_point received;

    static TagRecord FromTag(const ZR_TAG& tag);
    // The key rows and records are de-duplicated by.
    // 6B tags have no EPC: their UID (in tid) is always the key.
    const std::string& Key(bool byTid) const { return byTid || type == ZR_TAG_6B ? tid : epc; }
    // The reader's time stamp, or the host's receive time when it has none.
    std::string TimeText() const;
};

std::string TypeName(int type);

// One JSON object (one line, without newline): connection, type, epc, pc,
// tid, user, reserved, antenna, rssi, time.
std::string JsonLine(const TagRecord& r);

std::string CsvHeader();
std::string CsvRow(const TagRecord& r);

// Distinct tags in the order first seen, with counts.
class TagTable {
public:
    // `heading` names the key column (EPC, TID, UID).
    TagTable(bool byTid, std::string heading) : byTid_(byTid), heading_(std::move(heading)) {}

    // Returns true when the record opened a new row.
    bool Add(const TagRecord& r);

    struct Row {
        std::string key;
        uint64_t count = 0;
        int antenna = 0;
        std::string time;
    };
    const std::vector<Row>& Rows() const { return rows_; }
    uint64_t TotalReads() const { return total_; }

    // The table as lines: a header with elapsed time, total reads and reads
    // per second, a column heading, then one line per tag (at most
    // `maxRows`, then a line telling how many more).
    std::vector<std::string> Render(double elapsedSeconds, size_t maxRows) const;

private:
    bool byTid_;
    std::string heading_;
    std::vector<Row> rows_;
    std::map<std::string, size_t> index_;
    uint64_t total_ = 0;
};

// Redraws a block of lines in place with ANSI escapes: cursor back to the
// block's first line, clear to the end of the screen, print the new block.
class LiveScreen {
public:
    explicit LiveScreen(std::FILE* out) : out_(out) {}
    void Draw(const std::vector<std::string>& lines);

private:
    std::FILE* out_;
    size_t drawn_ = 0;
};

}  // namespace zarnctl
