// zarn-gateway end to end: the built program between simulator processes
// (numbering their reports) and a real mosquitto, with a subscriber that
// checks every reader's sequence numbers. Every wait is bounded and says
// what it waited for; every process dies with its test.
#include <gtest/gtest.h>
#include <signal.h>

#include <ctime>
#include <map>
#include <set>
#include <thread>

#include "gateway/MqttLink.h"
#include "kit/Time.h"
#include "tests/gateway/BrokerFixture.h"

namespace zarn::gateway::testing {
namespace {

// Reads the wall clock, not a steady clock, in milliseconds since 1970, so the tests below can
// compare it with the readerTimeMs and gatewayTimeMs fields of published records.
int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Parses with exceptions turned off: a payload that is not JSON comes back as a null Json instead
// of throwing from the parse, so a stray message cannot abort a wait predicate at this step.
Json Parsed(const Message& m) {
    Json j = Json::parse(m.payload, nullptr, false);
    return j.is_discarded() ? Json() : j;
}

// Each test gets its own directory, a broker bound to it and the simulators it starts. Member
// order matters: `dir` is declared before `broker`, which keeps a reference to it, so the
// directory is built first and removed last. `sims` is declared after `broker`, so the simulators
// die before the broker does.
class GatewayEndToEnd : public ::testing::Test {
protected:
    // Prefix and gateway id are written into Config() and used by Topic() and GatewayTopic(), so
    // the topics the tests wait on match what the gateway publishes.
    static constexpr const char* kPrefix = "site";
    static constexpr const char* kGateway = "gw1";

    // Reader-level topic, for example Topic("r1", "tags") gives "site/gw1/r1/tags".
    std::string Topic(const std::string& reader, const std::string& leaf) const {
        return std::string(kPrefix) + "/" + kGateway + "/" + reader + "/" + leaf;
    }
    // Gateway-level topic, one level shorter, for example GatewayTopic("status") gives
    // "site/gw1/status".
    std::string GatewayTopic(const std::string& leaf) const {
        return std::string(kPrefix) + "/" + kGateway + "/" + leaf;
    }
    // Turns the zero-based simulator index into the one-based reader id Config() gives it: sims[0]
    // is reader "r1", sims[4] is "r5".
    static std::string ReaderId(size_t i) { return std::string("r").append(std::to_string(i + 1)); }

    // Simulators must exist before Config() is called, because each [[reader]] section takes its
    // connection from the simulator at the same index.
    void StartSims(size_t count, double rate) {
        for (size_t i = 0; i < count; ++i)
            sims.push_back(
                std::make_unique<Sim>(dir, std::string("sim").append(std::to_string(i)), rate));
    }

    // Builds the TOML text: a [gateway] table with short batching (20 ms or 50 records), stats
    // every second and a 200 to 1000 ms back-off, then [mqtt], then one [[reader]] per simulator.
    // The extra strings are pasted in raw, so each must end in a newline, as in "max_buffered =
    // 10\n".
    std::string Config(const std::string& gatewayExtra = "", const std::string& readerExtra = "",
                       const std::string& mqttExtra = "") const {
        std::string c = std::string("[gateway]\nid = \"") + kGateway + "\"\nprefix = \"" + kPrefix +
                        "\"\nbatch_ms = 20\nbatch_records = 50\nstats_interval_s = 1\n"
                        "backoff_initial_ms = 200\nbackoff_max_ms = 1000\n" +
                        gatewayExtra + "[mqtt]\nbroker = \"" + broker->Uri() +
                        "\"\npersistence_dir = \"" + dir.File("store") +
                        "\"\nreconnect_min_s = 1\nreconnect_max_s = 2\n" + mqttExtra;
        // `readerExtra` goes into every reader section. `readerKeys[i]` goes only into the section
        // of reader i, and only while i is below readerKeys.size(). With three keys and three
        // simulators, each reader gets its own line.
        for (size_t i = 0; i < sims.size(); ++i)
            c += "[[reader]]\nid = \"" + ReaderId(i) + "\"\nconnection = \"" +
                 sims[i]->Connection() + "\"\n" + readerExtra +
                 (i < readerKeys.size() ? readerKeys[i] : "");
        // The persistence directory is always dir/store, so a second gateway started with the same
        // Config() finds what the first one stored.
        return c;
    }

    // A status message of `reader` ("" = the gateway) in `state`.
    std::function<bool(const Message&)> Status(const std::string& reader,
                                               const std::string& state) {
        // An empty reader name picks the gateway's own status topic instead of a reader's.
        std::string topic = reader.empty() ? GatewayTopic("status") : Topic(reader, "status");
        // Copies of `topic` and `state` are captured, so the predicate stays usable after this
        // helper returns.
        return [topic, state](const Message& m) {
            return m.topic == topic && Parsed(m).value("state", "") == state;
        };
    }

    // Maps each record's EPC to the number the simulator put into it. This only means something
    // for numbered simulators.
    std::vector<uint32_t> SimSequences(const std::vector<Json>& records) {
        std::vector<uint32_t> out;
        for (const Json& r : records) out.push_back(SimSequence(r["epc"].get<std::string>()));
        return out;
    }

    // Walks every message received so far on each call, so calling it inside WaitUntil polls the
    // live count. With `run` set, only records of that gateway run are counted.
    size_t RecordCount(Subscriber& sub, const std::string& reader, int64_t run = -1) {
        return Records(sub.Messages(), Topic(reader, "tags"), run).size();
    }

    // The last stats document the gateway published.
    Json LastStats(Subscriber& sub) {
        // The last entry is the latest stats document by arrival. A null Json means none has
        // arrived yet.
        std::vector<Message> stats = sub.On(GatewayTopic("stats"));
        return stats.empty() ? Json() : Parsed(stats.back());
    }

    // Text appended to a failure message. The broker log is cut to its last 3000 characters: a
    // 5000-character log starts at offset 2000, and a shorter one is kept whole.
    std::string Logs(GatewayProcess& gw) const {
        return "\n--- gateway log ---\n" + gw.Log() + "--- broker log (tail) ---\n" +
               broker->Log().substr(broker->Log().size() > 3000 ? broker->Log().size() - 3000 : 0);
    }

    // Each reader gets its own 15 s bound. A failed ASSERT here returns from this helper only, not
    // from the calling test.
    void WaitAllOnline(Subscriber& sub, GatewayProcess& gw, size_t readers) {
        for (size_t i = 0; i < readers; ++i)
            ASSERT_TRUE(sub.WaitFor(Status(ReaderId(i), "online"), 15s))
                << "waited 15 s for reader " << ReaderId(i) << " to be online" << Logs(gw);
    }

    // Each reader gets its own 20 s bound, so several readers can take up to 20 s each. The
    // failure message re-counts so it shows how many records there were at the moment of failure.
    void WaitRecords(Subscriber& sub, GatewayProcess& gw, size_t readers, size_t atLeast,
                     int64_t run = -1) {
        for (size_t i = 0; i < readers; ++i)
            ASSERT_TRUE(
                WaitUntil([&] { return RecordCount(sub, ReaderId(i), run) >= atLeast; }, 20s))
                << "waited 20 s for " << atLeast << " records of " << ReaderId(i) << ", have "
                << RecordCount(sub, ReaderId(i), run) << Logs(gw);
    }

    // Ends the gateway and waits until the subscriber holds everything it
    // published: the status of its stop leaves after the last batches and
    // the final counts. Only what arrives after the signal counts: an
    // offline status held from before (the last will, which the broker
    // publishes when it is itself stopped, and keeps retained) says nothing
    // about the stop.
    void StopGateway(Subscriber& sub, GatewayProcess& gw) {
        // The message count before the signal is taken first, so the wait below looks only at what
        // arrived after SIGTERM.
        size_t before = sub.Count();
        // Terminate() sends SIGTERM and waits up to 15 s by default. Exit status 0 is required.
        ASSERT_EQ(gw.Terminate(), 0) << "SIGTERM must end the gateway with 0" << Logs(gw);
        // Requiring the reason "stopped" as well as the state keeps any other offline status on
        // the gateway topic, such as a retained will, from ending the wait.
        auto stopped = [this](const Message& m) {
            Json j = Parsed(m);
            return m.topic == GatewayTopic("status") && j.value("state", "") == "offline" &&
                   j.value("reason", "") == "stopped";
        };
        ASSERT_TRUE(sub.WaitFor(stopped, 10s, before))
            << "waited 10 s for the gateway's offline status \"stopped\", sent after SIGTERM"
            << Logs(gw);
        // The stopped status leaves after the final counts, so once it has arrived the latest
        // stats must carry final = true.
        Json stats = LastStats(sub);
        ASSERT_TRUE(stats.is_object() && stats.value("final", false))
            << "the last counts received are not the final ones: " << stats << Logs(gw);
    }

