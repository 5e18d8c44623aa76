// Hot backup and UpdateTable's maintenance commands on real environments: what a backup
// restores, the target's layout, the answers of the commands, writes only into the folders
// a command opened, log files kept without gaps while a backup runs, shipped files
// replacing earlier copies, and the log flush.
#include <db_cxx.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <cstdlib>
#include <functional>
#include <future>
#include <iterator>
#include <set>
#include <vector>

#include "platform/descriptor.h"
#include "tabrix/bdbrequest.h"
#include "tabrix/store/bdbbackup.h"
#include "tabrix/store/bdbenv.h"
#include "tabrix/store/bdbindex.h"
#include "tabrix/store/bdbmaintenance.h"
#include "tabrix/store/bdbobjtable.h"
#include "tabrix/store/tablelayout.h"
#include "tabrix/tests/ops_test_support.h"

namespace {

using opstest::Reply;
using bdbtest::waitFor;
using platform::Descriptor;
using namespace std::chrono_literals;

const QString kMarker = "BackupInProgress.tmp";
const QRegularExpression kLogFileName("^log\\.(\\d{10})$");

QString logFileName(uint32_t number) { return QString::asprintf("log.%010u", number); }

// The numbers of the Berkeley DB log files directly in dir.
std::set<uint32_t> logFileNumbers(const QString& dir) {
  std::set<uint32_t> numbers;
  for (const QString& name : bdbtest::entries(dir, "log.")) {
    QRegularExpressionMatch match = kLogFileName.match(name);
    if (match.hasMatch()) numbers.insert(match.captured(1).toUInt());
  }
  return numbers;
}

// How many of the process's descriptors are open on folder or below it.
int descriptorsUnder(const QString& folder) {
  const QString real = QFileInfo(folder).canonicalFilePath();
  int count = 0;
  const QDir descriptors("/proc/self/fd");
  for (const QFileInfo& fd : descriptors.entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
    const QString target = fd.symLinkTarget();
    if (target == real || target.startsWith(real + "/")) ++count;
  }
  return count;
}

// Runs a Berkeley DB tool; its exit code, with its error output on failure.
int runTool(const char* program, const QStringList& args, std::string* errors) {
  QProcess tool;
  tool.start(program, args);
  if (!tool.waitForFinished(60000)) return -1;
  *errors = tool.readAllStandardError().toStdString();
  return tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1;
}

// A gate that a backup run waits at just before its full backup.
struct BackupGate {
  std::promise<void> entered;
  std::promise<void> open;
  std::shared_future<void> opened{open.get_future().share()};
  bool hasEntered = false;

  void install(BDBHotBackupThread* thread) {
    thread->setBeforeBackupHook([this] {
      if (!hasEntered) {
        hasEntered = true;
        entered.set_value();
      }
      opened.wait();
    });
  }
};

class BackupTest : public bdbtest::RegistryFixture {
 protected:
  void SetUp() override {
    RegistryFixture::SetUp();
    setTimings(1h, 1h);
  }
  void TearDown() override {
    RegistryFixture::TearDown();
    restored_.removeAllEnvs();
  }

  // Checkpoints and shipping every period (the other threads idle); applies to
  // environments opened from now on.
  void setTimings(std::chrono::milliseconds checkpointPeriod, std::chrono::milliseconds shipPeriod) {
    BDBMaintenanceTimings timings = bdbtest::idleTimings();
    timings.checkpointPeriod = checkpointPeriod;
    timings.backupShipPeriod = shipPeriod;
    timings.backupControlPoll = 10ms;
    registry_.setMaintenanceTimings(timings);
    restored_.setMaintenanceTimings(bdbtest::idleTimings());
  }

  QString path(const QString& name) const { return dir_.filePath(name); }

  // The table "orders" in a new environment directory whose log files switch every 64 KiB,
  // so that a few dozen items fill several of them.
  QByteArray makeTable(const QString& name, const char* stem = "orders") {
    EXPECT_TRUE(QDir().mkpath(path(name)));
    QFile config(path(name) + "/DB_CONFIG");
    EXPECT_TRUE(config.open(QIODevice::WriteOnly));
    config.write("set_lg_max 65536\n");
    config.close();
    return QFile::encodeName(path(name)) + "|" + stem;
  }
  // A new backup target, with the requester's marker when `marker`.
  QString makeTarget(const QString& name, bool marker = true) {
    EXPECT_TRUE(QDir().mkpath(path(name)));
    if (marker) {
      QFile file(path(name) + "/" + kMarker);
      EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    }
    return path(name);
  }

  opstest::Reply updateTable(const QByteArray& table, const QVariantMap& commands) {
    return opstest::dispatch(&registry_, "DynamoDB_20111205.UpdateTable",
                             {{"TableName", QString::fromLatin1(table)}, {"ProvisionedThroughput", commands}});
  }
  int command(const QByteArray& table, const QString& key, const QVariant& value = true) {
    return updateTable(table, {{key, value}}).rc;
  }

  BDBEnv* env(const QByteArray& table, BDBObjTable* registry = nullptr) {
    BDBObjTable conn(256);
    BDBRequest request(registry ? registry : &registry_, &conn, 1024);
    BDBEnv* found = nullptr;
    EXPECT_EQ(request.resolveEnv(table, true, &found), 0);
    return found;
  }
  BDBHotBackupThread* backup(const QByteArray& table) { return env(table)->hotBackupThread(); }
  bool waitBackupEnded(const QByteArray& table) {
    BDBHotBackupThread* thread = backup(table);
    return waitFor([thread] { return !thread->isRunning(); });
  }

