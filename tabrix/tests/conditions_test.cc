// Key conditions: which key values each operator matches, where a forward walk may stop, and
// which conditions are refused.
#include <gtest/gtest.h>

#include <QVariantList>
#include <string>
#include <vector>

#include "tabrix/bdbrequest.h"
#include "tabrix/resultcodes.h"
#include "tabrix/tests/bdb_test_support.h"

namespace {

// Builds a condition in the shape parseCondition reads: the operator plus a list of string-typed
// {"S": value} entries. fromLatin1 turns each byte into one character from U+0000 to U+00FF, the
// only range a key may use, so bytes such as "\xff" come back unchanged after parsing.
QVariantMap condition(const char* op, const std::vector<QByteArray>& values) {
  QVariantList list;
  for (const QByteArray& value : values) list << QVariantMap{{"S", QString::fromLatin1(value)}};
  return {{"ComparisonOperator", op}, {"AttributeValueList", list}};
}

// One row of the table: an operator and its values, the key compared against them, and the
// expected match, stop and direction results.
struct Case {
  const char* op;
  std::vector<QByteArray> values;
  QByteArray key;
  bool match;
  // Whether a forward walk can end at this key: for EQ "abc" the key "abcd" sorts after it, so no
  // later key can match.
  bool stop;
  bool forward;  // the walk direction the operator asks for
};

// Keys and values print as hex, so failure messages stay readable for bytes such as "\xff" or
// "\0".
std::ostream& operator<<(std::ostream& out, const Case& c) {
  out << c.op;
  for (const QByteArray& value : c.values) out << " '" << value.toHex().constData() << "'";
  return out << " against '" << c.key.toHex().constData() << "'";
}

class CompareTest : public ::testing::TestWithParam<Case> {};

TEST_P(CompareTest, MatchesAndStopsByUnsignedByteOrder) {
  const Case& c = GetParam();
  bdbtest::LogCapture log;
  BDBRequest request(nullptr, nullptr, 1024);
  QVariantMap cond = condition(c.op, c.values);
  QByteArray first = "unset", second = "unset";
  // Starts as the opposite of the expected direction, so the check below proves that
  // parseCondition wrote it and did not just leave it.
  bool forward = !c.forward;
  ASSERT_EQ(request.parseCondition(cond, &first, &second, &forward), kResultOk);
  EXPECT_EQ(forward, c.forward);
  EXPECT_EQ(first, c.values[0]);
  // For single-value operators the second bound must stay "unset": only BETWEEN writes it.
  EXPECT_EQ(second, c.values.size() > 1 ? c.values[1] : QByteArray("unset"));

  // The same trick: match starts wrong, so compareValue has to set it.
  bool match = !c.match;
  bool stop = false;
  request.compareValue(c.key, cond, first, second, &match, &stop);
  EXPECT_EQ(match, c.match);
  EXPECT_EQ(stop, c.stop);
  // Stop is only ever set.
  stop = true;
  // A second call with stop already true must leave it true: a caller can carry stop across keys
  // without it being cleared.
  request.compareValue(c.key, cond, first, second, &match, &stop);
  EXPECT_TRUE(stop);
  EXPECT_EQ(log.text(), "");
}

// Order is by unsigned bytes, not by number or sign. "\xff" sorts above "\x7f", "10" sorts below
// "9", and a longer key sorts after its prefix ("b\0" after "b"). LT and LE ask for a backward
// walk; every other operator asks for a forward one. BETWEEN with reversed bounds ("d", "b")
// matches nothing, and it stops on "c" because "c" is past the upper bound.
INSTANTIATE_TEST_SUITE_P(
    Operators, CompareTest,
    ::testing::Values(
        Case{"EQ", {"abc"}, "abc", true, false, true}, Case{"EQ", {"abc"}, "abcd", false, true, true},
        Case{"EQ", {""}, "", true, false, true}, Case{"LT", {"b"}, "a", true, false, false},
        Case{"LT", {"b"}, "ab", true, false, false}, Case{"LT", {"b"}, "a\xff", true, false, false},
        Case{"LT", {"b"}, "b", false, false, false}, Case{"LT", {"b"}, "ba", false, false, false},
        Case{"LE", {"b"}, "b", true, false, false}, Case{"LE", {"b"}, QByteArray("b\0", 2), false, false, false},
        Case{"GT", {"\x7f"}, "\xff", true, false, true}, Case{"GT", {"\xff"}, "\x7f", false, false, true},
        Case{"GT", {"9"}, "10", false, false, true}, Case{"GE", {"m"}, "m", true, false, true},
        Case{"GE", {"m"}, "l\xff", false, false, true}, Case{"BEGINS_WITH", {""}, "anything", true, false, true},
        Case{"BEGINS_WITH", {"ab"}, "ab", true, false, true}, Case{"BEGINS_WITH", {"ab"}, "ac", false, true, true},
        Case{"BEGINS_WITH", {"\xff"}, "\xff\x01", true, false, true}, Case{"BETWEEN", {"b", "d"}, "b", true, false, true},
        Case{"BETWEEN", {"b", "d"}, "bz", true, false, true}, Case{"BETWEEN", {"b", "d"}, "d", true, false, true},
        Case{"BETWEEN", {"b", "d"}, "a", false, false, true}, Case{"BETWEEN", {"b", "d"}, "da", false, true, true},
        Case{"BETWEEN", {"d", "b"}, "a", false, false, true}, Case{"BETWEEN", {"d", "b"}, "c", false, true, true}));

// Operators it does not know, including lower-case "eq" and the empty string, are accepted. One
// value is still read, the caller's direction is kept, and every key matches without stopping.
TEST(ConditionTest, UnknownOperatorsPassAndMatchEverything) {
  bdbtest::LogCapture log;
  BDBRequest request(nullptr, nullptr, 1024);
  for (const char* op : {"eq", "NE", ""}) {
    QVariantMap cond = condition(op, {"x"});
    QByteArray first, second = "unset";
    bool forward = false;
    ASSERT_EQ(request.parseCondition(cond, &first, &second, &forward), kResultOk) << op;
    EXPECT_FALSE(forward) << "the caller's direction stays";
    EXPECT_EQ(first, "x");
    EXPECT_EQ(second, "unset");
    bool match = true, stop = false;
    request.compareValue("y", cond, first, second, &match, &stop);
    EXPECT_TRUE(match);
    EXPECT_FALSE(stop);
  }
  // No operator at all: nothing read, everything matches.
  QVariantMap none{{"AttributeValueList", "not even a list"}};
  QByteArray first = "unset";
  bool forward = false;
  // first is passed as both outputs; with no operator neither is written, so it stays "unset".
  EXPECT_EQ(request.parseCondition(none, &first, &first, &forward), kResultOk);
  EXPECT_EQ(first, "unset");
  bool match = false, stop = false;
  request.compareValue("y", none, first, first, &match, &stop);
  EXPECT_TRUE(match);
  EXPECT_EQ(log.text(), "");
}

// A malformed condition paired with the error text it must log.
struct Refused {
  QVariantMap condition;
  const char* line;  // the ERROR text
};

// Each refusal returns kResultNotDone and logs an ERROR. The list must hold exactly one value, or
// exactly two for BETWEEN; unknown operators need one too. A list that is not a list counts as 0
// values, every value must be "S", and characters above U+00FF are refused.
TEST(ConditionTest, MalformedConditionsAreRefused) {
  QVariantList nValue{QVariantMap{{"N", "5"}}};
  QVariantList sAndN{QVariantMap{{"S", "a"}}, QVariantMap{{"N", "5"}}};
  QVariantList wide{QVariantMap{{"S", QString::fromUtf8("\xc4\x80")}}};  // U+0100
  const std::vector<Refused> refused = {
      {{{"ComparisonOperator", "EQ"}}, "attr value list missing"},
      {condition("EQ", {"a", "b"}), "incomplete value list count 2"},
      {condition("EQ", {}), "incomplete value list count 0"},
      {{{"ComparisonOperator", "EQ"}, {"AttributeValueList", "a"}}, "incomplete value list count 0"},
      {condition("BETWEEN", {"a"}), "incomplete value list count 1"},
      {condition("BETWEEN", {"a", "b", "c"}), "incomplete value list count 3"},
      {condition("eq", {"a", "b"}), "incomplete value list count 2"},
      {{{"ComparisonOperator", "GE"}, {"AttributeValueList", nValue}}, "wrong key"},
      {{{"ComparisonOperator", "BETWEEN"}, {"AttributeValueList", sAndN}}, "wrong key"},
      {{{"ComparisonOperator", "EQ"}, {"AttributeValueList", wide}}, "key value has characters above U+00FF"},
  };
  // A new capture and request for each case, so one case's log text can't satisfy another's check.
  for (const Refused& r : refused) {
    bdbtest::LogCapture log;
    BDBRequest request(nullptr, nullptr, 1024);
    QByteArray first, second;
    bool forward = true;
    EXPECT_EQ(request.parseCondition(r.condition, &first, &second, &forward), kResultNotDone) << r.line;
    EXPECT_TRUE(log.contains("[ERROR] bdbrequest ")) << r.line;
    EXPECT_TRUE(log.contains(r.line)) << r.line << " / " << log.text();
  }
}

}  // namespace
