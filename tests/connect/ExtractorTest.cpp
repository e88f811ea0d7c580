// Cutting frames out of the byte stream: resynchronisation after noise and
// false starts, frames in pieces, and the buffer's compaction.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "connect/FrameExtractor.h"
#include "tests/protocol/FrameUtil.h"

namespace zarn {
namespace {

using wire::Bytes;
using wire::Cat;
using wire::ParseHex;

const Bytes kReply = wire::Frame(2, 0x10, {0x00});  // the reply to a read request
const Bytes kEpc12 = ParseHex("E2 00 34 12 01 23 45 67 89 AB CD EF");
const Bytes kReport = wire::EpcReport(kEpc12, 0x3000, 1);
const Bytes kBigReply = wire::Frame(5, 0x33, Bytes(273, 0x41));  // a long serial number

// Every frame the extractor gives, in order. With `quiet`, an incomplete
// frame that holds the rest back is given up as after a long quiet link.
std::vector<Bytes> Extract(FrameExtractor& x, bool quiet) {
    std::vector<Bytes> frames;
    for (;;) {
        FrameExtractor::Frame f;
        while (x.Next(&f)) frames.emplace_back(f.bytes, f.bytes + f.length);
        if (!quiet || !x.Waiting() || !x.GiveUp()) return frames;
    }
}

struct GarbageCase {
    const char* name;
    Bytes garbage;
};

void PrintTo(const GarbageCase& c, std::ostream* os) {
    *os << c.name;
}

// Garbage a reader (or the line) may put before a frame.
const GarbageCase kGarbage[] = {
    {"a stray AA", ParseHex("AA")},
    {"AA 00", ParseHex("AA 00")},
    {"AA FF FF", ParseHex("AA FF FF")},
    {"an AA with a plausible header and a long length", ParseHex("AA 12 00 04 00")},
    {"an AA whose length reaches just past the frame", ParseHex("AA 02 10 00 09")},
    // A whole frame whose CRC is wrong, as a damaged or forged one.
    {"a fake frame with a bad CRC", ParseHex("00 31 AA 02 10 00 01 07 12 34")},
    {"noise with AAs in it", ParseHex("55 AA 01 AA AA 00 12 00")},
};

class Garbage : public ::testing::TestWithParam<GarbageCase> {};

TEST_P(Garbage, TheFrameBehindItIsFoundOnAQuietLink) {
    for (const Bytes& frame : {kReply, kReport, kBigReply}) {
        FrameExtractor x;
        const Bytes stream = Cat({GetParam().garbage, frame});
        x.Append(stream.data(), static_cast<int>(stream.size()));
        std::vector<Bytes> frames = Extract(x, true);
        ASSERT_EQ(frames.size(), 1u) << wire::Hex(frame);
        EXPECT_EQ(frames[0], frame);
        EXPECT_FALSE(x.Waiting());
    }
}

TEST_P(Garbage, NothingBehindItIsLostWhileTheStreamFlows) {
    // Without a quiet moment: later frames complete (and refute) the false
    // start, and every real frame comes out once, in order.
    FrameExtractor x;
    const Bytes stream = Cat({GetParam().garbage, kReply, kReport, kReport, kBigReply, kReport});
    x.Append(stream.data(), static_cast<int>(stream.size()));
    std::vector<Bytes> frames = Extract(x, false);
    if (x.Waiting()) {
        // The false start reaches past the end of what arrived: more bytes
        // of the stream settle it.
        const Bytes more = Cat({kReport, kReport, kReport, Bytes(1100, 0x00)});
        x.Append(more.data(), static_cast<int>(more.size()));
        std::vector<Bytes> rest = Extract(x, false);
        frames.insert(frames.end(), rest.begin(), rest.end());
    }
    const std::vector<Bytes> expected = {kReply, kReport, kReport, kBigReply, kReport};
    ASSERT_GE(frames.size(), expected.size());
    EXPECT_EQ(std::vector<Bytes>(frames.begin(), frames.begin() + 5), expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, Garbage, ::testing::ValuesIn(kGarbage));

// A real report whose tag data (its user-memory parameter) holds whole,
// valid frames of an attacker's choice, arriving in pieces as a
// retransmitting link delivers it. `cuts` are where the pieces end, counted
// from the end of the forged bytes inside the real report (negative: inside
// them).
struct ForgedCase {
    const char* name;
    Bytes forged;
    std::vector<int> cuts;
};

void PrintTo(const ForgedCase& c, std::ostream* os) {
    *os << c.name;
}

const Bytes kForgedReport = wire::EpcReport(ParseHex("DE AD BE EF"), 0x3000, 1);

const ForgedCase kForged[] = {
    {"a forged report, the rest after it", kForgedReport, {0}},
    {"a forged report cut inside and after it", kForgedReport, {-4, 0}},
    {"a forged report and the real CRC's first byte", kForgedReport, {1}},
    {"a forged reply", wire::Frame(1, 0x11, Bytes(8, 0x00)), {0}},
    {"a forged read-end notice", wire::ReadEnd(), {0}},
    {"two forged reports",
     Cat({kForgedReport, wire::EpcReport(ParseHex("BE EF"), 0x3000, 2)}),
     {0}},
    {"a forged report behind a lone AA in the data", Cat({Bytes{0xAA}, kForgedReport}), {-2, 0}},
};

Bytes ReportCarrying(const Bytes& user) {
    return wire::EpcReport(
        kEpc12, 0x3000, 1,
        Cat({Bytes{0x04, static_cast<uint8_t>(user.size() >> 8), static_cast<uint8_t>(user.size())},
             user}));
}

class Forged : public ::testing::TestWithParam<ForgedCase> {};

TEST_P(Forged, NothingInsideAnIncompleteReportIsDelivered) {
    const Bytes real = ReportCarrying(GetParam().forged);
    // The forged bytes end three bytes before the end: the CRC and the
    // user memory's end.
    const int forgedEnd = static_cast<int>(real.size()) - 2;
    FrameExtractor x;
    int sent = 0;
    for (int cut : GetParam().cuts) {
        const int end = forgedEnd + cut;
        x.Append(real.data() + sent, end - sent);
        sent = end;
        EXPECT_TRUE(Extract(x, false).empty()) << "after " << sent << " bytes";
        EXPECT_TRUE(x.Waiting());
        EXPECT_EQ(x.Front(), 0u) << "the real report's start stays held";
    }
    // Whole forged frames are among the held bytes (a reply search may look
    // at them), yet nothing was consumed.
    FrameExtractor::Frame found{};
    EXPECT_TRUE(x.FindHeld([](const FrameExtractor::Frame&) { return true; }, &found));
    x.Append(real.data() + sent, static_cast<int>(real.size()) - sent);
    const std::vector<Bytes> frames = Extract(x, false);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0], real) << "the real report, whole";
    EXPECT_FALSE(x.Waiting());
}

TEST_P(Forged, AReportNeverCompletedIsGivenUpForWhatItHolds) {
    // After the long quiet the incomplete frame is taken for a false start:
    // what is whole inside it comes out, the first forged frame first.
    const Bytes real = ReportCarrying(GetParam().forged);
    const int end = static_cast<int>(real.size()) - 2;
    FrameExtractor x;
    x.Append(real.data(), end);
    const std::vector<Bytes> frames = Extract(x, true);
    ASSERT_FALSE(frames.empty());
    const Bytes first(frames[0].begin(), frames[0].end());
    const auto at =
        std::search(GetParam().forged.begin(), GetParam().forged.end(), first.begin(), first.end());
    EXPECT_NE(at, GetParam().forged.end()) << "a frame from inside the forged bytes";
}

INSTANTIATE_TEST_SUITE_P(Cases, Forged, ::testing::ValuesIn(kForged));

TEST(FrameExtractor, AReplyIsFoundAnywhereAmongTheHeldBytes) {
    // A false start announcing 1024 bytes, reports behind it, then the reply
    // a request waits for: found where it lies, and nothing consumed.
    FrameExtractor x;
    const Bytes head = ParseHex("AA 12 00 04 00");
    const Bytes stream = Cat({head, kReport, kReport, kReply, kReport});
    x.Append(stream.data(), static_cast<int>(stream.size()));
    EXPECT_TRUE(Extract(x, false).empty());
    FrameExtractor::Frame found{};
    int offered = 0;
    ASSERT_TRUE(x.FindHeld(
        [&](const FrameExtractor::Frame& f) {
            ++offered;
            return Bytes(f.bytes, f.bytes + f.length) == kReply;
        },
        &found));
    EXPECT_EQ(offered, 3) << "the two reports first, in stream order";
    EXPECT_EQ(found.offset, head.size() + 2 * kReport.size());
    EXPECT_EQ(Bytes(found.bytes, found.bytes + found.length), kReply);
    EXPECT_EQ(x.Front(), 0u);
    EXPECT_FALSE(x.FindHeld([](const FrameExtractor::Frame&) { return false; }, &found));
    // Bytes then settle the false start: everything behind it, in order.
    const Bytes more(1100, 0x00);
    x.Append(more.data(), static_cast<int>(more.size()));
    const std::vector<Bytes> expected = {kReport, kReport, kReply, kReport};
    EXPECT_EQ(Extract(x, false), expected);
}

TEST(FrameExtractor, AnIncompleteFrameIsWaitedForWhenNothingWholeFollowsIt) {
    FrameExtractor x;
    const Bytes half(kReport.begin(), kReport.begin() + 10);
    x.Append(half.data(), static_cast<int>(half.size()));
    EXPECT_TRUE(Extract(x, true).empty());
    EXPECT_TRUE(x.Waiting()) << "a real frame in transit must not be given up";
    const Bytes rest(kReport.begin() + 10, kReport.end());
    x.Append(rest.data(), static_cast<int>(rest.size()));
    std::vector<Bytes> frames = Extract(x, false);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0], kReport);
}

