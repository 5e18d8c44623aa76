// The maintenance threads at work on real environments, with short periods.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <future>
#include <memory>
#include <thread>

#include "tabrix/store/bdbenv.h"
#include "tabrix/store/bdbindex.h"
#include "tabrix/store/bdbmaintenance.h"
#include "tabrix/store/bdbtxn.h"
#include "tabrix/tests/bdb_test_support.h"

namespace {

using bdbtest::LogCapture;
using bdbtest::waitFor;
using namespace std::chrono_literals;

class MaintenanceTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
  void TearDown() override { env_.reset(); }  // stops the threads before the log goes back
  void openEnv(const BDBMaintenanceTimings& timings = bdbtest::quickTimings()) {
    env_ = std::make_unique<BDBEnv>(16, DB_CXX_NO_EXCEPTIONS, timings);
    ASSERT_EQ(env_->open(dir_.path()), 0);
  }
  std::unique_ptr<BDBIndex> openIndex(const QString& file) {
    auto index = std::make_unique<BDBIndex>(env_.get(), DB_CXX_NO_EXCEPTIONS);
    EXPECT_EQ(index->open(file, "data", DB_BTREE, DB_CREATE | DB_THREAD | DB_AUTO_COMMIT), 0);
    return index;
  }
  // Waits for `rounds` more lines that contain needle.
  bool waitForMore(const std::string& needle, size_t rounds) {
    size_t start = log_.count(needle);
    return waitFor([&] { return log_.count(needle) >= start + rounds; });
  }

  LogCapture log_;
  QTemporaryDir dir_;
  std::unique_ptr<BDBEnv> env_;
};

TEST_F(MaintenanceTest, TheDetectorBreaksARealDeadlockAndTheYoungestLoses) {
  openEnv();
  auto first = openIndex("a.db");
  auto second = openIndex("b.db");
  BDBTxn older, younger;
  ASSERT_EQ(older.begin(env_.get(), 0), 0);
  ASSERT_EQ(younger.begin(env_.get(), 0), 0);
  ASSERT_EQ(first->putBytes(&older, "k", "older", 0), 0);
  ASSERT_EQ(second->putBytes(&younger, "k", "younger", 0), 0);

  // Each now wants what the other holds; the loser aborts, which lets the other go on.
  auto crossWrite = [](BDBIndex* index, BDBTxn* txn) {
    int rc = index->putBytes(txn, "k", "crossed", 0);
    if (rc == DB_LOCK_DEADLOCK) txn->abort();
    return rc;
  };
  auto olderRc = std::async(std::launch::async, crossWrite, second.get(), &older);
  auto youngerRc = std::async(std::launch::async, crossWrite, first.get(), &younger);
  EXPECT_EQ(youngerRc.get(), DB_LOCK_DEADLOCK);
  EXPECT_EQ(olderRc.get(), 0);
  ASSERT_EQ(older.commit(kCommitSync), 0);

  QByteArray value;
  EXPECT_EQ(first->getBytes(nullptr, "k", &value, 0), 0);
  EXPECT_EQ(value, "older");
  EXPECT_EQ(second->getBytes(nullptr, "k", &value, 0), 0);
  EXPECT_EQ(value, "crossed");
}

TEST_F(MaintenanceTest, LogFilesAreRemovedOnlyWhenAllowedAndNoBackupOfTheirsRuns) {
  // Small log files, so that a few records fill several.
  QFile config(dir_.filePath("DB_CONFIG"));
  ASSERT_TRUE(config.open(QIODevice::WriteOnly));
  config.write("set_lg_bsize 16384\nset_lg_max 65536\n");
  config.close();
  openEnv();
  auto index = openIndex("t_00.db");
  for (int i = 0; i < 60; ++i) {
    BDBTxn txn;
    ASSERT_EQ(txn.begin(env_.get(), 0), 0);
    ASSERT_EQ(index->putBytes(&txn, QByteArray::number(i), QByteArray(4000, 'v'), 0), 0);
    ASSERT_EQ(txn.commit(kCommitNoSync), 0);
  }
  ASSERT_TRUE(QFile::exists(dir_.filePath("log.0000000003")));

  const struct {
    bool allowed;
    bool backupActive;
  } kept[] = {{false, false}, {true, true}};
  for (const auto& c : kept) {
    logRemovalAllowed = c.allowed;
    env_->setBackupActive(c.backupActive);
    ASSERT_TRUE(waitForMore("[INFO] Done txn_checkpoint 0", 2));
    EXPECT_TRUE(QFile::exists(dir_.filePath("log.0000000001"))) << c.allowed << c.backupActive;
  }
  EXPECT_FALSE(log_.contains("BDBCheckpointThread.log_archive"));

  env_->setBackupActive(false);
  // A checkpoint that overlapped the writes may still need the first file; one more record
  // makes the next checkpoint start from the end of the log.
  ASSERT_EQ(index->putBytes(nullptr, "last", "v", 0), 0);
  EXPECT_TRUE(waitFor([&] { return !QFile::exists(dir_.filePath("log.0000000001")); }));
  EXPECT_TRUE(log_.contains("[INFO] Done txn_checkpoint 1"));
  EXPECT_TRUE(waitFor([&] { return log_.contains("[INFO] Done BDBCheckpointThread.log_archive"); }));
  EXPECT_TRUE(log_.contains("[INFO] Starting BDBCheckpointThread.log_archive"));
}

