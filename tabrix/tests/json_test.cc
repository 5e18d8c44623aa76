/*
 * Tests the JSON layer: parseJson turns text into QVariant trees with integers as LongLong and
 * other numbers as Double, and toJson writes compact text with ascending keys and byte arrays as
 * Latin-1. The latin1Bytes, latin1Text and isLatin1Text helpers are checked on single values. The
 * direct writer and the direct reader (readJsonDirect) are compared with Qt's route
 * (toJsonThroughQt, parseJsonThroughQt): the writer must give identical bytes, and the reader,
 * whenever it answers, must give the value Qt gives. expectSameAsQt holds that comparison and uses
 * sameVariant, which compares type ids and values all the way down. A table of edge texts, every
 * UTF-8 lead byte with chosen follow-on bytes, and seeded random documents all feed that one
 * check.
 */
#include "tabrix/json.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include "tabrix/json_reader.h"

namespace {

// An integer stays LongLong up to the 64-bit maximum, while a fraction or an exponent form becomes
// Double even when its value is whole. List members keep their own kinds, and JSON null becomes a
// null variant.
TEST(JsonTest, NumbersParseAsLongLongOrDouble) {
  QVariant parsed;
  ASSERT_TRUE(parseJson(R"({"i":7,"neg":-3,"big":9223372036854775807,"f":1.5,"huge":1e300,"l":[1,"x",null]})",
                        &parsed));
  QVariantMap map = parsed.toMap();
  EXPECT_EQ(map["i"].typeId(), QMetaType::LongLong);
  EXPECT_EQ(map["neg"].toLongLong(), -3);
  EXPECT_EQ(map["big"].typeId(), QMetaType::LongLong);
  EXPECT_EQ(map["big"].toLongLong(), 9223372036854775807LL);
  EXPECT_EQ(map["f"].typeId(), QMetaType::Double);
  EXPECT_EQ(map["huge"].typeId(), QMetaType::Double);
  QVariantList list = map["l"].toList();
  ASSERT_EQ(list.size(), 3);
  EXPECT_EQ(list[0].typeId(), QMetaType::LongLong);
  EXPECT_EQ(list[1].toString(), "x");
  EXPECT_TRUE(list[2].isNull());
}

// Each broken text must fail and must also leave parsed invalid, although the first parse filled
// it with a list. A failed parse therefore clears its output rather than leaving the old value
// there.
TEST(JsonTest, TopLevelArrayParsesAndBrokenTextFails) {
  QVariant parsed;
  ASSERT_TRUE(parseJson("[1,2]", &parsed));
  EXPECT_EQ(parsed.typeId(), QMetaType::QVariantList);
  for (const char* broken : {"", "{", "{\"a\":}", "{} x", "nonsense"}) {
    EXPECT_FALSE(parseJson(broken, &parsed)) << broken;
    EXPECT_FALSE(parsed.isValid());
  }
}

// Keys come out in ascending order by code unit. "Item" comes before "__rc" because 'I' is 0x49
// and '_' is 0x5f, and "__rc" comes before "s". The one-byte array 0xE9 is written as the Latin-1
// character, which is two UTF-8 bytes in the text. qlonglong(1) << 40 prints as the integer
// 1099511627776, not in exponent form.
TEST(JsonTest, WritesCompactWithKeysAscendingAndBytesAsLatin1) {
  QVariantMap inner;
  inner["b"] = 2;
  inner["a"] = QByteArray("\xe9", 1);
  QVariantMap map;
  map["z"] = QVariantList{qlonglong(1) << 40, 1.5, QVariant(), true};
  map["Item"] = inner;
  map["__rc"] = 200;
  map["s"] = QString::fromUtf8("\xe2\x82\xac\n\"");
  EXPECT_EQ(toJson(map), QByteArray("{\"Item\":{\"a\":\"\xc3\xa9\",\"b\":2},\"__rc\":200,"
                                    "\"s\":\"\xe2\x82\xac\\n\\\"\",\"z\":[1099511627776,1.5,null,true]}"));
  EXPECT_EQ(toJson(QVariantMap()), "{}");
  // A scalar is written bare at the top level, even though the reader refuses a scalar there.
  EXPECT_EQ(toJson(QVariant(qlonglong(5))), "5");
}

// The direct writer against Qt's: every value, alone and inside a map and a list.
TEST(JsonTest, WriterGivesTheBytesOfQtsWriter) {
  // The two containers hold every code point and every byte value from 0 to 255. They make the
  // writer escape each control character, DEL and each Latin-1 character, both as text and as
  // bytes.
  QString everyBelow0x100;
  QByteArray everyByte;
  for (int c = 0; c < 0x100; ++c) {
    everyBelow0x100.append(QChar(c));
    everyByte.append(static_cast<char>(c));
  }
  // The values cover invalid and null variants and int, uint and long long extremes including the
  // unsigned maximum. They include doubles of many magnitudes and signs with negative zero, NaN,
  // both infinities and the smallest denormal, plus a float. Strings appear null, empty, full of
  // escapes, beyond the BMP and as lone surrogates. Byte arrays, string lists and nested maps
  // whose keys test ordering complete the set.
  const QVariantList values = {
      QVariant(),
      QVariant::fromValue(nullptr),
      true,
      false,
      0,
      -1,
      std::numeric_limits<int>::min(),
      std::numeric_limits<uint>::max(),
      std::numeric_limits<qlonglong>::max(),
      std::numeric_limits<qlonglong>::min(),
      QVariant::fromValue(std::numeric_limits<qulonglong>::max()),
      0.0,
      -0.0,
      1.0,
      -1.5,
      0.1,
      1e20,
      1e21,
      1.5e-7,
      -2.5e300,
      9007199254740993.0,
      123456789.125,
      std::numeric_limits<double>::quiet_NaN(),
      std::numeric_limits<double>::infinity(),
      -std::numeric_limits<double>::infinity(),
      std::numeric_limits<double>::denorm_min(),
      QVariant::fromValue(1.25f),
      QString(),
      QString(""),
      QString("plain"),
      QString("quote \" backslash \\ slash / tab \t nl \n cr \r bs \b ff \f nul") + QChar(0) + QChar(0x1f) +
          QChar(0x7f),
      everyBelow0x100,
      QString::fromUtf8("\xc4\x80 \xe2\x82\xac \xef\xbf\xbf \xf0\x9f\x98\x80"),  // U+0100, euro, U+FFFF, emoji
      QString(QChar(0xd800)) + "lone" + QChar(0xdc00),
      QByteArray(),
      everyByte,
      QByteArray("caf\xe9 \"q\" \\"),
      QStringList{"a", "\xc3\xa9"},
      QVariantMap(),
      QVariantList(),
      QVariantMap{{"", QVariantMap()}, {"e", QVariantList{QVariantList(), QVariantMap()}}},
      QVariantMap{{"b", 1}, {"a", 2}, {"B", 3}, {"\xc3\xa9", 4}, {"~", 5}, {QString(QChar(0xff)), 6}},
      QVariantMap{{QString::fromUtf8("\xef\xbf\xbf"), 1}, {QString::fromUtf8("\xf0\x9f\x98\x80"), 2}, {"z", 3}},
      QVariantMap{{"k\n\"", QVariantList{QVariant(), true, 1.5, QByteArray("\x01")}}},
      QVariantList{1, "x", QVariantList{QVariantMap{{"S", "v"}}}},
  };
  // The label puts Qt's output first and then the type name, with "invalid" used when the variant
  // has no type to name.
  for (const QVariant& value : values) {
    const std::string what = toJsonThroughQt(value).toStdString() + " (" + (value.isValid() ? value.typeName() : "invalid") + ")";
    EXPECT_EQ(toJson(value), toJsonThroughQt(value)) << what;
    // Each value is also written as a map member beside a plain 0 and twice in a list. The commas,
    // key quoting and nesting around it must therefore match Qt's too.
    const QVariantMap inMap{{"v", value}, {"w", 0}};
    EXPECT_EQ(toJson(inMap), toJsonThroughQt(inMap)) << what;
    const QVariantList inList{value, value};
    EXPECT_EQ(toJson(inList), toJsonThroughQt(inList)) << what;
  }
}

// The parsed tree writes back to the input byte for byte. The input is already compact with
// ascending keys, and -9223372036854775807 survives as an exact integer rather than going through
// a double.
TEST(JsonTest, RoundTripKeepsValues) {
  QByteArray text = R"({"a":{"N":"-12"},"b":[{"S":"x"}],"c":-9223372036854775807})";
  QVariant parsed;
  ASSERT_TRUE(parseJson(text, &parsed));
  EXPECT_EQ(toJson(parsed), text);
}

// latin1Bytes turns text into Latin-1 with '?' for any character above U+00FF. It keeps a byte
// array as it is, embedded zero included, gives a number as decimal text and gives an invalid
// variant as empty bytes. latin1Text maps each byte to the code point of the same value.
TEST(JsonTest, Latin1BytesOfRequestValues) {
  EXPECT_EQ(latin1Bytes(QString::fromUtf8("caf\xc3\xa9")), QByteArray("caf\xe9"));
  EXPECT_EQ(latin1Bytes(QString::fromUtf8("x\xe2\x82\xacy")), QByteArray("x?y"));
  EXPECT_EQ(latin1Bytes(QByteArray("\xff\x00z", 3)), QByteArray("\xff\x00z", 3));
  EXPECT_EQ(latin1Bytes(qlonglong(42)), QByteArray("42"));
  EXPECT_EQ(latin1Bytes(QVariant()), QByteArray());
  EXPECT_EQ(latin1Text(QByteArray("caf\xe9")), QString::fromUtf8("caf\xc3\xa9"));

  // The result is true only for a string whose every character is at most U+00FF. A number gives
  // false even though it would convert to text.
  EXPECT_TRUE(isLatin1Text(QString::fromUtf8("caf\xc3\xa9\xc3\xbf")));
  EXPECT_FALSE(isLatin1Text(QString::fromUtf8("\xc4\x80")));  // U+0100
  EXPECT_FALSE(isLatin1Text(QString::fromUtf8("\xf0\x9f\x98\x80")));
  EXPECT_FALSE(isLatin1Text(qlonglong(5)));
}

// --- The direct reader against Qt's ---

std::string shown(const QByteArray& text) { return testing::PrintToString(text.left(120).toStdString()); }

// Same type ids and values all the way down; QVariant's own == converts across types.
testing::AssertionResult sameVariant(const QVariant& a, const QVariant& b, const std::string& path = "$") {
  // Type ids must match first. That keeps LongLong 1 apart from Double 1.0, which QVariant's ==
  // would call equal.
  if (a.typeId() != b.typeId()) {
    return testing::AssertionFailure() << path << ": type " << (a.isValid() ? a.typeName() : "invalid") << " vs "
                                       << (b.isValid() ? b.typeName() : "invalid");
  }
  switch (a.typeId()) {
    case QMetaType::QVariantMap: {
      // The key lists are compared in order and then walked in step. Nullness is checked
      // separately because QString's == treats a null key and an empty key as equal.
      const QVariantMap left = a.toMap(), right = b.toMap();
      if (left.keys() != right.keys()) return testing::AssertionFailure() << path << ": keys differ";
      for (auto l = left.begin(), r = right.begin(); l != left.end(); ++l, ++r) {
        if (l.key().isNull() != r.key().isNull()) return testing::AssertionFailure() << path << ": key nullness";
        auto inner = sameVariant(l.value(), r.value(), path + "." + l.key().toStdString());
        if (!inner) return inner;
      }
      return testing::AssertionSuccess();
    }
    case QMetaType::QVariantList: {
      const QVariantList left = a.toList(), right = b.toList();
      if (left.size() != right.size()) return testing::AssertionFailure() << path << ": lengths differ";
      for (qsizetype i = 0; i < left.size(); ++i) {
        auto inner = sameVariant(left[i], right[i], path + "[" + std::to_string(i) + "]");
        if (!inner) return inner;
      }
      return testing::AssertionSuccess();
    }
    case QMetaType::QString:
      // A null QString and an empty one are equal under ==, so nullness is compared as well.
      if (a.toString() != b.toString() || a.toString().isNull() != b.toString().isNull())
        return testing::AssertionFailure() << path << ": text " << shown(a.toString().toUtf8()) << " vs "
                                           << shown(b.toString().toUtf8());
      return testing::AssertionSuccess();
    case QMetaType::Double: {
      const double left = a.toDouble(), right = b.toDouble();
      // The bits are compared, so 0.0 and -0.0 differ, and a NaN matches a NaN with the same bits,
      // which == would never allow.
      if (std::memcmp(&left, &right, sizeof left) != 0)
        return testing::AssertionFailure() << path << ": " << left << " vs " << right;
      return testing::AssertionSuccess();
    }
    case QMetaType::LongLong:
    case QMetaType::Bool:
    case QMetaType::Nullptr:
    case QMetaType::UnknownType:
      // Once the type ids match, == on these kinds has no cross-type conversion left to hide a
      // difference.
      if (a != b) return testing::AssertionFailure() << path << ": " << a.toString().toStdString() << " vs "
                                                     << b.toString().toStdString();
      return testing::AssertionSuccess();
    default:
      // Any other type, such as Int or QByteArray, fails, because both readers should produce only
      // the kinds above.
      return testing::AssertionFailure() << path << ": unexpected type " << a.typeName();
  }
}

// parseJson and Qt's road agree on the text: the same success, the same value.
// Returns whether the direct reader answered.
bool expectSameAsQt(const QByteArray& text) {
  // parsed starts as a stale string. A failing parseJson that left its output untouched would then
  // show as a type mismatch against Qt's invalid result.
  QVariant viaQt, parsed = QVariant(QString("stale")), direct;
  const bool qtReads = parseJsonThroughQt(text, &viaQt);
  // parseJson must always agree with Qt in both success and value, even for texts the direct
  // reader declines.
  EXPECT_EQ(parseJson(text, &parsed), qtReads) << shown(text);
  EXPECT_TRUE(sameVariant(parsed, viaQt)) << shown(text);
  // A false result from readJsonDirect means it declined the text, not that the text is broken.
  // Its value is checked only when it answers, and then Qt must have read the text too.
  const bool directReads = readJsonDirect(text, &direct);
  if (directReads) {
    EXPECT_TRUE(qtReads) << shown(text);
    EXPECT_TRUE(sameVariant(direct, viaQt)) << shown(text);
  }
  return directReads;
}

QByteArray nested(int depth, const QByteArray& open, const QByteArray& inner, const QByteArray& close) {
  // For example, nested(3, "[", "1", "]") gives "[[[1]]]".
  return open.repeated(depth) + inner + close.repeated(depth);
}

// Texts at every edge of the direct reader's subset, each with whether it reads it itself.
TEST(JsonReaderTest, ReadsAsQtDoesAtEveryEdge) {
  // The flag says whether readJsonDirect answers; false covers both texts Qt rejects and texts Qt
  // reads but the direct reader leaves to it. Integers of up to 18 digits are read directly, while
  // any 19-digit one, even one that fits in 64 bits, is left to Qt. For nesting, 63 objects around
  // [] make 64 containers, as deep as 64 arrays, and one more is too deep for either.
  const std::vector<std::pair<QByteArray, bool>> cases = {
      // structure and whitespace
      {"{}", true},
      {"[]", true},
      {" \t\r\n{ \"a\" :\t[ 1 ,\n2 ] ,\"b\":{ } ,\"c\":[ ]}\r\n ", true},
      {"[[],{},[[]],[{}]]", true},
      {"[true,false,null,\"\",{\"\":\"\"}]", true},
      {R"({"TableName":"t|bench","Key":{"HashKeyElement":{"S":"k000123"},"RangeKeyElement":{"S":"r"}}})", true},
      {"[\f1]", false},
      {"[\v1]", false},
      {"\xef\xbb\xbf[1]", false},  // a byte order mark: Qt skips it
      {QByteArray("[1]\0", 4), false},
      {"[1] ", true},
      {"[1] x", false},
      {"[1][2]", false},
      {"{}}", false},
      // repeated keys: the last wins
      {R"({"a":1,"a":2})", true},
      {R"({"a":{"x":1},"b":0,"a":[true],"b":"s"})", true},
      {R"({"a":1,"\u0061":2,"\u0000":3,"\u0000":4})", true},
      {R"({"a":1,"a":1.5})", false},
      // numbers
      {"[0,-0,7,-7,10,-10]", true},
      {"[123456789012345678,-123456789012345678,999999999999999999,-999999999999999999]", true},
      {"[100000000000000000]", true},
      {"[1000000000000000000]", false},
      {"[1234567890123456789]", false},
      {"[9223372036854775807]", false},
      {"[-9223372036854775808]", false},
      {"[9223372036854775808]", false},
      {"[-9223372036854775809]", false},
      {"[12345678901234567890]", false},
      {"[99999999999999999999999999]", false},
      {"[0.0]", false},
      {"[-0.0]", false},
      {"[1.5]", false},
      {"[1.]", false},
      {"[.5]", false},
      {"[1e2]", false},
      {"[1E+2]", false},
      {"[1e-2]", false},
      {"[0e0]", false},
      {"[1e400]", false},
      {"[01]", false},
      {"[-01]", false},
      {"[00]", false},
      {"[-]", false},
      {"[+1]", false},
      {"[- 1]", false},
      {"[1x]", false},
      {"[0x10]", false},
      // strings: escapes
      {R"(["\" \\ \/ \b \f \n \r \t"])", true},
      {R"(["\u0041\u00e9\u00E9\u20AC\uFFFF\uFFFE\u0000\u001f\uD7FF\uE000"])", true},
      {R"({"k\n\u0041":"v"})", true},
      {R"(["\ud800"])", false},
      {R"(["\udc00"])", false},
      {R"(["\uDBFF\uDFFF"])", false},
      {R"(["\ud83d\ude00"])", false},
      {R"(["\ud83dx"])", false},
      {R"(["\x"])", false},
      {R"(["\'"])", false},
      {R"(["\u12"])", false},
      {R"(["\u12G4"])", false},
      {R"(["\u"])", false},
      {R"(["\)", false},
      {R"(["abc\"])", false},
      {R"(["abc)", false},
      // strings: bytes
      {"[\" ~\x7f\"]", true},
      {"[\"a\x01\"]", false},
      {"[\"a\tb\"]", false},
      {QByteArray("[\"a\0b\"]", 7), false},
      {"[\"caf\xc3\xa9 \xc2\x80 \xdf\xbf \xe0\xa0\x80 \xe2\x82\xac \xed\x9f\xbf \xee\x80\x80 \xef\xbf\xbf\"]", true},
      {"[\"\xf0\x90\x80\x80 \xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf\"]", true},
      {"{\"caf\xc3\xa9\":\"\xc3\xa9\\n\"}", true},
      {"[\"\xef\xbb\xbf\"]", false},  // a byte order mark that opens a string: Qt drops it
      {"{\"\xef\xbb\xbfk\":1}", false},
      {"[\"\xef\xbb\xbf\xef\xbb\xbf\"]", false},
      {"[\"a\xef\xbb\xbf\",\"\\n\xef\xbb\xbf\",\"\\ufeff\"]", true},
      {"[\"\xc3\"]", false},
      {"[\"\xc3\xa9\xa9\"]", false},
      {"[\"\xc0\x80\"]", false},
      {"[\"\xc1\xbf\"]", false},
      {"[\"\xe0\x9f\xbf\"]", false},
      {"[\"\xed\xa0\x80\"]", false},
      {"[\"\xf0\x8f\xbf\xbf\"]", false},
      {"[\"\xf4\x90\x80\x80\"]", false},
      {"[\"\xf5\x80\x80\x80\"]", false},
      {"[\"\xe2\x82\"]", false},
      {"[\"\xff\"]", false},
      {"[\"\x80\"]", false},
      // literals and broken texts
      {"[tru]", false},
      {"[nul]", false},
      {"[truex]", false},
      {"[True]", false},
      {"", false},
      {" ", false},
      {"{", false},
      {"[", false},
      {"{\"a\"}", false},
      {"{\"a\":}", false},
      {"{\"a\" 1}", false},
      {"{a:1}", false},
      {"{'a':1}", false},
      {"{1:1}", false},
      {"[1,]", false},
      {"{\"a\":1,}", false},
      {"[,1]", false},
      {"[1 2]", false},
      {"{\"a\":1]", false},
      {"[1}", false},
      {"nonsense", false},
      // a scalar at the top: Qt refuses it
      {"1", false},
      {"\"x\"", false},
      {"null", false},
      {"true", false},
      // nesting: deep documents are Qt's, up to its own limit
      {nested(64, "[", "1", "]"), true},
      {nested(65, "[", "1", "]"), false},
      {nested(64, "{\"a\":", "1", "}"), true},
      {nested(65, "{\"a\":", "1", "}"), false},
      {nested(63, "{\"a\":", "[]", "}"), true},
      {nested(64, "{\"a\":", "[]", "}"), false},
      {nested(1024, "[", "", "]"), false},
      {nested(1025, "[", "", "]"), false},
  };
  // The direct flag must match exactly, so a reader that answers too often fails here as well as
  // one that declines too often.
  for (const auto& [text, direct] : cases) EXPECT_EQ(expectSameAsQt(text), direct) << shown(text);
}

// Every byte sequence that starts with a byte above 0x7f: what the reader decodes itself
// Qt decodes the same way, and the rest Qt judges.
TEST(JsonReaderTest, DecodesUtf8AsQtDoes) {
  // The third byte takes only these 12 values: ASCII bytes, the quote that ends the string early,
  // the edges of the 0x80–0xBF range, and lead bytes. That keeps the three- and four-byte loops
  // far smaller than all 256 values.
  const std::vector<unsigned char> tails = {0x00, 0x22, 0x41, 0x7f, 0x80, 0x8f, 0x90, 0x9f, 0xa0, 0xbf, 0xc0, 0xff};
  int directReads = 0;
  // Each sequence where a string opens and after other text, since Qt treats a string's
  // first character apart.
  auto check = [&](std::initializer_list<unsigned char> bytes) {
    QByteArray sequence;
    for (unsigned char byte : bytes) sequence.append(static_cast<char>(byte));
    // Only the form that opens a string is counted, so each sequence counts once. The mid-string
    // form is still checked against Qt.
    directReads += expectSameAsQt("[\"" + sequence + "\"]");
    expectSameAsQt("[\"a" + sequence + "z\"]");
  };
  for (int lead = 0x80; lead <= 0xff; ++lead) {
    for (int second = 0; second <= 0xff; ++second) {
      check({static_cast<unsigned char>(lead), static_cast<unsigned char>(second)});
      // Leads below 0xE0 get two bytes only, from 0xE0 a third byte is added, and from 0xF0 a
      // fourth.
      if (lead < 0xe0) continue;
      for (unsigned char third : tails) {
        check({static_cast<unsigned char>(lead), static_cast<unsigned char>(second), third});
        if (lead < 0xf0) continue;
        for (unsigned char fourth : {0x41, 0x80, 0xbf, 0xc0}) {
          check({static_cast<unsigned char>(lead), static_cast<unsigned char>(second), third, fourth});
        }
      }
    }
  }
  // Every well-formed one is read directly: 30 * 64 two-byte sequences, 960 * 6 three-byte
  // ones but the byte order mark, 256 * 6 * 2 four-byte ones.
  EXPECT_EQ(directReads, 1920 + 5760 - 1 + 3072);

  // Every well-formed three-byte sequence opening a string, 64 strings to a document.
  for (int lead = 0xe0; lead <= 0xef; ++lead) {
    for (int second = 0x80; second <= 0xbf; ++second) {
      // All 64 third bytes for one lead and second byte go into one document. When the pair is
      // ill-formed, for example an overlong E0 80, the whole array must then get Qt's verdict.
      QByteArray text = "[";
      for (int third = 0x80; third <= 0xbf; ++third) {
        if (third > 0x80) text.append(',');
        text.append('"').append(char(lead)).append(char(second)).append(char(third)).append('"');
      }
      expectSameAsQt(text.append(']'));
    }
  }
}

// A random JSON text: values of every kind in random whitespace, strings from pieces of
// every kind; `clean` leaves out the pieces outside the direct reader's subset.
class RandomJson {
 public:
  // A fixed seed gives the same documents on every run.
  explicit RandomJson(unsigned seed) : random_(seed) {}

