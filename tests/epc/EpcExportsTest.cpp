// The codec through the shared library's C exports, as a program sees it:
// every row of the shared tables, the JSON form, buffers and arguments.
#include <gtest/gtest.h>

#include <cstring>
#include <nlohmann/json.hpp>

#include "ZarnReaderAPI.h"
#include "tests/epc/TsvTable.h"

namespace {

using zarn::epc::test::ReadTable;
using zarn::epc::test::Row;

const std::vector<Row>& Vectors() {
    static const std::vector<Row> rows = ReadTable(ZARN_EPC_DATA_DIR "/gs1-tds-vectors.tsv");
    return rows;
}

TEST(EpcExports, DecodeEveryVector) {
    for (const Row& row : Vectors()) {
        SCOPED_TRACE(row.at("hex"));
        ZR_EPC_INFO info;
        ASSERT_EQ(ZRDecodeEPC(row.at("hex").c_str(), -1, &info), ZR_OK);
        EXPECT_STREQ(info.scheme, row.at("scheme").c_str());
        EXPECT_STREQ(info.tagUri, row.at("tag_uri").c_str());
        EXPECT_STREQ(info.pureIdentityUri, row.at("pure_identity_uri").c_str());
        EXPECT_STREQ(info.elementString, row.at("gs1_element_string").c_str());
        EXPECT_STREQ(info.reason, "");
        const std::string& filter = row.at("filter");
        EXPECT_EQ(info.filter, filter.empty() ? -1 : std::stoi(filter));

        char json[ZR_EPC_JSON_SIZE];
        ASSERT_EQ(ZRDecodeEPCJson(row.at("hex").c_str(), -1, json, sizeof json), ZR_OK);
        nlohmann::json parsed = nlohmann::json::parse(json);
        EXPECT_EQ(parsed["scheme"], row.at("scheme"));
        EXPECT_EQ(parsed["rawUri"], info.rawUri);
        if (row.at("tag_uri").empty()) {
            EXPECT_TRUE(parsed["tagUri"].is_null());
            EXPECT_TRUE(parsed["pureIdentityUri"].is_null());
        } else {
            EXPECT_EQ(parsed["tagUri"], row.at("tag_uri"));
        }
        if (row.at("gs1_element_string").empty()) {
            EXPECT_TRUE(parsed["elementString"].is_null());
        } else {
            EXPECT_EQ(parsed["elementString"], row.at("gs1_element_string"));
        }
        EXPECT_TRUE(parsed["reason"].is_null());
        EXPECT_TRUE(parsed["fields"].is_object());
    }
}

TEST(EpcExports, EncodeEveryTagUri) {
    for (const Row& row : Vectors()) {
        if (row.at("tag_uri").empty()) continue;
        SCOPED_TRACE(row.at("tag_uri"));
        char hex[ZR_EPC_HEX_SIZE];
        char message[ZR_EPC_MESSAGE_SIZE];
        uint16_t pc = 0;
        ASSERT_EQ(ZREncodeEPC(row.at("tag_uri").c_str(), -1, nullptr, -1, hex, sizeof hex, &pc,
                              message, sizeof message),
                  ZR_OK)
            << message;
        EXPECT_EQ(hex, row.at("hex"));
        EXPECT_EQ(message, row.at("scheme"));
        EXPECT_EQ(pc, uint16_t((row.at("hex").size() / 4) << 11));
    }
}

TEST(EpcExports, RefusalsCarryTheirReason) {
    const std::vector<Row> negatives = ReadTable(ZARN_EPC_DATA_DIR "/gs1-tds-negative.tsv");
    for (const Row& row : negatives) {
        SCOPED_TRACE(row.at("input"));
        if (row.at("kind") == "hex") {
            ZR_EPC_INFO info;
            ASSERT_EQ(ZRDecodeEPC(row.at("input").c_str(), -1, &info), ZR_OK);
            EXPECT_STREQ(info.scheme, "");
            EXPECT_STRNE(info.reason, "");
            EXPECT_EQ(std::strncmp(info.rawUri, "urn:epc:raw:", 12), 0);
            char json[ZR_EPC_JSON_SIZE];
            ASSERT_EQ(ZRDecodeEPCJson(row.at("input").c_str(), -1, json, sizeof json), ZR_OK);
            nlohmann::json parsed = nlohmann::json::parse(json);
            EXPECT_TRUE(parsed["scheme"].is_null());
            EXPECT_TRUE(parsed["reason"].is_string());
            continue;
        }
        char hex[ZR_EPC_HEX_SIZE] = "unchanged";
        char message[ZR_EPC_MESSAGE_SIZE] = "";
        int32_t cpLength = row.at("kind") == "element_string" ? 7 : -1;
        EXPECT_EQ(ZREncodeEPC(row.at("input").c_str(), -1, "", cpLength, hex, sizeof hex, nullptr,
                              message, sizeof message),
                  ZR_EPC_ERR_REFUSED);
        EXPECT_STRNE(message, "");
        EXPECT_STREQ(hex, "unchanged");
    }
}

TEST(EpcExports, ArgumentsAndBuffers) {
    const char* hexIn = "3074257BF7194E4000001A85";
    ZR_EPC_INFO info;
    EXPECT_EQ(ZRDecodeEPC(nullptr, -1, &info), ZR_EPC_ERR_INPUT);
    EXPECT_EQ(ZRDecodeEPC(hexIn, -1, nullptr), ZR_EPC_ERR_INPUT);
    EXPECT_EQ(ZRDecodeEPC("30 74", -1, &info), ZR_EPC_ERR_INPUT);
    EXPECT_EQ(ZRDecodeEPC(hexIn, 0x10000, &info), ZR_EPC_ERR_INPUT);
    EXPECT_EQ(ZRDecodeEPC(hexIn, -2, &info), ZR_EPC_ERR_INPUT);
    // The PC word's length: 6 words here, the 7th word of the read ignored.
    ASSERT_EQ(ZRDecodeEPC("3074257BF7194E4000001A85ABCD", 0x3000, &info), ZR_OK);
    EXPECT_STREQ(info.pureIdentityUri, "urn:epc:id:sgtin:0614141.812345.6789");

    char small[16];
    EXPECT_EQ(ZRDecodeEPCJson(hexIn, -1, small, sizeof small), ZR_EPC_ERR_BUFFER);
    EXPECT_EQ(ZRDecodeEPCJson(hexIn, -1, small, 0), ZR_EPC_ERR_BUFFER);

    char hex[8];
    char message[8];
    EXPECT_EQ(ZREncodeEPC("urn:epc:id:sgtin:0614141.812345.6789", 3, nullptr, -1, hex, sizeof hex,
                          nullptr, nullptr, 0),
              ZR_EPC_ERR_BUFFER);
    EXPECT_EQ(ZREncodeEPC(nullptr, 3, nullptr, -1, hex, sizeof hex, nullptr, nullptr, 0),
              ZR_EPC_ERR_INPUT);
    // A message longer than its buffer is cut, and terminated.
    EXPECT_EQ(ZREncodeEPC("urn:epc:id:sgtin:0614141.812345", 3, nullptr, -1, hex, sizeof hex,
                          nullptr, message, sizeof message),
              ZR_EPC_ERR_REFUSED);
    EXPECT_EQ(std::strlen(message), sizeof message - 1);

    char full[ZR_EPC_HEX_SIZE];
    uint16_t pc = 0;
    char scheme[ZR_EPC_MESSAGE_SIZE];
    ASSERT_EQ(ZREncodeEPC("(01)80614141123458(21)6789", 3, "SGTIN-198", 7, full, sizeof full, &pc,
                          scheme, sizeof scheme),
              ZR_OK);
    EXPECT_STREQ(full, "3674257BF7194E5B3770E4000000000000000000000000000000");
    EXPECT_STREQ(scheme, "SGTIN-198");
    EXPECT_EQ(pc, 13 << 11);
}

}  // namespace
