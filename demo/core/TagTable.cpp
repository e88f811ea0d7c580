#include "demo/core/TagTable.h"

#include <algorithm>
#include <cctype>

#include "demo/core/Gs1Text.h"
#include "demo/core/TimeText.h"
#include "kit/TagCopy.h"

namespace zarn::demo {

namespace {

std::string Upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

int CompareNoCase(const std::string& a, const std::string& b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const int x = std::tolower(static_cast<unsigned char>(a[i]));
        const int y = std::tolower(static_cast<unsigned char>(b[i]));
        if (x != y) return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

bool ContainsNoCase(const std::string& text, const std::string& part) {
    return Upper(text).find(Upper(part)) != std::string::npos;
}

const char* const kHeadings[kColumns] = {"EPC",        "TID",     "UserData",     "PWD",
                                         "Count",      "Antenna", "RSSI (0-255)", "Time",
                                         "First seen", "GS1"};

}  // namespace

TagRecord CopyTagRecord(const ZR_TAG& tag) {
    kit::TagFields f = kit::CopyTag(tag);
    TagRecord r;
    r.type = f.type;
    r.connect = std::move(f.connection);
    r.epc = std::move(f.epc);
    r.tid = std::move(f.tid);
    r.user = std::move(f.user);
    r.pwd = std::move(f.reserved);
    r.time = std::move(f.readerTime);
    r.antenna = f.antenna;
    r.rssi = f.param1;
    r.pc = std::move(f.pc);
    return r;
}

std::string TagTable::Key(const std::string& epc, const std::string& tid, const std::string& user,
                          const std::string& pwd) {
    // The EPC compares ignoring case, the other three exactly. The separator
    // cannot occur in the texts (hexadecimal digits).
    const char sep = '\x1F';
    return Upper(epc) + sep + tid + sep + user + sep + pwd;
}

TagTable::Merged TagTable::Merge(const TagRecord& record) {
    const std::string key = Key(record.epc, record.tid, record.user, record.pwd);
    const std::pair<int, const std::string*> texts[] = {
        {kColEPC, &record.epc}, {kColTID, &record.tid},        {kColUserData, &record.user},
        {kColPWD, &record.pwd}, {kColFirstSeen, &record.time}, {kColTime, &record.time}};
    for (const auto& [column, text] : texts)
        if (!text->empty()) m_filled |= 1u << column;
    auto it = m_index.find(key);
    if (it == m_index.end()) {
        m_index.emplace(key, m_rows.size());
        // Decoded here, once per tag: repaints, sorting and the CSV read it.
        std::string gs1 = Gs1Name(record.epc, record.pc);
        if (!gs1.empty()) m_filled |= 1u << kColGs1;
        m_rows.push_back(TagRow{record.epc, record.tid, record.user, record.pwd, 1, record.antenna,
                                record.rssi, record.time, record.time, std::move(gs1)});
        return {m_rows.size() - 1, true};
    }
    TagRow& row = m_rows[it->second];
    ++row.count;
    row.antenna = record.antenna;
    row.rssi = record.rssi;
    row.lastSeen = record.time;
    return {it->second, false};
}

void TagTable::Clear() {
    m_filled = 0;
    m_rows.clear();
    m_index.clear();
}

long TagTable::Find(const std::string& epc, const std::string& tid, const std::string& user,
                    const std::string& pwd) const {
    auto it = m_index.find(Key(epc, tid, user, pwd));
    return it == m_index.end() ? -1 : static_cast<long>(it->second);
}

void TagTable::ReplaceEpc(size_t row, const std::string& epc) {
    TagRow& r = m_rows.at(row);
    auto old = m_index.find(Key(r.epc, r.tid, r.user, r.pwd));
    if (old != m_index.end() && old->second == row) m_index.erase(old);
    r.epc = epc;
    // The write sized a fresh PC word to the EPC: the hex alone decodes it.
    r.gs1 = Gs1Name(epc);
    if (!r.gs1.empty()) m_filled |= 1u << kColGs1;
    m_index[Key(r.epc, r.tid, r.user, r.pwd)] = row;
}

const char* ColumnHeading(int column) {
    return column >= 0 && column < kColumns ? kHeadings[column] : "";
}

std::string CellText(const TagRow& row, int column) {
    switch (column) {
        case kColEPC: return row.epc;
        case kColTID: return row.tid;
        case kColUserData: return row.user;
        case kColPWD: return row.pwd;
        case kColCount: return std::to_string(row.count);
        case kColAntenna: return std::to_string(row.antenna);
        case kColRssi: return std::to_string(row.rssi);
        case kColFirstSeen: return WithZone(row.firstSeen);
        case kColTime: return WithZone(row.lastSeen);
        case kColGs1: return row.gs1;
        default: return {};
    }
}

bool NumericColumn(int column) {
    return column == kColCount || column == kColAntenna || column == kColRssi;
}

int CompareRows(const TagRow& a, const TagRow& b, int column) {
    auto cmp = [](long long x, long long y) { return x < y ? -1 : (x > y ? 1 : 0); };
    switch (column) {
        case kColCount: return cmp(a.count, b.count);
        case kColAntenna: return cmp(a.antenna, b.antenna);
        case kColRssi: return cmp(a.rssi, b.rssi);
        // Local times of one form sort as text.
        default: return CompareNoCase(CellText(a, column), CellText(b, column));
    }
}

bool RowMatches(const TagRow& row, const std::string& filter) {
    return filter.empty() || ContainsNoCase(row.epc, filter) || ContainsNoCase(row.tid, filter) ||
           ContainsNoCase(row.gs1, filter);
}

bool TagTable::ColumnFilled(int column) const {
    if (column < 0 || column >= kColumns) return false;
    if (NumericColumn(column)) return !m_rows.empty();
    return (m_filled >> column & 1u) != 0;
}

}  // namespace zarn::demo