  // The clean flag is stored for the helpers and holds until the next call. The top level is
  // always an object or an array, since Qt refuses a scalar there.
  QByteArray document(bool clean) {
    clean_ = clean;
    QByteArray text;
    space(&text);
    if (pick(2) == 0) object(&text, 0); else array(&text, 0);
    space(&text);
    return text;
  }

  // The text with one byte changed, removed or added.
  QByteArray corrupted(QByteArray text) {
    // The text must be non-empty, which documents are, since they hold at least two bracket bytes.
    const auto at = static_cast<qsizetype>(pick(static_cast<int>(text.size())));
    // Bytes that matter to the reader, its terminating NUL among them.
    static const char kBytes[] = "{}[]\":,\\ 0-.eu\x80\xc3x";
    const char byte = kBytes[pick(sizeof kBytes)];
    switch (pick(3)) {
      case 0: text[at] = byte; break;
      case 1: text.remove(at, 1); break;
      default: text.insert(at, byte); break;
    }
    return text;
  }

 private:
  // The range is 0 to n-1 inclusive. Only random_ keeps state between calls.
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }

  void space(QByteArray* text) {
    // Three empty entries make most gaps bare. The form feed at index 7 is not JSON whitespace,
    // and pick(7) never reaches it for clean documents.
    static const char* const kSpaces[] = {"", "", "", " ", "\n", "\t", "\r\n  ", "\f"};
    text->append(kSpaces[pick(clean_ ? 7 : 8)]);
  }