  // The n-th key of a series; keys fall into four item files, so that writing costs
  // commits rather than file creations.
  static QByteArray itemKey(const char* prefix, int n) {
    for (int variant = 0;; ++variant) {
      QByteArray key = prefix + QByteArray::number(n) + "-" + QByteArray::number(variant);
      if (hashBucket(key) < 4) return key;
    }
  }
  // By default every item costs some 16 KiB of log: a few fill a log file.
  static QVariantMap itemValue(const QByteArray& key, int size = 16000) {
    return {{"v", QVariantMap{{"S", QString::fromLatin1(key) + QString(size, 'x')}}}};
  }
  // Writes the items prefix+from .. prefix+(to-1), each committed before the next.
  void putItems(const QByteArray& table, int from, int to, const char* prefix = "item-", int size = 16000) {
    BDBObjTable conn(256);
    BDBRequest request(&registry_, &conn, 1024);
    for (int n = from; n < to; ++n) {
      const QByteArray key = itemKey(prefix, n);
      ASSERT_EQ(opstest::putItemRecord(&request, table, key, "", itemValue(key, size)), 0) << key.constData();
    }
  }
  // The number of the log file the environment writes now.
  static uint32_t currentLogFile(BDBEnv* env) {
    DB_LOG_STAT* stat = nullptr;
    EXPECT_EQ(env->log_stat(&stat, 0), 0);
    uint32_t file = stat->st_cur_file;
    free(stat);
    return file;
  }
  // Writes filler items until the environment has moved on from log file `file`.
  // A checkpoint then lets log_archive report it as no longer in use.
  void finishLogFile(const QByteArray& table, uint32_t file) {
    static int filler = 0;
    while (currentLogFile(env(table)) <= file) {
      putItems(table, filler, filler + 1, "filler-");
      ++filler;
    }
    ASSERT_EQ(env(table)->txn_checkpoint(0, 0, DB_FORCE), 0);
  }

  // Recovers the copy in restore catastrophically, verifies its item files and reads back
  // the items item-0 .. item-(count-1) that putItems wrote. No thread of ours may run
  // meanwhile: the tools run in child processes.
  void expectRestores(const QString& restore, int count) {
    std::string errors;
    ASSERT_EQ(runTool(DB_RECOVER_PROGRAM, {"-c", "-h", restore}, &errors), 0) << errors;
    for (const QString& name : QDir(restore).entryList({"orders_*.db"}, QDir::Files)) {
      EXPECT_EQ(runTool(DB_VERIFY_PROGRAM, {"-h", restore, name}, &errors), 0) << name.toStdString() << errors;
    }
    expectItems(&restored_, QFile::encodeName(restore) + "|orders", count);
  }
  // Reads back the items prefix+0 .. prefix+(count-1) that putItems wrote to table, opening
  // its environment in registry.
  void expectItems(BDBObjTable* registry, const QByteArray& table, int count, const char* prefix = "item-",
                   int size = 16000) {
    BDBObjTable conn(256);
    BDBRequest request(registry, &conn, 1024);
    BDBEnv* opened = nullptr;
    ASSERT_EQ(request.resolveEnv(table, true, &opened), 0);
    for (int n = 0; n < count; ++n) {
      const QByteArray key = itemKey(prefix, n);
      BDBIndex* db = nullptr;
      ASSERT_EQ(request.resolveDb(itemFileName(table, hashBucket(key)), kDataDatabase, &db), 0);
      QVariantMap item;
      ASSERT_EQ(request.getDb(db, recordKey(key, ""), &item), 0) << key.constData();
      EXPECT_EQ(item, itemValue(key, size)) << key.constData();
    }
  }

  // Restores a target into restore: the backup's files, then the shipped logs over the
  // backup's copies of them.
  void restoreCopy(const QString& target, const QString& restore) {
    ASSERT_TRUE(QDir().mkpath(restore));
    for (const QString& name : QDir(target).entryList(QDir::Files | QDir::NoDotAndDotDot)) {
      ASSERT_TRUE(QFile::copy(target + "/" + name, restore + "/" + name)) << name.toStdString();
    }
    for (const QString& name : QDir(target + "/__log__").entryList(QDir::Files | QDir::NoDotAndDotDot)) {
      QFile::remove(restore + "/" + name);
      ASSERT_TRUE(QFile::copy(target + "/__log__/" + name, restore + "/" + name)) << name.toStdString();
    }
  }

  BDBObjTable restored_{8192};
};

TEST_F(BackupTest, ABackupWithItsShippedLogsRestoresEveryAcknowledgedItem) {
  setTimings(20ms, 20ms);
  const QByteArray table = makeTable("env");
  putItems(table, 0, 10);
  const QString target = makeTarget("target");

  ASSERT_EQ(command(table, "DbBackup", target), 0);
  ASSERT_TRUE(waitFor([&] { return !QFile::exists(target + "/" + kMarker); }));
  EXPECT_TRUE(log_.contains("Done BDBHotBackupThread.backup"));
  putItems(table, 10, 40);
  const uint32_t last = currentLogFile(env(table));
  ASSERT_GE(last, 3u);
  // Every item is now acknowledged; once its log file is finished it is shipped.
  finishLogFile(table, last);
  ASSERT_TRUE(waitFor([&] { return QFile::exists(target + "/__log__/" + logFileName(last)); }));
  EXPECT_TRUE(waitFor([&] { return log_.contains("Done BDBHotBackupThread.backupLog"); }));
  ASSERT_EQ(command(table, "StopDbBackup"), 0);
  ASSERT_TRUE(waitBackupEnded(table));
  // The tools run in child processes; no thread of ours runs meanwhile.
  registry_.removeAllEnvs();

  // The layout: backup files directly in the target, shipped log files in __log__ only.
  EXPECT_EQ(QDir(target).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList{"__log__"});
  const QStringList shipped = QDir(target + "/__log__").entryList(QDir::Files | QDir::NoDotAndDotDot);
  ASSERT_FALSE(shipped.isEmpty());
  for (const QString& name : shipped) EXPECT_TRUE(kLogFileName.match(name).hasMatch()) << name.toStdString();
  // Shipped files left the environment; the ones it still needs are there.
  for (uint32_t number : logFileNumbers(target + "/__log__")) {
    EXPECT_FALSE(QFile::exists(path("env/") + logFileName(number))) << number;
  }

  const QString restore = path("restore");
  restoreCopy(target, restore);
  expectRestores(restore, 40);
}

// A target reached through a symbolic link, or spelled with ".." after one, is resolved
// once: the copy and the shipped logs land where the file system puts them, and that
// folder and its __log__, made only by the shipping, are where no environment opens while
// the backup runs (its recovery and log would spoil the copy).
TEST_F(BackupTest, ATargetIsClaimedWhereTheFileSystemPutsTheCopy) {
  setTimings(20ms, 20ms);
  const QByteArray table = makeTable("env");
  ASSERT_TRUE(QDir().mkpath(path("real/x")));
  ASSERT_TRUE(QFile::link(path("real/bk"), path("bk")));
  ASSERT_TRUE(QFile::link(path("real/x"), path("l2")));
  const struct {
    const char* what;
    QString spelled;
    QString real;
  } cases[] = {
      {"a link", path("bk"), makeTarget("real/bk")},
      {"a link and ..", path("l2/../bk2"), makeTarget("real/bk2")},
  };
  int written = 0;
  std::vector<int> acknowledged;
  for (const auto& row : cases) {
    SCOPED_TRACE(row.what);
    putItems(table, written, written + 10);
    written += 10;
    ASSERT_EQ(command(table, "DbBackup", row.spelled), 0);
    ASSERT_TRUE(waitFor([&] { return !QFile::exists(row.real + "/" + kMarker); })) << log_.text();
    putItems(table, written, written + 10);
    written += 10;
    const uint32_t last = currentLogFile(env(table));
    finishLogFile(table, last);
    ASSERT_TRUE(waitFor([&] { return QFile::exists(row.real + "/__log__/" + logFileName(last)); }));
    acknowledged.push_back(written);

    for (const QString& home : {row.real, row.real + "/__log__"}) {
      const QString name = home + "|u";
      EXPECT_EQ(opstest::dispatch(&registry_, "DynamoDB_20111205.CreateTable", {{"TableName", name}}).rc, 2)
          << name.toStdString();
      const QVariantMap item{{"id", QVariantMap{{"S", "a"}}}, {"at", QVariantMap{{"S", "1"}}}};
      EXPECT_EQ(opstest::dispatch(&registry_, "DynamoDB_20111205.PutItem", {{"TableName", name}, {"Item", item}}).rc, 2)
          << name.toStdString();
    }
    ASSERT_EQ(command(table, "StopDbBackup"), 0);
    ASSERT_TRUE(waitBackupEnded(table));
    EXPECT_EQ(bdbtest::entries(row.real, "u"), QStringList());
    EXPECT_EQ(bdbtest::entries(row.real + "/__log__", "u"), QStringList());
  }
  EXPECT_FALSE(QFileInfo::exists(path("bk2")));
  registry_.removeAllEnvs();
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].what);
    const QString restore = path("restore-" + QString::number(i));
    restoreCopy(cases[i].real, restore);
    expectRestores(restore, acknowledged[i]);
    restored_.removeAllEnvs();  // the next restore's tools run in child processes
  }
}

