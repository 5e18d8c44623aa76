// The storage wrappers over a real Berkeley DB environment in a temporary directory.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <memory>

#include "tabrix/store/bdbbackup.h"
#include "tabrix/store/bdbcursor.h"
#include "tabrix/store/bdbenv.h"
#include "tabrix/store/bdbindex.h"
#include "tabrix/store/bdbtxn.h"
#include "tabrix/tests/bdb_test_support.h"

namespace {

using bdbtest::LogCapture;

class BDBWrappersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    env_ = std::make_unique<BDBEnv>(16, DB_CXX_NO_EXCEPTIONS, bdbtest::idleTimings());
    ASSERT_EQ(env_->open(dir_.path()), 0);
  }
  // A database of the environment, opened as the registry opens them.
  std::unique_ptr<BDBIndex> openIndex(const QString& file) {
    auto index = std::make_unique<BDBIndex>(env_.get(), DB_CXX_NO_EXCEPTIONS);
    index->set_pagesize(2048);
    EXPECT_EQ(index->open(file, "data", DB_BTREE, DB_CREATE | DB_THREAD | DB_AUTO_COMMIT), 0);
    return index;
  }
  // The checkpointer's first round runs at once; a later one is an hour away. Tests that
  // panic the environment wait for that round, so that no checkpoint fails meanwhile.
  void waitForFirstCheckpoint() {
    ASSERT_TRUE(bdbtest::waitFor([&] { return log_.contains("[INFO] Done txn_checkpoint 0"); }));
  }

  LogCapture log_;
  QTemporaryDir dir_;
  std::unique_ptr<BDBEnv> env_;
};

TEST_F(BDBWrappersTest, OpenCreatesAnEnvironmentInAnExistingDirectoryOnly) {
  // The checkpointer's first round, at once, writes the first log file.
  EXPECT_TRUE(bdbtest::waitFor([&] { return log_.contains("[INFO] Done txn_checkpoint 0"); }));
  EXPECT_TRUE(QFile::exists(dir_.filePath("log.0000000001")));
  EXPECT_EQ(env_->objType(), BDBObject::kEnv);

  BDBEnv missing(16, DB_CXX_NO_EXCEPTIONS, bdbtest::idleTimings());
  EXPECT_EQ(missing.open(dir_.filePath("no/such/dir")), ENOENT);
  QFile plain(dir_.filePath("plain"));
  ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
  EXPECT_EQ(missing.open(plain.fileName()), ENOENT);
  EXPECT_EQ(missing.open(""), ENOENT);  // never the working directory
  BDBTxn txn;
  EXPECT_EQ(txn.begin(&missing, 0), kBdbNoHandle);
  EXPECT_EQ(env_->open(dir_.path()), EINVAL);  // opens once
  EXPECT_FALSE(missing.isOpen());
  EXPECT_EQ(missing.startHotBackup(BackupTarget::resolve(dir_.filePath("target"), true), 1), 3);
}

TEST_F(BDBWrappersTest, DatabasesAreBtreesWith2048BytePages) {
  auto index = openIndex("t_00.db");
  DBTYPE type;
  uint32_t pageSize = 0;
  index->get_type(&type);
  index->get_pagesize(&pageSize);
  EXPECT_EQ(type, DB_BTREE);
  EXPECT_EQ(pageSize, 2048u);
  EXPECT_EQ(index->objType(), BDBObject::kIndex);
}

TEST_F(BDBWrappersTest, CommitAndAbortRunOnceAndSayWhenTheHandleIsGone) {
  auto index = openIndex("t_00.db");
  BDBTxn txn;
  EXPECT_EQ(txn.commit(kCommitSync), kBdbNoHandle);  // never begun
  ASSERT_EQ(txn.begin(env_.get(), 0), 0);
  ASSERT_EQ(index->putBytes(&txn, "k", "v", 0), 0);
  EXPECT_EQ(txn.commit(kCommitSync), 0);
  EXPECT_EQ(txn.commit(kCommitSync), kBdbNoHandle);
  EXPECT_EQ(txn.abort(), kBdbNoHandle);
  EXPECT_TRUE(log_.contains("[ERROR] bdb "));
  EXPECT_EQ(log_.count("bt_txn is NULL"), 2u);

  // A finished transaction is no transaction: using it is refused, not run unprotected.
  EXPECT_EQ(index->putBytes(&txn, "k2", "v", 0), kBdbNoHandle);
  QByteArray value;
  EXPECT_EQ(index->getBytes(nullptr, "k", &value, 0), 0);
  EXPECT_EQ(value, "v");
  EXPECT_EQ(index->getBytes(nullptr, "k2", &value, 0), DB_NOTFOUND);
}