    // Declared first: `broker` below is built from it and keeps a reference.
    TempDir dir;
    // Keys of one reader's section each (beside what Config() gives all).
    std::vector<std::string> readerKeys;
    // Built while the fixture is constructed, after `dir`. Tests can stop and start it through
    // this pointer.
    std::unique_ptr<Broker> broker = std::make_unique<Broker>(dir);
    // The position in this vector is what makes a simulator reader ReaderId(i) in Config().
    std::vector<std::unique_ptr<Sim>> sims;
};

// Five simulators at rate 100, with a clean run and no faults. Every simulator number must arrive
// exactly once and in order, the gateway's own seq must be dense from 0, and the final counts must
// match what the subscriber saw.
TEST_F(GatewayEndToEnd, FiveReadersEveryReportArrivesOnceInOrder) {
    StartSims(5, 100);
    // Subscribes to everything under the prefix before the gateway starts, so the first statuses
    // and records are not missed.
    Subscriber sub(broker->Uri(), "check-normal", std::string(kPrefix) + "/#");
    // Started after the simulators, because Config() reads their ports.
    GatewayProcess gw(dir, Config());
    WaitAllOnline(sub, gw, 5);
    // The gateway-level status, picked by the empty reader name.
    ASSERT_TRUE(sub.WaitFor(Status("", "online"), 10s)) << "gateway status online" << Logs(gw);
    WaitRecords(sub, gw, 5, 150);
    StopGateway(sub, gw);

    std::vector<Message> messages = sub.Messages();
    Json stats = LastStats(sub);
    ASSERT_TRUE(stats.is_object()) << "no final stats" << Logs(gw);
    for (size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(ReaderId(i));
        std::vector<Json> records = Records(messages, Topic(ReaderId(i), "tags"));
        StreamCheck check = CheckStream(SimSequences(records));
        EXPECT_EQ(check.duplicates, 0u) << check.Describe();
        EXPECT_EQ(check.gaps, 0u) << check.Describe();
        EXPECT_EQ(check.outOfOrder, 0u) << check.Describe();
        // At least the 150 records waited for above, each one distinct.
        EXPECT_GE(check.distinct, 150u) << check.Describe();
        // The gateway's own sequence runs from 0 without a hole, and every
        // record carries the reader's and the gateway's time.
        for (size_t k = 0; k < records.size(); ++k) {
            // The gateway's seq for a reader counts 0, 1, 2, ... in publish order, so record k of
            // the arrival order must carry seq k. A single lost or repeated record would shift
            // every later index.
            ASSERT_EQ(records[k]["seq"].get<uint64_t>(), k);
            ASSERT_TRUE(records[k].contains("readerTimeMs"));
            // The reader's time may be at most 5000 ms ahead of the gateway's time for the same
            // record.
            ASSERT_GE(records[k]["gatewayTimeMs"].get<int64_t>() + 5000,
                      records[k]["readerTimeMs"].get<int64_t>());
        }
        // Everything the gateway took in was published, nothing dropped.
        Json counts = stats["readers"][ReaderId(i)];
        // Reports taken in, records published and records received are all the same number, so no
        // report was merged, split or lost on the way.
        EXPECT_EQ(counts["reportsIn"].get<uint64_t>(), records.size()) << counts;
        EXPECT_EQ(counts["recordsPublished"].get<uint64_t>(), records.size()) << counts;
        // A Json compared with the integer 0 matches a numeric zero.
        EXPECT_EQ(counts["recordsDropped"], 0) << counts;
        EXPECT_EQ(counts["reconnects"], 0) << counts;
    }
    // The retained statuses tell a newcomer the gateway and its readers are offline.
    Subscriber late(broker->Uri(), "check-retained", std::string(kPrefix) + "/+/+/status", true);
    // Any reader would do; r3 stands for all of them.
    ASSERT_TRUE(late.WaitFor(Status("r3", "offline"), 5s)) << "retained reader status";
    // Subscribes to the gateway status topic alone.
    Subscriber lateGw(broker->Uri(), "check-retained-gw", GatewayTopic("status"), true);
    // Requires the retained flag, so a live offline status published to this subscriber would not
    // pass.
    ASSERT_TRUE(lateGw.WaitFor(
        [](const Message& m) { return m.retained && Parsed(m).value("state", "") == "offline"; },
        5s))
        << "retained gateway status";
}

// The broker is away for 5 s while three readers keep reporting. Everything made during the outage
// must arrive after the restart, with no gap and no reordering.
TEST_F(GatewayEndToEnd, BrokerStoppedForFiveSecondsLosesNothing) {
    StartSims(3, 100);
    Subscriber sub(broker->Uri(), "check-broker", std::string(kPrefix) + "/#");
    GatewayProcess gw(dir, Config());
    WaitAllOnline(sub, gw, 3);
    WaitRecords(sub, gw, 3, 50);

    // A broker stopped for maintenance (SIGTERM: it keeps the sessions of
    // kept-session clients) and started again on the same port.
    broker->Stop(SIGTERM);
    // Taken after Stop() returns, which waits for the broker's exit.
    int64_t stoppedAt = NowMs();
    std::this_thread::sleep_for(5s);
    // Start() reuses the port, so the gateway and the subscriber reconnect to the same URI.
    broker->Start();
    // Restart time. A 500 ms margin is added below so a record counts as fresh only if the reader
    // surely made it after the broker was back.
    int64_t restartedAt = NowMs();
    // The subscriber reconnects on its own, and its kept session brings what the broker held for
    // it.
    ASSERT_TRUE(WaitUntil([&] { return sub.Connected(); }, 15s)) << "subscriber back" << Logs(gw);
    // Reports made after the restart arrive: the backlog went through.
    for (size_t i = 0; i < 3; ++i)
        ASSERT_TRUE(WaitUntil(
            [&] {
                // Scans every received record of the reader on each poll. One record newer than
                // the restart plus 500 ms is enough.
                for (const Json& r : Records(sub.Messages(), Topic(ReaderId(i), "tags")))
                    if (r["readerTimeMs"].get<int64_t>() > restartedAt + 500) return true;
                return false;
            },
            20s))
            << "waited 20 s for fresh records of " << ReaderId(i) << Logs(gw);
    // Stopping the gateway makes the final stats arrive before the checks below read them.
    StopGateway(sub, gw);

    std::vector<Message> messages = sub.Messages();
    Json stats = LastStats(sub);
    // The gateway must have counted the lost broker connection at least once.
    EXPECT_GE(stats["broker"]["connectionsLost"].get<uint64_t>(), 1u) << stats;
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(ReaderId(i));
        std::vector<Json> records = Records(messages, Topic(ReaderId(i), "tags"));
        StreamCheck check = CheckStream(SimSequences(records));
        // Only gaps and order are asserted in this test; duplicates are not.
        EXPECT_EQ(check.gaps, 0u) << check.Describe();
        EXPECT_EQ(check.outOfOrder, 0u) << check.Describe();
        // Reports made while the broker was away are among them.
        size_t duringOutage = 0;
        for (const Json& r : records) {
            int64_t t = r["readerTimeMs"].get<int64_t>();
            // Counts records the reader made inside the outage, leaving 500 ms out at each end so
            // records near the stop or the restart do not count.
            if (t > stoppedAt + 500 && t < restartedAt - 500) ++duringOutage;
        }
        // More than 100 such records are required, so the backlog built up while the broker was
        // away and was then delivered.
        EXPECT_GT(duringOutage, 100u) << check.Describe();
        Json counts = stats["readers"][ReaderId(i)];
        // Every report taken in arrived at least once. `distinct` ignores any repeats.
        EXPECT_EQ(counts["reportsIn"].get<uint64_t>(), check.distinct) << counts;
        EXPECT_EQ(counts["recordsDropped"], 0) << counts;
        // Printed for the test log only and checked by nothing.
        std::printf("[ info ] %s after the broker restart: %s\n", ReaderId(i).c_str(),
                    check.Describe().c_str());
    }
}

// Counts occurrences, overlapping ones included, because the search resumes one past each hit:
// Count("aaa", "aa") is 2. An empty `what` matches at every offset, giving text.size() + 1.
size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Seven SIGKILLs of the broker, each 150 ms after the gateway reconnected, with at most 20
// messages in flight. No report may be lost and every payload must still be whole JSON. Whole
// messages may come twice, but no more than the in-flight limit per kill.
TEST_F(GatewayEndToEnd, BrokerKilledSevenTimesJustAfterReconnectsLosesAndGarblesNothing) {
    constexpr int kKills = 7;
    // Also written into the config as max_inflight, and it bounds the repeats allowed below.
    constexpr int kInflight = 20;
    StartSims(3, 100);
    Subscriber sub(broker->Uri(), "check-kills", std::string(kPrefix) + "/#");
    // The broker saves the subscriber's session (SIGTERM), so each time it
    // comes back from a SIGKILL it knows the subscription and keeps what
    // arrives for the subscriber until it reconnects.
    broker->Stop(SIGTERM);
    broker->Start();
    // The subscriber must be back before the gateway starts, or its first messages could be
    // missed.
    ASSERT_TRUE(WaitUntil([&] { return sub.Connected(); }, 15s)) << "subscriber back";
    // Only the [mqtt] table gets an extra key.
    GatewayProcess gw(dir, Config("", "", "max_inflight = " + std::to_string(kInflight) + "\n"));
    WaitAllOnline(sub, gw, 3);
    WaitRecords(sub, gw, 3, 50);

    for (int kill = 0; kill < kKills; ++kill) {
        // A baseline of "connected as" lines in the gateway log. The wait below needs one more, so
        // each kill is followed by a real reconnect before the next one.
        size_t connects = Count(gw.Log(), "connected as");
        // Puts the kill shortly after the reconnect.
        std::this_thread::sleep_for(150ms);  // shortly after the gateway (re)connected
        // SIGKILL, unlike SIGTERM, gives the broker no chance to save anything at this point.
        broker->Stop(SIGKILL);
        broker->Start();
        // Each reconnect gets its own 20 s bound and is named by its kill number.
        ASSERT_TRUE(WaitUntil([&] { return Count(gw.Log(), "connected as") > connects; }, 20s))
            << "waited 20 s for the gateway to reconnect after kill " << kill + 1 << Logs(gw);
    }
    // Taken after the last reconnect was seen, so records more than 1000 ms later were surely made
    // after the last restart.
    int64_t lastStart = NowMs();
    ASSERT_TRUE(WaitUntil([&] { return sub.Connected(); }, 15s)) << "subscriber back";
    for (size_t i = 0; i < 3; ++i)
        ASSERT_TRUE(WaitUntil(
            [&] {
                for (const Json& r : Records(sub.Messages(), Topic(ReaderId(i), "tags")))
                    if (r["readerTimeMs"].get<int64_t>() > lastStart + 1000) return true;
                return false;
            },
            30s))
            << "waited 30 s for records of " << ReaderId(i) << " made after the last restart"
            << Logs(gw);
    StopGateway(sub, gw);

    std::vector<Message> messages = sub.Messages();
    // Every payload on every topic must parse: a message cut or mixed by a kill would fail here.
    for (const Message& m : messages)
        ASSERT_FALSE(Json::parse(m.payload, nullptr, false).is_discarded())
            << "not JSON on " << m.topic << ": " << m.payload.substr(0, 200);
    Json stats = LastStats(sub);
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(ReaderId(i));
        std::vector<Json> records = Records(messages, Topic(ReaderId(i), "tags"));
        StreamCheck check = CheckStream(SimSequences(records));
        EXPECT_EQ(check.gaps, 0u) << check.Describe();
        // Whole messages come again, at most the unacknowledged ones per restart.
        std::set<uint64_t> firsts;
        size_t repeated = 0;
        for (const Message& m : messages) {
            if (m.topic != Topic(ReaderId(i), "tags")) continue;
            // For example, a message holding seq 40 to 89 that arrives twice fails the insert of
            // 40 on its second arrival and adds 1 to `repeated`.
            if (!firsts.insert(Parsed(m)["records"][0]["seq"].get<uint64_t>()).second) ++repeated;
        }
        // At most 7 × 20 = 140 repeated messages: the in-flight limit per broker kill.
        EXPECT_LE(repeated, static_cast<size_t>(kKills * kInflight)) << check.Describe();
        Json counts = stats["readers"][ReaderId(i)];
        EXPECT_EQ(counts["recordsDropped"], 0) << counts;
        // Every report taken in arrived at least once, repeats aside.
        EXPECT_EQ(counts["reportsIn"].get<uint64_t>(), check.distinct) << counts;
        // Printed for the test log only.
        std::printf("[ info ] %s after %d broker kills: %s, %zu messages again\n",
                    ReaderId(i).c_str(), kKills, check.Describe().c_str(), repeated);
    }
}

