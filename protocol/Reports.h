// Decoding the reader's tag reports into ZR_TAG records. Every length read
// from a report is checked against the report's end and cut to what fits
// the record's field, so no report can make a decoder read or write out of
// bounds.
#pragma once

#include <cstdint>
#include <string_view>

#include "ZarnReaderAPI.h"

namespace zarn {

// Copies the connection string into the record (cut to 31 characters).
void StampConnection(std::string_view connectString, ZR_TAG* tag);

// EPC report (msg::EpcReport). `frame` is the whole frame, header to CRC;
// the record must be zero on entry. False only when the frame's length
// disagrees with its length field (then only tagType and the connection
// string are set).
bool DecodeEpcReport(const uint8_t* frame, int length, std::string_view connectString, ZR_TAG* tag);

// 6B report (msg::Report6B); same contract, tagType 1.
bool Decode6BReport(const uint8_t* frame, int length, std::string_view connectString, ZR_TAG* tag);

// Read-end notice (msg::ReadEnd): tagType -1 and the connection string.
void DecodeReadEnd(std::string_view connectString, ZR_TAG* tag);

// "YYYY-MM-DD hh:mm:ss.mmm" in local time; returns the text length.
int FormatTimeStamp(uint32_t seconds, uint32_t micros, char* out, size_t outSize);

}  // namespace zarn
