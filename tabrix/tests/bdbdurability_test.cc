// Committed records survive a process killed with SIGKILL: a child process commits records
// and reports each one after its commit returned; the parent kills it, reopens the
// environment (recovery) and finds every reported record, and db5.3_verify accepts the
// files.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QProcess>
#include <cstdint>

#include "tabrix/store/bdbenv.h"
#include "tabrix/store/bdbindex.h"
#include "tabrix/store/bdbobjtable.h"
#include "tabrix/store/bdbtxn.h"
#include "tabrix/tests/bdb_test_support.h"

namespace {

using bdbtest::homeOf;

using bdbtest::LogCapture;

constexpr int kReportsBeforeKill = 40;

struct DurabilityCase {
  const char* name;
  uint32_t commitFlags;
  bool flushLogs;  // what the ordinary ending does, for commits made without sync
};

class DurabilityTest : public ::testing::TestWithParam<DurabilityCase> {};

QByteArray recordKey(int32_t i) { return "0004" + QByteArray::number(i).rightJustified(4, '0'); }

// The child: commits records until it is killed, writing each number to `report` once its
// commit (and, when asked, the log flush) has returned. Never returns.
[[noreturn]] void commitUntilKilled(const QString& home, const DurabilityCase& c, int report) {
  BDBObjTable registry(8192);
  registry.setMaintenanceTimings(bdbtest::quickTimings());
  BDBEnv* env = nullptr;
  BDBIndex* db = nullptr;
  BDBObjTable conn(256);
  if (registry.openEnv(homeOf(home + "|t"), &env, 1024, true) != 0) _exit(2);
  conn.setBotEnv(env);
  if (conn.openDb("t_00.db", "data", &db) != 0) _exit(3);
  for (int32_t i = 0;; ++i) {
    BDBTxn txn;
    if (txn.begin(env, 0) != 0) _exit(4);
    if (db->putBytes(&txn, recordKey(i), QByteArray(300, 'a' + i % 26), 0) != 0) _exit(5);
    if (txn.commit(c.commitFlags) != 0) _exit(6);
    if (c.flushLogs) registry.flushLogs();
    if (write(report, &i, sizeof i) != sizeof i) _exit(7);
  }
}

TEST_P(DurabilityTest, EveryReportedCommitSurvivesSigkill) {
  const DurabilityCase& c = GetParam();
  LogCapture log;
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);

  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(pipeFds[0]);
    commitUntilKilled(dir.path(), c, pipeFds[1]);
  }
  close(pipeFds[1]);
  int32_t last = -1, got;
  while (last + 1 < kReportsBeforeKill && read(pipeFds[0], &got, sizeof got) == sizeof got) last = got;
  ASSERT_EQ(last + 1, kReportsBeforeKill) << "the child stopped early";
  ASSERT_EQ(kill(child, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  while (read(pipeFds[0], &got, sizeof got) == sizeof got) last = got;  // reports in flight
  close(pipeFds[0]);

  {
    BDBObjTable registry(8192);
    registry.setMaintenanceTimings(bdbtest::idleTimings());
    BDBEnv* env = nullptr;
    ASSERT_EQ(registry.openEnv(homeOf(dir.path() + "|t"), &env, 1024, true), 0);
    BDBObjTable conn(256);
    conn.setBotEnv(env);
    BDBIndex* db = nullptr;
    ASSERT_EQ(conn.openDb("t_00.db", "data", &db), 0);
    for (int32_t i = 0; i <= last; ++i) {
      QByteArray value;
      ASSERT_EQ(db->getBytes(nullptr, recordKey(i), &value, 0), 0) << "record " << i << " of " << last;
      EXPECT_EQ(value, QByteArray(300, 'a' + i % 26));
    }
    registry.removeAllEnvs();
  }

  const QString verify = DB_VERIFY_PROGRAM;
  ASSERT_FALSE(verify.isEmpty()) << "db5.3_verify not found (package db5.3-util)";
  QProcess verifier;
  verifier.setProcessChannelMode(QProcess::MergedChannels);
  verifier.start(verify, {"-h", dir.path(), "t_00.db"});
  ASSERT_TRUE(verifier.waitForFinished(60000));
  EXPECT_EQ(verifier.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(verifier.exitCode(), 0) << verifier.readAll().toStdString();
}

INSTANTIATE_TEST_SUITE_P(CommitModes, DurabilityTest,
                         ::testing::Values(DurabilityCase{"SyncCommits", kCommitSync, false},
                                           DurabilityCase{"NoSyncCommitsThenLogFlush", kCommitNoSync, true}),
                         [](const ::testing::TestParamInfo<DurabilityCase>& info) { return info.param.name; });

}  // namespace
