// The tag list as CSV (RFC 4180: CRLF line ends, fields with commas, quotes
// or line breaks quoted), the same from the Export button of either shell
// and from a scripted run.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "demo/core/TagTable.h"

namespace zarn::demo {

std::string CsvField(const std::string& text);

// The heading line, then `rows` of `table` in that order, every column.
void WriteCsv(std::ostream& out, const TagTable& table, const std::vector<size_t>& rows);

// Writes the CSV to `path` (replacing it); false with `error` set when the
// file cannot be written.
bool SaveCsv(const std::string& path, const TagTable& table, const std::vector<size_t>& rows,
             std::string* error);

}  // namespace zarn::demo
