/*
 * Checks the naming rules of the table layout: the bucket a hash key falls in, and how a record
 * key packs a hash key and a range key. It also covers how a table name splits into an environment
 * directory and a stem, what item files are called, and which stems and directories are refused. A
 * record key is the hash key's length as four decimal digits, then the hash key, then the range
 * key. splitRecordKey takes such a key apart again.
 */
#include "tabrix/store/tablelayout.h"

#include <gtest/gtest.h>

#include "tabrix/store/bdbobjtable.h"

namespace {

// The optional second argument sets the number of buckets; with 16, the key "a" lands in 0x9,
// which equals its full-range bucket 0xb9 modulo 16.
TEST(TableLayoutTest, BucketIsByteThreeOfTheMd5) {
  EXPECT_EQ(hashBucket("a"), 0xb9u);
  EXPECT_EQ(hashBucket(""), 0xd9u);
  EXPECT_EQ(hashBucket(QByteArray("\xe9", 1)), 0x76u);
  EXPECT_EQ(hashBucket("a", 16), 0x9u);
}

TEST(TableLayoutTest, RecordKeys) {
  // Trace: hash key "a" has length 1, written "0001", followed by "a" and the range key "b".
  // Embedded NUL bytes count toward the length and are kept.
  EXPECT_EQ(recordKey("a", "b"), "0001ab");
  EXPECT_EQ(recordKey("a", ""), "0001a");
  EXPECT_EQ(recordKey("", ""), "0000");
  EXPECT_EQ(recordKey(QByteArray("k\0y", 3), "r"), QByteArray("0003k\0yr", 8));
  // 9999 is the largest length that fits the four digits.
  EXPECT_EQ(recordKey(QByteArray(9999, 'h'), "r").left(4), "9999");
  EXPECT_EQ(recordKey(QByteArray(1234, 'h'), "r"), "1234" + QByteArray(1234, 'h') + "r");
  EXPECT_EQ(recordKey(QByteArray(120, 'h'), "").left(4), "0120");
  // Callers refuse longer hash keys; the length is still written whole.
  EXPECT_EQ(recordKey(QByteArray(10000, 'h'), "r").left(6), "10000h");
  // The schema record uses the hash key "tableschema" (11 bytes) with no range key, giving 4 + 11
  // = 15 bytes.
  EXPECT_EQ(schemaRecordKey(), "0011tableschema");
  EXPECT_EQ(schemaRecordKey().size(), 15);
}

// A table name and the environment directory and stem it must split into.
struct NameCase {
  const char* name;
  const char* directory;
  const char* stem;
};

class TableNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(TableNameTest, SplitsIntoDirectoryAndStem) {
  const NameCase& c = GetParam();
  EXPECT_EQ(envDirectory(c.name), c.directory);
  EXPECT_EQ(tableStem(c.name), c.stem);
  // The registry knows the environment by its directory, resolved in the file system.
  EXPECT_EQ(BDBObjTable::envHome(c.name).key, "env::" + BDBObjTable::canonicalDirectory(QString::fromLatin1(c.directory)));
}

// The split is at the last "|": "x|y|z" gives directory "x|y". With no bar the whole name is the
// directory, and the stem is what follows the last slash of either kind. "dir|a/b" keeps the slash
// in its stem because the bar decides the split.
INSTANTIATE_TEST_SUITE_P(Names, TableNameTest,
                         ::testing::Values(NameCase{"dir|orders", "dir", "orders"},
                                           NameCase{"D:\\store\\envA|orders", "D:\\store\\envA", "orders"},
                                           NameCase{"D:\\store\\orders", "D:\\store\\orders", "orders"},
                                           NameCase{"/srv/tables/orders", "/srv/tables/orders", "orders"},
                                           NameCase{"a/b\\c", "a/b\\c", "c"},
                                           NameCase{"x|y|z", "x|y", "z"},
                                           NameCase{"dir|a/b", "dir", "a/b"},
                                           NameCase{"orders", "orders", "orders"},
                                           NameCase{"dir|", "dir", ""},
                                           NameCase{"", "", ""}));

TEST(TableLayoutTest, ItemFilesOfATable) {
  // The bucket becomes two lowercase hex digits between "_" and ".db" appended to the whole name,
  // so the item file sits in the same directory as the table.
  EXPECT_EQ(itemFileName("dir|orders", 0), "dir|orders_00.db");
  EXPECT_EQ(tableStem(itemFileName("dir|orders", 0)), "orders_00.db");
  EXPECT_EQ(tableStem(itemFileName("dir|orders", 0xff)), "orders_ff.db");
  EXPECT_EQ(tableStem(itemFileName("/srv/orders", 0x3a)), "orders_3a.db");
  // Registry keys for databases use the stem only, tagged with which database of the file is
  // meant.
  EXPECT_EQ(dbRegistryKey(tableStem(itemFileName("dir|orders", 0xb9)), kDataDatabase), "db::orders_b9.db:data");
  EXPECT_EQ(dbRegistryKey(tableStem("dir|orders"), kMetaDatabase), "db::orders:meta");
}

TEST(TableLayoutTest, StemsThatLeaveTheDirectoryOrHitBerkeleyDbFilesAreRefused) {
  // Refused: names that leave the directory ("", ".", "..", any slash), the exact name "DB_CONFIG"
  // but not "db_config", any name starting "log." (but not "log" or "logs.x"), and any name
  // starting "__db" (but not "_db").
  for (const char* good : {"orders", "a.b", "log", "logs.x", "_db", "db_config", "..a", "orders_00.db"}) {
    EXPECT_TRUE(isUsableStem(good)) << good;
  }
  for (const char* bad : {"", ".", "..", "a/b", "a\\b", "DB_CONFIG", "log.0000000001", "log.", "__db.001",
                          "__dbx"}) {
    EXPECT_FALSE(isUsableStem(bad)) << bad;
  }
  // A NUL byte inside the name makes it refused, for stems and directories alike.
  EXPECT_FALSE(isUsableStem(QByteArray("orders\0x", 8)));
  EXPECT_TRUE(isUsableDirectory("/srv/x"));
  EXPECT_FALSE(isUsableDirectory(QByteArray("/srv\0/x", 7)));
}

TEST(TableLayoutTest, TableStemsThatNameAnItemFileOrHoldControlCharactersAreRefused) {
  // A table "orders_00.db" would keep its schema in the first item file of "orders".
  for (const char* good : {"orders", "orders_00", "orders_0.db", "orders_000.db", "orders_0g.db", "orders_00.dbx",
                           "caf\xe9", "tab_ab.d"}) {
    EXPECT_TRUE(isUsableTableStem(good)) << good;
  }
  // Refused as table stems: any name ending in "_", two hex digits and ".db", in either letter
  // case and even with nothing before the "_"; control characters including 0x7f; and everything
  // isUsableStem refuses. One or three digits, a non-hex digit, or bytes above 0x7f keep a stem
  // usable.
  for (const char* bad : {"orders_00.db", "orders_ff.db", "a_3A.db", "a_0a.DB", "_00.db", "a\nb", "a\rb", "a\tb",
                          "\x1b[2J", "a\x7f", "", "..", "log.0000000001", "__db.001"}) {
    EXPECT_FALSE(isUsableTableStem(bad)) << bad;
  }
  EXPECT_FALSE(isUsableTableStem(QByteArray("orders\0x", 8)));
  // Item files themselves stay usable database files.
  EXPECT_TRUE(isItemFileName(tableStem(itemFileName("dir|orders", 0x3a))));
  EXPECT_TRUE(isUsableStem(tableStem(itemFileName("dir|orders", 0x3a))));
}

TEST(TableLayoutTest, SplitsStoredRecordKeys) {
  // A stored key, whether it should split, and the parts it must split into.
  struct Case {
    QByteArray key;
    bool ok;
    QByteArray hash;
    QByteArray range;
  };
  // Failures: a length naming more bytes than remain, a length field with a non-digit or a sign,
  // and keys shorter than the four-digit prefix.
  const Case cases[] = {
      {"0001ab", true, "a", "b"},
      {"0001a", true, "a", ""},
      {"0000", true, "", ""},
      {"0000rest", true, "", "rest"},
      {"0011tableschema", true, "tableschema", ""},
      {"0003ab", false, "", ""},  // names more bytes than the key holds
      {"9999a", false, "", ""},
      {"00x1a", false, "", ""},
      {"-001a", false, "", ""},
      {"000", false, "", ""},
      {"", false, "", ""},
  };
  for (const Case& c : cases) {
    // Outputs start as "unset" so a part the split never wrote would show; after a failed split
    // they are not checked.
    QByteArray hash = "unset", range = "unset";
    EXPECT_EQ(splitRecordKey(c.key, &hash, &range), c.ok) << c.key.constData();
    if (c.ok) {
      EXPECT_EQ(hash, c.hash) << c.key.constData();
      EXPECT_EQ(range, c.range) << c.key.constData();
    }
  }
}

}  // namespace
