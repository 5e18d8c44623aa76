// Many request-like threads open, use and remove a few environments at once, each reached
// under several spellings. Meant to run under ThreadSanitizer too: no request may ever
// use an environment that another thread removed.
#include <gtest/gtest.h>

#include <QFile>
#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include "tabrix/store/bdbenv.h"
#include "tabrix/store/bdbindex.h"
#include "tabrix/store/bdbobjtable.h"
#include "tabrix/store/bdbtxn.h"
#include "tabrix/tests/bdb_test_support.h"

namespace {

using bdbtest::homeOf;

// Eight threads of forty operations each, spread over three directories, so the threads often meet
// on the same environment.
constexpr int kThreads = 8;
constexpr int kOpsPerThread = 40;
constexpr int kEnvironments = 3;

TEST(RegistryStressTest, ManyThreadsOpenUseAndRemoveEnvironments) {
  bdbtest::LogCapture log;
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  std::vector<QStringList> spellings;
  for (int e = 0; e < kEnvironments; ++e) {
    QString home = dir.filePath(QString("env%1").arg(e));
    ASSERT_TRUE(QDir().mkpath(home));
    QString link = dir.filePath(QString("link%1").arg(e));
    ASSERT_TRUE(QFile::link(home, link));
    spellings.push_back({home, home + "/./", link});
  }
  // One registry shared by every thread; each operation gets its own connection table with 256
  // slots.
  BDBObjTable registry(8192);
  registry.setMaintenanceTimings(bdbtest::quickTimings());

  std::atomic<int> used{0}, refused{0}, removed{0};
  // Each thread runs a fixed sequence, because its generator is seeded with 1000 plus its index,
  // though how the threads interleave still varies from run to run.
  auto request = [&](unsigned seed) {
    std::mt19937 random(seed);
    for (int op = 0; op < kOpsPerThread; ++op) {
      const QStringList& names = spellings[random() % kEnvironments];
      // Each directory has three spellings (the directory, the same path with "/./" added, and a
      // symbolic link), so a removal and a reopening may reach the same environment under
      // different names.
      const QString tableName = names[static_cast<int>(random() % names.size())] + "|t";
      BDBObjTable conn(256);
      BDBEnv* env = nullptr;

      // About one operation in six is a DeleteTable; openEnv without creation fails when nothing
      // is registered, and lockTable returns 0 when the lock was lost to another removal.
      if (random() % 6 == 0) {  // DeleteTable
        if (registry.openEnv(homeOf(tableName), &env, 1024, false) != 0) continue;
        BDBTableLock lock;
        if (registry.lockTable(homeOf(tableName).key, true, &lock)) {
          conn.setBotEnv(nullptr);
          registry.removeEnv(&lock);
          ++removed;
        }
        continue;
      }

      // Created when missing, so a directory removed by another thread is opened afresh here.
      ASSERT_EQ(registry.openEnv(homeOf(tableName), &env, 1024, true), 0);
      BDBTableLock lock;
      if (!registry.lockTable(homeOf(tableName).key, false, &lock, env)) {
        ++refused;  // being deleted, or replaced since it was resolved: result 3
        continue;
      }
      conn.setBotEnv(env);
      // Either t_00.db or t_01.db: the number 0 or 1 padded to two digits with '0'.
      const QByteArray file = QString("t_%1.db").arg(random() % 2, 2, 10, QLatin1Char('0')).toLatin1();
      BDBIndex* db = nullptr;
      ASSERT_EQ(conn.openDb(file, "data", &db), 0);
      const QByteArray key = "0001" + QByteArray::number(static_cast<int>(random() % 50));
      int rc;
      // DB_RMW takes a write lock on the read, so threads writing the same key can deadlock; the
      // whole transaction is retried with a new BDBTxn until it ends with another result.
      do {
        BDBTxn txn;
        rc = txn.begin(env, 0);
        if (rc == 0) rc = db->putBytes(&txn, key, QByteArray::number(op), 0);
        QByteArray value;
        if (rc == 0) rc = db->getBytes(&txn, key, &value, DB_RMW);
        if (rc == 0) rc = txn.commit(kCommitNoSync);
      } while (rc == DB_LOCK_DEADLOCK);
      EXPECT_EQ(rc, 0);
      ++used;
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) threads.emplace_back(request, 1000u + static_cast<unsigned>(t));
  for (std::thread& t : threads) t.join();
  // After every thread has joined, this closes whatever environments are still registered.
  registry.removeAllEnvs();

  EXPECT_GT(used.load(), 0);
  EXPECT_GT(removed.load(), 0);
  // Only the lines of requests that lost a race with DeleteTable; no Berkeley DB error.
  for (const QString& line : QString::fromStdString(log.text()).split('\n')) {
    if (!line.contains("[ERROR]") && !line.contains("[CRIT]")) continue;
    EXPECT_TRUE(line.contains("Failed to find lock for dbid: ") || line.contains("Failed to load env with id: "))
        << line.toStdString();
  }
}

}  // namespace
