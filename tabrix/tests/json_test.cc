#include "tabrix/json.h"

#include <gtest/gtest.h>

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
