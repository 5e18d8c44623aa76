// The periodic maintenance threads of an open environment: deadlock detector,
// checkpointer (which may also remove log files nobody needs), cache trickler and
// statistics printer. BDBEnv::open starts them and the environment's destructor stops
// them; nothing else creates or stops them.
#pragma once

#include <atomic>
#include <chrono>

#include "tabrix/store/bdbenvthread.h"

// Whether checkpointers may remove log files that recovery no longer needs. False at start;
// cleared when a hot backup starts and set when backup is disabled (bdbbackup.h). A
// checkpointer also keeps every log file while its own environment's backup runs.
extern std::atomic<bool> logRemovalAllowed;

// Runs Berkeley DB's deadlock detection (youngest locker loses) every period.
class BDBLockDetectThread final : public BDBEnvThread {
 public:
  explicit BDBLockDetectThread(BDBEnv* env, std::chrono::milliseconds period = std::chrono::milliseconds(4000),
                               std::chrono::milliseconds stopPoll = std::chrono::milliseconds(10000));
  ~BDBLockDetectThread() override;

 private:
  void run() override;
  const std::chrono::milliseconds period_;
};

// Checkpoints after firstDelay (at once by default) and then every period, removing
// unneeded log files while that is allowed (logRemovalAllowed, and no backup of this
// environment runs). A checkpoint that fails because the environment panicked hands it to
// its registry's removal (BDBObjTable::removePanicked); any other failed checkpoint ends
// the process with exit code 1.
class BDBCheckpointThread final : public BDBEnvThread {
 public:
  explicit BDBCheckpointThread(BDBEnv* env, std::chrono::milliseconds period = std::chrono::milliseconds(300000),
                               std::chrono::milliseconds stopPoll = std::chrono::milliseconds(10000),
                               std::chrono::milliseconds firstDelay = std::chrono::milliseconds(0));
  ~BDBCheckpointThread() override;

 private:
  void run() override;
  const std::chrono::milliseconds period_;
  const std::chrono::milliseconds firstDelay_;
};

// Writes dirty cache pages at once and then every period, keeping 30% of the cache clean.
class BDBCacheFlushThread final : public BDBEnvThread {
 public:
  explicit BDBCacheFlushThread(BDBEnv* env, std::chrono::milliseconds period = std::chrono::milliseconds(300000),
                               std::chrono::milliseconds stopPoll = std::chrono::milliseconds(10000));
  ~BDBCacheFlushThread() override;

 private:
  void run() override;
  const std::chrono::milliseconds period_;
};

// Prints the environment's statistics to the log every period, as much as statLevel asks
// (4: locks, 8: transactions, 12: mutexes, 16: log, 20: cache).
class BDBStatPrintThread final : public BDBEnvThread {
 public:
  explicit BDBStatPrintThread(BDBEnv* env, std::chrono::milliseconds period = std::chrono::milliseconds(60000),
                              std::chrono::milliseconds stopPoll = std::chrono::milliseconds(10000));
  ~BDBStatPrintThread() override;

 private:
  void run() override;
  const std::chrono::milliseconds period_;
};

// Ends the process at once with code, after flushing the server's log.
[[noreturn]] void bdbFatalExit(int code);
