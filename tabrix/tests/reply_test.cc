/*
 * Checks composeReply, which takes a return code and a response map, writes status members into
 * the map and returns a frame. The frame is a four-byte big-endian length followed by the JSON
 * text of the map. The parameterised test runs one code per case and compares the status members
 * and the error log line against a table. The frame test pins the exact bytes for one small map,
 * with members in key order as a QVariantMap keeps them.
 */
#include "tabrix/net/reply.h"

#include <gtest/gtest.h>

#include <QtEndian>

#include "tabrix/json.h"
#include "tabrix/tests/bdb_test_support.h"

namespace {

// One expected outcome per return code: the HTTP code and text put in "__rc" and "__rcstr", the
// "__type" and "message" pair, and whether an error line must be logged.
struct StatusCase {
  int32_t rc;
  qlonglong httpCode;
  const char* text;
  const char* type;  // null: no "__type" and no "message"
  const char* message;
  bool errorLine;
};

class ComposeReplyTest : public ::testing::TestWithParam<StatusCase> {};

// Skips the four-byte length prefix and parses the rest as JSON; a parse failure is recorded as a
// test failure.
QVariantMap replyMap(const QByteArray& frame) {
  QVariant parsed;
  EXPECT_TRUE(parseJson(frame.mid(4), &parsed));
  return parsed.toMap();
}

TEST_P(ComposeReplyTest, StatusMembersStandForTheResult) {
  const StatusCase& c = GetParam();
  bdbtest::LogCapture log;
  QVariantMap response;
  response["Attributes"] = QVariantMap{{"a", QVariantMap{{"S", "x"}}}};
  response["__type"] = "stale";  // status members an operation left are replaced
  response["message"] = "stale";
  // composeReply writes into response as well as returning the frame, so the map equality below
  // checks that the frame carries exactly the updated map.
  QByteArray frame = composeReply(c.rc, &response);

  ASSERT_GE(frame.size(), 4);
  // The prefix counts only the JSON bytes, not the four prefix bytes themselves.
  EXPECT_EQ(qFromBigEndian<quint32>(frame.constData()), static_cast<quint32>(frame.size() - 4));
  QVariantMap map = replyMap(frame);
  EXPECT_EQ(map, response);
  // The code must come back as an integer of type LongLong, not as a double or a string.
  EXPECT_EQ(map["__rc"].typeId(), QMetaType::LongLong);
  EXPECT_EQ(map["__rc"].toLongLong(), c.httpCode);
  EXPECT_EQ(map["__rcstr"].toString(), c.text);
  EXPECT_EQ(map["Attributes"], response["Attributes"]);
  // Codes with no type (only 0 in this table) leave the stale members as they were rather than
  // clearing them.
  if (c.type != nullptr) {
    EXPECT_EQ(map["__type"].toString(), c.type);
    EXPECT_EQ(map["message"].toString(), c.message);
  } else {
    EXPECT_EQ(map["__type"].toString(), "stale");
    EXPECT_EQ(map["message"].toString(), "stale");
  }
  // Both pieces must appear for the case to count as logged; in this table only the codes mapped
  // to InternalServerError expect it.
  std::string errorLine = "[ERROR] bdbioworker ";
  std::string errorText = "composeReply Error " + std::to_string(c.rc) + "\n";
  EXPECT_EQ(log.contains(errorLine) && log.contains(errorText), c.errorLine) << log.text();
}

// Codes 1, 3 and 4 have their own types; 2, 5, 12 and the negative code all fall back to the
// internal-error pair and log an error. Code 3 pairs 400 with "Not Found".
INSTANTIATE_TEST_SUITE_P(
    Codes, ComposeReplyTest,
    ::testing::Values(
        StatusCase{0, 200, "OK", nullptr, nullptr, false},
        StatusCase{1, 400, "Bad Request", "ConditionalCheckFailedException", "The conditional request failed.", false},
        StatusCase{2, 400, "Bad Request", "InternalServerError", "The server encountered an internal error.", true},
        StatusCase{3, 400, "Not Found", "ResourceNotFoundException", "Specified item does not exist.", false},
        StatusCase{4, 400, "Bad Request", "ValidationException", "A parameter is missing", false},
        StatusCase{5, 400, "Bad Request", "InternalServerError", "The server encountered an internal error.", true},
        StatusCase{-30988, 400, "Bad Request", "InternalServerError", "The server encountered an internal error.",
                   true},
        StatusCase{12, 400, "Bad Request", "InternalServerError", "The server encountered an internal error.", true}));

TEST(ComposeReplyFrameTest, LengthPrefixCountsTheJsonOnly) {
  QVariantMap response;
  response["Item"] = QVariantMap{{"b", QVariantMap{{"N", "1"}}}, {"a", QVariantMap{{"S", QString::fromUtf8("\xc3\xa9")}}}};
  QByteArray frame = composeReply(0, &response);
  QByteArray json = "{\"Item\":{\"a\":{\"S\":\"\xc3\xa9\"},\"b\":{\"N\":\"1\"}},\"__rc\":200,\"__rcstr\":\"OK\"}";
  EXPECT_EQ(frame.mid(4), json);
  // The JSON here is shorter than 256 bytes, so the big-endian prefix is three zero bytes followed
  // by the length in the last byte.
  EXPECT_EQ(frame.left(4), QByteArray("\0\0\0", 3) + char(json.size()));
}

}  // namespace
