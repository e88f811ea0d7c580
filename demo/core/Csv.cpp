#include "demo/core/Csv.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>

namespace zarn::demo {

std::string CsvField(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + '"';
}

void WriteCsv(std::ostream& out, const TagTable& table, const std::vector<size_t>& rows) {
    for (int c = 0; c < kColumns; ++c) out << (c ? "," : "") << CsvField(ColumnHeading(c));
    out << "\r\n";
    for (size_t r : rows) {
        const TagRow& row = table.Row(r);
        for (int c = 0; c < kColumns; ++c) out << (c ? "," : "") << CsvField(CellText(row, c));
        out << "\r\n";
    }
}

bool SaveCsv(const std::string& path, const TagTable& table, const std::vector<size_t>& rows,
             std::string* error) {
    std::ostringstream text;
    WriteCsv(text, table, rows);
    const std::string bytes = text.str();
    // Binary: the line ends are CRLF already on every system.
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        if (error) *error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed) {
        if (error) *error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace zarn::demo
