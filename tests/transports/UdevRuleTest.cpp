// The udev rule in packaging/ names exactly the readers UsbConnect looks for.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <utility>

#include "connect/UsbConnect.h"

namespace zarn {
namespace {

TEST(UdevRule, GrantsPlugdevTheThreeRecognisedReaders) {
    std::ifstream rules(ZARN_UDEV_RULE);
    ASSERT_TRUE(rules) << ZARN_UDEV_RULE;
    const std::regex rule(
        R"re(^SUBSYSTEM=="hidraw", ATTRS\{idVendor\}=="([0-9a-f]{4})", ATTRS\{idProduct\}=="([0-9a-f]{4})", MODE="0660", GROUP="plugdev"$)re");
    std::set<std::pair<std::string, std::string>> inRule;
    std::string line;
    while (std::getline(rules, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, rule)) << line;
        inRule.insert({m[1], m[2]});
    }
    std::set<std::pair<std::string, std::string>> inTable;
    for (const UsbDeviceId& id : kUsbReaders) {
        char vid[8], pid[8];
        std::snprintf(vid, sizeof vid, "%04x", id.vendorId);
        std::snprintf(pid, sizeof pid, "%04x", id.productId);
        inTable.insert({vid, pid});
    }
    EXPECT_EQ(inRule, inTable);
}

}  // namespace
}  // namespace zarn