TEST_F(BackupTest, TwoEnvironmentsBackedUpAtOnceEachKeepAGapFreeLogSequence) {
  // Checkpoints far more often than shipping: a checkpointer that removed log files while
  // its environment's backup runs would leave holes in what is shipped.
  setTimings(2ms, 30ms);
  const QByteArray first = makeTable("first");
  const QByteArray second = makeTable("second");
  const QString firstTarget = makeTarget("first-target");
  const QString secondTarget = makeTarget("second-target");
  putItems(first, 0, 5);
  putItems(second, 0, 5);
  ASSERT_EQ(command(first, "DbBackup", firstTarget), 0);
  ASSERT_EQ(command(second, "DbBackup", secondTarget), 0);
  ASSERT_TRUE(waitFor([&] {
    return !QFile::exists(firstTarget + "/" + kMarker) && !QFile::exists(secondTarget + "/" + kMarker);
  }));
  putItems(first, 5, 20);
  putItems(second, 5, 20);

  // Stopping one backup allows log removal everywhere, except under the other backup.
  ASSERT_EQ(command(first, "StopDbBackup"), 0);
  ASSERT_TRUE(waitBackupEnded(first));
  EXPECT_TRUE(logRemovalAllowed);
  putItems(second, 20, 60);
  putItems(first, 20, 30);
  const uint32_t last = currentLogFile(env(second));
  finishLogFile(second, last);
  ASSERT_TRUE(waitFor([&] { return QFile::exists(secondTarget + "/__log__/" + logFileName(last)); }))
      << last << " env: " << bdbtest::entries(path("second")).join(" ").toStdString()
      << " shipped: " << bdbtest::entries(secondTarget + "/__log__").join(" ").toStdString()
      << " target: " << bdbtest::entries(secondTarget).join(" ").toStdString();
  // The stopped one's checkpointer removes what it no longer needs.
  finishLogFile(first, currentLogFile(env(first)));
  EXPECT_TRUE(waitFor([&] { return logFileNumbers(path("first")).size() == 1; }));

  ASSERT_EQ(command(second, "StopDbBackup"), 0);
  ASSERT_TRUE(waitBackupEnded(second));
  std::set<uint32_t> numbers = logFileNumbers(secondTarget);
  const std::set<uint32_t> shipped = logFileNumbers(secondTarget + "/__log__");
  numbers.insert(shipped.begin(), shipped.end());
  ASSERT_FALSE(numbers.empty());
  EXPECT_EQ(*numbers.begin(), 1u);
  EXPECT_GE(*numbers.rbegin(), last);
  EXPECT_EQ(numbers.size(), *numbers.rbegin()) << "log files missing from the backup";
}

