// The demo's tag list without any widget: one row per distinct tag, merged
// by its EPC (ignoring case) and its TID, user and reserved texts
// (exactly), with the read count, the antenna and signal strength of the
// latest read, when the tag was first and last seen, and what a GS1 EPC
// names (decoded once, when its row is made). Both shells (Qt
// and Win32) keep their rows here; a hash of the merge key finds a row in
// constant time however long the list grows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "ZarnReaderAPI.h"

namespace zarn::demo {

// The fields of one ZR_TAG the demo shows, copied on the library's callback
// thread (the record is valid only during the call).
struct TagRecord {
    int type = 0;  // ZR_TAG_EPC, ZR_TAG_6B or ZR_TAG_READ_END
    std::string connect;
    std::string epc;
    std::string tid;
    std::string user;
    std::string pwd;
    std::string time;  // the reader's time stamp, host local time
    int antenna = 0;
    int rssi = 0;    // report parameter 0x01
    std::string pc;  // the PC word, 4 hex digits; may be empty
};

// Copies a record; a field whose length is 0 or negative stays empty, and no
// copy runs past its field.
TagRecord CopyTagRecord(const ZR_TAG& tag);

struct TagRow {
    std::string epc, tid, user, pwd;
    uint32_t count = 0;
    int antenna = 0;
    int rssi = 0;
    std::string firstSeen;  // reader time of the first read
    std::string lastSeen;   // reader time of the latest read
    std::string gs1 = {};   // Gs1Name() of the EPC: "" unless a GS1 EPC
};

class TagTable {
public:
    struct Merged {
        size_t row;
        bool added;
    };

    // Merges one tag report (not a read end) into its row, or adds one.
    Merged Merge(const TagRecord& record);
    void Clear();

    size_t Size() const { return m_rows.size(); }
    const TagRow& Row(size_t row) const { return m_rows.at(row); }
    // The row of a tag, or -1.
    long Find(const std::string& epc, const std::string& tid, const std::string& user,
              const std::string& pwd) const;
    // After a write of the EPC bank: the row shows the tag's new EPC (and
    // what it names), and later reads of the new EPC merge into it.
    void ReplaceEpc(size_t row, const std::string& epc);

    // Whether any row has text in a column (number columns: any row).
    bool ColumnFilled(int column) const;

    static std::string Key(const std::string& epc, const std::string& tid, const std::string& user,
                           const std::string& pwd);

private:
    std::vector<TagRow> m_rows;
    std::unordered_map<std::string, size_t> m_index;
    uint32_t m_filled = 0;  // bit c: column c has text in some row
};

// Columns of the list, shared by both shells and the CSV.
enum Column {
    kColEPC,
    kColTID,
    kColUserData,
    kColPWD,
    kColCount,
    kColAntenna,
    kColRssi,
    kColTime,
    kColFirstSeen,
    kColGs1,  // last, so that readers of the CSV keep their columns
    kColumns
};
// "EPC", "TID", "UserData", "PWD", "Count", "Antenna", "RSSI (0-255)",
// "Time", "First seen", "GS1": the latest read's time stays beside the
// numbers, so a narrow window still shows them together.
const char* ColumnHeading(int column);
// The text a cell shows: numbers in decimal, times with their zone.
std::string CellText(const TagRow& row, int column);
// Whether a column is a number (sorted as one).
bool NumericColumn(int column);
// Compares two rows by a column (numbers as numbers, texts ignoring case):
// negative, 0 or positive.
int CompareRows(const TagRow& a, const TagRow& b, int column);
// True when `filter` is empty or the row's EPC, TID or GS1 name contains
// it, ignoring case (so a company prefix or a GTIN finds its tags).
bool RowMatches(const TagRow& row, const std::string& filter);

}  // namespace zarn::demo
