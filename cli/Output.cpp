#include "cli/Output.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>

#include "cli/Utc.h"

namespace zarn::cli {
namespace {

// A text field of the record, bounded by its array whatever its count says.
template <size_t N>
std::string Field(const char (&text)[N], int32_t len) {
    size_t n = len < 0 ? 0 : static_cast<size_t>(len);
    n = std::min(n, N);
    size_t nul = 0;
    while (nul < n && text[nul] != '\0') ++nul;
    return std::string(text, nul);
}

std::string CsvField(const std::string& s) {
    if (s.find_first_of(",\"\n\r") == std::string::npos) return s;
    std::string q = "\"";
    for (char c : s) {
        if (c == '"') q += '"';
        q += c;
    }
    return q + "\"";
}

// Replace invalid bytes rather than throw: the connection string and the
// reader's time are the only free texts.
std::string Dump(const nlohmann::ordered_json& j) {
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string FormatUtcMillis(SystemTime when) {
    const auto since = when.time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    const UtcFields f = ToUtcFields(ms / 1000);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", f.year, f.month, f.day,
                  f.hour, f.minute, f.second, static_cast<int>(ms % 1000));
    return buf;
}

TagRecord TagRecord::FromTag(const ZR_TAG& tag, SystemTime received) {
    TagRecord r;
    r.type = tag.tagType;
    r.connection = Field(tag.connectString, tag.connectStringLen);
    r.epc = Field(tag.epc, tag.epcLen);
    r.pc = Field(tag.pc, tag.pcLen);
    r.tid = Field(tag.tid, tag.tidLen);
    r.user = Field(tag.userData, tag.userDataLen);
    r.reserved = Field(tag.reservedData, tag.reservedDataLen);
    r.readerTime = Field(tag.time, tag.timeLen);
    r.antenna = tag.antenna;
    r.rssi = tag.param1;
    r.param2 = tag.param2;
    r.received = received;
    return r;
}

std::string TypeName(int type) {
    switch (type) {
        case ZR_TAG_EPC: return "epc";
        case ZR_TAG_6B: return "6b";
        case ZR_TAG_READ_END: return "end";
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
    j["rssi"] = r.rssi;
    j["received"] = FormatUtcMillis(r.received);
    j["readerTime"] = r.readerTime;
    return Dump(j);
}

std::string CsvHeader() {
    return "connection,type,epc,pc,tid,user,reserved,antenna,rssi,received,readerTime";
}

std::string CsvRow(const TagRecord& r) {
    return CsvField(r.connection) + "," + TypeName(r.type) + "," + r.epc + "," + r.pc + "," +
           r.tid + "," + r.user + "," + r.reserved + "," + std::to_string(r.antenna) + "," +
           std::to_string(r.rssi) + "," + FormatUtcMillis(r.received) + "," +
           CsvField(r.readerTime);
}

std::string StatusLine(const LinkEvent& e) {
    nlohmann::ordered_json j;
    j["type"] = "status";
    j["event"] = e.event;
    j["connection"] = e.connection;
    j["time"] = FormatUtcMillis(e.time);
    if (!e.reason.empty()) j["reason"] = e.reason;
    if (e.gapSeconds >= 0) {
        j["gapSeconds"] = std::round(e.gapSeconds * 1000) / 1000;
        j["attempts"] = e.attempts;
    }
    j["message"] = e.message;
    return Dump(j);
}

std::string SummaryText(size_t tags, uint64_t reads, double seconds) {
    char buf[160];
    int n = std::snprintf(buf, sizeof buf, "%zu tag%s, %llu read%s in %.1f s", tags,
                          tags == 1 ? "" : "s", static_cast<unsigned long long>(reads),
                          reads == 1 ? "" : "s", seconds);
    // A rate over less than a tenth of a second says nothing.
    if (seconds >= 0.1 && n > 0 && static_cast<size_t>(n) < sizeof buf)
        std::snprintf(buf + n, sizeof buf - static_cast<size_t>(n), " (%.1f reads/s)",
                      static_cast<double>(reads) / seconds);
    return buf;
}

bool TagTable::Add(const TagRecord& r) {
    ++total_;
    const std::string& key = r.Key(byTid_);
    auto [it, inserted] = index_.try_emplace(key, rows_.size());
    if (inserted) rows_.push_back(Row{key, 0, 0, 0, {}, {}});
    Row& row = rows_[it->second];
    ++row.count;
    row.antenna = r.antenna;
    row.rssi = r.rssi;
    row.received = FormatUtcMillis(r.received);
    row.readerTime = r.readerTime;
    return inserted;
}

std::vector<std::string> TagTable::Render(double elapsed, size_t maxRows) const {
    std::vector<std::string> lines;
    char buf[256];
    double rate = elapsed > 0 ? static_cast<double>(total_) / elapsed : 0.0;
    std::snprintf(buf, sizeof buf, "elapsed %.1f s  reads %llu  rate %.1f/s  tags %zu", elapsed,
                  static_cast<unsigned long long>(total_), rate, rows_.size());
    lines.emplace_back(buf);
    if (!note_.empty()) lines.back() += "  " + note_;
    size_t width = 24;
    for (const Row& row : rows_) width = std::max(width, row.key.size());
    std::snprintf(buf, sizeof buf, "%-*s %8s %4s %4s  %-24s  %s", static_cast<int>(width),
                  heading_.c_str(), "COUNT", "ANT", "RSSI", "LAST SEEN (UTC)", "READER TIME");
    lines.emplace_back(buf);
    size_t shown = std::min(rows_.size(), maxRows);
    for (size_t i = 0; i < shown; ++i) {
        const Row& row = rows_[i];
        std::string key = row.key.empty() ? "-" : row.key;
        std::string line(key.size() + width + row.readerTime.size() + 96, '\0');
        int n = std::snprintf(line.data(), line.size(), "%-*s %8llu %4d %4d  %-24s  %s",
                              static_cast<int>(width), key.c_str(),
                              static_cast<unsigned long long>(row.count), row.antenna, row.rssi,
                              row.received.c_str(), row.readerTime.c_str());
        line.resize(n > 0 ? std::min(static_cast<size_t>(n), line.size() - 1) : 0);
        lines.push_back(line);
    }
    if (shown < rows_.size())
        lines.push_back("... " + std::to_string(rows_.size() - shown) + " more tags");
    return lines;
}

void LiveScreen::Draw(const std::vector<std::string>& lines) {
    std::string out;
    if (drawn_ > 0) out += "\r\x1b[" + std::to_string(drawn_) + "A";
    out += "\x1b[J";
    for (const std::string& line : lines) out += line + "\n";
    std::fwrite(out.data(), 1, out.size(), out_);
    std::fflush(out_);
    drawn_ = lines.size();
}

}  // namespace zarn::cli