// The broker goes down, batches pile up in the gateway's persisted store, and then the gateway is
// SIGKILLed. A second gateway on the same store must deliver the first run's records, then stream
// on its own. Records are told apart by their "run" field.
TEST_F(GatewayEndToEnd, GatewayKilledWhileTheBrokerIsAwaySendsThePersistedMessages) {
    StartSims(3, 100);
    Subscriber sub(broker->Uri(), "check-sigkill", std::string(kPrefix) + "/#");
    auto gw = std::make_unique<GatewayProcess>(dir, Config());
    WaitAllOnline(sub, *gw, 3);
    WaitRecords(sub, *gw, 3, 30);
    // The run of the first gateway process, read from r1's first record. Later records with
    // another run belong to the second process.
    int64_t firstRun = Records(sub.Messages(), Topic("r1", "tags")).front()["run"].get<int64_t>();

    // While the broker is down, batches can only wait in the persisted buffer.
    broker->Stop(SIGTERM);
    int64_t stoppedAt = NowMs();
    std::this_thread::sleep_for(3s);  // batches pile up in the persisted buffer
    int64_t killedAt = NowMs();
    // SIGKILL gives no orderly shutdown: only what the first process had persisted can survive.
    gw->Proc().Kill();
    // The first gateway's log is kept here for failure messages, because `gw` is replaced below.
    std::string firstLog = gw->Log();

    broker->Start();
    ASSERT_TRUE(WaitUntil([&] { return sub.Connected(); }, 15s)) << "subscriber back";
    // The same Config(), and so the same persistence directory, under a different process name.
    // Replacing the pointer destroys the first GatewayProcess.
    gw = std::make_unique<GatewayProcess>(dir, Config(), std::vector<std::string>{}, "gateway2");
    // The second process must log that it found stored messages, or nothing below can pass.
    ASSERT_TRUE(WaitUntil(
        [&] { return gw->Log().find("restored from the outbox") != std::string::npos; }, 10s))
        << "the restarted gateway found nothing persisted" << Logs(*gw);
    // The first run's records up to (nearly) the kill arrive.
    for (size_t i = 0; i < 3; ++i) {
        ASSERT_TRUE(WaitUntil(
            [&] {
                // Only records of the first run. Its last arrived record must have been made
                // within 1.5 s before the kill.
                std::vector<Json> r = Records(sub.Messages(), Topic(ReaderId(i), "tags"), firstRun);
                return !r.empty() && r.back()["readerTimeMs"].get<int64_t>() > killedAt - 1500;
            },
            20s))
            << "waited 20 s for the persisted records of " << ReaderId(i) << " (first run)\n"
            << firstLog << Logs(*gw);
    }
    // 330 records per reader in all: the 30 waited for before, plus 300 more, which only the
    // second run can have produced.
    WaitRecords(sub, *gw, 3, 30 + 300);  // the second run streams too
    StopGateway(sub, *gw);

    std::vector<Message> messages = sub.Messages();
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(ReaderId(i));
        std::vector<Json> first = Records(messages, Topic(ReaderId(i), "tags"), firstRun);
        StreamCheck before = CheckStream(SimSequences(first));
        EXPECT_EQ(before.gaps, 0u) << before.Describe();
        EXPECT_EQ(before.outOfOrder, 0u) << before.Describe();
        // The first run's last record was made more than 2 s into the broker's absence, so records
        // from the outage came back from the store.
        EXPECT_GT(first.back()["readerTimeMs"].get<int64_t>(), stoppedAt + 2000)
            << "records made while the broker was away were lost";
        // Records from any run other than the first one.
        std::vector<Json> second;
        for (const Json& r : Records(messages, Topic(ReaderId(i), "tags")))
            if (r["run"].get<int64_t>() != firstRun) second.push_back(r);
        StreamCheck after = CheckStream(SimSequences(second));
        EXPECT_GT(after.distinct, 0u);
        EXPECT_EQ(after.gaps, 0u) << after.Describe();
        EXPECT_EQ(after.outOfOrder, 0u) << after.Describe();
    }
}

// One of two simulators is killed and a new one is started on the same port. Reader r1 must go
// reconnecting and come back within 10 s, while r2 stays untouched. The restarted simulator
// numbers from 0 again, which marks where the second stream begins.
TEST_F(GatewayEndToEnd, ReaderKilledAndRestartedIsReconnectedAndReadsAgain) {
    StartSims(2, 100);
    Subscriber sub(broker->Uri(), "check-reader", std::string(kPrefix) + "/#");
    GatewayProcess gw(dir, Config());
    WaitAllOnline(sub, gw, 2);
    WaitRecords(sub, gw, 2, 30);

    // Kept so the new simulator listens where the configured reader connection points.
    int port = sims[0]->Port();
    sims[0]->Kill();
    ASSERT_TRUE(sub.WaitFor(Status("r1", "reconnecting"), 10s))
        << "waited 10 s for r1 to be reconnecting" << Logs(gw);
    // Leaves the gateway time for a few failed connection attempts.
    std::this_thread::sleep_for(1500ms);  // a few failed attempts
    // Same port, new name.
    sims[0] = std::make_unique<Sim>(dir, "sim0-again", 100, port);
    auto restarted = std::chrono::steady_clock::now();
    // The back-off is capped at 1 s: the inventory resumes well within 10 s.
    ASSERT_TRUE(WaitUntil(
        [&] {
            // A new stream is a 0 after index 0 with at least 20 records from it on. For example,
            // s = 0..49 then 0..19: k = 50, 70 − 50 = 20, done.
            std::vector<uint32_t> s = SimSequences(Records(sub.Messages(), Topic("r1", "tags")));
            for (size_t k = 1; k < s.size(); ++k)
                if (s[k] == 0 && s.size() - k >= 20) return true;  // a new stream, going
            return false;
        },
        10s))
        << "waited 10 s for r1's inventory to resume" << Logs(gw);
    // Steady-clock time from the new simulator's start until the resumed stream was seen, printed
    // at the end.
    auto resumedAfter = std::chrono::steady_clock::now() - restarted;
    StopGateway(sub, gw);

    // Statuses in order: online, reconnecting (with the reason), online.
    std::vector<std::string> states;
    std::string reason;
    // Repeated states in a row collapse to one, so several reconnecting statuses count once. The
    // reason kept is that of the last reconnecting status.
    for (const Message& m : sub.On(Topic("r1", "status"))) {
        Json s = Parsed(m);
        if (states.empty() || states.back() != s["state"]) states.push_back(s["state"]);
        if (s["state"] == "reconnecting") reason = s["reason"];
    }
    // Connecting at the start and offline from StopGateway() frame the expected online,
    // reconnecting, online sequence.
    std::vector<std::string> expected = {"connecting", "online", "reconnecting", "online",
                                         "offline"};
    EXPECT_EQ(states, expected);
    EXPECT_FALSE(reason.empty());

    std::vector<uint32_t> s = SimSequences(Records(sub.Messages(), Topic("r1", "tags")));
    // The index of the first 0 after index 0. If there is none, `split` is s.size() and the second
    // part is empty.
    size_t split = 1;
    while (split < s.size() && s[split] != 0) ++split;
    // Numbers before the restart, and from the restart on. Each part must be clean on its own.
    StreamCheck before = CheckStream({s.begin(), s.begin() + static_cast<long>(split)});
    StreamCheck after = CheckStream({s.begin() + static_cast<long>(split), s.end()});
    EXPECT_EQ(before.gaps + before.duplicates + before.outOfOrder, 0u) << before.Describe();
    EXPECT_EQ(after.gaps + after.duplicates + after.outOfOrder, 0u) << after.Describe();
    // The other reader's stream must show no disturbance.
    StreamCheck other = CheckStream(SimSequences(Records(sub.Messages(), Topic("r2", "tags"))));
    EXPECT_EQ(other.gaps + other.duplicates + other.outOfOrder, 0u)
        << "r2 must not notice: " << other.Describe();
    // The reconnect must show in r1's final counts.
    EXPECT_GE(LastStats(sub)["readers"]["r1"]["reconnects"].get<uint64_t>(), 1u);
    std::printf("[ info ] r1 read again %lld ms after its reader came back (%s)\n",
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(resumedAfter).count()),
                reason.c_str());
}

