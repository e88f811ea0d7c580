// What an inventory prints: one record per report as a JSON line or a CSV
// row, or a live table of distinct tags redrawn in place; status lines for
// the gaps of a --reconnect run; the closing summary.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "ZarnReaderAPI.h"
#include "kit/TagCopy.h"
#include "kit/Time.h"

namespace zarn::cli {

using SystemTime = std::chrono::system_clock::time_point;

// "2024-05-01T12:30:00.123Z": UTC with milliseconds.
using kit::FormatUtcMillis;

// The fields of a ZR_TAG (the kit's copy, taken on the library's callback
// thread) and when this host took it. param1 is the RSSI on readers that
// send it.
struct TagRecord : kit::TagFields {
    SystemTime received;  // when this host took the report from the library

    static TagRecord FromTag(const ZR_TAG& tag, SystemTime received);
};

// One JSON object (one line, without newline): connection, type, epc, pc,
// tid, user, reserved, antenna, rssi, received (host time, UTC),
// readerTime (the reader's clock).
std::string JsonLine(const TagRecord& r);

std::string CsvHeader();
std::string CsvRow(const TagRecord& r);

// An event of a --reconnect run: the link was lost, or it was restored.
struct LinkEvent {
    std::string event;  // "link-lost" or "link-restored"
    std::string connection;
    SystemTime time;
    std::string reason;      // link-lost: "peer-closed", "dead-peer", ...
    std::string message;     // in words
    double gapSeconds = -1;  // link-restored: how long the link was down
    int attempts = 0;        // link-restored: connection attempts it took
};

// The event as one JSON line, told from tag records by its type "status":
// {"type":"status","event":...,"connection":...,"time":...,"reason":...,
//  "message":...} or, for a restored link, "gapSeconds" and "attempts"
// instead of "reason".
std::string StatusLine(const LinkEvent& e);

// "20 tags, 10234 reads in 10.0 s (1023.4 reads/s)"; the rate is left
// out for runs shorter than 0.1 s.
std::string SummaryText(size_t tags, uint64_t reads, double seconds);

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
        int antenna = 0;         // of the latest report
        int rssi = 0;            // of the latest report
        std::string received;    // host time of the latest report (UTC)
        std::string readerTime;  // reader time of the latest report
    };
    const std::vector<Row>& Rows() const { return rows_; }
    uint64_t TotalReads() const { return total_; }

    // A word shown after the counts in the first line ("link lost,
    // reconnecting"); "" for none.
    void SetNote(std::string note) { note_ = std::move(note); }

    // The table as lines: a header with elapsed time, total reads and reads
    // per second, a column heading, then one line per tag (at most
    // `maxRows`, then a line telling how many more).
    std::vector<std::string> Render(double elapsedSeconds, size_t maxRows) const;

private:
    bool byTid_;
    std::string heading_;
    std::string note_;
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
    // Something else was printed below the block (a note on standard
    // error): the next block starts afresh below it.
    void Forget() { drawn_ = 0; }

private:
    std::FILE* out_;
    size_t drawn_ = 0;
};

}  // namespace zarn::cli
