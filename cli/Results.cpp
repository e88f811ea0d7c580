#include "cli/Results.h"

#include <algorithm>

#include "ZarnReaderAPI.h"
#include "kit/Args.h"

namespace zarn::cli {

const char* ExitCodeHelp() {
    return "Exit codes:\n"
           "  0  success\n"
           "  1  the reader refused the request (it answered with a non-zero status)\n"
           "  2  bad arguments, or the request was not sent (result -3)\n"
           "  3  no reply from the reader within 1 s or --timeout (result -2), or a single "
           "inventory\n"
           "     that did not end within --timeout\n"
           "  4  could not connect (or the simulator of --sim could not start)\n"
           "  5  the link to the reader was lost (and not restored by --reconnect)\n"
           "  6  read, write --verify: no tag answered, or none read back the data\n";
}

std::string PowerSettingText(const std::vector<int32_t>& powers) {
    // Antennas of one value together, in the order of their first antenna.
    std::vector<std::pair<int32_t, uint32_t>> groups;
    for (size_t a = 0; a < powers.size() && a < static_cast<size_t>(kit::kMaxAntenna); ++a) {
        if (powers[a] < 0) continue;
        auto it = std::find_if(groups.begin(), groups.end(),
                               [&](const auto& g) { return g.first == powers[a]; });
        if (it == groups.end()) it = groups.insert(groups.end(), {powers[a], 0u});
        it->second |= 1u << a;
    }
    std::string text = "setting";
    for (size_t i = 0; i < groups.size(); ++i) {
        const uint32_t mask = groups[i].second;
        const bool one = (mask & (mask - 1)) == 0;
        text += i == 0 ? " " : (i + 1 == groups.size() ? " and " : ", ");
        text += (one ? "antenna " : "antennas ") + kit::AntennaListText(mask) + " to " +
                std::to_string(groups[i].first) + " dBm";
    }
    return groups.empty() ? "setting the antenna powers" : text;
}

std::string LockText(int area, int action) {
    const std::string where = kit::LockAreaName(area);
    switch (action) {
        case ZR_LOCK_ACTION_UNLOCK: return "unlocking " + where;
        case ZR_LOCK_ACTION_LOCK: return "locking " + where;
        case ZR_LOCK_ACTION_PERMANENT: return "locking " + where + " permanently";
        case ZR_LOCK_ACTION_LOCK_AND_READ_LOCK: return "locking and read-locking " + where;
        default: return "setting " + where + " to " + kit::LockActionName(action);
    }
}

int ExitFor(int32_t result) {
    if (result == ZR_OK) return kExitOk;
    if (result == ZR_ERR_NO_REPLY) return kExitNoReply;
    if (result == ZR_ERR_OPEN) return kExitNoConnect;
    if (result > 0) return kExitRefused;
    return kExitNotSent;
}

}  // namespace zarn::cli
