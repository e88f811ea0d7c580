// The AI-based schemes ("+", and "++" with a Digital Link host name): the
// identifier is carried as GS1 Application Identifiers, without the
// company prefix length, so they have element strings but no EPC URIs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "epc/Bits.h"
#include "epc/Codec.h"
#include "epc/Elements.h"

namespace zarn::epc {

bool IsPlusHeader(uint8_t header);

// Reads from just after the header; sets out.scheme or out.reason.
void DecodePlus(uint8_t header, BitReader& reader, Decoded& out);

// True when `scheme` names an AI-based scheme ("SGTIN+", "sscc++").
bool IsPlusScheme(std::string_view scheme);

bool EncodePlus(const Elements& elements, std::string_view scheme, int filter, BitWriter& writer,
                std::string& schemeName, std::string& error);

}  // namespace zarn::epc