TEST_F(MaintenanceTest, TheStatisticsPrinterPrintsWhatItsLevelAsks) {
  const std::string kReports[] = {"\tLast allocated locker ID", "\tCheckpoint timestamp", "\tMutex region size",
                                  "\tLog magic number", "\tTotal cache size"};
  const QRegularExpression kStamp(R"((^|\n)[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9]\d \d\d:\d\d:\d\d \d{4}\n\n)");
  const struct {
    int level;
    int reports;  // how many of kReports, in order
  } cases[] = {{3, 0}, {4, 1}, {8, 2}, {12, 3}, {19, 4}, {20, 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.level);
    LogCapture log;
    statLevel = c.level;
    openEnv();
    if (c.reports > 0) {
      EXPECT_TRUE(waitFor([&] { return log.contains(kReports[c.reports - 1]); }));
    } else {
      ASSERT_TRUE(waitFor([&] { return log.contains("[INFO] Done txn_checkpoint"); }));
    }
    env_.reset();
    std::string text = log.text();
    for (int r = 0; r < 5; ++r) {
      EXPECT_EQ(text.find(kReports[r]) != std::string::npos, r < c.reports) << kReports[r];
    }
    EXPECT_EQ(QRegularExpression(kStamp).match(QString::fromStdString(text)).hasMatch(), c.reports > 0);
  }
}

TEST_F(MaintenanceTest, RecoveryProgressIsLoggedAtMostOnceAMinute) {
  openEnv(bdbtest::idleTimings());
  auto index = openIndex("t_00.db");
  ASSERT_EQ(index->putBytes(nullptr, "k", "v", 0), 0);
  index.reset();
  for (int reopen = 0; reopen < 3; ++reopen) {
    env_.reset();
    openEnv(bdbtest::idleTimings());
  }
  std::string home = dir_.path().toStdString();
  EXPECT_EQ(log_.count("[INFO] Env " + home + " recoverd "), 1u) << log_.text();
  EXPECT_TRUE(QRegularExpression(R"(\[INFO\] Env \S+ recoverd \d+%%\n)")
                  .match(QString::fromStdString(log_.text()))
                  .hasMatch());
}

// A checkpoint that fails for any other reason than a panic (that one only removes its
// environment: RegistryTest) ends the process: here the cache's pages can't be written,
// the file size limit reached, while the environment itself stays sound.
TEST_F(MaintenanceTest, AFailedCheckpointEndsTheProcessWithCodeOne) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::unique_ptr<BDBIndex> index;  // open throughout: a close would write its pages
  auto pagesBeyondTheFileSizeLimit = [&] {
    BDBMaintenanceTimings timings = bdbtest::idleTimings();
    timings.firstCheckpointDelay = std::chrono::hours(1);
    env_ = std::make_unique<BDBEnv>(16, DB_CXX_NO_EXCEPTIONS, timings);
    if (env_->open(dir_.path()) != 0) return false;
    index = std::make_unique<BDBIndex>(env_.get(), DB_CXX_NO_EXCEPTIONS);
    if (index->open("t_00.db", "data", DB_BTREE, DB_CREATE | DB_THREAD | DB_AUTO_COMMIT) != 0) return false;
    if (env_->txn_checkpoint(0, 0, 0) != 0) return false;
    for (int i = 0; i < 50; ++i) {
      if (index->putBytes(nullptr, QByteArray::number(i), QByteArray(4000, 'v'), 0) != 0) return false;
    }
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit;
    limit.rlim_cur = static_cast<rlim_t>(QFileInfo(dir_.filePath("t_00.db")).size());
    limit.rlim_max = RLIM_INFINITY;
    return setrlimit(RLIMIT_FSIZE, &limit) == 0 && !env_->panicked();
  };
  EXPECT_EXIT(
      {
        logFile = stderr;
        if (!pagesBeyondTheFileSizeLimit()) _exit(2);
        BDBCheckpointThread checkpointer(env_.get(), std::chrono::hours(1));
        for (;;) pause();
      },
      ::testing::ExitedWithCode(1), R"(\[ERROR\] bdb [0-9]+ txn_checkpoint failed rc 27 exiting Tabrix)");
}

// A thread that waits out its period until told to stop, counting its runs.
class IdleThread final : public BDBEnvThread {
 public:
  IdleThread() : BDBEnvThread(nullptr, std::chrono::hours(1)) {}
  ~IdleThread() override { stop(); }
  void begin() { start(); }
  std::atomic<int> runs{0};

 private:
  void run() override {
    ++runs;
    while (!stopRequested()) waitPeriod(std::chrono::hours(1));
  }
};

TEST(BDBEnvThreadTest, StopsAtOnceAndCanRunAgain) {
  IdleThread thread;
  EXPECT_FALSE(thread.isRunning());
  thread.waitStopped();  // never started: returns at once
  thread.requestStop();  // asks nobody; the next start runs normally
  for (int run = 1; run <= 2; ++run) {
    thread.begin();
    EXPECT_TRUE(thread.isRunning());
    EXPECT_TRUE(waitFor([&] { return thread.runs == run; }));
    EXPECT_EQ(thread.state(), BDBEnvThread::kRunning);
    auto stopped = std::async(std::launch::async, [&] { thread.stop(); });
    ASSERT_EQ(stopped.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(thread.state(), BDBEnvThread::kStopped);
  }
}

}  // namespace
