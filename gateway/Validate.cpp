#include "gateway/Validate.h"

#include <cctype>
#include <ctime>

#include "gateway/Payload.h"

namespace zarn::gateway {
namespace {

std::string Quote(const std::string& s) {
    return "\"" + s + "\"";
}

}  // namespace

std::string CheckName(const std::string& text, const std::string& what) {
    if (text.empty()) throw BadValue(what + ": the name is empty");
    if (text.size() > 64)
        throw BadValue(what + ": " + Quote(text) + " is longer than 64 characters");
    for (char c : text)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_' && c != '.')
            throw BadValue(
                what + ": " + Quote(text) +
                " may hold only letters, digits, '-', '_' and '.' (it is a topic level)");
    return text;
}

std::string CheckPrefix(const std::string& text, const std::string& what) {
    if (text.empty()) throw BadValue(what + ": the topic prefix is empty");
    size_t from = 0;
    for (;;) {
        size_t slash = text.find('/', from);
        std::string level = text.substr(from, slash == std::string::npos ? slash : slash - from);
        if (level.empty()) throw BadValue(what + ": " + Quote(text) + " has an empty topic level");
        CheckName(level, what);
        if (slash == std::string::npos) return text;
        from = slash + 1;
    }
}

}  // namespace zarn::gateway