TEST_F(BackupTest, UpdateTableAnswersActiveAndRunsTheFlushThenTheFirstBackupCommand) {
  const QByteArray table = makeTable("env");
  const QString env = path("env");
  const struct {
    const char* what;
    QVariantMap commands;
    int rc;
  } cases[] = {
      {"throughput figures only", {{"ReadCapacityUnits", 5}, {"WriteCapacityUnits", 10}}, 0},
      {"flush", {{"FlushDB", 1}}, 0},
      {"an empty target", {{"DbBackup", ""}}, 2},
      {"an empty shipping target", {{"UpdateDbBackup", ""}}, 2},
      {"the environment's own directory", {{"DbBackup", env}}, 2},
      {"the environment's own directory spelled otherwise", {{"UpdateDbBackup", env + "/../env/."}}, 2},
      {"a target above U+00FF", {{"DbBackup", env + "-\u0100"}}, 2},
      {"a flush followed by a refused backup", {{"FlushDB", 1}, {"DbBackup", ""}}, 2},
      {"a stop with no backup running", {{"StopDbBackup", 1}}, 0},
  };
  for (const auto& row : cases) {
    Reply reply = updateTable(table, row.commands);
    EXPECT_EQ(reply.rc, row.rc) << row.what;
    EXPECT_EQ(reply.map, (QVariantMap{{"TableDescription", QVariantMap{{"TableStatus", "ACTIVE"}}}}))
        << row.what;
    EXPECT_FALSE(backup(table)->isRunning()) << row.what;
  }
  // The environment was created by the first command; the stop allowed log removal.
  EXPECT_FALSE(logFileNumbers(env).empty());
  EXPECT_TRUE(logRemovalAllowed);
  EXPECT_FALSE(log_.contains("Starting BDBHotBackupThread"));

  // Of the backup commands only the first present counts.
  const QString target = makeTarget("target");
  EXPECT_EQ(updateTable(table, {{"FlushDB", 1}, {"StopDbBackup", 1}, {"DbBackup", target}}).rc, 0);
  EXPECT_FALSE(logRemovalAllowed);
  EXPECT_TRUE(waitFor([&] { return backup(table)->mode() == BDBHotBackupThread::kShipLogs; }));
  EXPECT_TRUE(backup(table)->isRunning());
  EXPECT_FALSE(QFile::exists(target + "/" + kMarker));

  // A name that is refused gets no table description.
  Reply refused = updateTable(QFile::encodeName(env) + "|..", {{"StopDbBackup", 1}});
  EXPECT_EQ(refused.rc, 2);
  EXPECT_TRUE(refused.map.isEmpty());
}

TEST_F(BackupTest, ATargetHoldingALiveEnvironmentIsRefusedAnEarlierBackupIsNot) {
  const QByteArray table = makeTable("a");
  const QByteArray other = makeTable("b");
  putItems(table, 0, 3);
  putItems(other, 0, 3, "other-");
  const QString otherHome = makeTarget("b");  // with a marker, as a requester would leave it
  // An environment another process has open: Berkeley DB's region files lie in its home.
  const QString foreign = makeTarget("foreign");
  DbEnv foreignEnv(DB_CXX_NO_EXCEPTIONS);
  ASSERT_EQ(foreignEnv.open(QFile::encodeName(foreign).constData(), DB_CREATE | DB_INIT_MPOOL, 0), 0);
  ASSERT_FALSE(bdbtest::entries(foreign, "__db.").isEmpty());
  // Targets whose shipped logs would land in those homes.
  const QString overOther = makeTarget("over-b");
  ASSERT_TRUE(QFile::link(otherHome, overOther + "/__log__"));
  const QString overForeign = makeTarget("over-foreign");
  ASSERT_TRUE(QFile::link(foreign, overForeign + "/__log__"));
  const QStringList otherFiles = bdbtest::entries(otherHome);

  const struct {
    const char* what;
    QString key;
    QString target;
  } cases[] = {
      {"another open environment", "DbBackup", otherHome},
      {"another open environment, shipping", "UpdateDbBackup", otherHome},
      {"another open environment spelled otherwise", "DbBackup", otherHome + "/../b/."},
      {"another process's environment", "DbBackup", foreign},
      {"another process's environment, shipping", "UpdateDbBackup", foreign},
      {"shipping into another open environment", "DbBackup", overOther},
      {"shipping into another process's environment", "UpdateDbBackup", overForeign},
  };
  for (const auto& row : cases) {
    const size_t mark = log_.text().size();
    EXPECT_EQ(command(table, row.key, row.target), 2) << row.what;
    EXPECT_NE(log_.text().find("backup target refused", mark), std::string::npos) << row.what;
    EXPECT_FALSE(backup(table)->isRunning()) << row.what;
  }
  EXPECT_FALSE(log_.contains("Starting BDBHotBackupThread"));
  EXPECT_EQ(bdbtest::entries(otherHome), otherFiles);
  EXPECT_TRUE(bdbtest::entries(foreign, "log.").isEmpty());
  EXPECT_EQ(foreignEnv.close(0), 0);

  // A target holding an earlier backup of the same environment is taken again.
  const QString target = makeTarget("target");
  for (int round = 0; round < 2; ++round) {
    QFile(target + "/" + kMarker).open(QIODevice::WriteOnly);
    ASSERT_EQ(command(table, "DbBackup", target), 0) << round;
    ASSERT_TRUE(waitFor([&] { return !QFile::exists(target + "/" + kMarker); })) << round;
    ASSERT_EQ(command(table, "StopDbBackup"), 0);
    ASSERT_TRUE(waitBackupEnded(table));
  }
  EXPECT_EQ(log_.count("Done BDBHotBackupThread.backup\n"), 2u);
}