  void value(QByteArray* text, int depth) {
    // From depth 6 only cases 0–3 are drawn, all scalars, so nesting stops. Strings have two
    // cases, so they come up twice as often as numbers.
    switch (pick(depth > 5 ? 4 : 6)) {
      case 0: string(text); break;
      case 1: number(text); break;
      // null comes with chance 1/3, and true and false with 1/3 each (2/3 × 1/2).
      case 2: text->append(pick(3) == 0 ? "null" : pick(2) ? "true" : "false"); break;
      case 3: string(text); break;
      case 4: object(text, depth + 1); break;
      default: array(text, depth + 1); break;
    }
  }

  void object(QByteArray* text, int depth) {
    members(text, '{', '}', [&] {
      // Few distinct keys, so that some repeat.
      if (pick(2) == 0) text->append(QByteArray("\"k") + char('a' + pick(4)) + '"'); else string(text);
      space(text);
      text->append(':');
      space(text);
      value(text, depth);
    });
  }

  void array(QByteArray* text, int depth) {
    members(text, '[', ']', [&] { value(text, depth); });
  }

  template <typename WriteOne>
  void members(QByteArray* text, char open, char close, const WriteOne& writeOne) {
    text->append(open);
    // Each container gets 0 to 4 members, so empty objects and arrays occur. Commas go only
    // between members.
    const int count = pick(5);
    for (int i = 0; i < count; ++i) {
      if (i > 0) text->append(',');
      space(text);
      writeOne();
      space(text);
    }
    text->append(close);
  }

