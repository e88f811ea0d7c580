/*
 * Turns reader tag reports into printable text. FromTag copies a ZR_TAG's length-bounded text
 * fields into a TagRecord stamped with the host receive time, and JsonLine or CsvRow format one
 * record per report. TagTable folds records into one row per key in first-seen order, counting
 * reads and keeping the latest antenna and time, and Render lays those rows out as text lines.
 * LiveScreen overwrites the block it last drew with the new one, which assumes nothing else was
 * written to the stream between Draw calls.
 */
#include "output.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>

namespace zarnctl {
namespace {

// A text field of the record, bounded by its array whatever its count says.
template <size_t N>
std::string Field(const char (&text)[N], int32_t len) {
    // A negative count reads as empty and a count beyond the array is cut to N, so the scan never
    // leaves the array; e.g. len 40 on a char[32] reads at most 32 bytes.
    size_t n = len < 0 ? 0 : static_cast<size_t>(len);
    n = std::min(n, N);
    // The text also stops at the first NUL inside the counted bytes, so a field with len 8 holding
    // "AB" and then NULs yields "AB".
    size_t nul = 0;
    while (nul < n && text[nul] != '\0') ++nul;
    return std::string(text, nul);
}

std::string CsvField(const std::string& s) {
    // Text without comma, quote or line break goes out bare; otherwise it is wrapped in quotes
    // with each quote doubled, so a"b becomes "a""b".
    if (s.find_first_of(",\"\n\r") == std::string::npos) return s;
    std::string q = "\"";
    for (char c : s) {
        if (c == '"') q += '"';
        q += c;
    }
    return q + "\"";
}

}  // namespace

TagRecord TagRecord::FromTag(const ZR_TAG& tag) {
    TagRecord r;
    r.type = tag.tagType;
    r.connection = Field(tag.connectString, tag.connectStringLen);
    r.epc = Field(tag.epc, tag.epcLen);
    r.pc = Field(tag.pc, tag.pcLen);
    r.tid = Field(tag.tid, tag.tidLen);
    r.user = Field(tag.userData, tag.userDataLen);
    r.reserved = Field(tag.reservedData, tag.reservedDataLen);
    r.time = Field(tag.time, tag.timeLen);
    r.antenna = tag.antenna;
    r.param1 = tag.param1;
    r.param2 = tag.param2;
    // Stamped here so TimeText has a fallback when the reader sent no time.
    r.received = std::chrono::system_clock::now();
    return r;
}

std::string TagRecord::TimeText() const {
    if (!time.empty()) return time;
    auto since = received.time_since_epoch();
    // Whole seconds go through localtime_r and the remainder is printed as milliseconds; e.g. a
    // receive time 5.234 s past some second prints seconds 5 and .234.
    std::time_t t = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    int ms = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count() %
                              1000);
    std::tm tm{};
    // localtime_r is the POSIX thread-safe form, and the text is in the host's local time zone.
    localtime_r(&t, &tm);
    char buf[80];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
    return buf;
}

std::string TypeName(int type) {
    switch (type) {
        case ZR_TAG_EPC: return "epc";
        case ZR_TAG_6B: return "6b";
        case ZR_TAG_READ_END: return "end";
        // Unknown types print as their number, so no record loses its type.
        default: return std::to_string(type);
    }
}