// SIGSTOP freezes the simulator with its connection open. With quiet_timeout_s = 2, the gateway
// must give up on it with a "stopped answering" reason, then read again once SIGCONT wakes it.
TEST_F(GatewayEndToEnd, AHungReaderIsNoticedAndReconnectedWhenItWakes) {
    StartSims(1, 100);
    Subscriber sub(broker->Uri(), "check-hung", std::string(kPrefix) + "/#");
    // Goes into the [gateway] table.
    GatewayProcess gw(dir, Config("quiet_timeout_s = 2\n"));
    WaitAllOnline(sub, gw, 1);
    WaitRecords(sub, gw, 1, 20);
    // A stopped process keeps its TCP connection: the kernel acknowledges,
    // nothing answers.
    sims[0]->Signal(SIGSTOP);
    // Parses the message twice. The reason must name the silence, not just any reconnect.
    ASSERT_TRUE(sub.WaitFor(
        [&](const Message& m) {
            return m.topic == Topic("r1", "status") && Parsed(m)["state"] == "reconnecting" &&
                   Parsed(m)["reason"].get<std::string>().find("stopped answering") !=
                       std::string::npos;
        },
        20s))
        << "waited 20 s for the hung reader to be noticed" << Logs(gw);
    sims[0]->Signal(SIGCONT);
    // The count at the moment of waking. More than 20 new records are needed to count as reading
    // again.
    size_t before = RecordCount(sub, "r1");
    ASSERT_TRUE(WaitUntil([&] { return RecordCount(sub, "r1") > before + 20; }, 20s))
        << "waited 20 s for reports after the reader woke up" << Logs(gw);
    StopGateway(sub, gw);
}

// Two scenes from tag files on one reader, with antennas 1–2 as zone "in" and 3–4 as zone "out".
// The test checks arrive, moved and depart events and their timing against the configured hold-off
// and depart delay. It also checks that the unique summaries list each EPC once and add up to the
// published reads.
TEST_F(GatewayEndToEnd, PresenceEventsAndUniqueSummariesFromASimulatedSite) {
    const std::string a = "E20000000000000000000A01", b = "E20000000000000000000B02",
                      c = "E20000000000000000000C03";
    // Scene 1: A at the dock's inner antenna, B at an outer one. Scene 2 (the
    // reader restarted): A went out, C came in, B left.
    std::string scene1 =
        dir.Write("scene1.tags",
                  "gen2 epc=" + a + " antennas=1 rssi=60\ngen2 epc=" + b + " antennas=3 rssi=60\n");
    // The second scene: A now on antenna 3, C on antenna 1, B absent.
    std::string scene2 =
        dir.Write("scene2.tags",
                  "gen2 epc=" + a + " antennas=3 rssi=60\ngen2 epc=" + c + " antennas=1 rssi=60\n");
    // Not numbered, so the EPCs stay as in the tag file and SimSequence() is never applied to
    // them.
    sims.push_back(std::make_unique<Sim>(dir, "site1", 40, 0,
                                         std::vector<std::string>{"--tag-file", scene1}, false));
    // The restart below reuses this port, so the configured reader connection still fits.
    int port = sims[0]->Port();
    Subscriber sub(broker->Uri(), "check-presence", std::string(kPrefix) + "/#");
    // The heartbeat goes into [gateway] and the rest into r1's section: antennas 1–4, three report
    // kinds, two zones, depart after 2 s, moved hold-off 1 s.
    GatewayProcess gw(dir, Config("heartbeat_s = 1\n",
                                  "antennas = \"1-4\"\nreport = [\"presence\", \"unique\", "
                                  "\"reads\"]\nzones = { \"in\" = [1, 2], \"out\" = [3, 4] }\n"
                                  "depart_after_s = 2\nmoved_holdoff_s = 1\n"));
    // Re-read on every call, so waits see events as they arrive.
    auto events = [&] {
        std::vector<Json> out;
        for (const Message& m : sub.On(Topic("r1", "events"))) out.push_back(Parsed(m));
        return out;
    };
    // The first event of that kind for that EPC in arrival order, or a null Json if there is none.
    auto find = [&](const std::string& kind, const std::string& epc) {
        for (const Json& e : events())
            if (e["event"] == kind && e["epc"] == epc) return e;
        return Json();
    };
    ASSERT_TRUE(WaitUntil(
        [&] { return !find("arrive", a).is_null() && !find("arrive", b).is_null(); }, 20s))
        << "waited 20 s for A and B to arrive" << Logs(gw);
    // A was on antenna 1, which is in zone "in". B was on antenna 3, in zone "out".
    EXPECT_EQ(find("arrive", a)["zone"], "in");
    EXPECT_EQ(find("arrive", b)["zone"], "out");
    // The heartbeat says the reader reads on antennas 1 and 3, and who is there.
    ASSERT_TRUE(sub.WaitFor(
        [&](const Message& m) {
            // Per-antenna rates are keyed by the antenna number as a string. Antenna 2 holds no
            // tag, so its rate must be exactly 0.
            if (m.topic != GatewayTopic("heartbeat")) return false;
            // The reader's entry in the heartbeat document.
            Json r = Parsed(m)["readers"]["r1"];
            return r["state"] == "online" && r["readsPerSecond"]["1"].get<double>() > 0 &&
                   r["readsPerSecond"]["3"].get<double>() > 0 && r["tagsPresent"] == 2 &&
                   r["readsPerSecond"]["2"].get<double>() == 0;
        },
        10s))
        << "waited 10 s for a heartbeat with the reads per antenna" << Logs(gw);

    // Killing the simulator and starting it with the second tag file on the same port stands for
    // the reader restarting in a changed scene.
    sims[0]->Kill();
    sims[0] = std::make_unique<Sim>(dir, "site2", 40, port,
                                    std::vector<std::string>{"--tag-file", scene2}, false);
    ASSERT_TRUE(WaitUntil(
        [&] {
            return !find("moved", a).is_null() && !find("arrive", c).is_null() &&
                   !find("depart", b).is_null();
        },
        30s))
        << "waited 30 s for A to move, C to arrive and B to depart" << Logs(gw);
    // Lets a few more unique summary intervals pass before the stop.
    std::this_thread::sleep_for(1500ms);  // more unique intervals
    StopGateway(sub, gw);

    // Converts an ISO-8601 event time to milliseconds since 1970: seconds 10 with micros 250000
    // gives 10250.
    auto ms = [](const Json& iso) {
        kit::Instant at = kit::ParseIso8601(iso.get<std::string>(), "time");
        return int64_t(at.seconds) * 1000 + at.micros / 1000;
    };
    // The first moved event of A and the first depart event of B.
    Json moved = find("moved", a), departed = find("depart", b);
    EXPECT_EQ(moved["zone"], "out");
    EXPECT_EQ(moved["fromZone"], "in");
    // B departs from the zone it was last read in.
    EXPECT_EQ(departed["zone"], "out");
    // A never left: no second arrival, no departure.
    size_t arrivalsOfA = 0;
    // A stayed in view across the restart, so it may have moved but must not have left or arrived
    // again.
    for (const Json& e : events()) {
        EXPECT_FALSE(e["event"] == "depart" && e["epc"] == a) << e;
        if (e["event"] == "arrive" && e["epc"] == a) ++arrivalsOfA;
    }
    EXPECT_EQ(arrivalsOfA, 1u);
    // Times within the configured bounds: B departs at least 2 s after its
    // last read (plus the time the reader was away); A moves at least the
    // hold-off after it was first read out, and within a second more.
    std::vector<Json> reads = Records(sub.Messages(), Topic("r1", "tags"));
    // The gateway time of the first read of A at antenna 3, in arrival order. The hold-off is
    // measured from there.
    int64_t firstOut = -1;
    for (const Json& r : reads)
        if (r["epc"] == a && r["antenna"] == 3) {
            firstOut = r["gatewayTimeMs"].get<int64_t>();
            break;
        }
    ASSERT_GE(firstOut, 0) << "no read of A at antenna 3";
    // The move must come at least the 1 s hold-off after the first read out, and within 2.5 s.
    int64_t moveDelay = ms(moved["time"]) - firstOut;
    EXPECT_GE(moveDelay, 1000) << moved;
    EXPECT_LE(moveDelay, 2500) << moved;
    // The departure comes at least the configured 2 s after the last sighting. The 15 s ceiling
    // leaves room for the time the reader was away.
    int64_t departDelay = ms(departed["time"]) - ms(departed["lastSeen"]);
    EXPECT_GE(departDelay, 2000) << departed;
    EXPECT_LE(departDelay, 15000) << departed;

    // Unique: each EPC at most once per summary, and the counts add up to
    // the reads published.
    std::map<std::string, uint64_t> summed, counted;
    // Only messages marked mode "unique" are summaries. Within one summary an EPC may appear once,
    // and its "reads" add into `summed`.
    for (const Message& m : sub.On(Topic("r1", "tags"))) {
        Json j = Parsed(m);
        if (j.value("mode", "") != "unique") continue;
        std::set<std::string> seen;
        for (const Json& r : j["records"]) {
            EXPECT_TRUE(seen.insert(r["epc"]).second) << j;
            summed[r["epc"]] += r["reads"].get<uint64_t>();
        }
    }
    // Reads per EPC counted from the published read records. Both maps must agree, over exactly
    // the three EPCs of the two scenes.
    for (const Json& r : reads) ++counted[r["epc"]];
    EXPECT_EQ(summed, counted);
    EXPECT_EQ(summed.size(), 3u);
}

