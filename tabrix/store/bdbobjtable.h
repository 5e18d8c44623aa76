// BDBObjTable: a mutex-guarded table of storage objects addressed by small descriptors,
// with an index from names to descriptors. Three kinds of instance:
//  - the registry (the server's, 8192 slots): every open environment under its EnvHome key,
//    "env::" + the canonical path of its directory, with one recursive read-write table
//    lock each;
//  - an environment's own table (the BDBEnv base, 1024 slots): its open databases under
//    "db::" + file + ":" + database (dbRegistryKey), registered by the environment itself;
//  - a request's connection table (256 slots): no objects, only the request's current
//    environment (botEnv), through which the request opens databases.
// Registry calls may come from any thread; a connection table belongs to one connection and
// serves its requests one after the other (clearConnection between them).
//
// How a request reaches its table (BDBRequest::resolveEnv, lockTableForRead, resolveDb):
//   EnvHome home = BDBObjTable::envHome(tableName);
//   BDBEnv* env;  int rc = registry->openEnv(home, &env, 1024, true);
//   if (rc == 0) connTable->setBotEnv(env);
//   BDBTableLock lock;
//   if (rc == 0 && !registry->lockTable(home.key, false, &lock, env)) rc = 3;
//   ... connTable->openDb(file, database, &db) ...   (the lock held until the reply)
// An environment is deleted only under its table lock held for writing, so while a request
// holds the lock for reading its environment stays open. DeleteTable removes one under that
// lock (removeEnv); a panicked one leaves the registry at once (removeIfPanicked) and is
// deleted by the last holder of its lock, since Berkeley DB may never wake a request
// waiting inside it.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QReadWriteLock>
#include <QString>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "tabrix/store/bdbobject.h"
#include "tabrix/store/canonicaldirs.h"
#include "tabrix/store/maintenancetimings.h"

class BDBEnv;
class BDBIndex;
struct BDBEnvLock;

// Where the environment of a table lives and how the registry knows it: the canonical path
// of the table's environment directory, and the registry key "env::" + that path.
struct EnvHome {
  QString path;
  QString key;
};

// BDBTableLock: one table lock held by the thread that took it (BDBObjTable::lockTable),
// and the environment it guards. Released by release() or on destruction, on that thread.
class BDBTableLock {
 public:
  BDBTableLock() = default;
  ~BDBTableLock() { release(); }
  BDBTableLock(BDBTableLock&& other) noexcept;
  BDBTableLock& operator=(BDBTableLock&& other) noexcept;
  BDBTableLock(const BDBTableLock&) = delete;
  BDBTableLock& operator=(const BDBTableLock&) = delete;

  bool held() const { return lock_ != nullptr; }
  bool forWrite() const { return write_; }
  // The environment this lock guards (still registered when the lock was granted).
  BDBEnv* env() const { return env_; }
  void release();

 private:
  friend class BDBObjTable;
  std::shared_ptr<BDBEnvLock> lock_;
  BDBEnv* env_ = nullptr;
  QString key_;
  uint64_t removals_ = 0;  // the registry's envRemovals() when the lock was granted
  bool write_ = false;
};

// What a connection keeps of a table lock it was granted for reading, to take the same
// lock again without the registry's look-ups (BDBObjTable::relockForRead).
struct BDBTableTicket {
  std::shared_ptr<BDBEnvLock> lock;
  BDBEnv* env = nullptr;
  QString key;
  uint64_t removals = 0;  // the registry's envRemovals() while the lock was held
};

class BDBObjTable {
 public:
  // A descriptor with this bit names a slot of the botEnv's table.
  static constexpr int kEnvDescBit = 0x1000000;

  explicit BDBObjTable(uint32_t slotCount);
  // Deletes the objects it holds (cursors, then transactions, then databases); environments
  // are left alone (removeAllEnvs closes them).
  virtual ~BDBObjTable();
  BDBObjTable(const BDBObjTable&) = delete;
  BDBObjTable& operator=(const BDBObjTable&) = delete;