std::string JsonLine(const TagRecord& r) {
    nlohmann::ordered_json j;
    j["connection"] = r.connection;
    j["type"] = TypeName(r.type);
    j["epc"] = r.epc;
    j["pc"] = r.pc;
    j["tid"] = r.tid;
    j["user"] = r.user;
    j["reserved"] = r.reserved;
    j["antenna"] = r.antenna;
    // param1 is written under the name rssi, and param2 is not written.
    j["rssi"] = r.param1;
    j["time"] = r.TimeText();
    // Replace invalid bytes rather than throw: the connection string is the
    // only free text, and it comes from our own command line.
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string CsvHeader() {
    return "connection,type,epc,pc,tid,user,reserved,antenna,rssi,time";
}

std::string CsvRow(const TagRecord& r) {
    // Columns follow CsvHeader's order, so a change to one needs the same change in the other.
    return CsvField(r.connection) + "," + TypeName(r.type) + "," + r.epc + "," + r.pc + "," +
           r.tid + "," + r.user + "," + r.reserved + "," + std::to_string(r.antenna) + "," +
           std::to_string(r.param1) + "," + CsvField(r.TimeText());
}

bool TagTable::Add(const TagRecord& r) {
    // Every record counts toward the total, duplicates included, and Render's rate divides this
    // total.
    ++total_;
    const std::string& key = r.Key(byTid_);
    // try_emplace inserts only for a new key, storing the index the row is about to take; an index
    // stays valid as rows_ grows. An empty key is a key like any other, so all records with an
    // empty key share one row.
    auto [it, inserted] = index_.try_emplace(key, rows_.size());
    if (inserted) rows_.push_back(Row{key, 0, 0, {}});
    Row& row = rows_[it->second];
    ++row.count;
    // Antenna and time keep the latest read's values, not the first.
    row.antenna = r.antenna;
    row.time = r.TimeText();
    return inserted;
}

std::vector<std::string> TagTable::Render(double elapsed, size_t maxRows) const {
    std::vector<std::string> lines;
    char buf[256];
    // Zero or negative elapsed shows rate 0 instead of dividing; e.g. 150 reads in 3.0 s gives
    // 50.0/s.
    double rate = elapsed > 0 ? static_cast<double>(total_) / elapsed : 0.0;
    std::snprintf(buf, sizeof buf, "elapsed %.1f s  reads %llu  rate %.1f/s  tags %zu", elapsed,
                  static_cast<unsigned long long>(total_), rate, rows_.size());
    lines.emplace_back(buf);
    // The key column is at least 24 wide and widens to the longest key over all rows, including
    // rows not shown.
    size_t width = 24;
    for (const Row& row : rows_) width = std::max(width, row.key.size());
    std::snprintf(buf, sizeof buf, "%-*s %8s %4s  %s", static_cast<int>(width), heading_.c_str(),
                  "COUNT", "ANT", "LAST TIME");
    lines.emplace_back(buf);
    size_t shown = std::min(rows_.size(), maxRows);
    for (size_t i = 0; i < shown; ++i) {
        const Row& row = rows_[i];
        // An empty key prints as a dash so its row stays visible.
        std::string key = row.key.empty() ? "-" : row.key;
        // Sized for the key, its padding and 64 bytes for count, antenna and spaces; a long time
        // is cut by snprintf, and the resize keeps only what was written, dropping the terminating
        // NUL.
        std::string line(key.size() + width + 64, '\0');
        int n = std::snprintf(
            line.data(), line.size(), "%-*s %8llu %4d  %s", static_cast<int>(width), key.c_str(),
            static_cast<unsigned long long>(row.count), row.antenna, row.time.c_str());
        line.resize(n > 0 ? std::min(static_cast<size_t>(n), line.size() - 1) : 0);
        lines.push_back(line);
    }
    // Rows past maxRows are counted in one line; e.g. 120 tags with maxRows 100 end with "... 20
    // more tags".
    if (shown < rows_.size())
        lines.push_back("... " + std::to_string(rows_.size() - shown) + " more tags");
    return lines;
}

void LiveScreen::Draw(const std::vector<std::string>& lines) {
    std::string out;
    // Each drawn line ended in a newline, so moving up drawn_ lines reaches the block's first
    // line; ESC[J then clears from there down, and a shorter frame leaves no stale lines.
    if (drawn_ > 0) out += "\r\x1b[" + std::to_string(drawn_) + "A";
    out += "\x1b[J";
    for (const std::string& line : lines) out += line + "\n";
    std::fwrite(out.data(), 1, out.size(), out_);
    // Flushed so the frame appears at once even on a buffered stream.
    std::fflush(out_);
    // Remembered for the next call's cursor move.
    drawn_ = lines.size();
}

}  // namespace zarnctl