TEST_F(BDBWrappersTest, ATransactionLeftOpenIsAbortedWhenDestroyed) {
  auto index = openIndex("t_00.db");
  {
    BDBTxn txn;
    ASSERT_EQ(txn.begin(env_.get(), 0), 0);
    ASSERT_EQ(index->putBytes(&txn, "k", "v", 0), 0);
    EXPECT_EQ(txn.begin(env_.get(), 0), EINVAL);  // the running one is kept
  }
  QByteArray value;
  EXPECT_EQ(index->getBytes(nullptr, "k", &value, 0), DB_NOTFOUND);

  BDBTxn txn;
  ASSERT_EQ(txn.begin(env_.get(), 0), 0);
  ASSERT_EQ(index->putBytes(&txn, "k", "v", 0), 0);
  ASSERT_EQ(index->delBytes(&txn, "k", 0), 0);
  EXPECT_EQ(txn.abort(), 0);
  EXPECT_EQ(txn.abort(), kBdbNoHandle);
}

TEST_F(BDBWrappersTest, AnIndexThatIsNotOpenRefusesEveryCall) {
  BDBIndex index(env_.get(), DB_CXX_NO_EXCEPTIONS);
  EXPECT_NE(index.open("sub/none.db", "data", DB_BTREE, DB_THREAD), 0);  // no create, no file
  EXPECT_FALSE(index.isOpen());
  EXPECT_EQ(index.close(0), kBdbNoHandle);
  QByteArray value;
  EXPECT_EQ(index.putBytes(nullptr, "k", "v", 0), kBdbNoHandle);
  EXPECT_EQ(index.getBytes(nullptr, "k", &value, 0), kBdbNoHandle);
  EXPECT_EQ(index.delBytes(nullptr, "k", 0), kBdbNoHandle);
  BDBCursor cursor;
  EXPECT_EQ(cursor.open(&index, nullptr, 0), kBdbNoHandle);

  auto open = openIndex("t_00.db");
  EXPECT_EQ(open->close(0), 0);
  EXPECT_EQ(open->close(0), kBdbNoHandle);
  EXPECT_EQ(open->open("t_00.db", "data", DB_BTREE, DB_THREAD), EINVAL);  // a closed handle is spent
  EXPECT_EQ(index.open("t_00.db", "data", DB_BTREE, DB_THREAD), EINVAL);
  EXPECT_EQ(open->putBytes(nullptr, "k", "v", 0), kBdbNoHandle);
}

// Once Berkeley DB panicked it makes no database handle and fails every call: each
// wrapper answers with a code, none touches a handle that is not there.
TEST_F(BDBWrappersTest, APanickedEnvironmentFailsEveryCallAndMakesNoHandle) {
  waitForFirstCheckpoint();
  auto open = openIndex("t_00.db");
  ASSERT_EQ(open->putBytes(nullptr, "k", "v", 0), 0);
  EXPECT_FALSE(env_->panicked());
  env_->set_flags(DB_PANIC_ENVIRONMENT, 1);
  EXPECT_TRUE(env_->panicked());

  BDBIndex* db = nullptr;
  EXPECT_EQ(env_->openDatabase("t_01.db", "data", &db), kBdbNoHandle);
  EXPECT_EQ(db, nullptr);
  EXPECT_TRUE(log_.contains("[CRIT] bdb ")) << log_.text();
  EXPECT_TRUE(log_.contains(" Failed to open DB dbpath: t_01.db dbname data rc 12 flags 289")) << log_.text();
  BDBIndex unmade(env_.get(), DB_CXX_NO_EXCEPTIONS);
  EXPECT_FALSE(unmade.made());
  EXPECT_EQ(unmade.open("t_02.db", "data", DB_BTREE, DB_CREATE | DB_THREAD), kBdbNoHandle);
  EXPECT_EQ(unmade.putBytes(nullptr, "k", "v", 0), kBdbNoHandle);

  BDBTxn txn;
  EXPECT_EQ(txn.begin(env_.get(), 0), DB_RUNRECOVERY);
  EXPECT_EQ(txn.handle(), nullptr);
  QByteArray value;
  EXPECT_EQ(open->getBytes(nullptr, "k", &value, 0), DB_RUNRECOVERY);
  BDBCursor cursor;
  EXPECT_EQ(cursor.open(open.get(), nullptr, 0), DB_RUNRECOVERY);
  EXPECT_EQ(cursor.handle(), nullptr);
  QByteArray key;
  EXPECT_EQ(cursor.getBytes(&key, &value, DB_NEXT), kBdbNoHandle);
  EXPECT_TRUE(QFile::exists(dir_.filePath("t_00.db")));
  EXPECT_FALSE(QFile::exists(dir_.filePath("t_01.db")));
}