  // --- Any table ---
  // Stores obj (now owned) in the lowest free slot 1..N-1 and returns it; -1 when full,
  // after listing the open databases in the log.
  int addDesc(BDBObject* obj);
  // The object of descriptor desc if its type is `type`, else null (with an ERROR line).
  BDBObject* getObject(int desc, int type);

  // --- An environment's table ---
  // Stores obj (now owned) and names it key; the descriptor, with kEnvDescBit set, or -1
  // when the table is full.
  int addNamed(BDBObject* obj, const QString& key);

  // --- Connection table ---
  // Deletes the objects held and forgets botEnv: the table as new, for the connection's
  // next request.
  void clearConnection();
  void setBotEnv(BDBEnv* env) { bot_env = env; }
  BDBEnv* botEnv() const { return bot_env; }
  // addNamed on botEnv's table; -1 without botEnv.
  int addDescToEnv(BDBObject* obj, const QString& key);
  // The database `database` of `file` in botEnv (BDBEnv::openDatabase): 0, -1 (no botEnv)
  // or 12. file and database are bytes, each byte one character, as table names are.
  // REQUIRES: the calling thread has no transaction open: the open takes locks of its own,
  // which may wait for that transaction's (two names for one file), a wait Berkeley DB's
  // deadlock detector can't see.
  int openDb(const QByteArray& file, const QByteArray& database, BDBIndex** out);

  // --- Registry ---
  // The environment registered under home.key, opened in home.path (with `slotCount`
  // database slots) and registered when missing and create is set. 0; 3 not registered and
  // not create; 2 registry full, or home.path is a folder a hot backup claims, or the
  // __log__ folder of one (startHotBackup); else Berkeley DB's code of the failed open.
  int openEnv(const EnvHome& home, BDBEnv** out, uint32_t slotCount, bool create);
  // Starts (mode 1 full backup, 2 log shipping), or stops (any other mode), env's hot
  // backup into target (BDBEnv::startHotBackup), opened once (BackupTarget). A start is
  // refused with 2 when a folder it would write into (by device and inode, however
  // spelled) is a registered environment's home, or is claimed by another environment's
  // backup (or is the __log__ folder of one). Those checks and the claim of each folder are
  // made under the mutex openEnv holds while it checks the claims and registers, so
  // neither side slips in between. REQUIRES: env's table lock held.
  int startHotBackup(BDBEnv* env, const QString& target, int mode);
  // Takes the table lock of the environment registered under key (an EnvHome key): for
  // reading without waiting, for writing waiting for the readers while the lock is still
  // the registered one (a panicked environment is removed meanwhile, removeIfPanicked). 1
  // and *held when granted and the environment is still registered (and is `expected`, when
  // given); else 0 and nothing held.
  int lockTable(const QString& key, bool write, BDBTableLock* held, BDBEnv* expected = nullptr);
  // The ticket of a lock lockTable granted for reading, to be kept after its release; good
  // only while no environment was removed since the lock was granted.
  BDBTableTicket ticketOf(const BDBTableLock& held) const;
  // lockTable for reading of the ticket's environment, without the look-ups: 1 and *held
  // when the lock is granted and no environment was removed since the ticket was made (so
  // it is still the registered one); else 0 and nothing held, and lockTable will answer.
  int relockForRead(const BDBTableTicket& ticket, BDBTableLock* held);
  // How many environments removeEnv and removeIfPanicked have removed so far: while it
  // stays the same, every environment seen registered still is, with its lock and its
  // databases.
  uint64_t envRemovals() const { return envRemovals_.load(std::memory_order_acquire); }
  // Closes and forgets the environment whose table lock `held` holds for writing (stopping
  // its threads, closing its databases, files left on disk), then releases and forgets the
  // lock. Nothing is removed when that environment is no longer registered. 0 always.
  int removeEnv(BDBTableLock* held);
  // Takes the environment registered under key (an EnvHome key) out of the registry at
  // once, with its name and table lock, if Berkeley DB panicked it: the next request opens
  // it again, with recovery. Requests still inside it keep it: the last to let go of its
  // lock deletes it (one waiting on a Berkeley DB lock may never come back, and keeps it
  // for good); its threads are asked to stop meanwhile. Never waits for a table lock.
  // Whether it was removed. Any thread but the environment's own.
  bool removeIfPanicked(const QString& key);
  // removeIfPanicked of env, if it is the one registered in its home, from one of env's own
  // threads (its checkpointer): env is then deleted on a thread of its own, which joins it.
  bool removePanicked(BDBEnv* env);
  // Removes every environment, each under its table lock (tests, orderly ends).
  void removeAllEnvs();
  // Writes every open environment's log to disk.
  void flushLogs();
  // On the way out of the process: abandons every environment's hot backup and joins its
  // thread (BDBHotBackupThread::abandon).
  void abandonBackups();
  // Periods for the maintenance threads of environments opened from now on.
  void setMaintenanceTimings(const BDBMaintenanceTimings& timings);