// The same three tags in front of three readers. r1 decodes them, r2's reader reports only records
// matching an EPC pattern, and the gateway keeps only one GTIN for r3. The test checks the decoded
// names, the null names for the non-GS1 tag, and the filtered counts.
TEST_F(GatewayEndToEnd, DecodedReadsAndEventsNameTheirGs1IdentityAndFiltersHold) {
    // Two SGTIN-96 tags of two companies and a tag that is not GS1, in
    // front of three readers that treat them differently.
    const std::string a = "3074257BF7194E4000001A85", b = "30185E78003ECB006E2DA00E",
                      other = "E20000000000000000000A01";
    // The identities the test expects for tags a and b.
    const std::string uriA = "urn:epc:id:sgtin:0614141.812345.6789",
                      uriB = "urn:epc:id:sgtin:096736.0064300.1848483854";
    // One tag file shared by all three simulators, with every tag on antenna 1.
    std::string tags = dir.Write(
        "gs1.tags", "gen2 epc=" + a + " antennas=1 rssi=60\ngen2 epc=" + b +
                        " antennas=1 rssi=60\ngen2 epc=" + other + " antennas=1 rssi=60\n");
    // Three unnumbered simulators at rate 60, so the EPCs stay as written.
    for (int i = 0; i < 3; ++i)
        sims.push_back(std::make_unique<Sim>(dir, "gs1-" + std::to_string(i), 60, 0,
                                             std::vector<std::string>{"--tag-file", tags}, false));
    // Must be set before Config() is called, because Config() reads it. Index 0 goes to r1, 1 to
    // r2 and 2 to r3.
    readerKeys = {
        "decode = true\nreport = [\"reads\", \"presence\"]\n",  // every tag, named
        "inventory_match = \"epc:0:8:30\"\n",                   // the reader: SGTIN-96 only
        "gtin = [\"80614141123458\"]\n",                        // the gateway: A's GTIN only
    };
    // Subscribed before the gateway starts, so r1's first arrivals are seen.
    Subscriber sub(broker->Uri(), "check-gs1", std::string(kPrefix) + "/#");
    GatewayProcess gw(dir, Config());
    WaitAllOnline(sub, gw, 3);
    WaitRecords(sub, gw, 3, 30);
    // Arrive events of r1, keyed by EPC. A later arrival of the same EPC replaces the earlier one.
    auto arrivals = [&] {
        std::map<std::string, Json> out;
        for (const Message& m : sub.On(Topic("r1", "events")))
            if (Parsed(m).value("event", "") == "arrive") out[Parsed(m)["epc"]] = Parsed(m);
        return out;
    };
    ASSERT_TRUE(WaitUntil([&] { return arrivals().size() == 3; }, 20s))
        << "waited 20 s for the arrival of the three tags at r1" << Logs(gw);
    StopGateway(sub, gw);

    std::vector<Message> messages = sub.Messages();
    // r1: every record and event names what its EPC is, null for the other tag.
    std::set<std::string> seen;
    // Every r1 record must carry both "uri" and "gs1" keys, even when their values are null.
    for (const Json& r : Records(messages, Topic("r1", "tags"))) {
        std::string epc = r["epc"];
        seen.insert(epc);
        ASSERT_TRUE(r.contains("uri") && r.contains("gs1")) << r;
        if (epc == a) {
            EXPECT_EQ(r["uri"], uriA) << r;
            EXPECT_EQ(r["gs1"], "(01)80614141123458(21)6789") << r;
        } else if (epc == b) {
            EXPECT_EQ(r["uri"], uriB) << r;
            EXPECT_EQ(r["gs1"], "(01)00967360643004(21)1848483854") << r;
        } else {
            // The non-GS1 tag keeps the keys, but with null values.
            EXPECT_TRUE(r["uri"].is_null() && r["gs1"].is_null()) << r;
        }
    }
    // All three tags were read by r1.
    EXPECT_EQ(seen, (std::set<std::string>{a, b, other}));
    std::map<std::string, Json> arrived = arrivals();
    EXPECT_EQ(arrived[a]["uri"], uriA);
    EXPECT_EQ(arrived[b]["uri"], uriB);
    EXPECT_TRUE(arrived[other]["uri"].is_null()) << arrived[other];
    // r2: the reader reported the SGTINs only; nothing decoded, nothing filtered.
    // r3: the gateway kept A's GTIN only and counted the rest as filtered.
    std::set<std::string> seen2, seen3;
    for (const Json& r : Records(messages, Topic("r2", "tags"))) {
        seen2.insert(r["epc"]);
        // Without decode the key is absent altogether, not present as null.
        EXPECT_FALSE(r.contains("uri")) << r;
    }
    for (const Json& r : Records(messages, Topic("r3", "tags"))) seen3.insert(r["epc"]);
    // The reader itself left out the non-GS1 tag, so only a and b reach r2.
    EXPECT_EQ(seen2, (std::set<std::string>{a, b}));
    EXPECT_EQ(seen3, (std::set<std::string>{a}));
    Json counts = LastStats(sub)["readers"];
    // Zero for r2, because its records were dropped by the reader before the gateway saw them.
    EXPECT_EQ(counts["r2"]["filtered"], 0) << counts;
    EXPECT_GT(counts["r3"]["filtered"].get<uint64_t>(), 0u) << counts;
    // For r3, every report taken in was either filtered or published.
    EXPECT_EQ(
        counts["r3"]["reportsIn"].get<uint64_t>(),
        counts["r3"]["filtered"].get<uint64_t>() + Records(messages, Topic("r3", "tags")).size())
        << counts;
}