// The other side of that rule: no environment is opened where a running backup writes,
// in its target or the target's __log__ (its recovery would rewrite the copies, shipping
// would replace its log), and the backup runs on unharmed. Once it ended, the folder is a
// folder like any other.
TEST_F(BackupTest, NoEnvironmentOpensWhereARunningBackupWrites) {
  const QByteArray table = makeTable("env");
  putItems(table, 0, 3);
  const QString target = makeTarget("target");
  ASSERT_TRUE(QDir().mkpath(target + "/__log__"));
  BackupGate gate;
  gate.install(backup(table));
  ASSERT_EQ(command(table, "DbBackup", target), 0);
  gate.entered.get_future().wait();

  auto refusedThere = [&](const char* when) {
    for (const QString& home : {target, target + "/__log__", target + "/../target/."}) {
      const QString name = home + "|u";
      EXPECT_EQ(opstest::dispatch(&registry_, "DynamoDB_20111205.CreateTable", {{"TableName", name}}).rc, 2)
          << when << " " << name.toStdString();
      const QVariantMap item{{"id", QVariantMap{{"S", "a"}}}, {"at", QVariantMap{{"S", "1"}}}};
      EXPECT_EQ(opstest::dispatch(&registry_, "DynamoDB_20111205.PutItem", {{"TableName", name}, {"Item", item}}).rc, 2)
          << when << " " << name.toStdString();
      BDBEnv* opened = nullptr;
      EXPECT_EQ(registry_.openEnv(bdbtest::homeOf(name), &opened, 1024, true), 2) << when;
      EXPECT_EQ(opened, nullptr);
    }
  };
  refusedThere("during the full backup");
  EXPECT_TRUE(log_.contains("[ERROR] bdb "));
  EXPECT_TRUE(log_.contains(" env path " + BDBObjTable::canonicalDirectory(target).toStdString() +
                            " refused: a hot backup writes there\n"));
  EXPECT_TRUE(log_.contains(" env path " + BDBObjTable::canonicalDirectory(target + "/__log__").toStdString() +
                            " refused: a hot backup writes there\n"));
  gate.open.set_value();
  ASSERT_TRUE(waitFor([&] { return !QFile::exists(target + "/" + kMarker); }));
  ASSERT_TRUE(waitFor([&] { return backup(table)->mode() == BDBHotBackupThread::kShipLogs; }));
  refusedThere("while logs are shipped");
  ASSERT_EQ(command(table, "StopDbBackup"), 0);
  ASSERT_TRUE(waitBackupEnded(table));
  EXPECT_EQ(bdbtest::entries(target, "u"), QStringList());
  for (const QString& name : bdbtest::entries(target + "/__log__")) {
    EXPECT_TRUE(kLogFileName.match(name).hasMatch()) << name.toStdString();  // shipped, nothing else
  }

  // The copy, as the backup left it, restores the environment.
  const QString restore = path("restore");
  ASSERT_TRUE(QDir().mkpath(restore));
  for (const QString& name : QDir(target).entryList(QDir::Files | QDir::NoDotAndDotDot)) {
    ASSERT_TRUE(QFile::copy(target + "/" + name, restore + "/" + name)) << name.toStdString();
  }
  BDBEnv* opened = nullptr;
  EXPECT_EQ(registry_.openEnv(bdbtest::homeOf(target), &opened, 1024, true), 0);
  registry_.removeAllEnvs();
  expectRestores(restore, 3);
}

// A link planted at a name a backup writes is never followed: the command is taken, the
// run fails with its ERROR line, and the file the link leads to keeps its bytes.
TEST_F(BackupTest, ALinkAtANameTheBackupWritesFailsTheRunAndIsNeverFollowed) {
  const QByteArray table = makeTable("env");
  putItems(table, 0, 10);
  finishLogFile(table, 1);  // shipping takes log.0000000001
  const QString victim = path("victim");
  const QByteArray precious = "a file of the machine, outside any environment";
  const QStringList itemFiles = QDir(path("env")).entryList({"orders_*.db"}, QDir::Files);
  ASSERT_FALSE(itemFiles.isEmpty());
  const struct {
    const char* what;
    const char* key;
    QString link;
    const char* failure;
  } cases[] = {
      {"a shipped log file's temporary name", "UpdateDbBackup", "__log__/" + logFileName(1) + ".tmp",
       "log backup failed for "},
      {"a shipped log file's name", "UpdateDbBackup", "__log__/" + logFileName(1), "log backup failed for "},
      {"a database's copy", "DbBackup", itemFiles.first(), "Dbenv backup failed rc "},
      {"a log file's copy", "DbBackup", logFileName(1), "Dbenv backup failed rc "},
  };
  int round = 0;
  for (const auto& row : cases) {
    SCOPED_TRACE(row.what);
    {
      QFile file(victim);
      ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
      file.write(precious);
    }
    const QString target = makeTarget("target-" + QString::number(round++));
    ASSERT_TRUE(QDir().mkpath(target + "/__log__"));
    ASSERT_TRUE(QFile::link(victim, target + "/" + row.link));
    logRemovalAllowed = false;
    const size_t mark = log_.text().size();
    ASSERT_EQ(command(table, row.key, target), 0);
    EXPECT_TRUE(waitBackupEnded(table));
    const std::string written = log_.text().substr(mark);
    EXPECT_NE(written.find(row.failure), std::string::npos) << written;
    EXPECT_NE(written.find("[INFO] Disabling Database Backup"), std::string::npos) << written;
    EXPECT_TRUE(logRemovalAllowed);
    ASSERT_EQ(command(table, "StopDbBackup"), 0);
    ASSERT_TRUE(waitBackupEnded(table));
    EXPECT_TRUE(QFileInfo(target + "/" + row.link).isSymLink());
    QFile file(victim);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), precious);
  }
  // The log file whose copies failed is still the environment's.
  EXPECT_TRUE(QFile::exists(path("env/") + logFileName(1)));
}

// The target renamed away once the copy has begun, and a link to another environment's
// live home put in its place: the copy goes on into the folder that was opened, which
// restores, and the other environment keeps its files and every item.
// Shipping into a target that can't get its __log__ folder is accepted and stays alive,
// shipping nothing: the next cycle tries again. A target that could not be opened gets
// nothing written anywhere, and a full backup there fails.
TEST_F(BackupTest, ATargetThatCantGetItsLogFolderKeepsTheRunAliveWithoutShipping) {
  const QByteArray table = makeTable("env");
  putItems(table, 0, 10);
  finishLogFile(table, 1);
  const struct {
    const char* what;
    std::function<QString(const QString&)> make;  // the target, made from a new folder's name
  } cases[] = {
      {"a file at __log__",
       [&](const QString& name) {
         const QString target = makeTarget(name, false);
         QFile file(target + "/__log__");
         EXPECT_TRUE(file.open(QIODevice::WriteOnly));
         return target;
       }},
      {"no target folder", [&](const QString& name) { return path(name); }},
  };
  int round = 0;
  for (const auto& row : cases) {
    SCOPED_TRACE(row.what);
    const QString target = row.make("target-" + QString::number(round++));
    const size_t mark = log_.text().size();
    ASSERT_EQ(command(table, "UpdateDbBackup", target), 0);
    const std::string expected = "Error in creating dir " + QFile::encodeName(target).toStdString() + "/__log__";
    EXPECT_TRUE(waitFor([&] { return log_.text().find(expected, mark) != std::string::npos; })) << log_.text().substr(mark);
    EXPECT_TRUE(backup(table)->isRunning());
    ASSERT_EQ(command(table, "StopDbBackup"), 0);
    ASSERT_TRUE(waitBackupEnded(table));
    EXPECT_EQ(log_.text().find("log backup failed", mark), std::string::npos);
  }
  EXPECT_FALSE(QFileInfo::exists(path("target-1")));
  // The log file stays the environment's until some run ships it.
  EXPECT_TRUE(QFile::exists(path("env/") + logFileName(1)));

  // A full backup into a folder that can't be made fails its run, as Berkeley DB's own would.
  const size_t mark = log_.text().size();
  ASSERT_EQ(command(table, "DbBackup", path("missing/target")), 0);
  EXPECT_TRUE(waitBackupEnded(table));
  EXPECT_NE(log_.text().find("Dbenv backup failed rc ", mark), std::string::npos) << log_.text().substr(mark);
  EXPECT_FALSE(QFileInfo::exists(path("missing")));
}