// A home that vanished (moved away) stays gone: a database opened afterwards fails rather
// than making the folder again and splitting the environment between two folders.
TEST_F(BDBWrappersTest, ADatabaseOpenedAfterTheHomeVanishedFailsAndMakesNoFolder) {
  waitForFirstCheckpoint();  // the failed open panics the environment
  auto open = openIndex("t_00.db");
  const QString away = dir_.path() + ".away";
  ASSERT_TRUE(QDir().rename(dir_.path(), away));

  BDBIndex* db = nullptr;
  EXPECT_EQ(env_->openDatabase("t_01.db", "data", &db), kBdbNoHandle);
  EXPECT_EQ(db, nullptr);
  EXPECT_FALSE(QFileInfo::exists(dir_.path()));
  EXPECT_FALSE(QFileInfo::exists(away + "/t_01.db"));
  EXPECT_TRUE(QFileInfo::exists(away + "/t_00.db"));
  ASSERT_TRUE(QDir().rename(away, dir_.path()));
}

TEST_F(BDBWrappersTest, ValuesAndKeysOfAnySizeAreReadWhole) {
  auto index = openIndex("t_00.db");
  const QByteArray bigKey(5000, 'k');
  const QByteArray bigValue(700000, 'v');  // beyond every fixed buffer
  ASSERT_EQ(index->putBytes(nullptr, "a", "small", 0), 0);
  ASSERT_EQ(index->putBytes(nullptr, bigKey, bigValue, 0), 0);

  QByteArray value;
  ASSERT_EQ(index->getBytes(nullptr, bigKey, &value, 0), 0);
  EXPECT_EQ(value, bigValue);

  BDBTxn txn;
  ASSERT_EQ(txn.begin(env_.get(), 0), 0);
  BDBCursor cursor;
  EXPECT_EQ(cursor.get(nullptr, nullptr, DB_NEXT), kBdbNoHandle);
  ASSERT_EQ(cursor.open(index.get(), &txn, 0), 0);
  EXPECT_EQ(cursor.objType(), BDBObject::kCursor);
  QByteArray key;
  ASSERT_EQ(cursor.getBytes(&key, &value, DB_NEXT), 0);
  EXPECT_EQ(key, "a");
  EXPECT_EQ(value, "small");
  ASSERT_EQ(cursor.getBytes(&key, &value, DB_NEXT), 0);
  EXPECT_EQ(key, bigKey);
  EXPECT_EQ(value, bigValue);
  EXPECT_EQ(cursor.getBytes(&key, &value, DB_NEXT), DB_NOTFOUND);

  key = "b";  // positions on the first key at or after "b"
  ASSERT_EQ(cursor.getBytes(&key, &value, DB_SET_RANGE), 0);
  EXPECT_EQ(key, bigKey);
  EXPECT_EQ(cursor.close(), 0);
  EXPECT_EQ(cursor.close(), kBdbNoHandle);
  EXPECT_EQ(txn.commit(kCommitSync), 0);
}

TEST_F(BDBWrappersTest, BerkeleyDbMessagesAndErrorsReachTheLog) {
  env_->lock_stat_print(0);  // arrives through the message callback, as bare lines
  EXPECT_TRUE(log_.hasLine("0\tLast allocated locker ID")) << log_.text();

  env_->err(0, "%s", "something odd");
  EXPECT_TRUE(log_.contains("[ERROR] bdb ")) << log_.text();
  EXPECT_TRUE(log_.contains(" BDB: something odd")) << log_.text();

  // The statistics name files, and file names come from clients: a line break in one
  // stays in its line, in messages and errors alike.
  const char* forged = "x\n[Mon Dec 15 10:20:30 2025] [CRIT] forged\r\x1b[2J";
  auto index = openIndex(forged);
  env_->memp_stat_print(DB_STAT_ALL);
  env_->errx("%s", forged);
  const std::string escaped = "x\\x0a[Mon Dec 15 10:20:30 2025] [CRIT] forged\\x0d\\x1b[2J";
  EXPECT_TRUE(log_.hasLine("Pool File: " + escaped)) << log_.text();
  EXPECT_TRUE(log_.contains(" BDB: " + escaped + "\n")) << log_.text();
  EXPECT_FALSE(log_.contains("\n[Mon Dec 15")) << log_.text();
}

}  // namespace