// With max_buffered = 10 and the broker down for 3 s, the gateway must drop the oldest records.
// The test then checks that the counts, the subscriber's gaps and the overflow events all describe
// the same records.
TEST_F(GatewayEndToEnd, PastTheBufferBoundTheOldestAreDroppedAndCounted) {
    StartSims(1, 100);
    Subscriber sub(broker->Uri(), "check-bound", std::string(kPrefix) + "/#");
    // Goes into the [mqtt] table.
    GatewayProcess gw(dir, Config("", "", "max_buffered = 10\n"));
    WaitAllOnline(sub, gw, 1);
    WaitRecords(sub, gw, 1, 20);
    broker->Stop(SIGTERM);
    // Far more batches than the bound pile up while the broker is away.
    std::this_thread::sleep_for(3s);  // far more than 10 messages wait
    broker->Start();
    // Fresh records are those made more than 500 ms after this.
    int64_t restartedAt = NowMs();
    ASSERT_TRUE(WaitUntil([&] { return sub.Connected(); }, 15s)) << "subscriber back";
    ASSERT_TRUE(WaitUntil(
        [&] {
            std::vector<Json> r = Records(sub.Messages(), Topic("r1", "tags"));
            // The last arrived record must be newer than the restart, so the backlog has drained.
            return !r.empty() && r.back()["readerTimeMs"].get<int64_t>() > restartedAt + 500;
        },
        20s))
        << "waited 20 s for fresh records after the broker came back" << Logs(gw);
    // An episode ends once the outbox is below its bound again: its
    // overflow event names the seq ranges lost. (A bound this small may see
    // a second episode right at the reconnect, when the statuses go out.)
    auto eventsOfR1 = [&] {
        std::vector<Json> out;
        for (const Message& m : sub.On(GatewayTopic("events")))
            if (Parsed(m).value("reader", "") == "r1") out.push_back(Parsed(m));
        return out;
    };
    // The records that all of r1's overflow events together report as dropped.
    auto announced = [&] {
        uint64_t n = 0;
        for (const Json& e : eventsOfR1()) n += e["records"].get<uint64_t>();
        return n;
    };
    // More than one overflow episode may occur, so the wait runs until the announced total equals
    // the final dropped count.
    ASSERT_TRUE(WaitUntil(
        [&] {
            Json s = LastStats(sub);
            return announced() > 0 && s.is_object() &&
                   s["readers"]["r1"]["recordsDropped"].get<uint64_t>() == announced();
        },
        15s))
        << "waited 15 s for overflow events that announce every dropped record" << Logs(gw);
    StopGateway(sub, gw);

    Json counts = LastStats(sub)["readers"]["r1"];
    std::vector<Json> records = Records(sub.Messages(), Topic("r1", "tags"));
    StreamCheck check = CheckStream(SimSequences(records));
    // Every report is accounted for: published or counted as dropped, and
    // the dropped ones are exactly the hole the subscriber sees.
    EXPECT_GT(counts["recordsDropped"].get<uint64_t>(), 0u) << counts;
    // Reports taken in equal records published plus records dropped.
    EXPECT_EQ(counts["reportsIn"].get<uint64_t>(),
              counts["recordsPublished"].get<uint64_t>() + counts["recordsDropped"].get<uint64_t>())
        << counts << Logs(gw);
    // Each dropped record is one simulator number the subscriber never saw.
    EXPECT_EQ(check.gaps, counts["recordsDropped"].get<uint64_t>()) << check.Describe() << counts;
    EXPECT_EQ(announced(), counts["recordsDropped"].get<uint64_t>());
    // The events name exactly the gateway seq numbers the subscriber misses.
    std::set<uint64_t> seen;
    // The gateway seq numbers that arrived. Every seq from 0 to the highest that did not arrive
    // counts as missing.
    for (const Json& r : records) seen.insert(r["seq"].get<uint64_t>());
    std::set<uint64_t> missing, named;
    for (uint64_t q = 0; q <= *seen.rbegin(); ++q)
        if (!seen.count(q)) missing.insert(q);
    for (const Json& e : eventsOfR1()) {
        EXPECT_EQ(e["type"], "event") << e;
        EXPECT_EQ(e["event"], "overflow") << e;
        // Each range is inclusive at both ends: [12, 15] names 12, 13, 14 and 15.
        for (const Json& range : e["ranges"])
            for (uint64_t q = range[0].get<uint64_t>(); q <= range[1].get<uint64_t>(); ++q)
                named.insert(q);
    }
    EXPECT_EQ(named, missing);
    // Each stretch dropped is one jump in the order; nothing else is out of it.
    size_t stretches = 0;
    // A missing seq starts a stretch when the one before it is not missing. Missing {5, 6, 7, 20}
    // gives 2 stretches. For q = 0, q − 1 wraps to the largest uint64, which is never in the set.
    for (uint64_t q : missing)
        if (!missing.count(q - 1)) ++stretches;
    // Each stretch shows up as exactly one jump in the simulator numbers.
    EXPECT_EQ(check.outOfOrder, stretches) << check.Describe();
}

// Adds a way to send a command to r1 and wait for its answer.
class GatewayCommandsEndToEnd : public GatewayEndToEnd {
protected:
    // Sends a command and returns its response (null JSON after 10 s).
    Json Command(Subscriber& sub, const std::string& payload, const Json& requestId) {
        // The command goes to r1's cmd topic, and the answer is looked for on cmd/response.
        sub.Publish(Topic("r1", "cmd"), payload);
        Json response;
        sub.WaitFor(
            [&](const Message& m) {
                if (m.topic != Topic("r1", "cmd/response")) return false;
                Json j = Parsed(m);
                // The request id is compared as JSON, so a string, a number or null each match
                // only a response carrying that same id.
                if (j.is_null() || j["requestId"] != requestId) return false;
                // Captured through the reference before the predicate returns true, so the caller
                // gets the matching response.
                response = j;
                return true;
            },
            10s);
        // The WaitFor result is ignored: on a timeout the response stays a null Json, which
        // callers check with is_object().
        return response;
    }
};

// Runs real commands against one simulator: info, power, clock, stop, write and lock. Each bad
// command must get a clear error with result -3 and must leave the reader unchanged.
TEST_F(GatewayCommandsEndToEnd, CommandsRoundTripAndBadOnesReachNoReader) {
    // The serial passed here is what the info command must report.
    sims.push_back(std::make_unique<Sim>(dir, "sim0", 50, 0,
                                         std::vector<std::string>{"--serial", "SIMGW0001"}));
    Subscriber sub(broker->Uri(), "check-commands", std::string(kPrefix) + "/#");
    // These keys go into r1's section. The last check reads the written data back from each
    // record's "user" field.
    GatewayProcess gw(dir, Config("", "read = \"user\"\nuser = \"0:2\"\n"));
    WaitAllOnline(sub, gw, 1);
    WaitRecords(sub, gw, 1, 10);

    Json info = Command(sub, R"({"requestId":"i1","command":"info"})", "i1");
    ASSERT_TRUE(info.is_object()) << "no response to info" << Logs(gw);
    EXPECT_TRUE(info["ok"].get<bool>()) << info;
    EXPECT_EQ(info["data"]["serial"], "SIMGW0001") << info;

    // Sets antenna 1 alone through a power map.
    Json set =
        Command(sub, R"({"requestId":"p1","command":"setPower","args":{"powers":{"1":20}}})", "p1");
    EXPECT_EQ(set["result"], 0) << set;
    // Sets antennas 2 and 3 together through a range.
    Json set2 = Command(
        sub, R"({"requestId":"p2","command":"setPower","args":{"antennas":"2-3","power":25}})",
        "p2");
    EXPECT_EQ(set2["result"], 0) << set2;
    Json get = Command(sub, R"({"requestId":"p3","command":"getPower"})", "p3");
    // Antenna 4 was never set, and the test expects it to read 30.
    EXPECT_EQ(get["data"], Json::parse(R"({"1":20,"2":25,"3":25,"4":30})")) << get;

    // The reader's clock moves, and the reports say so.
    Json clock = Command(
        sub, R"({"requestId":"c1","command":"setClock","args":{"time":"2030-01-01T00:00:00Z"}})",
        "c1");
    EXPECT_EQ(clock["result"], 0) << clock;
    // The threshold is in milliseconds since 1970. Reports made after setClock must reach it.
    EXPECT_TRUE(WaitUntil(
        [&] {
            std::vector<Json> r = Records(sub.Messages(), Topic("r1", "tags"));
            return r.back()["readerTimeMs"].get<int64_t>() >= 1893456000000;
        },
        5s))
        << "reports after setClock carry the new reader time";

    // Stops the inventory.
    Json stop = Command(sub, R"({"requestId":"s1","command":"stop"})", "s1");
    EXPECT_EQ(stop["result"], 0) << stop;
    EXPECT_TRUE(sub.WaitFor(
        [&](const Message& m) {
            return m.topic == Topic("r1", "status") && Parsed(m)["inventory"] == false &&
                   Parsed(m)["state"] == "online";
        },
        5s))
        << "status shows the inventory stopped";
    // Gives records already under way time to arrive before the baseline is taken.
    std::this_thread::sleep_for(300ms);
    size_t afterStop = RecordCount(sub, "r1");
    // No new records may arrive in the next 700 ms.
    std::this_thread::sleep_for(700ms);
    EXPECT_EQ(RecordCount(sub, "r1"), afterStop) << "reports after stop";

    // Write into the user memory of one tag, chosen by its EPC.
    std::string epc = Records(sub.Messages(), Topic("r1", "tags")).front()["epc"];
    // The first 16 hex digits of a seen EPC, used below to match that one tag by the start of its
    // EPC memory.
    std::string prefix = epc.substr(0, 16);
    Json write =
        Command(sub,
                R"({"requestId":"w1","command":"write","args":{"area":"user","data":"BEEF",)"
                R"("match":{"area":"epc","start":0,"data":")" +
                    prefix + R"("}}})",
                "w1");
    // The write must succeed.
    EXPECT_EQ(write["result"], 0) << write;
    // The TID is locked for good: the reader's refusal comes back as such.
    Json lock = Command(
        sub, R"({"requestId":"l1","command":"lock","args":{"area":"tid","action":"unlock"}})",
        "l1");
    // The reader's refusal comes back as a positive result, ok = false and a meaning that names
    // the reader.
    EXPECT_GT(lock["result"].get<int>(), 0) << lock;
    EXPECT_FALSE(lock["ok"].get<bool>());
    EXPECT_NE(lock["meaning"].get<std::string>().find("refused by the reader"), std::string::npos);

    // Bad commands: a clear error each, and nothing reaches the reader (the
    // refused power setting below leaves antenna 2 as it was).
    struct Bad {
        std::string payload;
        Json requestId;
        const char* error;
    };
    // The first case is not JSON, so its response carries a null request id. The last case uses
    // the number 9 as its id.
    const Bad bad[] = {
        {"this is not json", nullptr, "not JSON"},
        {R"({"requestId":"b1"})", "b1", "command is missing"},
        {R"({"requestId":"b2","command":"reboot"})", "b2", "is not a command"},
        {R"({"requestId":"b3","command":"setPower","args":{"powers":{"2":10,"3":300}}})", "b3",
         "out of range"},
        {R"({"requestId":"b4","command":"write","args":{"area":"user","data":"XYZ1"}})", "b4",
         "not hexadecimal"},
        {R"({"requestId":"b5","command":"write","args":{"area":"user","data":"123"}})", "b5",
         "whole 16-bit words"},
        {R"({"requestId":"b6","command":"lock","args":{"area":"tid","action":"smash"}})", "b6",
         "not a lock action"},
        {R"({"requestId":"b7","command":"info","args":{"verbose":true}})", "b7",
         "not an argument of info"},
        {R"({"requestId":"b8","command":"setClock","args":{"time":"yesterday"}})", "b8",
         "ISO-8601"},
        {R"({"requestId":9,"command":"write","args":{"area":"user","data":"1234","password":"123"}})",
         9, "8 hex digits"},
    };
    // Every bad command must get an answer with result -3 and the expected text.
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.payload);
        Json r = Command(sub, b.payload, b.requestId);
        ASSERT_TRUE(r.is_object()) << "no response" << Logs(gw);
        EXPECT_FALSE(r["ok"].get<bool>()) << r;
        EXPECT_EQ(r["result"], -3) << r;
        EXPECT_NE(r["error"].get<std::string>().find(b.error), std::string::npos) << r;
    }
    // b3 asked to set antenna 2 to 10 alongside an out-of-range value. Antenna 2 still reading 25
    // shows the whole command was refused, not half applied.
    Json unchanged = Command(sub, R"({"requestId":"p4","command":"getPower"})", "p4");
    EXPECT_EQ(unchanged["data"]["2"], 25) << "a refused command reached the reader: " << unchanged;

    Json start = Command(sub, R"({"requestId":"s2","command":"start"})", "s2");
    EXPECT_EQ(start["result"], 0) << start;
    // Reports again, and the written tag shows its new user memory.
    EXPECT_TRUE(WaitUntil(
        [&] {
            // rfind(prefix, 0) == 0 means the string starts with the prefix. The tag chosen by its
            // EPC must show the written data at the start of its user memory.
            for (const Json& r : Records(sub.Messages(), Topic("r1", "tags")))
                if (r["epc"].get<std::string>().rfind(prefix, 0) == 0 &&
                    r.value("user", "").rfind("BEEF", 0) == 0)
                    return true;
            return false;
        },
        5s))
        << "the written user memory shows in the reports" << Logs(gw);
    StopGateway(sub, gw);
}