TEST_F(BackupTest, ATargetSwappedForALinkMidCopyStillReceivesTheCopy) {
  const QByteArray table = makeTable("a");
  putItems(table, 0, 20);
  const QByteArray other = makeTable("v", "ledger");
  putItems(other, 0, 10, "v-", 100);
  const QStringList otherFiles = bdbtest::entries(path("v"));
  const QString target = makeTarget("bk");
  const QString away = path("bk.away");
  int files = 0;
  backup(table)->setBeforeFileHook([&] {
    if (++files != 3) return;
    ASSERT_TRUE(QFile::rename(target, away));
    ASSERT_TRUE(QFile::link(path("v"), target));
  });

  ASSERT_EQ(command(table, "DbBackup", target), 0);
  BDBHotBackupThread* thread = backup(table);
  ASSERT_TRUE(waitFor([&] { return thread->mode() == BDBHotBackupThread::kShipLogs || !thread->isRunning(); }));
  EXPECT_GT(files, 3);
  EXPECT_EQ(thread->mode(), BDBHotBackupThread::kShipLogs) << log_.text();
  EXPECT_FALSE(QFile::exists(away + "/" + kMarker));
  ASSERT_EQ(command(table, "StopDbBackup"), 0);
  ASSERT_TRUE(waitBackupEnded(table));
  EXPECT_EQ(bdbtest::entries(path("v")), otherFiles);

  // Both restart: the other environment from its own files, the backup from its copy.
  registry_.removeAllEnvs();
  const QString restore = path("restore");
  restoreCopy(away, restore);
  expectRestores(restore, 20);
  restored_.removeAllEnvs();
  std::string errors;
  for (const QString& name : QDir(path("v")).entryList({"ledger*"}, QDir::Files)) {
    EXPECT_EQ(runTool(DB_VERIFY_PROGRAM, {"-h", path("v"), name}, &errors), 0) << name.toStdString() << errors;
  }
  expectItems(&registry_, other, 10, "v-", 100);
}

// One folder holds one running backup: a start aimed at a folder another environment's
// running backup writes into, however spelled, is refused with 2, and the running backup's
// copy stays whole. Once that backup has ended, the folder is a folder like any other.
TEST_F(BackupTest, AFolderARunningBackupUsesIsRefusedToEveryOtherBackup) {
  const QByteArray table = makeTable("a");
  putItems(table, 0, 20);
  const QByteArray other = makeTable("b");
  putItems(other, 0, 5, "b-");
  const QString target = makeTarget("bk");
  ASSERT_TRUE(QDir().mkpath(target + "/__log__"));
  ASSERT_TRUE(QFile::link(dir_.path(), path("lnk")));
  BackupGate gate;
  gate.install(backup(table));
  ASSERT_EQ(command(table, "DbBackup", target), 0);
  gate.entered.get_future().wait();

  const struct {
    const char* what;
    const char* key;
    QString target;
  } cases[] = {
      {"the same spelling", "DbBackup", target},
      {"through a link", "DbBackup", path("lnk/bk")},
      {"shipping through a link", "UpdateDbBackup", path("lnk/bk/.")},
      {"its __log__", "DbBackup", target + "/__log__"},
      {"its __log__ through a link", "UpdateDbBackup", path("lnk/bk/__log__")},
  };
  auto refused = [&](const char* when) {
    for (const auto& row : cases) {
      const size_t mark = log_.text().size();
      EXPECT_EQ(command(other, row.key, row.target), 2) << when << ": " << row.what;
      EXPECT_NE(log_.text().find("backup target refused", mark), std::string::npos) << when << ": " << row.what;
      EXPECT_FALSE(backup(other)->isRunning()) << when << ": " << row.what;
    }
  };
  refused("during the full backup");
  gate.open.set_value();
  ASSERT_TRUE(waitFor([&] { return !QFile::exists(target + "/" + kMarker); }));
  ASSERT_TRUE(waitFor([&] { return backup(table)->mode() == BDBHotBackupThread::kShipLogs; }));
  refused("while logs are shipped");
  ASSERT_EQ(command(table, "StopDbBackup"), 0);
  ASSERT_TRUE(waitBackupEnded(table));
  const QString restore = path("restore");
  restoreCopy(target, restore);

  QFile(target + "/" + kMarker).open(QIODevice::WriteOnly);
  ASSERT_EQ(command(other, "DbBackup", path("lnk/bk")), 0);
  ASSERT_TRUE(waitFor([&] { return !QFile::exists(target + "/" + kMarker); }));
  ASSERT_EQ(command(other, "StopDbBackup"), 0);
  ASSERT_TRUE(waitBackupEnded(other));
  // Nor does a run keep the folder open once it ended: its disk may go.
  EXPECT_EQ(descriptorsUnder(target), 0);
  registry_.removeAllEnvs();
  expectRestores(restore, 20);
}

// A backup started into a folder while an environment opens there: whichever checks first
// goes on, and the other is refused; never both.
TEST_F(BackupTest, ABackupAndAnEnvironmentOpeningWhereItWritesNeverBothGoOn) {
  const QByteArray table = makeTable("env");
  putItems(table, 0, 2, "item-", 100);
  for (int round = 0; round < 16; ++round) {
    const QString target = makeTarget("race-" + QString::number(round));
    const EnvHome home = bdbtest::homeOf(target);
    std::promise<void> go;
    std::shared_future<void> started = go.get_future().share();
    auto backupResult = std::async(std::launch::async, [&] {
      started.wait();
      return command(table, "DbBackup", target);
    });
    auto openResult = std::async(std::launch::async, [&] {
      started.wait();
      BDBEnv* opened = nullptr;
      return registry_.openEnv(home, &opened, 1024, true);
    });
    go.set_value();
    const int backupRc = backupResult.get();
    const int openRc = openResult.get();
    EXPECT_NE(backupRc == 0, openRc == 0) << "round " << round << ": backup " << backupRc << ", open " << openRc;

    ASSERT_EQ(command(table, "StopDbBackup"), 0);
    ASSERT_TRUE(waitBackupEnded(table));
    BDBTableLock lock;
    if (registry_.lockTable(home.key, true, &lock) == 1) registry_.removeEnv(&lock);
  }
}

