// The words for results, refusals and link reasons that every program shows.
#include <gtest/gtest.h>

#include "ZarnReaderAPI.h"
#include "kit/Results.h"

namespace zarn::kit {
namespace {

TEST(Results, LibraryResultsInWordsWithTheirCode) {
    EXPECT_EQ(ResultMeaning(ZR_OK), "success");
    EXPECT_EQ(ResultMeaning(ZR_ERR_NO_REPLY), "no reply from the reader within 1 s (result -2)");
    for (int32_t result :
         {int32_t{ZR_ERR_OPEN}, int32_t{ZR_ERR_NO_REPLY}, int32_t{ZR_ERR_NOT_SENT}, -9}) {
        const std::string text = ResultMeaning(result);
        EXPECT_NE(text.find("(result " + std::to_string(result) + ")"), std::string::npos) << text;
    }
    EXPECT_EQ(ResultMeaning(ZR_ERR_NOT_SENT).rfind("not sent: ", 0), 0u);
    EXPECT_EQ(ResultMeaning(-9), "unknown result (result -9)");
}

// Another reader's status codes are its own: the number and a pointer to
// its manual, never a guess.
TEST(Results, ReaderStatusIsOnlyANumber) {
    for (int status : {1, 2, 4, 6, 7, 200})
        EXPECT_EQ(ResultMeaning(status, Vocabulary::kReader), "refused by the reader, status " +
                                                                  std::to_string(status) +
                                                                  " (see the reader's manual)");
}

TEST(Results, SimulatorStatusHasItsName) {
    struct Case {
        int status;
        const char* says;
    } cases[] = {{1, "no tag answered"}, {2, "wrong access password"}, {3, "locked"},
                 {4, "out of range"},    {5, "bad request"},           {6, "busy"}};
    for (const Case& c : cases) {
        const std::string text = ResultMeaning(c.status, Vocabulary::kSimulator);
        EXPECT_EQ(text.rfind("refused by the reader: ", 0), 0u) << text;
        EXPECT_NE(text.find(c.says), std::string::npos) << text;
        EXPECT_NE(text.find("(status " + std::to_string(c.status) + ")"), std::string::npos);
    }
    // A code the simulator does not use falls back to the number.
    EXPECT_EQ(ResultMeaning(9, Vocabulary::kSimulator),
              "refused by the reader, status 9 (see the reader's manual)");
    EXPECT_EQ(SimulatorStatusName(9), "");
}

TEST(Results, LinkReasonsInWordsAndTokens) {
    struct Case {
        int32_t reason;
        const char* words;
        const char* token;
    } cases[] = {
        {ZR_LINK_REASON_PEER_CLOSED, "the reader closed the connection", "peer-closed"},
        {ZR_LINK_REASON_WRITE_TIMEOUT, "did not complete in time", "write-timeout"},
        {ZR_LINK_REASON_DEAD_PEER, "no answer from the reader's host for 20 s", "dead-peer"},
        {ZR_LINK_REASON_ERROR, "the link failed", "error"},
        {ZR_LINK_REASON_NONE, "the link ended", "ended"},
    };
    for (const Case& c : cases) {
        EXPECT_NE(LinkReasonText(c.reason).find(c.words), std::string::npos) << c.reason;
        EXPECT_EQ(LinkReasonToken(c.reason), c.token);
    }
}

}  // namespace
}  // namespace zarn::kit
