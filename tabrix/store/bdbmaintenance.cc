/*
 * Defines four maintenance loops, each a BDBEnvThread started by its own constructor and stopped
 * in its destructor. They run Berkeley DB's deadlock detection, checkpointing with optional log
 * removal, cache trickling and statistics printing on one environment, each pass followed by a
 * wait that a stop request cuts short. Log removal depends on the process-wide logRemovalAllowed
 * flag and on the environment's own backup state, which is read under its log-removal mutex.
 */
#include "tabrix/store/bdbmaintenance.h"

#include <unistd.h>

#include <cstdio>
#include <ctime>

#include "tabrix/log.h"
#include "tabrix/settings.h"
#include "tabrix/store/bdbenv.h"
#include "tabrix/store/bdbobjtable.h"

namespace {
constexpr char kLogStem[] = "bdb";
constexpr int kTricklePercent = 30;
}  // namespace

std::atomic<bool> logRemovalAllowed{false};

// _exit runs no destructors or atexit handlers and flushes no stdio buffers, so the log and stderr
// are flushed by hand first.
void bdbFatalExit(int code) {
  if (logFile) fflush(logFile);
  fflush(stderr);
  _exit(code);
}

BDBLockDetectThread::BDBLockDetectThread(BDBEnv* env, std::chrono::milliseconds period,
                                         std::chrono::milliseconds stopPoll)
    : BDBEnvThread(env, stopPoll), period_(period) {
  start();
}

BDBLockDetectThread::~BDBLockDetectThread() { stop(); }

void BDBLockDetectThread::run() {
  while (!stopRequested()) {
    env()->lock_detect(0, DB_LOCK_YOUNGEST, nullptr);
    waitPeriod(period_);
  }
}

BDBCheckpointThread::BDBCheckpointThread(BDBEnv* env, std::chrono::milliseconds period,
                                         std::chrono::milliseconds stopPoll, std::chrono::milliseconds firstDelay)
    : BDBEnvThread(env, stopPoll), period_(period), firstDelay_(firstDelay) {
  start();
}

BDBCheckpointThread::~BDBCheckpointThread() { stop(); }

void BDBCheckpointThread::run() {
  // A stop during the first delay still reaches the loop test below, which then ends the thread
  // without a checkpoint.
  if (firstDelay_.count() > 0) waitPeriod(firstDelay_);
  while (!stopRequested()) {
    LOG_INFO << "Starting txn_checkpoint";
    int rc = env()->txn_checkpoint(0, 0, 0);
    // A panic goes to the registry rather than ending the process; the removal asks this thread to
    // stop, which cuts the following wait short.
    if (rc == DB_RUNRECOVERY && env()->panicked()) {
      // One environment's panic ends no other: it goes the way a failed request sends it,
      // whether or not a request ever comes.
      LOG_ERROR << "txn_checkpoint failed rc " << rc << ": the environment panicked";
      if (env()->registry() != nullptr) env()->registry()->removePanicked(env());
      waitPeriod(period_);
      continue;
    }
    if (rc != 0) {
      LOG_ERROR << "txn_checkpoint failed rc " << rc << " exiting Tabrix";
      bdbFatalExit(1);
    }
    // A backup of this environment needs every log file, whatever other backups do; one
    // that starts now waits until this removal is over.
    std::unique_lock<std::mutex> removal = env()->holdLogRemoval();
    bool removeLogs = logRemovalAllowed.load() && !env()->backupActive();
    LOG_INFO << "Done txn_checkpoint " << (removeLogs ? 1 : 0);
    if (removeLogs) {
      LOG_INFO << "Starting BDBCheckpointThread.log_archive";
      // A failed removal is only logged; the lock is still released and the next checkpoint tries
      // again.
      rc = env()->log_archive(nullptr, DB_ARCH_REMOVE);
      if (rc == 0) {
        LOG_INFO << "Done BDBCheckpointThread.log_archive";
      } else {
        LOG_ERROR << "log_archive failed " << rc;
      }
    }
    // Released before the wait, so a backup that is starting is held up only by the removal
    // itself, not by the period.
    removal.unlock();
    waitPeriod(period_);
  }
}

BDBCacheFlushThread::BDBCacheFlushThread(BDBEnv* env, std::chrono::milliseconds period,
                                         std::chrono::milliseconds stopPoll)
    : BDBEnvThread(env, stopPoll), period_(period) {
  start();
}

BDBCacheFlushThread::~BDBCacheFlushThread() { stop(); }

void BDBCacheFlushThread::run() {
  while (!stopRequested()) {
    int written = 0;
    // The count of pages written is not used; an error is logged and the loop goes on.
    int rc = env()->memp_trickle(kTricklePercent, &written);
    if (rc != 0) LOG_ERROR << "cache flusher failed " << rc;
    waitPeriod(period_);
  }
}

BDBStatPrintThread::BDBStatPrintThread(BDBEnv* env, std::chrono::milliseconds period,
                                       std::chrono::milliseconds stopPoll)
    : BDBEnvThread(env, stopPoll), period_(period) {
  start();
}

BDBStatPrintThread::~BDBStatPrintThread() { stop(); }

void BDBStatPrintThread::run() {
  FILE* out = logFile;
  while (!stopRequested()) {
    // statLevel is read on every pass, so each pass prints the reports its current value asks for.
    if (statLevel >= 4 && out != nullptr) {
      time_t now = time(nullptr);
      char when[64];
      ctime_r(&now, when);
      // ctime_r ends its text with a newline, so each timestamp is followed by a blank line.
      fprintf(out, "%s\n", when);
      fflush(out);
    }
    // The reports reach the log through the environment's message callback.
    if (statLevel >= 4) env()->lock_stat_print(0);
    if (statLevel >= 8) env()->txn_stat_print(0);
    if (statLevel >= 12) env()->mutex_stat_print(0);
    if (statLevel >= 16) env()->log_stat_print(0);
    if (statLevel >= 20) env()->memp_stat_print(0);
    waitPeriod(period_);
  }
}
