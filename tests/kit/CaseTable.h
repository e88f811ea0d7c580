// Reads a table of cases from tests/data: tab-separated columns, the first
// line that is not a comment ('#') names them. The Python package's test
// reads the same files, so the C++ and Python checks cannot drift apart.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace zarn::kit::test {

struct CaseRow {
    int line = 0;
    std::map<std::string, std::string> cells;
    const std::string& operator[](const std::string& column) const { return cells.at(column); }
};

inline std::vector<std::string> SplitTabs(const std::string& line) {
    std::vector<std::string> cells;
    size_t from = 0;
    for (;;) {
        const size_t tab = line.find('\t', from);
        cells.push_back(line.substr(from, tab == std::string::npos ? tab : tab - from));
        if (tab == std::string::npos) return cells;
        from = tab + 1;
    }
}

// Every row of tests/data/<name>; a row with another number of cells than
// the header fails the test that reads it.
inline std::vector<CaseRow> ReadCases(const std::string& name) {
    const std::string path = std::string(ZARN_TEST_DATA_DIR) + "/" + name;
    std::ifstream in(path, std::ios::binary);
    std::vector<CaseRow> rows;
    if (!in) {
        ADD_FAILURE() << "cannot read the case table " << path;
        return rows;
    }
    std::vector<std::string> header;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> cells = SplitTabs(line);
        if (header.empty()) {
            header = cells;
            continue;
        }
        if (cells.size() != header.size()) {
            ADD_FAILURE() << path << ":" << number << ": " << cells.size()
                          << " cells, the header has " << header.size();
            continue;
        }
        CaseRow row;
        row.line = number;
        for (size_t i = 0; i < header.size(); ++i) row.cells[header[i]] = cells[i];
        rows.push_back(std::move(row));
    }
    EXPECT_FALSE(rows.empty()) << path << " holds no cases";
    return rows;
}

// Where a row came from, for failure messages.
inline std::string Where(const std::string& table, const CaseRow& row) {
    return table + ":" + std::to_string(row.line);
}

}  // namespace zarn::kit::test