  void string(QByteArray* text) {
    // Every clean piece is inside the direct reader's subset, which the random test needs for its
    // clean count. The odd pieces are texts the edge table shows outside that subset.
    static const char* const kClean[] = {"a", "Z", " ", "~\x7f", "|", "\\\"", "\\\\", "\\/", "\\b\\f\\n\\r\\t",
                                         "\\u0041", "\\u00e9", "\\u20AC", "\\u0000", "\xc3\xa9", "\xe2\x82\xac",
                                         "\xf0\x9f\x98\x80", "\xef\xbf\xbf"};
    static const char* const kOdd[] = {"\\ud83d\\ude00", "\\ud800", "\\x", "\x01", "\t", "\xc3", "\xed\xa0\x80",
                                       "\xef\xbb\xbf"};
    // A string has 0 to 5 pieces, so empty strings occur. When not clean, each piece is odd with
    // chance 1/4.
    const int pieces = pick(6);
    text->append('"');
    for (int i = 0; i < pieces; ++i) {
      if (!clean_ && pick(4) == 0) text->append(kOdd[pick(static_cast<int>(std::size(kOdd)))]);
      else text->append(kClean[pick(static_cast<int>(std::size(kClean)))]);
    }
    text->append('"');
  }

  void number(QByteArray* text) {
    // Clean numbers are integers of at most 18 digits. The odd ones are fractions, exponents,
    // integers of 19 or 20 digits and a leading zero, which the direct reader leaves to Qt or Qt
    // rejects.
    static const char* const kClean[] = {"0", "-0", "7", "-42", "1000", "123456789012345678", "-999999999999999999"};
    static const char* const kOdd[] = {"1.5", "-0.0", "1e2", "2.5E-3", "9223372036854775807", "-9223372036854775808",
                                       "9223372036854775808", "12345678901234567890", "1e400", "01"};
    // When not clean, a number is odd with chance 1/3.
    if (!clean_ && pick(3) == 0) text->append(kOdd[pick(static_cast<int>(std::size(kOdd)))]);
    else text->append(kClean[pick(static_cast<int>(std::size(kClean)))]);
  }

