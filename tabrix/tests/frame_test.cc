/*
 * Tests how BDBReqHandler builds one request frame from successive receives and then runs it. The
 * header is a 4-byte name length, the name and a 4-byte body length, and it must arrive within a
 * single receive; the body may come in any number of pieces. feed returns 0 to keep reading and -1
 * to close the connection, and isComplete says when the body is whole. ProcessTest then parses the
 * JSON body, dispatches it with process, and reads back a reply framed by a 4-byte length.
 */
#include <gtest/gtest.h>

#include <QtEndian>
#include <string>
#include <vector>

#include "tabrix/bdbrequest.h"
#include "tabrix/json.h"
#include "tabrix/net/bdbreqhandler.h"
#include "tabrix/tests/bdb_test_support.h"

namespace {

using bdbtest::bigEndian;
using bdbtest::requestFrame;
using bdbtest::requestHeader;

// A 25-byte name, so its header is 4 + 25 + 4 = 33 bytes, the offset the split cases cut at.
const QByteArray kPut = "DynamoDB_20111205.PutItem";

// A frame as the bytes of each receive, with feed's expected result and completion state after
// each one, and the name and body it should produce.
struct FrameCase {
  const char* label;
  std::vector<QByteArray> receives;
  // feed's result for each receive (-1 ends the case) and whether the frame is complete after it
  std::vector<int> results;
  std::vector<bool> complete;
  QByteArray opName;
  QByteArray body;
};

// Lets gtest print the label in place of a byte dump of the struct.
void PrintTo(const FrameCase& c, std::ostream* out) { *out << c.label; }

class FeedTest : public ::testing::TestWithParam<FrameCase> {};

TEST_P(FeedTest, AssemblesTheFrame) {
  const FrameCase& c = GetParam();
  bdbtest::LogCapture log;
  BDBReqHandler handler(1024, 256, nullptr, 7);
  for (size_t i = 0; i < c.receives.size(); ++i) {
    const QByteArray& bytes = c.receives[i];
    int rc = handler.feed(bytes.constData(), static_cast<uint32_t>(bytes.size()));
    ASSERT_EQ(rc, c.results[i]) << "receive " << i;
    // A nonzero result means the handler closes, and what it holds afterwards is not checked.
    if (rc != 0) return;
    EXPECT_EQ(handler.isComplete(), c.complete[i]) << "receive " << i;
  }
  EXPECT_EQ(handler.request()->opName, c.opName);
  EXPECT_EQ(handler.request()->body, c.body);
  // Nothing is reserved from the length on the wire.
  EXPECT_LT(handler.request()->body.capacity(), 1 << 16);
}

// A 64-byte name is accepted; one more byte is refused.
const QByteArray kName64(64, 'n');
const QByteArray kName65(65, 'n');
const QByteArray kWhole = requestFrame(kPut, "{\"a\":1}");

// A header split anywhere (after 3, 10 or 31 bytes) closes the connection, and so does an empty
// receive. Bytes past the announced body, even a whole second frame, stay in the body. A body of
// exactly kMaxBodyBytes is waited for; one byte more is refused, as is a name length of 2^32 - 1.
INSTANTIATE_TEST_SUITE_P(
    Frames, FeedTest,
    ::testing::Values(
        FrameCase{"one receive", {kWhole}, {0}, {true}, kPut, "{\"a\":1}"},
        FrameCase{"64-byte name", {requestFrame(kName64, "{}")}, {0}, {true}, kName64, "{}"},
        FrameCase{"65-byte name", {requestFrame(kName65, "{}")}, {-1}, {}, "", ""},
        FrameCase{"empty name", {requestFrame("", "{}")}, {0}, {true}, "", "{}"},
        FrameCase{"header split after 3 bytes", {kWhole.left(3), kWhole.mid(3)}, {-1}, {}, "", ""},
        FrameCase{"header split inside the name", {kWhole.left(10), kWhole.mid(10)}, {-1}, {}, "", ""},
        FrameCase{"header split before the body length", {kWhole.left(31), kWhole.mid(31)}, {-1}, {}, "", ""},
        FrameCase{"empty receive", {QByteArray()}, {-1}, {}, "", ""},
        FrameCase{"body in many receives",
                  {kWhole.left(33), kWhole.mid(33, 2), kWhole.mid(35, 1), kWhole.mid(36)},
                  {0, 0, 0, 0},
                  {false, false, false, true},
                  kPut,
                  "{\"a\":1}"},
        FrameCase{"header alone, then the body", {kWhole.left(33), kWhole.mid(33)}, {0, 0}, {false, true}, kPut,
                  "{\"a\":1}"},
        FrameCase{"body length 0 completes at once", {requestHeader(kPut, 0)}, {0}, {true}, kPut, ""},
        FrameCase{"second frame in the same receive stays in the body",
                  {kWhole + requestFrame("DynamoDB_20111205.Scan", "{}")},
                  {0},
                  {true},
                  kPut,
                  "{\"a\":1}" + requestFrame("DynamoDB_20111205.Scan", "{}")},
        FrameCase{"last receive runs past the body", {kWhole.left(35), kWhole.mid(35) + "xyz"}, {0, 0}, {false, true},
                  kPut, "{\"a\":1}xyz"},
        FrameCase{"body of 64 MiB is waited for", {requestHeader(kPut, kMaxBodyBytes) + "{"}, {0}, {false}, kPut, "{"},
        FrameCase{"body above 64 MiB", {requestHeader(kPut, kMaxBodyBytes + 1) + "{"}, {-1}, {}, "", ""},
        FrameCase{"body length 2^32 - 1", {requestHeader(kPut, 0xffffffffu)}, {-1}, {}, "", ""},
        FrameCase{"name length 2^32 - 1", {bigEndian(0xffffffffu) + kWhole}, {-1}, {}, "", ""}));

// 67108865 is kMaxBodyBytes + 1, that is 64 MiB + 1. The warning names socket 9, the one passed to
// the constructor.
TEST(FeedTest, OversizedBodyIsLoggedWithItsLength) {
  bdbtest::LogCapture log;
  BDBReqHandler handler(1024, 256, nullptr, 9);
  QByteArray bytes = requestHeader(kPut, kMaxBodyBytes + 1);
  EXPECT_EQ(handler.feed(bytes.constData(), static_cast<uint32_t>(bytes.size())), -1);
  EXPECT_TRUE(log.contains("[WARN] body length 67108865 above 67108864, closing sd 9")) << log.text();
}

// Feeds whole frames to a handler and runs them.
class ProcessTest : public ::testing::Test {
 protected:
  // Hands the whole buffer to the handler in one receive.
  int feed(const QByteArray& bytes) {
    return handler_.feed(bytes.constData(), static_cast<uint32_t>(bytes.size()));
  }
  // Checks that the reply's 4-byte big-endian prefix equals the length of the rest of the frame,
  // then parses the JSON after it.
  QVariantMap reply() {
    const QByteArray& frame = handler_.reply();
    EXPECT_GE(frame.size(), 4);
    EXPECT_EQ(qFromBigEndian<quint32>(frame.constData()), static_cast<quint32>(frame.size() - 4));
    QVariant parsed;
    EXPECT_TRUE(parseJson(frame.mid(4), &parsed));
    return parsed.toMap();
  }