TEST_F(BackupTest, ARunningBackupRefusesAnotherStartAndAFullBackupReplacesShipping) {
  const QByteArray table = makeTable("env");
  putItems(table, 0, 5);
  const QString first = makeTarget("first");
  const QString second = makeTarget("second");
  const QString shipOnly = makeTarget("ship-only", false);
  BackupGate gate;
  gate.install(backup(table));

  ASSERT_EQ(command(table, "DbBackup", first), 0);
  gate.entered.get_future().wait();
  EXPECT_EQ(command(table, "DbBackup", second), 1);
  EXPECT_TRUE(log_.contains("[WARN] DB Backup is already running for " + first.toStdString()));
  EXPECT_EQ(command(table, "UpdateDbBackup", shipOnly), 1);
  EXPECT_TRUE(log_.contains("[WARN] thread is already running for target " + shipOnly.toStdString()));
  EXPECT_TRUE(QFile::exists(second + "/" + kMarker));

  gate.open.set_value();
  ASSERT_TRUE(waitFor([&] { return !QFile::exists(first + "/" + kMarker); }));
  ASSERT_TRUE(waitFor([&] { return backup(table)->mode() == BDBHotBackupThread::kShipLogs; }));
  EXPECT_EQ(command(table, "UpdateDbBackup", shipOnly), 1);

  // A full backup ends the shipping run and starts afresh into its own target.
  ASSERT_EQ(command(table, "DbBackup", second), 0);
  ASSERT_TRUE(waitFor([&] { return !QFile::exists(second + "/" + kMarker); }));
  EXPECT_EQ(log_.count("Done BDBHotBackupThread.backup\n"), 2u);
  EXPECT_FALSE(QDir(second).entryList({"orders_*.db"}, QDir::Files).isEmpty());
  EXPECT_FALSE(logFileNumbers(second).empty());

  EXPECT_EQ(command(table, "StopDbBackup"), 0);
  ASSERT_TRUE(waitBackupEnded(table));
  EXPECT_EQ(command(table, "StopDbBackup"), 0);
  EXPECT_TRUE(logRemovalAllowed);
  EXPECT_FALSE(env(table)->backupActive());
  EXPECT_FALSE(log_.contains("[ERROR]"));
}

TEST_F(BackupTest, AStopRightAfterAStartIsNotLost) {
  const QByteArray table = makeTable("env");
  // Back to back, before the run had a chance to begin.
  for (int round = 0; round < 20; ++round) {
    logRemovalAllowed = false;
    ASSERT_EQ(command(table, "UpdateDbBackup", makeTarget("quick")), 0);
    ASSERT_EQ(command(table, "StopDbBackup"), 0);
    ASSERT_TRUE(waitBackupEnded(table));
    EXPECT_TRUE(logRemovalAllowed) << round;
    EXPECT_FALSE(env(table)->backupActive()) << round;
  }

  // During the full backup: it completes, then the run ends without shipping.
  BackupGate gate;
  gate.install(backup(table));
  const QString target = makeTarget("target");
  logRemovalAllowed = false;
  ASSERT_EQ(command(table, "DbBackup", target), 0);
  gate.entered.get_future().wait();
  ASSERT_EQ(command(table, "StopDbBackup"), 0);
  EXPECT_TRUE(logRemovalAllowed);
  gate.open.set_value();
  ASSERT_TRUE(waitBackupEnded(table));
  EXPECT_TRUE(logRemovalAllowed);
  EXPECT_FALSE(env(table)->backupActive());
  EXPECT_FALSE(QFile::exists(target + "/" + kMarker));
  EXPECT_FALSE(QFile::exists(target + "/__log__"));
}

TEST_F(BackupTest, OnTheWayOutBackupsAreAbandonedAndTheirThreadsJoined) {
  const QByteArray full = makeTable("full");
  const QByteArray shipping = makeTable("shipping");
  putItems(full, 0, 5);
  const QString fullTarget = makeTarget("full-target");
  const QString shippingTarget = makeTarget("shipping-target", false);
  ASSERT_EQ(command(shipping, "UpdateDbBackup", shippingTarget), 0);
  BDBHotBackupThread* fullThread = backup(full);
  BDBHotBackupThread* shippingThread = backup(shipping);
  BackupGate gate;
  gate.install(fullThread);
  ASSERT_EQ(command(full, "DbBackup", fullTarget), 0);
  gate.entered.get_future().wait();

  // The full backup is let go once the ending has asked it to stop: it meets that at its
  // first block and ends without copying the rest. (The ending holds the registry.)
  auto ending = std::async(std::launch::async, [this] { registry_.abandonBackups(); });
  ASSERT_TRUE(waitFor([&] { return fullThread->state() == BDBEnvThread::kStopRequested; }));
  gate.open.set_value();
  ASSERT_EQ(ending.wait_for(20s), std::future_status::ready);
  EXPECT_FALSE(fullThread->isRunning());
  EXPECT_FALSE(shippingThread->isRunning());
  EXPECT_TRUE(QFile::exists(fullTarget + "/" + kMarker));
  EXPECT_TRUE(log_.contains("[WARN] Backup into " + fullTarget.toStdString() + " abandoned"));
  EXPECT_FALSE(log_.contains("Done BDBHotBackupThread.backup\n"));
  EXPECT_FALSE(log_.contains("Disabling Database Backup"));
  EXPECT_FALSE(env(full)->backupActive());

  // Nothing starts again.
  EXPECT_EQ(command(full, "DbBackup", fullTarget), 1);
  EXPECT_EQ(command(shipping, "UpdateDbBackup", shippingTarget), 1);
  EXPECT_FALSE(backup(full)->isRunning());
  EXPECT_TRUE(log_.contains("refused: the server is ending"));
}

