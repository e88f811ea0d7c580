// Parsing and checking of zarnctl's arguments. Everything here is pure: it
// runs before the tool connects, so a bad argument never reaches the reader.
// The checks every program shares (antenna lists, hex, passwords, areas,
// times) are the kit's; what is zarnctl's own is here.
#pragma once

#include <cstdint>
#include <string>

#include "kit/Args.h"
#include "kit/Connection.h"
#include "kit/Time.h"

namespace zarn::cli {

// A malformed argument; the message says which and why, in words.
using BadArgument = kit::BadValue;

using kit::ApplyPowerSetting;
using kit::CheckHex;
using kit::CheckPassword;
using kit::ConnectionSpec;
using kit::HexUnit;
using kit::Instant;
using kit::kMaxAntenna;
using kit::LockActionName;
using kit::LockAreaName;
using kit::ParseAntennaList;
using kit::ParseNumber;
using kit::ParseReadSet;
using kit::ParseWriteArea;
using kit::ReadSet;

// Match filter "AREA:START:HEX" (AREA epc|tid|user or 1|2|3, START a bit
// address, HEX whole bytes, or whole words when `words` is set; at most 31
// bytes, since the match length travels as one byte of bits).
struct Match {
    int area = 0;
    uint16_t startBit = 0;
    std::string hex;
    // The read call's match text "AREA,START,BITS,HEX".
    std::string ReadText() const;
};
Match ParseMatch(const std::string& text, bool words);

// "START:LEN" for the user and reserved reads: START 0..65535, LEN 0..255.
struct StartLen {
    int start = 0;
    int length = 0;
};
StartLen ParseStartLen(const std::string& text, const std::string& what);

}  // namespace zarn::cli