// A simulator delayed 20 ms per reply gets a burst of 300 commands. Every one must be answered,
// either as done or refused as busy. A command for a reader that is not served, and stale
// commands, must also be answered, each with its reason.
TEST_F(GatewayCommandsEndToEnd, EveryCommandIsAnsweredBusyUnknownOrStaleIncluded) {
    // A reader that takes 20 ms per reply: a burst piles up.
    sims.push_back(
        std::make_unique<Sim>(dir, "sim0", 20, 0, std::vector<std::string>{"--delay-ms", "20"}));
    Subscriber sub(broker->Uri(), "check-answers", std::string(kPrefix) + "/#");
    GatewayProcess gw(dir, Config());
    // Only the online status is waited for; no records are needed.
    WaitAllOnline(sub, gw, 1);

    // A burst of 300: more than wait at once; each gets its answer.
    for (int i = 0; i < 300; ++i)
        sub.Publish(Topic("r1", "cmd"),
                    R"({"requestId":"b)" + std::to_string(i) + R"(","command":"info"})");
    // Responses on `topic` whose string request id starts with `prefix`, keyed by id, so a
    // repeated response counts once.
    auto answered = [&](const std::string& topic, const std::string& prefix) {
        std::map<std::string, Json> out;
        for (const Message& m : sub.On(topic)) {
            Json j = Parsed(m);
            if (j["requestId"].is_string() &&
                j["requestId"].get<std::string>().rfind(prefix, 0) == 0)
                out[j["requestId"]] = j;
        }
        return out;
    };
    // 60 s for all 300 answers. The count in the failure message is re-read at the moment of
    // failure.
    ASSERT_TRUE(
        WaitUntil([&] { return answered(Topic("r1", "cmd/response"), "b").size() == 300; }, 60s))
        << "waited 60 s for 300 responses, have "
        << answered(Topic("r1", "cmd/response"), "b").size() << Logs(gw);
    // Each answer is either ok or names the busy gateway. Anything else fails the test.
    size_t ok = 0, busy = 0;
    for (auto& [id, r] : answered(Topic("r1", "cmd/response"), "b")) {
        if (r["ok"].get<bool>())
            ++ok;
        else if (r.value("error", "").find("the gateway is busy") != std::string::npos)
            ++busy;
        else
            ADD_FAILURE() << "neither done nor busy: " << r;
    }
    EXPECT_EQ(ok + busy, 300u);
    EXPECT_GE(ok, 100u) << "at least the waiting ones ran";
    // The failure text assumes a queue of 100 commands.
    EXPECT_GT(busy, 0u) << "300 commands at 20 ms each never filled the queue of 100";
    // Printed for the test log only.
    std::printf("[ info ] of 300 commands in a burst: %zu done, %zu refused as busy\n", ok, busy);

    // A reader this gateway does not serve: answered on the gateway's topic.
    sub.Publish(Topic("dock9", "cmd"), R"({"requestId":"u1","command":"info"})");
    ASSERT_TRUE(sub.WaitFor(
        [&](const Message& m) {
            return m.topic == GatewayTopic("cmd/response") && Parsed(m)["requestId"] == "u1";
        },
        10s))
        << "waited 10 s for the answer about the unknown reader" << Logs(gw);
    // The answer is looked up by id among responses on the gateway topic.
    Json unknown = answered(GatewayTopic("cmd/response"), "u")["u1"];
    EXPECT_FALSE(unknown["ok"].get<bool>());
    EXPECT_NE(unknown["error"].get<std::string>().find("unknown reader \"dock9\""),
              std::string::npos)
        << unknown;

    // Too old to run: refused with the reason; a fresh one runs.
    auto iso = [](int64_t ms) {
        // Whole seconds only: ms / 1000 drops the milliseconds, and gmtime formats the result as
        // UTC.
        time_t t = static_cast<time_t>(ms / 1000);
        char text[32];
        std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&t));
        return std::string(text);
    };
    int64_t now = NowMs();
    struct Case {
        std::string payload;
        const char* id;
        const char* error;  // "" runs
    };
    // s1 was sent two minutes ago and s2 expired 5 s ago; both must be refused with their reason.
    // s3 gives sentAt as a number of milliseconds, now, and must run.
    const Case cases[] = {
        {R"({"requestId":"s1","command":"info","sentAt":")" + iso(now - 120000) + R"("})", "s1",
         "sent 1"},
        {R"({"requestId":"s2","command":"info","expiresAt":")" + iso(now - 5000) + R"("})", "s2",
         "expired"},
        {R"({"requestId":"s3","command":"info","sentAt":)" + std::to_string(now) + "}", "s3", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.payload);
        Json r = Command(sub, c.payload, c.id);
        ASSERT_TRUE(r.is_object()) << "no response" << Logs(gw);
        // An empty expected error means the command must run.
        if (*c.error == 0) {
            EXPECT_TRUE(r["ok"].get<bool>()) << r;
        } else {
            EXPECT_FALSE(r["ok"].get<bool>()) << r;
            EXPECT_NE(r.value("error", "").find(c.error), std::string::npos) << r;
        }
    }
    StopGateway(sub, gw);
}

// ---- configuration and secrets, through the program ----

struct RunResult {
    // The exit status, or -1 if the process was still running after the wait, plus the captured
    // stdout and stderr.
    int status;
    std::string out, err;
};

// Writes the config with the given file mode, runs the gateway with --config and the extra
// arguments, and waits up to 10 s for it to exit.
RunResult RunGateway(const TempDir& dir, const std::string& config, int mode,
                     std::vector<std::string> args, std::vector<std::string> env = {}) {
    // Static, so every call in the test process gets a new name (run0, run1, ...) and no call
    // overwrites another's files.
    static int n = 0;
    std::string name = std::string("run").append(std::to_string(n++));
    std::string path = dir.Write(name + ".toml", config, mode);
    std::vector<std::string> argv = {GatewayPath(), "--config", path};
    argv.insert(argv.end(), args.begin(), args.end());
    // Destroying `p` kills the child if it is still running after the wait.
    Process p(argv, dir.File(name + ".out"), dir.File(name + ".err"), std::move(env));
    int status = p.Wait(10s);
    return {status, ReadFile(dir.File(name + ".out")), ReadFile(dir.File(name + ".err"))};
}

