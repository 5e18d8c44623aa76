// The object tables: the registry of environments with their table locks, an environment's
// table of databases and a request's connection table, on real environments.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <future>
#include <memory>
#include <thread>

#include "tabrix/store/bdbenv.h"
#include "tabrix/store/bdbindex.h"
#include "tabrix/store/bdbobjtable.h"
#include "tabrix/store/bdbtxn.h"
#include "tabrix/tests/bdb_test_support.h"

namespace {

using bdbtest::homeOf;

using namespace std::chrono_literals;

// How many of this process's open files lie under dir.
int openFilesUnder(const QString& dir) {
  QString root = BDBObjTable::canonicalDirectory(dir) + "/";
  int count = 0;
  const QStringList fds = QDir("/proc/self/fd").entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot);
  for (const QString& fd : fds) {
    QString target = QFile::symLinkTarget("/proc/self/fd/" + fd);
    if (target.startsWith(root)) ++count;
  }
  return count;
}

class RegistryTest : public bdbtest::RegistryFixture {
 protected:
  // A fresh environment directory under the test's temporary directory.
  QString makeDir(const QString& name) {
    EXPECT_TRUE(QDir(dir_.path()).mkpath(name));
    return dir_.filePath(name);
  }
  BDBEnv* open(const QString& tableName) {
    BDBEnv* env = nullptr;
    EXPECT_EQ(registry_.openEnv(homeOf(tableName), &env, 1024, true), 0) << tableName.toStdString();
    return env;
  }
};

TEST_F(RegistryTest, AnEnvironmentOpensOnceAndItsDatabasesAreCreatedOnFirstUse) {
  QString home = makeDir("envA");
  BDBEnv* env = open(home + "|orders");
  ASSERT_NE(env, nullptr);
  EXPECT_TRUE(log_.contains("[DEBUG] Adding new env path " + home.toStdString() + " id env::" + home.toStdString()));
  EXPECT_EQ(open(home + "|customers"), env);  // one environment per directory
  EXPECT_EQ(open(home), env);                 // a name without "|" is all directory

  BDBObjTable conn(256);
  BDBIndex* db = nullptr;
  EXPECT_EQ(conn.openDb("orders", "meta", &db), -1);
  EXPECT_TRUE(log_.contains("[CRIT] bdb ") && log_.contains(" bot_env is null"));
  conn.setBotEnv(env);
  ASSERT_EQ(conn.openDb("orders", "meta", &db), 0);
  ASSERT_NE(db, nullptr);
  EXPECT_TRUE(QFile::exists(home + "/orders"));
  ASSERT_EQ(db->putBytes(nullptr, "0011tableschema", "{}", 0), 0);

  // Another request finds the same handle through the registry.
  BDBObjTable otherConn(256);
  BDBEnv* again = nullptr;
  ASSERT_EQ(registry_.openEnv(homeOf(home + "|orders"), &again, 1024, false), 0);
  otherConn.setBotEnv(again);
  BDBIndex* dbAgain = nullptr;
  ASSERT_EQ(otherConn.openDb("orders", "meta", &dbAgain), 0);
  EXPECT_EQ(dbAgain, db);
}

TEST_F(RegistryTest, EverySpellingOfADirectoryGivesOneEnvironment) {
  QString home = makeDir("d/e");
  ASSERT_TRUE(QFile::link(home, dir_.filePath("link")));
  BDBEnv* env = open(home + "|t");
  ASSERT_NE(env, nullptr);
  const QString spellings[] = {
      dir_.filePath("d/./e/") + "|t",
      dir_.filePath("d//e") + "|t",
      dir_.filePath("d/../d/e") + "|t",
      dir_.filePath("link") + "|t",
      dir_.filePath("link/") + "|other",
  };
  for (const QString& name : spellings) {
    EXPECT_EQ(homeOf(name).key, "env::" + BDBObjTable::canonicalDirectory(home)) << name.toStdString();
    EXPECT_EQ(open(name), env) << name.toStdString();
    BDBTableLock lock;
    EXPECT_EQ(registry_.lockTable(homeOf(name).key, false, &lock, env), 1) << name.toStdString();
  }
}

