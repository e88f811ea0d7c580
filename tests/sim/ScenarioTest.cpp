// Scenario files: what they say (tags, windows, faults), how their errors
// name file and line, and a scenario played through the library.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ZarnReaderAPI.h"
#include "sim/Scenario.h"
#include "sim/SimInternal.h"
#include "sim/Simulator.h"
#include "tests/support/TagRecorder.h"

namespace {

using namespace std::chrono_literals;
using zarn::sim::Scenario;
using zarn::sim::TimedFault;
using zarn::testing::TagRecorder;

Scenario Parse(const std::string& text) {
    Scenario scenario;
    std::string error;
    EXPECT_TRUE(zarn::sim::ParseScenario(text, "s.toml", 1, &scenario, &error)) << error;
    return scenario;
}

TEST(ScenarioFile, WindowsBecomeSightingsPerAntenna) {
    Scenario s = Parse(R"(
antennas = "1-4"
rate = 250
keepalive = 0
[[tag]]
epc = "AAAA0001"
rssi = 190
[[tag.seen]]
antennas = "1,2"
until = 2
[[tag.seen]]
antennas = [3]
from = 3
rssi = [100, 120]
probability = 0.25
[[tag]]
epc = "BBBB0002"
antennas = "4"
)");
    ASSERT_EQ(s.rate, 250);
    ASSERT_EQ(s.keepAliveSeconds, 0);
    ASSERT_EQ(s.tags.size(), 2u);
    const auto& moving = s.tags[0].sightings;
    ASSERT_EQ(moving.size(), 3u);
    EXPECT_EQ(moving[0].antenna, 1);
    EXPECT_EQ(moving[1].antenna, 2);
    EXPECT_EQ(moving[1].until, 2);
    EXPECT_EQ(moving[0].rssiMin, 190) << "a window without rssi keeps the tag's";
    EXPECT_EQ(moving[2].antenna, 3);
    EXPECT_EQ(moving[2].from, 3);
    EXPECT_EQ(moving[2].rssiMin, 100);
    EXPECT_EQ(moving[2].rssiMax, 120);
    EXPECT_EQ(moving[2].probability, 0.25);
    EXPECT_EQ(s.tags[0].antennas, 0x7u);
    EXPECT_TRUE(s.tags[1].sightings.empty()) << "a tag always in view stays a plain tag";
    EXPECT_EQ(s.tags[1].antennas, 0x8u);
    // In view by time: before, between and after the windows.
    EXPECT_EQ(zarn::sim::InView(0, moving, 1.99), 0x3u);
    EXPECT_EQ(zarn::sim::InView(0, moving, 2.5), 0u);
    EXPECT_EQ(zarn::sim::InView(0, moving, 3), 0x4u);
}

TEST(ScenarioFile, GeneratedTagsAndFaultsInTimeOrder) {
    Scenario s = Parse(R"(
[generate]
count = 1000
antennas = "1-4"
rssi = [150, 220]
[[fault]]
at = 5
kind = "drop-link"
[[fault]]
at = 1.5
kind = "freeze"
seconds = 3
[[fault]]
at = 2
kind = "stray-bytes"
bytes = 40
)");
    ASSERT_EQ(s.tags.size(), 1000u);
    EXPECT_EQ(s.tags[999].sightings.size(), 4u) << "an RSSI range is drawn per round";
    ASSERT_EQ(s.faults.size(), 3u);
    EXPECT_EQ(s.faults[0].kind, TimedFault::kFreeze);
    EXPECT_EQ(s.faults[0].seconds, 3);
    EXPECT_EQ(s.faults[1].kind, TimedFault::kStrayBytes);
    EXPECT_EQ(s.faults[1].bytes, 40);
    EXPECT_EQ(s.faults[2].kind, TimedFault::kDropLink);
}

TEST(ScenarioFile, ErrorsNameFileAndLine) {
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {"rate = 5\nspeed = 3\n", "s.toml:2: unknown key 'speed'"},
        {"rate = -1\n", "s.toml:1: rate must be"},
        {"antennas = \"0-30\"\n", "s.toml:1: bad antennas"},
        {"[[tag]]\nepc = \"AAAA\"\n[[tag.seen]]\nantennas = \"1\"\nfrom = 3\nuntil = 2\n",
         "s.toml:3: seen: until must be after from"},
        {"[[tag]]\nepc = \"AAAA\"\nrssi = [200, 100]\n", "s.toml:3: rssi range"},
        {"[[tag]]\nepc = \"AAAA\"\nprobability = 2\n", "s.toml:3: probability must be 0..1"},
        {"[[tag]]\nepc = \"AAA\"\n", "s.toml:1: gen2 needs epc=HEX"},
        {"[[tag]]\nepc = \"AAAA\"\nkill = \"12\"\n", "s.toml:1: bad kill"},
        {"[[fault]]\nat = 1\nkind = \"explode\"\n", "s.toml:3: kind must be"},
        {"[[fault]]\nat = 1\nkind = \"freeze\"\n", "s.toml:1: freeze needs seconds"},
        {"[[fault]]\nat = 1\nkind = \"drop-link\"\nseconds = 2\n", "s.toml:4: drop-link takes no"},
        {"rate = [\n", "s.toml:1:"},
        {"[generate]\ncount = -3\n", "s.toml:2: count must be"},
    };
    for (const Case& c : cases) {
        Scenario s;
        std::string error;
        EXPECT_FALSE(zarn::sim::ParseScenario(c.text, "s.toml", 1, &s, &error)) << c.text;
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.text << " gave: " << error;
    }
    std::string error;
    Scenario s;
    EXPECT_FALSE(zarn::sim::LoadScenario("/nonexistent/x.toml", 1, &s, &error));
    EXPECT_NE(error.find("/nonexistent/x.toml"), std::string::npos);
}

