// "Expected" conditions judged against a stored item.
#include <gtest/gtest.h>

#include "tabrix/bdbrequest.h"
#include "tabrix/store/bdbobjtable.h"
#include "tabrix/tests/ops_test_support.h"

namespace {

using opstest::json;

struct Case {
  const char* stored;
  const char* expected;
  int result;
};

class ExpectedTest : public ::testing::TestWithParam<Case> {};

TEST_P(ExpectedTest, Judges) {
  bdbtest::LogCapture log;
  BDBObjTable registry(8192), conn(256);
  BDBRequest request(&registry, &conn, 1024);
  const Case& c = GetParam();
  EXPECT_EQ(request.checkExpected(json(c.stored), json(c.expected)), c.result) << c.stored << " " << c.expected;
  EXPECT_EQ(log.contains("attr missing"), c.result == 2);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExpectedTest,
    ::testing::Values(
        Case{R"({"a":{"S":"x"}})", R"({})", 0},
        Case{R"({})", R"({"a":{"Exists":false}})", 0},
        Case{R"({"a":{"S":"x"}})", R"({"a":{"Exists":false}})", 1},
        Case{R"({})", R"({"a":{"Exists":true}})", 0},
        Case{R"({"a":{"S":"x"}})", R"({"a":{"Exists":true}})", 0},
        // "Exists" alone decides, "Value" is not looked at.
        Case{R"({})", R"({"a":{"Exists":false,"Value":{"S":"x"}}})", 0},
        Case{R"({"a":{"S":"y"}})", R"({"a":{"Exists":true,"Value":{"S":"x"}}})", 0},
        Case{R"({"a":{"S":"abc"}})", R"({"a":{"Value":{"S":"abc"}}})", 0},
        Case{R"({"a":{"S":"ABC"}})", R"({"a":{"Value":{"S":"abc"}}})", 1},
        Case{R"({"a":{"S":"abc "}})", R"({"a":{"Value":{"S":"abc"}}})", 1},
        Case{R"({"a":{"N":"5"}})", R"({"a":{"Value":{"S":"5"}}})", 1},
        Case{R"({"a":{"S":"x"}})", R"({"a":{"Value":{"B":"x"}}})", 1},
        // Text is compared as Unicode: both would be "?" in Latin-1.
        Case{R"({"a":{"S":"\u0100"}})", R"({"a":{"Value":{"S":"\u0101"}}})", 1},
        Case{R"({"a":{"S":"\u0100z"}})", R"({"a":{"Value":{"S":"\u0100z"}}})", 0},
        Case{R"({"a":{"S":"?"}})", R"({"a":{"Value":{"S":"\u0100"}}})", 1},
        // Numbers as 64-bit integers; text that is no whole number counts as 0.
        Case{R"({"a":{"N":"7"}})", R"({"a":{"Value":{"N":"007"}}})", 0},
        Case{R"({"a":{"N":"1.5"}})", R"({"a":{"Value":{"N":"2.5"}}})", 0},
        Case{R"({"a":{"N":"7"}})", R"({"a":{"Value":{"N":"8"}}})", 1},
        Case{R"({"a":{"N":"-9223372036854775808"}})", R"({"a":{"Value":{"N":"-9223372036854775808"}}})", 0},
        Case{R"({})", R"({"a":{"Value":{"S":"x"}}})", 1},
        // Entries are judged in name order; the first that fails answers.
        Case{R"({})", R"({"a":{"Value":{"S":"x"}},"b":{}})", 1},
        Case{R"({})", R"({"a":{},"b":{"Value":{"S":"x"}}})", 2},
        Case{R"({"a":{"S":"x"},"b":{"N":"1"}})", R"({"a":{"Value":{"S":"x"}},"b":{"Value":{"N":"1"}}})", 0}));

}  // namespace