TEST_F(RegistryTest, ADirectoryMovedAfterItsEnvironmentClosedOpensWhereItIsNow) {
  ASSERT_FALSE(makeDir("before").isEmpty());
  const QString link = dir_.filePath("link");
  ASSERT_TRUE(QFile::link(dir_.filePath("before"), link));
  ASSERT_NE(open(link + "|t"), nullptr);
  EXPECT_EQ(homeOf(link + "|t").path, BDBObjTable::canonicalDirectory(dir_.filePath("before")));

  // The same directory (same inode) under another name, the link following it.
  registry_.removeAllEnvs();
  ASSERT_TRUE(QDir(dir_.path()).rename("before", "after"));
  ASSERT_TRUE(QFile::remove(link) && QFile::link(dir_.filePath("after"), link));
  const QString moved = BDBObjTable::canonicalDirectory(dir_.filePath("after"));
  EXPECT_EQ(homeOf(link + "|t").path, moved);
  ASSERT_NE(open(link + "|t"), nullptr);
  EXPECT_TRUE(log_.contains("Adding new env path " + moved.toStdString() + " id env::" + moved.toStdString()));
}

TEST_F(RegistryTest, AnEnvironmentThatCannotOpenIsNotRegistered) {
  const struct {
    QString tableName;
    bool create;
    int rc;
  } cases[] = {
      {dir_.filePath("missing") + "|t", false, 3},  // not registered, not to be created
      {"|t", true, ENOENT},                         // no directory: never the working one
  };
  for (const auto& c : cases) {
    BDBEnv* env = reinterpret_cast<BDBEnv*>(1);
    EXPECT_EQ(registry_.openEnv(homeOf(c.tableName), &env, 1024, c.create), c.rc) << c.tableName.toStdString();
    EXPECT_EQ(env, nullptr);
  }
  EXPECT_TRUE(log_.contains(" Failed to load env with id: env::"));

  BDBEnv* env = nullptr;
  EXPECT_EQ(registry_.openEnv(homeOf(dir_.filePath("missing") + "|t"), &env, 1024, true), ENOENT);
  EXPECT_TRUE(log_.contains(" Failed to open env path: " + dir_.filePath("missing").toStdString()));
  BDBTableLock lock;
  EXPECT_EQ(registry_.lockTable(homeOf(dir_.filePath("missing") + "|t").key, false, &lock), 0);
  EXPECT_TRUE(log_.contains(" Failed to find lock for dbid: env::"));
}

TEST_F(RegistryTest, AFullRegistryRefusesTheNextEnvironmentAndClosesIt) {
  BDBObjTable small(3);  // slot 0 is never used: room for two
  small.setMaintenanceTimings(bdbtest::idleTimings());
  BDBEnv* env = nullptr;
  EXPECT_EQ(small.openEnv(homeOf(makeDir("a")), &env, 1024, true), 0);
  EXPECT_EQ(small.openEnv(homeOf(makeDir("b")), &env, 1024, true), 0);
  QString third = makeDir("c");
  EXPECT_EQ(small.openEnv(homeOf(third), &env, 1024, true), 2);
  EXPECT_EQ(env, nullptr);
  EXPECT_TRUE(log_.contains(" Failed to add env with id: env::" + third.toStdString()));
  EXPECT_EQ(openFilesUnder(third), 0);
  small.removeAllEnvs();
}

TEST_F(RegistryTest, AFullEnvironmentTableRefusesTheNextDatabase) {
  QString home = makeDir("env");
  BDBEnv* env = nullptr;
  ASSERT_EQ(registry_.openEnv(homeOf(home), &env, 4, true), 0);  // room for three
  BDBObjTable conn(256);
  conn.setBotEnv(env);
  BDBIndex* db = nullptr;
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(conn.openDb("t" + QByteArray::number(i), "meta", &db), 0);
  }
  EXPECT_EQ(conn.openDb("t3", "meta", &db), kBdbNoHandle);
  EXPECT_EQ(db, nullptr);
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(log_.contains(" addDesc objType 1 fname t" + std::to_string(i) + " dbname meta")) << i;
  }
  EXPECT_TRUE(log_.contains(" Failed to open DB with id: db::t3:meta"));

  // A file that can't be a database.
  ASSERT_TRUE(QDir(home).mkdir("sub"));
  EXPECT_EQ(conn.openDb("sub", "meta", &db), kBdbNoHandle);
  EXPECT_TRUE(log_.contains(" Failed to open DB dbpath: sub dbname meta rc "));
  EXPECT_TRUE(log_.contains(" flags 289"));
}