TEST(ScenarioFile, TheDocumentedExampleReads) {
    std::ifstream page(std::string(ZARN_SOURCE_DIR) + "/docs/simulator.md");
    ASSERT_TRUE(page) << "docs/simulator.md";
    std::stringstream text;
    text << page.rdbuf();
    const std::string all = text.str();
    size_t from = all.find("```toml\n");
    ASSERT_NE(from, std::string::npos) << "a TOML example in docs/simulator.md";
    from += 8;
    const std::string example = all.substr(from, all.find("```", from) - from);
    Scenario s = Parse(example);
    EXPECT_EQ(s.tags.size(), 1001u);
    EXPECT_EQ(s.tags[1000].sightings.size(), 2u) << "generated tags first, then the listed";
    EXPECT_EQ(s.faults.size(), 4u);
}

// --- played through the library ----------------------------------------------

// A tag on antenna 1 until t = 2 s, on antenna 3 from t = 3 s; a tag always
// on antenna 2 at an RSSI drawn per round; one always on antenna 4 (so no
// round is empty).
constexpr const char* kMoving = R"(
rate = 200
keepalive = 0
[[tag]]
epc = "AAAA0001"
[[tag.seen]]
antennas = "1"
until = 2
[[tag.seen]]
antennas = "3"
from = 3
[[tag]]
epc = "BBBB0002"
antennas = "2"
rssi = [150, 160]
probability = 0.5
[[tag]]
epc = "CCCC0003"
antennas = "4"
)";

struct Report {
    std::string epc;
    int antenna;
    int rssi;
    bool operator==(const Report&) const = default;
};

std::string WriteScenario(const char* text) {
    std::string path = ::testing::TempDir() + "scenario-" +
                       std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                       ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".toml";
    std::ofstream(path) << text;
    return path;
}

// Plays kMoving from its first inventory until `count` reports have come.
std::vector<Report> Play(const std::string& path, size_t count) {
    zarn::sim::Options options;
    options.scenarioFile = path;
    options.scenarioFromFirstInventory = true;
    options.seed = 42;
    zarn::sim::Simulator sim(options);
    EXPECT_GT(sim.ListenTcp(), 0);
    std::string cs = sim.TcpConnectString();
    TagRecorder recorder;
    EXPECT_EQ(ZROpenTcpConnect(cs.c_str(), zarn::testing::RecordTag), ZR_OK);
    EXPECT_EQ(ZRReadEPC(cs.c_str(), 0xF, ZR_READ_CONTINUOUS, ZR_READ_EPC, nullptr, nullptr, nullptr,
                        0, nullptr, 0),
              0);
    // 200 reports/s: `count` reports take count / 200 s; the bound is generous.
    auto deadline = std::chrono::steady_clock::now() + 60s;
    while (recorder.Snapshot().size() < count && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(50ms);
    EXPECT_EQ(ZRStopRead(cs.c_str()), 0);
    ZRCloseConnect(cs.c_str());
    std::vector<Report> reports;
    for (const ZR_TAG& t : recorder.Snapshot())
        if (t.tagType == ZR_TAG_EPC && reports.size() < count)
            reports.push_back({t.epc, t.antenna, t.param1});
    EXPECT_EQ(reports.size(), count) << "reports within 60 s";
    return reports;
}

TEST(ScenarioPlayed, ATagLeavesAntenna1AtTwoSecondsAndArrivesAtAntenna3AtThree) {
    std::string path = WriteScenario(kMoving);
    // 4.5 s of the scenario at 200 reports/s.
    const size_t count = 900;
    std::vector<Report> first = Play(path, count);
    ASSERT_EQ(first.size(), count);

    // A paced stream's rounds fall at their scheduled times: report k at
    // k / 200 s of scenario time, whatever the machine's load.
    long lastOn1 = -1, firstOn3 = -1;
    int on2 = 0, on4 = 0;
    for (size_t k = 0; k < first.size(); ++k) {
        const Report& r = first[k];
        if (r.epc == "AAAA0001") {
            EXPECT_TRUE(r.antenna == 1 || r.antenna == 3) << "antenna " << r.antenna;
            if (r.antenna == 1) {
                lastOn1 = static_cast<long>(k);
                EXPECT_LT(firstOn3, 0) << "back on antenna 1 after antenna 3";
            }
            if (r.antenna == 3 && firstOn3 < 0) firstOn3 = static_cast<long>(k);
        } else if (r.epc == "BBBB0002") {
            EXPECT_EQ(r.antenna, 2);
            EXPECT_GE(r.rssi, 150);
            EXPECT_LE(r.rssi, 160);
            ++on2;
        } else {
            EXPECT_EQ(r.epc, "CCCC0003");
            EXPECT_EQ(r.antenna, 4);
            ++on4;
        }
    }
    // A round is at most 3 reports: the last on antenna 1 starts a round
    // before report 400 (t = 2 s), the first on antenna 3 one at or after
    // report 600 (t = 3 s).
    EXPECT_GE(lastOn1, 397);
    EXPECT_LT(lastOn1, 402);
    EXPECT_GE(firstOn3, 600);
    EXPECT_LT(firstOn3, 603);
    // Read in about half the rounds.
    EXPECT_GT(on2, on4 / 4);
    EXPECT_LT(on2, on4 * 3 / 4);

    // The same scenario and seed: the same reports in the same order.
    std::vector<Report> second = Play(path, count);
    EXPECT_TRUE(first == second);
    std::remove(path.c_str());
}

}  // namespace
