// BDBEnv: one transactional Berkeley DB environment, one directory on disk, with its own
// table of open databases (the BDBObjTable base) and its maintenance threads. The registry
// (BDBObjTable::openEnv) creates and opens it, request threads share it while they hold its
// table lock, and the registry deletes it (BDBObjTable::removeEnv), which stops its threads,
// closes its databases and then the environment, leaving the files on disk. An environment
// that Berkeley DB declared panicked (panicked()) is good for nothing but its removal
// (BDBObjTable::removeIfPanicked), which a failed request or its checkpointer asks for.
#pragma once

#include <db_cxx.h>

#include <QByteArray>
#include <QString>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "tabrix/store/bdbobject.h"
#include "tabrix/store/bdbobjtable.h"
#include "tabrix/store/canonicaldirs.h"
#include "tabrix/store/maintenancetimings.h"

class BDBCacheFlushThread;
class BDBIndex;
class BDBCheckpointThread;
class BDBHotBackupThread;
struct BackupTarget;
class BDBLockDetectThread;
class BDBStatPrintThread;

class BDBEnv : public DbEnv, public BDBObject, public BDBObjTable {
 public:
  // slotCount: size of the environment's database table (the registry gives 1024); flags:
  // DbEnv's construction flags (callers pass DB_CXX_NO_EXCEPTIONS).
  BDBEnv(uint32_t slotCount, uint32_t flags, const BDBMaintenanceTimings& timings = BDBMaintenanceTimings());
  ~BDBEnv() override;
  BDBEnv(const BDBEnv&) = delete;
  BDBEnv& operator=(const BDBEnv&) = delete;

  int objType() const override { return kEnv; }

  // Opens (creating when missing, recovering always) the environment in the existing
  // directory home and starts its maintenance threads. 0; ENOENT when home is no
  // directory; else Berkeley DB's code. After Berkeley DB failed an open the environment
  // can only be deleted (EINVAL).
  int open(const QString& home);

  // The database `database` of `file` (relative to the home; bytes, each byte one
  // character), B-tree with 2048-byte pages, created when missing, opened on first use and
  // registered in this environment's table under dbRegistryKey. Request threads reach it
  // through their connection table (BDBObjTable::openDb). 0 or 12 (with a CRIT line). The
  // table's mutex is held for the whole open, so a database is never opened twice.
  int openDatabase(const QByteArray& file, const QByteArray& database, BDBIndex** out);

  // Starts, switches or stops a hot backup into target (BDBHotBackupThread::control), as
  // BDBObjTable::startHotBackup resolved it. 3 while the environment has no backup thread
  // (it is not open).
  int startHotBackup(const BackupTarget& target, int mode);
  // The backup thread; null until open succeeded.
  BDBHotBackupThread* hotBackupThread() const { return hotBackup_.get(); }

  // Whether a backup of this environment runs; while it does, its checkpointer keeps every
  // log file. Set by the backup thread.
  bool backupActive() const { return backupActive_.load(); }
  void setBackupActive(bool active);
  // Held by a checkpointer from deciding to remove log files until it has removed them, so
  // a backup that starts meanwhile (setBackupActive) waits for the removal to end.
  std::unique_lock<std::mutex> holdLogRemoval() { return std::unique_lock<std::mutex>(logRemovalMutex_); }

  // The registry that opened it, whose removal its checkpointer hands it to once it
  // panicked; null for an environment opened on its own. Set before open.
  void setRegistry(BDBObjTable* registry) { registry_ = registry; }
  BDBObjTable* registry() const { return registry_; }
  // Asks its threads to stop, without waiting for them (the destructor does).
  void requestStopThreads();
  // Whether its threads were asked to stop: it is being deleted, or soon will be.
  bool stopping() const { return stopping_.load(); }

  // The directory given to open, and which one it was when opened (a backup never
  // writes there, however its target is spelled).
  const QString& homeDir() const { return home_; }
  const DirectoryStamp& homeStamp() const { return homeStamp_; }
  bool isOpen() const { return opened_; }
  // Whether Berkeley DB panicked (its files vanished, a write failed, ...): from then on
  // every call answers DB_RUNRECOVERY and no handle can be made, until the environment is
  // closed and opened again with recovery. Any thread.
  bool panicked() const { return panicked_.load(); }

 private:
  // Berkeley DB's event callback, on whichever thread met the event.
  static void onBdbEvent(DbEnv* dbenv, uint32_t event, void* info);
  void stopThreads();

  const BDBMaintenanceTimings timings_;
  BDBObjTable* registry_ = nullptr;
  QString home_;
  DirectoryStamp homeStamp_;
  bool opened_ = false;
  std::mutex logRemovalMutex_;  // see holdLogRemoval
  bool openTried_ = false;  // DbEnv::open was called
  std::atomic<bool> backupActive_{false};
  std::atomic<bool> panicked_{false};
  std::atomic<bool> stopping_{false};
  std::unique_ptr<BDBLockDetectThread> lockDetect_;
  std::unique_ptr<BDBCheckpointThread> checkpoint_;
  std::unique_ptr<BDBStatPrintThread> statPrint_;
  std::unique_ptr<BDBCacheFlushThread> cacheFlush_;
  std::unique_ptr<BDBHotBackupThread> hotBackup_;
};