TEST(GatewayProgram, BadConfigFilesGetAClearMessageAndExitCode2) {
    TempDir dir;
    // A minimal reader section for configs that need one. The port is never connected to by a
    // --check run.
    const std::string reader = "[[reader]]\nid = \"r1\"\nconnection = \"127.0.0.1:9\"\n";
    struct Case {
        const char* name;
        std::string text;
        int mode;
        // Whether --check is passed.
        bool check;
        const char* message;
    };
    std::string eleven;
    // Eleven reader sections, r0 to r10, on ports 100 to 110: one more than the limit.
    for (int i = 0; i < 11; ++i)
        eleven += "[[reader]]\nid = \"r" + std::to_string(i) +
                  "\"\nconnection = \"127.0.0.1:" + std::to_string(100 + i) + "\"\n";
    // Each case must exit with status 2 and an error naming the problem. In the last case, the
    // password sits in a file every user may read (mode 0644).
    const Case cases[] = {
        {"broken TOML", "[[reader]\n", 0600, true, "not valid TOML"},
        {"no readers", "[gateway]\nid = \"g\"\n", 0600, false, "no [[reader]] entries"},
        {"eleven readers", eleven, 0600, true, "at most 10"},
        {"typo", "[mqtt]\nbrokr = \"tcp://127.0.0.1:1\"\n" + reader, 0600, false,
         "unknown key mqtt.brokr"},
        {"password readable by all", "[mqtt]\nusername = \"gw\"\npassword = \"hunter2\"\n" + reader,
         0644, false, "every user can read it"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunResult r =
            RunGateway(dir, c.text, c.mode,
                       c.check ? std::vector<std::string>{"--check"} : std::vector<std::string>{});
        // Exit status 2 means a bad configuration.
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find("bad configuration"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // The password must not appear in any error output.
        EXPECT_EQ(r.err.find("hunter2"), std::string::npos) << "the password leaked: " << r.err;
    }
    // A config path that does not exist, run directly without RunGateway() so no file is written.
    Process p({GatewayPath(), "--config", dir.File("nope.toml"), "--check"},
              dir.File("missing.out"), dir.File("missing.err"));
    RunResult missing{p.Wait(10s), "", ReadFile(dir.File("missing.err"))};
    EXPECT_EQ(missing.status, 2);
    EXPECT_NE(missing.err.find("cannot read the file"), std::string::npos) << missing.err;

    // Good: the summary names the limit and never the password.
    RunResult ok = RunGateway(dir, "[mqtt]\nusername = \"gw\"\npassword = \"hunter2\"\n" + reader,
                              0600, {"--check"});
    // A 0600 file holding a password passes --check.
    EXPECT_EQ(ok.status, 0) << ok.err;
    EXPECT_NE(ok.out.find("configuration OK"), std::string::npos) << ok.out;
    // The summary must state the reader limit.
    EXPECT_NE(ok.out.find("at most 10 per gateway process"), std::string::npos) << ok.out;
    EXPECT_EQ(ok.out.find("hunter2"), std::string::npos) << ok.out;
    // The same secret from the environment is fine in a file all may read.
    RunResult env = RunGateway(dir, "[mqtt]\nusername = \"gw\"\n" + reader, 0644, {"--check"},
                               {"ZARN_GATEWAY_MQTT_PASSWORD=hunter2"});
    EXPECT_EQ(env.status, 0) << env.err;
    EXPECT_NE(env.out.find("password set"), std::string::npos) << env.out;
}

// A CA, a server certificate and a password file are made here. The broker gets a TLS listener
// that takes no anonymous clients. A gateway with the right password must publish, and one with a
// wrong password must only log that it cannot connect. Neither password may appear in the logs.
TEST(GatewayProgram, TlsAndPasswordToTheBrokerWithoutLeakingTheSecret) {
    TempDir dir;
    // A CA and a server certificate for 127.0.0.1, and a password file.
    std::string script =
        "set -e\ncd '" + dir.Path() +
        "'\n"
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key "
        "-out ca.crt -days 2 -subj '/CN=zarn test CA' 2>/dev/null\n"
        "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout server.key "
        "-out server.csr -subj '/CN=127.0.0.1' 2>/dev/null\n"
        "printf 'subjectAltName=IP:127.0.0.1\\n' > san.ext\n"
        "openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -out server.crt "
        "-days 2 -extfile san.ext 2>/dev/null\n"
        "chmod 644 server.key\n"
        "touch passwd && chmod 600 passwd && mosquitto_passwd -b passwd gw 'Tr0ub4dor&3'\n";
    // std::system returns 0 only when the shell exits 0. Because of set -e, the script stops at
    // its first failing command.
    ASSERT_EQ(std::system(script.c_str()), 0) << "openssl or mosquitto_passwd failed";
    // A second free port for the TLS listener. The default listener stays open for the plain
    // subscriber.
    int tlsPort = FreePort();
    // The prelude puts per_listener_settings first. The extra text adds the TLS listener with its
    // certificates and password file.
    Broker broker(dir, "per_listener_settings true\n",
                  "listener " + std::to_string(tlsPort) + " 127.0.0.1\n" + "cafile " +
                      dir.File("ca.crt") + "\ncertfile " + dir.File("server.crt") + "\nkeyfile " +
                      dir.File("server.key") + "\nallow_anonymous false\npassword_file " +
                      dir.File("passwd") + "\n");
    // Reached by both gateways.
    Sim sim(dir, "sim", 50);
    // Connects to the plain listener and watches both gateways' topics.
    Subscriber sub(broker.Uri(), "check-tls", "site/#");
    // The id is used as the topic level and as the name of the store directory, so the two
    // gateways do not share a store or a topic space.
    auto config = [&](const std::string& id) {
        return "[gateway]\nid = \"" + id +
               "\"\nprefix = \"site\"\n[mqtt]\nbroker = \"ssl://127.0.0.1:" +
               std::to_string(tlsPort) + "\"\nusername = \"gw\"\npersistence_dir = \"" +
               dir.File("store-" + id) + "\"\n[mqtt.tls]\nca_file = \"" + dir.File("ca.crt") +
               "\"\n[[reader]]\nid = \"r1\"\nconnection = \"" + sim.Connection() + "\"\n";
    };
    // The right password, given through the environment.
    GatewayProcess good(dir, config("secure"), {"ZARN_GATEWAY_MQTT_PASSWORD=Tr0ub4dor&3"},
                        "secure");
    // Tags from the secure gateway's reader show that the TLS login worked.
    ASSERT_TRUE(sub.WaitFor([](const Message& m) { return m.topic == "site/secure/r1/tags"; }, 15s))
        << "no tags over TLS with the password\n"
        << good.Log() << broker.Log();

    // A wrong password for the same user.
    GatewayProcess wrong(dir, config("wrong"), {"ZARN_GATEWAY_MQTT_PASSWORD=guess-me-not"},
                         "wrong");
    // The refused login must be logged as "cannot connect".
    ASSERT_TRUE(
        WaitUntil([&] { return wrong.Log().find("cannot connect") != std::string::npos; }, 15s))
        << "the refused login is not logged\n"
        << wrong.Log();
    // SIGTERM must end both gateways with status 0, including the one that never connected.
    EXPECT_EQ(good.Terminate(), 0) << good.Log();
    EXPECT_EQ(wrong.Terminate(), 0) << wrong.Log();
    // Nothing may have been published under the wrong gateway's topics.
    for (const Message& m : sub.Messages())
        EXPECT_NE(m.topic.rfind("site/wrong/", 0), 0u) << m.topic;
    // Neither password may appear in its gateway's log.
    EXPECT_EQ(good.Log().find("Tr0ub4dor"), std::string::npos) << good.Log();
    EXPECT_EQ(wrong.Log().find("guess-me-not"), std::string::npos) << wrong.Log();
}

// A QoS 1 message handed to the client while it is not connected is
// queued by the client and sent once it connects: the link reports it as
// taken, with the mid its acknowledgement comes back with. (Reported as
// refused, the outbox sent it a second time, or counted it as lost past
// its bound while the client delivered it anyway.)
TEST(GatewayMqttLink, AMessageHandedOverWhileNotConnectedIsTakenAndAcknowledged) {
    // The broker runs on a free port with its own directory.
    TempDir dir;
    Broker broker(dir);
    Subscriber sub(broker.Uri(), "check-link", "link/#");
    // Only the broker URI and client id are set here; the rest keep their defaults.
    MqttConfig config;
    config.broker = broker.Uri();
    config.clientId = "link-test";
    std::mutex mutex;
    std::set<int> acknowledged;
    MqttLink::Handlers handlers;
    // Runs on the link's callback thread, hence the mutex around the shared set. Only successful
    // acknowledgements are recorded.
    handlers.acknowledged = [&](int mid, bool ok) {
        std::lock_guard lock(mutex);
        if (ok) acknowledged.insert(mid);
    };
    // The will topic and payload are given to the link here.
    MqttLink link(config, "link/will", "gone", handlers);
    // Handed over before Start(): a QoS 1 message must be taken with no error and with a mid above
    // 0.
    MqttLink::Handed early = link.Publish("link/early", "queued", 1, false);
    ASSERT_EQ(early.error, 0) << early.text;
    ASSERT_GT(early.mid, 0);
    // QoS 0 is not queued: refused, to be tried again, not lost for good.
    MqttLink::Handed once = link.Publish("link/once", "not queued", 0, false);
    EXPECT_NE(once.error, 0);
    EXPECT_FALSE(once.permanent);
    // Starting the connection must send the queued message.
    link.Start();
    ASSERT_TRUE(sub.WaitFor([](const Message& m) { return m.topic == "link/early"; }, 10s))
        << "waited 10 s for the message handed over before the connection";
    // The acknowledgement must come back under the same mid that Publish returned.
    ASSERT_TRUE(WaitUntil(
        [&] {
            std::lock_guard lock(mutex);
            return acknowledged.count(early.mid) > 0;
        },
        10s))
        << "waited 10 s for the acknowledgement of mid " << early.mid;
    // Disconnecting first means the counts below include no later delivery: the early message
    // arrived exactly once, and the refused one never arrived.
    link.Disconnect();
    EXPECT_EQ(sub.On("link/early").size(), 1u);
    EXPECT_TRUE(sub.On("link/once").empty());
}

}  // namespace
}  // namespace zarn::gateway::testing