TEST_F(RegistryTest, AnEnvironmentHoldsAFullTableOfOpenDatabases) {
  // On a memory file system where there is one: 1024 synchronous file creations on disk
  // take most of a minute.
  QTemporaryDir memoryDir(bdbtest::tempDirTemplate(true));
  ASSERT_TRUE(memoryDir.isValid());
  BDBEnv* env = nullptr;
  ASSERT_EQ(registry_.openEnv(homeOf(memoryDir.path()), &env, 1024, true), 0);
  BDBObjTable conn(256);
  conn.setBotEnv(env);
  for (int i = 0; i < 1023; ++i) {  // the table's every slot but the environment's own
    BDBIndex* db = nullptr;
    ASSERT_EQ(conn.openDb("t_" + QByteArray::number(i) + ".db", "data", &db), 0) << i;
    ASSERT_EQ(db->putBytes(nullptr, "key", "value", 0), 0) << i;
  }
  EXPECT_FALSE(log_.contains("PANIC")) << log_.text();
}

TEST_F(RegistryTest, DescriptorsNameObjectsOfTheRightTypeOnly) {
  BDBObjTable table(4);
  auto* txn = new BDBTxn;
  ASSERT_EQ(table.addDesc(txn), 1);
  EXPECT_EQ(table.getObject(1, BDBObject::kTxn), txn);
  EXPECT_EQ(table.getObject(1, BDBObject::kIndex), nullptr);
  EXPECT_TRUE(log_.contains(" Object type mismatch (1 2) for descriptor 1"));
  EXPECT_EQ(table.getObject(3, BDBObject::kTxn), nullptr);
  EXPECT_TRUE(log_.contains(" Failed to get object for descriptor 3"));
  EXPECT_EQ(table.getObject(0, BDBObject::kTxn), nullptr);
  EXPECT_EQ(table.getObject(99, BDBObject::kTxn), nullptr);

  // A descriptor with bit 24 names a slot of the connection's environment.
  BDBEnv* env = open(makeDir("env"));
  BDBObjTable conn(256);
  BDBTxn unplaced;
  EXPECT_EQ(conn.addDescToEnv(&unplaced, "txn::x"), -1);  // no environment yet
  conn.setBotEnv(env);
  auto* envTxn = new BDBTxn;
  ASSERT_EQ(envTxn->begin(env, 0), 0);  // the table aborts it when the environment goes
  int desc = conn.addDescToEnv(envTxn, "txn::x");
  ASSERT_EQ(desc, BDBObjTable::kEnvDescBit | 1);
  EXPECT_EQ(conn.getObject(desc, BDBObject::kTxn), envTxn);
  EXPECT_EQ(conn.getObject(1, BDBObject::kTxn), nullptr);  // the connection's own slot 1
}

TEST_F(RegistryTest, TryForReadingFailsWhileAWriterHoldsOrWaits) {
  const QString name = makeDir("env") + "|t";
  BDBEnv* env = open(name);

  // A reader on its own thread, released on demand.
  std::promise<void> readerHolds, releaseReader;
  std::thread reader([&] {
    BDBTableLock lock;
    EXPECT_EQ(registry_.lockTable(homeOf(name).key, false, &lock, env), 1);
    readerHolds.set_value();
    releaseReader.get_future().wait();
  });
  readerHolds.get_future().wait();

  BDBTableLock mine;
  EXPECT_EQ(registry_.lockTable(homeOf(name).key, false, &mine, env), 1);  // readers share
  mine.release();

  std::atomic<bool> writerHolds{false};
  std::promise<void> releaseWriter;
  std::thread writer([&] {
    BDBTableLock lock;
    EXPECT_EQ(registry_.lockTable(homeOf(name).key, true, &lock), 1);
    EXPECT_EQ(lock.env(), env);
    writerHolds = true;
    releaseWriter.get_future().wait();
  });
  // Once the writer queues behind the reader, new readers are turned away at once.
  EXPECT_TRUE(bdbtest::waitFor([&] {
    BDBTableLock probe;
    return registry_.lockTable(homeOf(name).key, false, &probe, env) == 0;
  }));
  EXPECT_FALSE(writerHolds);

  releaseReader.set_value();
  reader.join();
  EXPECT_TRUE(bdbtest::waitFor([&] { return writerHolds.load(); }));
  EXPECT_EQ(registry_.lockTable(homeOf(name).key, false, &mine, env), 0);
  EXPECT_FALSE(mine.held());
  releaseWriter.set_value();
  writer.join();
  EXPECT_EQ(registry_.lockTable(homeOf(name).key, false, &mine, env), 1);
}

