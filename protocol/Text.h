// Decimal numbers in the texts callers give: the port of a TCP connection
// string, the baud rate of a serial one, the numeric fields of a match text.
#pragma once

#include <string>

namespace zarn {

// Reads a decimal number the way atoi does (leading blanks, optional sign,
// digits up to the first other character, no digits = 0), wrapping instead
// of overflowing so that the low bits are well defined.
long long ReadDecimal(const char* text);

// Splits "FIRST:SECOND" at its one colon; false when there is none or more
// than one (a host:port or port:baud string).
bool SplitAtColon(const std::string& text, std::string* first, std::string* second);

}  // namespace zarn
