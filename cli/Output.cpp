#include "cli/Output.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>

namespace zarn::cli {
namespace {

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

TagRecord TagRecord::FromTag(const ZR_TAG& tag, SystemTime received) {
    TagRecord r;
    static_cast<kit::TagFields&>(r) = kit::CopyTag(tag);
    r.received = received;
    return r;
}

std::string JsonLine(const TagRecord& r) {
    nlohmann::ordered_json j;
    j["connection"] = r.connection;
    j["type"] = kit::TagTypeName(r.type);
    j["epc"] = r.epc;
    j["pc"] = r.pc;
    j["tid"] = r.tid;
    j["user"] = r.user;
    j["reserved"] = r.reserved;
    j["antenna"] = r.antenna;
    j["rssi"] = r.param1;
    j["received"] = FormatUtcMillis(r.received);
    j["readerTime"] = r.readerTime;
    return Dump(j);
}

std::string CsvHeader() {
    return "connection,type,epc,pc,tid,user,reserved,antenna,rssi,received,readerTime";
}

std::string CsvRow(const TagRecord& r) {
    return CsvField(r.connection) + "," + kit::TagTypeName(r.type) + "," + r.epc + "," + r.pc +
           "," + r.tid + "," + r.user + "," + r.reserved + "," + std::to_string(r.antenna) + "," +
           std::to_string(r.param1) + "," + FormatUtcMillis(r.received) + "," +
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
    row.rssi = r.param1;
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