TEST_F(RegistryTest, TheTableLockIsRecursiveForItsHolder) {
  const QString name = makeDir("env") + "|t";
  BDBEnv* env = open(name);
  BDBTableLock outer, inner;
  ASSERT_EQ(registry_.lockTable(homeOf(name).key, false, &outer, env), 1);
  std::thread writer([&] {
    BDBTableLock lock;
    registry_.lockTable(homeOf(name).key, true, &lock);
  });
  // Even with a writer queued, the holder takes it again (and so cannot deadlock itself).
  EXPECT_TRUE(bdbtest::waitFor([&] {
    std::promise<int> other;
    std::thread probe([&] {
      BDBTableLock lock;
      other.set_value(registry_.lockTable(homeOf(name).key, false, &lock, env));
    });
    probe.join();
    return other.get_future().get() == 0;
  }));
  EXPECT_EQ(registry_.lockTable(homeOf(name).key, false, &inner, env), 1);
  inner.release();
  outer.release();
  writer.join();
}

TEST_F(RegistryTest, ALockCountsOnlyForTheEnvironmentTheRequestResolved) {
  const QString name = makeDir("a") + "|t";
  BDBEnv* env = open(name);
  BDBEnv* other = open(makeDir("b") + "|t");
  BDBTableLock lock;
  EXPECT_EQ(registry_.lockTable(homeOf(name).key, false, &lock, other), 0);
  EXPECT_FALSE(lock.held());
  EXPECT_EQ(registry_.lockTable(homeOf(name).key, false, &lock, env), 1);
  EXPECT_EQ(lock.env(), env);
}

