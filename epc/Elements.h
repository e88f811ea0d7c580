// GS1 element strings as the codec reads and writes them: "(01)…(21)…".
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zarn::epc {

struct Element {
    std::string ai;
    std::string value;
};
using Elements = std::vector<Element>;

// Splits "(ai)value(ai)value…". A value runs to the next "(ai)" of an AI
// the codec knows (serials may hold parentheses themselves).
bool ParseElementString(std::string_view text, Elements& out, std::string& error);

void AppendElementString(std::string& out, const Elements& elements);

// The value obeys its AI: digits where digits are due, lengths, character
// sets, and the check digit of every key that has one.
bool CheckElement(const Element& element, std::string& error);

const Element* FindElement(const Elements& elements, std::string_view ai);

}  // namespace zarn::epc
