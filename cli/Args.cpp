#include "cli/Args.h"

namespace zarn::cli {

std::string Match::ReadText() const {
    return std::to_string(area) + "," + std::to_string(startBit) + "," +
           std::to_string(hex.size() * 4) + "," + hex;
}

Match ParseMatch(const std::string& text, bool words) {
    const std::vector<std::string> parts = kit::Split(text, ':');
    if (parts.size() != 3)
        throw BadArgument("--match: \"" + text + "\" is not AREA:START:HEX (epc:0:E200)");
    Match m;
    m.area = kit::ParseMatchArea(parts[0], "--match");
    m.startBit = static_cast<uint16_t>(ParseNumber(parts[1], "--match start bit", 0, 65535));
    m.hex = CheckHex(parts[2], "--match data", words ? HexUnit::kWords : HexUnit::kBytes);
    // The match length travels as one byte of bits: at most 31 bytes (30
    // in whole words).
    if (m.hex.size() * 4 > 255)
        throw BadArgument("--match data: " + std::to_string(m.hex.size() / 2) +
                          " bytes are too long to match (at most " +
                          std::string(words ? "30 bytes in whole words" : "31 bytes") + ")");
    return m;
}

StartLen ParseStartLen(const std::string& text, const std::string& what) {
    const std::vector<std::string> parts = kit::Split(text, ':');
    if (parts.size() != 2) throw BadArgument(what + ": \"" + text + "\" is not START:LEN (0:6)");
    StartLen r;
    r.start = static_cast<int>(ParseNumber(parts[0], what + " start", 0, 65535));
    r.length = static_cast<int>(ParseNumber(parts[1], what + " length", 0, 255));
    return r;
}

}  // namespace zarn::cli
