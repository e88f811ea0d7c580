// Checks of the values that reach the reader, shared by the configuration
// file and the command topic. The value checks are the kit's (one spelling
// accepted by every program); the topic names are the gateway's own.
#pragma once

#include <string>

#include "kit/Args.h"
#include "kit/Time.h"

namespace zarn::gateway {

using kit::AntennaMaskOf;
using kit::BadValue;
using kit::CheckHex;
using kit::CheckPassword;
using kit::CheckRange;
using kit::HexUnit;
using kit::Instant;
using kit::kMaxAntenna;
using kit::ParseAntennaList;
using kit::ParseIso8601;

// Topic-safe name of a gateway or reader: letters, digits, '-', '_', '.'.
std::string CheckName(const std::string& text, const std::string& what);

// A topic prefix: one or more levels of names separated by '/'.
std::string CheckPrefix(const std::string& text, const std::string& what);

}  // namespace zarn::gateway
