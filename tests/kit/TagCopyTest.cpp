// Copying a ZR_TAG: every field bounded by its array and its count.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "ZarnReaderAPI.h"
#include "kit/TagCopy.h"

namespace zarn::kit {
namespace {

template <size_t N>
void Put(char (&field)[N], int32_t& len, const char* text) {
    std::strncpy(field, text, N - 1);
    len = static_cast<int32_t>(std::strlen(text));
}

TEST(BoundedText, CountArrayAndTerminator) {
    const char text[8] = {'A', 'B', 'C', '\0', 'X', 'Y', 'Z', 'W'};
    struct Case {
        int32_t length;
        size_t capacity;
        const char* expected;
    } cases[] = {
        {3, 8, "ABC"}, {2, 8, "AB"}, {8, 8, "ABC"},    // stops at the terminator
        {0, 8, ""},    {-5, 8, ""},  {1000, 2, "AB"},  // the count never runs past the array
        {3, 0, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BoundedText(text, c.length, c.capacity), c.expected)
            << c.length << "/" << c.capacity;
    const char full[4] = {'W', 'X', 'Y', 'Z'};  // no terminator at all
    EXPECT_EQ(BoundedText(full, 100), "WXYZ");
    EXPECT_EQ(BoundedText(nullptr, 5, 5), "");
}

TEST(CopyTag, EveryField) {
    auto tag = std::make_unique<ZR_TAG>();
    std::memset(tag.get(), 0, sizeof(ZR_TAG));
    tag->tagType = ZR_TAG_EPC;
    Put(tag->connectString, tag->connectStringLen, "127.0.0.1:9090");
    Put(tag->epc, tag->epcLen, "E2000001");
    Put(tag->pc, tag->pcLen, "3000");
    Put(tag->tid, tag->tidLen, "E2801100");
    Put(tag->userData, tag->userDataLen, "0102");
    Put(tag->reservedData, tag->reservedDataLen, "0000000012345678");
    Put(tag->time, tag->timeLen, "2024-05-01 12:30:00.250");
    tag->antenna = 3;
    tag->param1 = 200;
    tag->param2 = 7;
    const TagFields f = CopyTag(*tag);
    EXPECT_EQ(f.type, ZR_TAG_EPC);
    EXPECT_EQ(f.connection, "127.0.0.1:9090");
    EXPECT_EQ(f.epc, "E2000001");
    EXPECT_EQ(f.pc, "3000");
    EXPECT_EQ(f.tid, "E2801100");
    EXPECT_EQ(f.user, "0102");
    EXPECT_EQ(f.reserved, "0000000012345678");
    EXPECT_EQ(f.readerTime, "2024-05-01 12:30:00.250");
    EXPECT_EQ(f.antenna, 3);
    EXPECT_EQ(f.param1, 200);
    EXPECT_EQ(f.param2, 7);
    EXPECT_EQ(f.Key(false), "E2000001");
    EXPECT_EQ(f.Key(true), "E2801100");
}

// A record whose counts lie (larger than the arrays, no terminators) is
// copied within its arrays.
TEST(CopyTag, LyingCountsStayInTheirArrays) {
    auto tag = std::make_unique<ZR_TAG>();
    std::memset(tag.get(), 'A', sizeof(ZR_TAG));
    tag->tagType = ZR_TAG_6B;
    tag->connectStringLen = tag->epcLen = tag->tidLen = tag->userDataLen = 1 << 30;
    tag->pcLen = tag->reservedDataLen = tag->timeLen = 1 << 30;
    const TagFields f = CopyTag(*tag);
    EXPECT_EQ(f.connection.size(), sizeof tag->connectString);
    EXPECT_EQ(f.epc.size(), sizeof tag->epc);
    EXPECT_EQ(f.pc.size(), sizeof tag->pc);
    EXPECT_EQ(f.reserved.size(), sizeof tag->reservedData);
    EXPECT_EQ(f.readerTime.size(), sizeof tag->time);
    // A 6B tag is known by its UID, which travels in the TID field.
    EXPECT_EQ(&f.Key(false), &f.tid);
}

TEST(CopyTag, TypeNames) {
    EXPECT_EQ(TagTypeName(ZR_TAG_EPC), "epc");
    EXPECT_EQ(TagTypeName(ZR_TAG_6B), "6b");
    EXPECT_EQ(TagTypeName(ZR_TAG_READ_END), "end");
    EXPECT_EQ(TagTypeName(7), "7");
}

}  // namespace
}  // namespace zarn::kit