  std::mt19937 random_;
  bool clean_ = true;
};

TEST(JsonReaderTest, RandomDocumentsReadAsQtReadsThem) {
  // Each round checks three texts. The clean document must be read directly, and cleanDirect must
  // reach kRounds. The non-clean document and a one-byte change of the clean one need only agree
  // with Qt.
  RandomJson random(20240611);
  int cleanDirect = 0;
  constexpr int kRounds = 1500;
  for (int i = 0; i < kRounds; ++i) {
    const QByteArray clean = random.document(true);
    cleanDirect += expectSameAsQt(clean);
    expectSameAsQt(random.document(false));
    expectSameAsQt(random.corrupted(clean));
  }
  EXPECT_EQ(cleanDirect, kRounds);
}

// The texts the server reads on every request, request bodies and stored items, the
// reader reads itself, to the value Qt gives: a reader that always declined would fail here.
TEST(JsonReaderTest, ReadsRequestBodiesAndStoredItemsItself) {
  QString everyBelow0x800;
  // Every code point below 0x800 is included, control characters too. The direct read of
  // toJson(item) therefore relies on the writer escaping them, since raw control bytes in a string
  // are outside the subset.
  for (int c = 0; c < 0x800; ++c) everyBelow0x800.append(QChar(c));
  // The typed values hold numbers as strings, such as "-12.5", so every number in the written text
  // is an integer.
  const QVariantMap item{
      {"hk", QVariantMap{{"S", "k000123"}}},
      {"rk", QVariantMap{{"S", "r"}}},
      {"n", QVariantMap{{"N", "-12.5"}}},
      {"data", QVariantMap{{"S", QString(256, 'x')}}},
      {"bytes", QVariantMap{{"B", QByteArray("\x00\x01\xff caf\xe9", 8)}}},
      {"text", QVariantMap{{"S", everyBelow0x800 + QString::fromUtf8("\xe2\x82\xac\xef\xbf\xbf")}}},
      {"set", QVariantMap{{"SS", QStringList{"a", "b\n\"", ""}}}},
      {"__rc", 200},
      {"count", QVariantList{qlonglong(0), -7, true, QVariant()}},
  };
  const std::vector<QByteArray> texts = {
      toJson(item),
      R"({"TableName":"t|bench","Key":{"HashKeyElement":{"S":"k000123"},"RangeKeyElement":{"S":"r"}}})",
      R"({"TableName":"t","Item":{"hk":{"S":"k1"},"c":{"N":"0"},"p":{"S":"payload"},"rk":{"S":"r"}},)"
      R"("Expected":{"hk":{"Exists":false}},"ReturnValues":"ALL_OLD"})",
      R"({"TableName":"t","HashKeyValue":{"S":"k1"},"RangeKeyCondition":{"AttributeValueList":[{"S":"a"}],)"
      R"("ComparisonOperator":"BEGINS_WITH"},"Limit":10,"ScanIndexForward":false,"ConsistentRead":true})",
      R"({"TableName":"t","ScanFilter":{"c":{"AttributeValueList":[{"N":"5"}],"ComparisonOperator":"GT"}},)"
      R"("Limit":1000,"ExclusiveStartKey":{"HashKeyElement":{"S":"k9"},"RangeKeyElement":{"S":"r"}}})",
      R"({"TableName":"t","KeySchema":{"HashKeyElement":{"AttributeName":"hk","AttributeType":"S"}},)"
      R"("ProvisionedThroughput":{"ReadCapacityUnits":10,"WriteCapacityUnits":10}})",
  };
  for (const QByteArray& text : texts) {
    QVariant direct, viaQt;
    // ASSERT stops at the first text the direct reader declines.
    ASSERT_TRUE(readJsonDirect(text, &direct)) << shown(text);
    ASSERT_TRUE(parseJsonThroughQt(text, &viaQt));
    EXPECT_TRUE(sameVariant(direct, viaQt)) << shown(text);
  }
}

}  // namespace
