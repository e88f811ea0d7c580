// Character sets, escapes, check digits and numbers of the EPC codec.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace zarn::epc {

// The 82 characters a GS1 serial or extension may hold (the 7-bit table).
bool IsGs1Char(unsigned char c);

// The characters of the 6-bit table as component/part references, CAGE
// codes and ADI fields use them: digits, upper-case letters, '-', '/', '#'.
bool IsSixBitChar(unsigned char c);

// Appends `value` as a URI component: characters a URN cannot hold
// literally ('"', '#', '%', '&', '/', '<', '>', '?') become %XX escapes.
void AppendEscaped(std::string& out, std::string_view value);

// Reads a URI component back into its characters. Each %XX must be a
// valid escape, and each character (literal or escaped) must satisfy
// `allowed`; characters that need an escape may not appear literally.
bool Unescape(std::string_view text, bool (*allowed)(unsigned char), std::string& out,
              std::string& error);

// GS1 modulo-10 check digit of `digits` (every digit before the check).
char CheckDigit(std::string_view digits);

bool AllDigits(std::string_view text);

// "0" or digits without a leading zero: how the standard writes an integer.
bool IsNumericComponent(std::string_view text);

// Parses an integer component (no leading zero) below 2^bits; the error
// names the rule broken.
bool ParseInteger(std::string_view text, unsigned bits, uint64_t& value, std::string& error);

void AppendDecimal(std::string& out, uint64_t value);
// Zero-padded to `digits` digits.
void AppendPadded(std::string& out, uint64_t value, unsigned digits);

// Scheme names compare without regard to case ("sgtin-96", "SGTIN-96").
bool SameNameIgnoringCase(std::string_view a, std::string_view b);

// Sets the reason or error text and answers false, for `return Fail(...)`.
inline bool Fail(std::string& reason, std::string text) {
    reason = std::move(text);
    return false;
}

// 10^n for n <= 19.
uint64_t PowerOfTen(unsigned n);

}  // namespace zarn::epc
