// Cutting frames out of the byte stream: resynchronisation after noise and
// false starts, frames in pieces, and the buffer's compaction.
#include <gtest/gtest.h>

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
const Bytes kReport = wire::EpcReport(ParseHex("E2 00 34 12 01 23 45 67 89 AB CD EF"), 0x3000, 1);
const Bytes kBigReply = wire::Frame(5, 0x33, Bytes(273, 0x41));  // a long serial number

// Every frame the extractor gives, in order. With `quiet`, an incomplete
// frame that holds the rest back is given up as after a quiet link.
std::vector<Bytes> Extract(FrameExtractor& x, bool quiet) {
    std::vector<Bytes> frames;
    for (;;) {
        FrameExtractor::Frame f;
        while (x.Next(&f)) frames.emplace_back(f.bytes, f.bytes + f.length);
        if (!quiet || !x.Waiting() || !x.Resync()) return frames;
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