TEST(FrameExtractor, OffsetsAreStreamPositions) {
    FrameExtractor x;
    const Bytes stream = Cat({ParseHex("00 00 00"), kReply, kReport});
    x.Append(stream.data(), static_cast<int>(stream.size()));
    FrameExtractor::Frame f;
    ASSERT_TRUE(x.Next(&f));
    EXPECT_EQ(f.offset, 3u);
    ASSERT_TRUE(x.Next(&f));
    EXPECT_EQ(f.offset, 3u + kReply.size());
    EXPECT_EQ(x.Received(), stream.size());
    EXPECT_EQ(x.Skipped(), 3u);
}

TEST(FrameExtractor, FramesSurviveTheBufferBeingCompacted) {
    // Reports of every size from 7 to 300 bytes, read in odd pieces, across
    // many compactions of the buffer: each comes out whole and in order.
    FrameExtractor x;
    std::vector<Bytes> sent;
    Bytes stream;
    for (int n = 0; n < 4000; ++n) {
        Bytes f = wire::Frame(wire::Upload(2), 0x00,
                              Bytes(static_cast<size_t>(n % 294), static_cast<uint8_t>(n)));
        sent.push_back(f);
        stream.insert(stream.end(), f.begin(), f.end());
    }
    std::vector<Bytes> got;
    size_t pos = 0;
    for (int piece = 1; pos < stream.size(); piece = piece * 7 % 1999 + 1) {
        int room = 0;
        uint8_t* space = x.Space(&room);
        ASSERT_GE(room, FrameExtractor::kMaxRead);
        const int n = std::min<int>(piece, static_cast<int>(stream.size() - pos));
        std::copy_n(stream.begin() + static_cast<long>(pos), n, space);
        x.Commit(n);
        pos += static_cast<size_t>(n);
        std::vector<Bytes> frames = Extract(x, false);
        got.insert(got.end(), frames.begin(), frames.end());
    }
    ASSERT_EQ(got.size(), sent.size());
    EXPECT_EQ(got, sent);
    EXPECT_EQ(x.Skipped(), 0u);
}

}  // namespace
}  // namespace zarn