TEST_F(RegistryTest, RemovalClosesEverythingPromptlyAndLeavesTheFiles) {
  const QString home = makeDir("env");
  const QString name = home + "|orders";
  BDBEnv* env = open(name);
  BDBObjTable conn(256);
  conn.setBotEnv(env);
  BDBIndex* db = nullptr;
  ASSERT_EQ(conn.openDb("orders_00.db", "data", &db), 0);
  BDBTxn txn;
  ASSERT_EQ(txn.begin(env, 0), 0);
  ASSERT_EQ(db->putBytes(&txn, "0001ab", "{\"x\":1}", 0), 0);
  ASSERT_EQ(txn.commit(kCommitSync), 0);
  EXPECT_GT(openFilesUnder(home), 0);

  // A read lock does not allow removal.
  BDBTableLock lock;
  ASSERT_EQ(registry_.lockTable(homeOf(name).key, false, &lock, env), 1);
  EXPECT_EQ(registry_.removeEnv(&lock), 0);
  lock.release();
  EXPECT_EQ(open(name), env);

  // The threads wait out hour-long periods unless the stop wakes them.
  ASSERT_EQ(registry_.lockTable(homeOf(name).key, true, &lock), 1);
  conn.setBotEnv(nullptr);
  auto removal = std::async(std::launch::async, [&] { return registry_.removeEnv(&lock); });
  ASSERT_EQ(removal.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(removal.get(), 0);
  EXPECT_FALSE(lock.held());

  EXPECT_EQ(openFilesUnder(home), 0);
  EXPECT_TRUE(QFile::exists(home + "/orders_00.db"));
  EXPECT_TRUE(QFile::exists(home + "/log.0000000001"));
  BDBEnv* gone = nullptr;
  EXPECT_EQ(registry_.openEnv(homeOf(name), &gone, 1024, false), 3);
  EXPECT_EQ(registry_.lockTable(homeOf(name).key, false, &lock), 0);

  // Reopening recovers the environment with its records and a new table lock.
  BDBEnv* reopened = open(name);
  ASSERT_NE(reopened, nullptr);
  conn.setBotEnv(reopened);
  ASSERT_EQ(conn.openDb("orders_00.db", "data", &db), 0);
  QByteArray value;
  EXPECT_EQ(db->getBytes(nullptr, "0001ab", &value, 0), 0);
  EXPECT_EQ(value, "{\"x\":1}");
  EXPECT_EQ(registry_.lockTable(homeOf(name).key, false, &lock, reopened), 1);
}

TEST_F(RegistryTest, ARemoverRemovesOnlyTheEnvironmentWhoseLockItHolds) {
  const QString name = makeDir("env") + "|t";
  for (int round = 0; round < 10; ++round) {
    open(name);
    BDBTableLock first;
    ASSERT_EQ(registry_.lockTable(homeOf(name).key, true, &first), 1);
    // A second DeleteTable of the same table, racing with the first and with a request
    // that opens the directory again.
    auto second = std::async(std::launch::async, [&] {
      BDBTableLock lock;
      int granted = registry_.lockTable(homeOf(name).key, true, &lock);
      BDBEnv* target = lock.env();
      registry_.removeEnv(&lock);
      return std::make_pair(granted, target);
    });
    registry_.removeEnv(&first);
    BDBEnv* fresh = open(name);
    auto [granted, target] = second.get();

    // Either it queued for the removed environment's lock and was told the lock counts
    // for nothing, or it came after the reopening and removed the fresh environment.
    BDBEnv* registered = nullptr;
    int rc = registry_.openEnv(homeOf(name), &registered, 1024, false);
    if (granted == 1) {
      EXPECT_EQ(target, fresh);
      EXPECT_EQ(rc, 3);
    } else {
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(registered, fresh);
    }
  }
}

// A panicked environment leaves the registry at once, whoever is inside it: a request
// waiting on a Berkeley DB lock when the panic came is never woken, and keeps its table
// lock for reading for good. A DeleteTable queued behind it gives up, the next request
// opens the directory afresh, and the last holder of the old lock deletes the old one.
TEST_F(RegistryTest, APanickedEnvironmentLeavesAtOnceAndGoesWithItsLastRequest) {
  const QString home = makeDir("env");
  const QString name = home + "|t";
  const QString key = homeOf(name).key;
  BDBEnv* env = open(name);
  BDBObjTable conn(256);
  conn.setBotEnv(env);
  BDBIndex* db = nullptr;
  ASSERT_EQ(conn.openDb("t_00.db", "data", &db), 0);

  std::future<bool> removal;
  std::future<int> deleter;
  BDBTableLock inside;  // let go last, when the test ends early: the others then end too
  ASSERT_EQ(registry_.lockTable(key, false, &inside, env), 1);
  const BDBTableTicket ticket = registry_.ticketOf(inside);
  deleter = std::async(std::launch::async, [&] {
    BDBTableLock lock;
    return registry_.lockTable(key, true, &lock);
  });
  ASSERT_TRUE(bdbtest::waitFor([&] {  // queued: other readers are turned away
    return std::async(std::launch::async, [&] {
             BDBTableLock probe;
             return registry_.lockTable(key, false, &probe, env);
           }).get() == 0;
  }));

  env->set_flags(DB_PANIC_ENVIRONMENT, 1);
  const uint64_t removals = registry_.envRemovals();
  removal = std::async(std::launch::async, [&] { return registry_.removeIfPanicked(key); });
  ASSERT_EQ(removal.wait_for(20s), std::future_status::ready) << "the removal waits for the request inside";
  const bool removedHere = removal.get();
  ASSERT_EQ(deleter.wait_for(20s), std::future_status::ready) << "DeleteTable waits for the request inside";
  EXPECT_EQ(deleter.get(), 0);
  // Taken out once: by this removal, or by the waiting DeleteTable, which looks for a panic
  // itself while it waits, if that look came first.
  EXPECT_EQ(registry_.envRemovals(), removals + 1) << "removed here: " << removedHere;
  EXPECT_FALSE(registry_.removeIfPanicked(key));
  BDBEnv* gone = nullptr;
  EXPECT_EQ(registry_.openEnv(homeOf(name), &gone, 1024, false), 3);
  BDBTableLock stale;
  EXPECT_EQ(registry_.relockForRead(ticket, &stale), 0);
  EXPECT_EQ(registry_.ticketOf(inside).removals, ticket.removals);  // a ticket made now is stale too
  EXPECT_EQ(inside.env(), env);
  EXPECT_GT(openFilesUnder(home), 0);

  // Opened again, with recovery, beside the one still held; it serves, and leaves as usual.
  BDBEnv* reopened = open(name);
  ASSERT_NE(reopened, nullptr);
  conn.setBotEnv(reopened);
  ASSERT_EQ(conn.openDb("t_00.db", "data", &db), 0);
  ASSERT_EQ(db->putBytes(nullptr, "k", "v", 0), 0);
  QByteArray value;
  EXPECT_EQ(db->getBytes(nullptr, "k", &value, 0), 0);
  conn.setBotEnv(nullptr);
  BDBTableLock lock;
  ASSERT_EQ(registry_.lockTable(key, true, &lock), 1);
  registry_.removeEnv(&lock);
  EXPECT_GT(openFilesUnder(home), 0);  // the panicked one's

  inside.release();
  EXPECT_EQ(openFilesUnder(home), 0);
}

// A panicked environment that no request visits is removed by its checkpointer, on a
// thread other than its own, and the process serves on (any other failed checkpoint ends
// it: MaintenanceTest).
TEST_F(RegistryTest, ACheckpointerRemovesItsPanickedEnvironmentAndTheServerGoesOn) {
  BDBMaintenanceTimings timings = bdbtest::idleTimings();
  timings.checkpointPeriod = 10ms;
  registry_.setMaintenanceTimings(timings);
  const QString home = makeDir("env");
  const QString name = home + "|t";
  BDBEnv* env = open(name);
  BDBEnv* other = open(makeDir("other") + "|t");
  BDBObjTable conn(256);
  conn.setBotEnv(other);
  BDBIndex* db = nullptr;
  ASSERT_EQ(conn.openDb("t_00.db", "data", &db), 0);
  ASSERT_GT(openFilesUnder(home), 0);

  {
    BDBTableLock lock;  // as a request holds it, whose panic no other request meets
    ASSERT_EQ(registry_.lockTable(homeOf(name).key, false, &lock, env), 1);
    env->set_flags(DB_PANIC_ENVIRONMENT, 1);
  }
  ASSERT_TRUE(bdbtest::waitFor([&] { return openFilesUnder(home) == 0; })) << log_.text();
  EXPECT_TRUE(log_.contains("[ERROR] bdb ")) << log_.text();
  EXPECT_TRUE(log_.contains(" txn_checkpoint failed rc -30973: the environment panicked\n")) << log_.text();
  EXPECT_TRUE(log_.contains(" Environment " + homeOf(name).path.toStdString() + " panicked (DB_RUNRECOVERY): closed"));
  BDBEnv* gone = nullptr;
  EXPECT_EQ(registry_.openEnv(homeOf(name), &gone, 1024, false), 3);
  const size_t checkpoints = log_.count("[INFO] Done txn_checkpoint");
  EXPECT_TRUE(bdbtest::waitFor([&] { return log_.count("[INFO] Done txn_checkpoint") > checkpoints + 2; }));
  ASSERT_EQ(db->putBytes(nullptr, "k", "v", 0), 0);
  ASSERT_NE(open(name), nullptr);
}

// DeleteTable of an environment that panics as it is removed: the removal waits for the
// checkpointer under the registry's mutex while the checkpointer, finding the panic, would
// hand the environment to the registry. The removal ends all the same.
TEST_F(RegistryTest, ARemovalRacingWithItsCheckpointerOverAPanicEnds) {
  BDBMaintenanceTimings timings = bdbtest::idleTimings();
  timings.checkpointPeriod = 0ms;
  registry_.setMaintenanceTimings(timings);
  const QString name = makeDir("env") + "|t";
  for (int round = 0; round < 40; ++round) {
    BDBEnv* env = open(name);
    auto removal = std::async(std::launch::async, [&] {
      BDBTableLock lock;
      if (registry_.lockTable(homeOf(name).key, true, &lock) != 1) return false;
      env->set_flags(DB_PANIC_ENVIRONMENT, 1);
      return registry_.removeEnv(&lock) == 0;
    });
    ASSERT_EQ(removal.wait_for(20s), std::future_status::ready) << "round " << round;
    EXPECT_TRUE(removal.get());
  }
}

}  // namespace