TEST_F(BackupTest, AFullBackupWithoutItsMarkerFailsAndDisablesBackup) {
  setTimings(1h, 10ms);
  const QByteArray table = makeTable("env");
  putItems(table, 0, 5);
  const QString target = makeTarget("target", false);
  ASSERT_EQ(command(table, "DbBackup", target), 0);
  ASSERT_TRUE(waitBackupEnded(table));
  EXPECT_TRUE(log_.contains("Failed to del temp file from " + target.toStdString()));
  EXPECT_TRUE(log_.contains("[INFO] Disabling Database Backup"));
  EXPECT_TRUE(logRemovalAllowed);
  EXPECT_FALSE(env(table)->backupActive());
  // The copy is there, but no shipping started.
  EXPECT_TRUE(QFile::exists(target + "/" + logFileName(1)));
  EXPECT_FALSE(QFile::exists(target + "/__log__"));
  EXPECT_FALSE(log_.contains("Starting BDBHotBackupThread.log_archive"));
}

TEST_F(BackupTest, AFullBackupDoesNotWaitForTheEnvironmentsFirstCheckpoint) {
  BDBMaintenanceTimings timings = bdbtest::idleTimings();
  timings.firstCheckpointDelay = 1h;  // as when the command comes right after the open
  registry_.setMaintenanceTimings(timings);
  const QByteArray table = makeTable("env");
  const QString target = makeTarget("target");
  ASSERT_EQ(command(table, "DbBackup", target), 0);  // opens the environment
  BDBHotBackupThread* thread = backup(table);
  ASSERT_TRUE(waitFor([&] { return thread->mode() == BDBHotBackupThread::kShipLogs || !thread->isRunning(); }));
  EXPECT_EQ(thread->mode(), BDBHotBackupThread::kShipLogs) << log_.text();
  EXPECT_FALSE(QFile::exists(target + "/" + kMarker));
  EXPECT_TRUE(QFile::exists(target + "/" + logFileName(1)));
  EXPECT_FALSE(log_.contains("Done txn_checkpoint")) << "the checkpointer ran first";
  EXPECT_FALSE(log_.contains("[ERROR]")) << log_.text();
}

TEST_F(BackupTest, AShippedLogFileReplacesAnEarlierCopyOnlyOnceWhole) {
  const QString source = path("log.0000000007");
  const QString logDir = path("__log__");
  ASSERT_TRUE(QDir().mkpath(logDir));
  auto write = [](const QString& file, const QByteArray& bytes) {
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
    out.write(bytes);
  };
  auto read = [](const QString& file) {
    QFile in(file);
    return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray("<missing>");
  };
  write(logDir + "/log.0000000007", "earlier copy");
  Descriptor folder(::open(QFile::encodeName(logDir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_GE(folder.get(), 0);
  ASSERT_TRUE(QDir().mkpath(path("gone")));
  Descriptor gone(::open(QFile::encodeName(path("gone")).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(QDir().rmdir(path("gone")));

  // A failed copy leaves the source and the earlier copy as they were.
  EXPECT_EQ(BDBHotBackupThread::moveLogFile(path("log.0000000099"), folder.get(), "log.0000000099"), 2);
  write(source, QByteArray(200000, 'n'));
  EXPECT_EQ(BDBHotBackupThread::moveLogFile(source, gone.get(), "log.0000000007"), 2);
  EXPECT_EQ(read(source), QByteArray(200000, 'n'));
  EXPECT_EQ(read(logDir + "/log.0000000007"), "earlier copy");

  // A temporary copy a crash left behind is made anew.
  write(logDir + "/log.0000000007.tmp", "left by a crash");
  EXPECT_EQ(BDBHotBackupThread::moveLogFile(source, folder.get(), "log.0000000007"), 0);
  EXPECT_FALSE(QFile::exists(source));
  EXPECT_EQ(read(logDir + "/log.0000000007"), QByteArray(200000, 'n'));
  EXPECT_EQ(QDir(logDir).entryList(QDir::Files | QDir::NoDotAndDotDot), QStringList{"log.0000000007"});
}

TEST_F(BackupTest, FlushDbPutsCommitsThatDidNotSyncOnDisk) {
  const QByteArray table = makeTable("env");
  // A child process commits without sync, flushes, commits once more and dies at once:
  // only what the flush wrote survives it. Nothing runs threads before the fork.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Nothing else may write the log meanwhile: the checkpointer's first round is over and
    // every item file exists before the first commit without sync. The items are small,
    // so the log buffer never fills.
    BDBObjTable conn(256);
    BDBRequest request(&registry_, &conn, 1024);
    BDBEnv* opened = nullptr;
    request.resolveEnv(table, true, &opened);
    waitFor([this] { return log_.contains("Done txn_checkpoint"); });
    for (const QByteArray& key : {itemKey("flushed-", 0), itemKey("flushed-", 1), itemKey("unflushed-", 0)}) {
      BDBIndex* db = nullptr;
      request.resolveDb(itemFileName(table, hashBucket(key)), kDataDatabase, &db);
    }
    commitFlags = kCommitNoSync;
    putItems(table, 0, 2, "flushed-", 100);
    int rc = command(table, "FlushDB");
    putItems(table, 0, 1, "unflushed-", 100);
    _exit(rc == 0 && !::testing::Test::HasFailure() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  BDBObjTable conn(256);
  BDBRequest request(&restored_, &conn, 1024);
  BDBEnv* reopened = nullptr;
  ASSERT_EQ(request.resolveEnv(table, true, &reopened), 0);
  auto stored = [&](const QByteArray& key) {
    BDBIndex* db = nullptr;
    EXPECT_EQ(request.resolveDb(itemFileName(table, hashBucket(key)), kDataDatabase, &db), 0);
    QVariantMap item;
    return db != nullptr && request.getDb(db, recordKey(key, ""), &item) == 0 && item == itemValue(key, 100);
  };
  for (int n = 0; n < 2; ++n) EXPECT_TRUE(stored(itemKey("flushed-", n))) << n;
  // Without the flush the last commit is lost: the flush is what kept the others.
  EXPECT_FALSE(stored(itemKey("unflushed-", 0)));
}

}  // namespace
