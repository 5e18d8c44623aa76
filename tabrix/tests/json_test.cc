#include "tabrix/json.h"

#include <gtest/gtest.h>

#include <limits>

#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

namespace {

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

TEST(JsonTest, TopLevelArrayParsesAndBrokenTextFails) {
  QVariant parsed;
  ASSERT_TRUE(parseJson("[1,2]", &parsed));
  EXPECT_EQ(parsed.typeId(), QMetaType::QVariantList);
  for (const char* broken : {"", "{", "{\"a\":}", "{} x", "nonsense"}) {
    EXPECT_FALSE(parseJson(broken, &parsed)) << broken;
    EXPECT_FALSE(parsed.isValid());
  }
}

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
  EXPECT_EQ(toJson(QVariant(qlonglong(5))), "5");
}

// The direct writer against Qt's: every value, alone and inside a map and a list.
TEST(JsonTest, WriterGivesTheBytesOfQtsWriter) {
  QString everyBelow0x100;
  QByteArray everyByte;
  for (int c = 0; c < 0x100; ++c) {
    everyBelow0x100.append(QChar(c));
    everyByte.append(static_cast<char>(c));
  }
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
  for (const QVariant& value : values) {
    const std::string what = toJsonThroughQt(value).toStdString() + " (" + (value.isValid() ? value.typeName() : "invalid") + ")";
    EXPECT_EQ(toJson(value), toJsonThroughQt(value)) << what;
    const QVariantMap inMap{{"v", value}, {"w", 0}};
    EXPECT_EQ(toJson(inMap), toJsonThroughQt(inMap)) << what;
    const QVariantList inList{value, value};
    EXPECT_EQ(toJson(inList), toJsonThroughQt(inList)) << what;
  }
}

TEST(JsonTest, RoundTripKeepsValues) {
  QByteArray text = R"({"a":{"N":"-12"},"b":[{"S":"x"}],"c":-9223372036854775807})";
  QVariant parsed;
  ASSERT_TRUE(parseJson(text, &parsed));
  EXPECT_EQ(toJson(parsed), text);
}

TEST(JsonTest, Latin1BytesOfRequestValues) {
  EXPECT_EQ(latin1Bytes(QString::fromUtf8("caf\xc3\xa9")), QByteArray("caf\xe9"));
  EXPECT_EQ(latin1Bytes(QString::fromUtf8("x\xe2\x82\xacy")), QByteArray("x?y"));
  EXPECT_EQ(latin1Bytes(QByteArray("\xff\x00z", 3)), QByteArray("\xff\x00z", 3));
  EXPECT_EQ(latin1Bytes(qlonglong(42)), QByteArray("42"));
  EXPECT_EQ(latin1Bytes(QVariant()), QByteArray());
  EXPECT_EQ(latin1Text(QByteArray("caf\xe9")), QString::fromUtf8("caf\xc3\xa9"));

  EXPECT_TRUE(isLatin1Text(QString::fromUtf8("caf\xc3\xa9\xc3\xbf")));
  EXPECT_FALSE(isLatin1Text(QString::fromUtf8("\xc4\x80")));  // U+0100
  EXPECT_FALSE(isLatin1Text(QString::fromUtf8("\xf0\x9f\x98\x80")));
  EXPECT_FALSE(isLatin1Text(qlonglong(5)));
}

}  // namespace