  bdbtest::LogCapture log_;
  // 5 is the socket number that socket() reports back.
  BDBReqHandler handler_{1024, 256, nullptr, 5};
};

// Calling process before the body is whole returns -1 and leaves the reply empty.
TEST_F(ProcessTest, IncompleteFrameIsNotRun) {
  ASSERT_EQ(feed(kWhole.left(35)), 0);
  EXPECT_EQ(handler_.process(), -1);
  EXPECT_TRUE(log_.contains("[ERROR] bdbioworker ")) << log_.text();
  EXPECT_TRUE(log_.contains("handler running while read wasnt completed"));
  EXPECT_TRUE(handler_.reply().isEmpty());
}

TEST_F(ProcessTest, BodyThatIsNotJsonIsNotRun) {
  // reset before each frame, so every body starts a fresh request. A cut-off object, an empty body
  // and text after the object all fail to parse.
  for (QByteArray body : {QByteArray("{\"a\":"), QByteArray(""), QByteArray("{} trailing")}) {
    handler_.reset();
    ASSERT_EQ(feed(requestFrame(kPut, body)), 0);
    EXPECT_EQ(handler_.process(), -1) << body.constData();
    EXPECT_TRUE(handler_.reply().isEmpty());
  }
  EXPECT_TRUE(log_.contains("parser error")) << log_.text();
}

// Even an unknown operation makes process return 0. The body is parsed into requestMap, dispatch
// sets rc 2, and composeReply turns that into a 400 reply typed InternalServerError.
TEST_F(ProcessTest, UnknownOperationIsAnsweredAsInternalError) {
  ASSERT_EQ(feed(requestFrame("DynamoDB_20111205.Nope", "{\"TableName\":\"t\"}")), 0);
  ASSERT_EQ(handler_.process(), 0);
  EXPECT_EQ(handler_.request()->requestMap.value("TableName").toString(), "t");
  QVariantMap map = reply();
  EXPECT_EQ(map["__rc"].toLongLong(), 400);
  EXPECT_EQ(map["__rcstr"].toString(), "Bad Request");
  EXPECT_EQ(map["__type"].toString(), "InternalServerError");
  EXPECT_EQ(map["message"].toString(), "The server encountered an internal error.");
  EXPECT_TRUE(log_.contains("[ERROR] bdbrequest ")) << log_.text();
  EXPECT_TRUE(log_.contains("Unknown request opcode is DynamoDB_20111205.Nope\n"));
  EXPECT_TRUE(log_.contains("composeReply Error 2\n"));
}

// A JSON array is valid JSON but not an object, so requestMap stays empty and the request is still
// dispatched.
TEST_F(ProcessTest, ArrayBodyRunsWithAnEmptyRequestMap) {
  ASSERT_EQ(feed(requestFrame("x", "[{\"TableName\":\"t\"}]")), 0);
  ASSERT_EQ(handler_.process(), 0);
  EXPECT_TRUE(handler_.request()->requestMap.isEmpty());
  EXPECT_EQ(reply()["__rc"].toLongLong(), 400);
}

// 13 bytes including a NUL. The newline and the NUL are logged as \x0a and \x00, so a name can't
// start a line of its own in the log.
TEST_F(ProcessTest, ControlCharactersOfTheNameAreEscapedInTheLog) {
  ASSERT_EQ(feed(requestFrame(QByteArray("bad\n[Fake] \0x", 13), "{}")), 0);
  ASSERT_EQ(handler_.process(), 0);
  EXPECT_TRUE(log_.contains("Unknown request opcode is bad\\x0a[Fake] \\x00x\n")) << log_.text();
}

// reset clears the completion flag, the reply and every field of the request but keeps the socket,
// as the check on socket() below shows.
TEST_F(ProcessTest, ResetStartsAFreshRequest) {
  ASSERT_EQ(feed(requestFrame("first", "{\"a\":1}")), 0);
  ASSERT_EQ(handler_.process(), 0);
  handler_.setReply("rest");
  EXPECT_EQ(handler_.reply(), "rest");

  handler_.reset();
  EXPECT_FALSE(handler_.isComplete());
  EXPECT_TRUE(handler_.reply().isEmpty());
  const BDBRequest& fresh = *handler_.request();
  EXPECT_TRUE(fresh.opName.isEmpty());
  EXPECT_TRUE(fresh.body.isEmpty());
  EXPECT_TRUE(fresh.requestMap.isEmpty());
  EXPECT_TRUE(fresh.responseMap.isEmpty());
  EXPECT_EQ(fresh.rc, 0);

  ASSERT_EQ(feed(requestFrame("second", "{\"b\":2}")), 0);
  EXPECT_TRUE(handler_.isComplete());
  EXPECT_EQ(handler_.request()->opName, "second");
  EXPECT_EQ(handler_.request()->body, "{\"b\":2}");
  EXPECT_EQ(handler_.socket(), 5);
}

}  // namespace