  // The one road from a table name to its environment: the directory (tablelayout's
  // envDirectory, bytes until here) resolved in the file system, and its registry key.
  // Resolved once per spelling while it names the same directory (CanonicalDirectories);
  // removeEnv makes the directory of the environment it closes resolve afresh.
  // stamp: the directory the name's spelling named, when known (CanonicalDirectories).
  static EnvHome envHome(const QByteArray& tableName, DirectoryStamp* stamp = nullptr);
  // dir with symbolic links, "." and ".." resolved as the file system follows them; for a
  // path that does not exist (yet), its longest existing part so resolved with the rest
  // appended, as making it would name it; empty for an empty dir.
  static QString canonicalDirectory(const QString& dir);

 protected:
  // Deletes the held objects by kind (see the destructor). Idempotent.
  void releaseObjects();

  // For a subclass that does more under the table's mutex than one call (an environment
  // opening a database holds it for the whole open).
  std::unique_lock<std::mutex> holdTable() { return std::unique_lock<std::mutex>(mutex_); }
  // REQUIRES: holdTable held. The object named key, of type `type`, in *out: true when the
  // name is known (*out null, with an ERROR line, when its object is not of that type).
  bool findNamedLocked(const QString& key, int type, BDBObject** out);
  // REQUIRES: holdTable held. addNamed.
  int addNamedLocked(BDBObject* obj, const QString& key);

 private:
  // REQUIRES: mutex_ held.
  int addDescLocked(BDBObject* obj);
  BDBObject* getObjectLocked(int desc, int type);
  int addEnvLocked(BDBEnv* env, const QString& key);
  BDBEnv* registeredEnvLocked(const QString& key);
  // removeIfPanicked of the environment registered under key, when it is env (if given).
  bool removePanickedEnv(const QString& key, BDBEnv* env, bool onOwnThread);
  // Whether lock is still the table lock registered under key.
  bool isRegisteredLock(const QString& key, const std::shared_ptr<BDBEnvLock>& lock);
  // Whether a registered environment's hot backup, other than except's, claims folder or
  // (for a folder named __log__) the folder enclosing it.
  bool backupClaimsLocked(const DirectoryStamp& folder, const DirectoryStamp& enclosing, const BDBEnv* except);
  // Claims folder for env's start command unless it is a registered environment's home or
  // another backup's (backupClaimsLocked): 0 and the folder added to *claimed, or 2.
  int claimForBackup(BDBEnv* env, const DirectoryStamp& folder, const DirectoryStamp& enclosing,
                     const QString& target, std::vector<DirectoryStamp>* claimed);

  static QString envKeyOfHome(const QString& home) { return QStringLiteral("env::") + home; }

  std::mutex mutex_;  // guards slots_, names, locks and timings_
  std::vector<BDBObject*> slots_;  // ("slots" is a Qt keyword)
  QHash<QString, int> names;
  QHash<QString, std::shared_ptr<BDBEnvLock>> locks;
  BDBMaintenanceTimings timings_;
  BDBEnv* bot_env = nullptr;  // connection tables: the request's environment
  // Bumped under mutex_ as an environment leaves the registry.
  std::atomic<uint64_t> envRemovals_{0};
};
