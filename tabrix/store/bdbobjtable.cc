#include "tabrix/store/bdbobjtable.h"

#include <stdlib.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>
#include <utility>

#include "tabrix/log.h"
#include "tabrix/store/bdbbackup.h"
#include "tabrix/store/bdbenv.h"
#include "tabrix/store/bdbindex.h"
#include "tabrix/store/canonicaldirs.h"
#include "tabrix/store/tablelayout.h"

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
// QReadWriteLock synchronises inside Qt, which ThreadSanitizer does not see: tell it.
#define TABLE_LOCK_ACQUIRED(lock) __tsan_acquire(lock)
#define TABLE_LOCK_RELEASING(lock) __tsan_release(lock)
#else
#define TABLE_LOCK_ACQUIRED(lock) ((void)(lock))
#define TABLE_LOCK_RELEASING(lock) ((void)(lock))
#endif

// The table lock of one registered environment, shared by the registry and every lock and
// ticket taken of it. Once removeIfPanicked took the environment out of the registry, the
// lock holds it (retired) for the requests still inside, until one finds itself the last.
struct BDBEnvLock {
  QReadWriteLock rw{QReadWriteLock::Recursive};
  std::atomic<BDBEnv*> retired{nullptr};
};

namespace {
constexpr char kLogStem[] = "bdb";
// How long a writer waits for the readers before it looks again whether its lock still
// counts (a panicked environment's readers may never let go).
constexpr int kWriterLookMs = 50;

// Deletes the environment retired under lock once nobody holds the lock (taken for
// writing without waiting); else the last holder does, as it lets go (unlockTableLock). On
// one of the environment's own threads the deletion, which joins them, runs on a thread of
// its own.
void deleteRetiredIfLast(BDBEnvLock* lock, bool onOwnThread) {
  if (lock->retired.load() == nullptr || !lock->rw.tryLockForWrite()) return;
  TABLE_LOCK_ACQUIRED(lock);
  BDBEnv* env = lock->retired.exchange(nullptr);
  TABLE_LOCK_RELEASING(lock);
  lock->rw.unlock();
  if (env == nullptr) return;
  if (onOwnThread) {
    std::thread([env] { delete env; }).detach();
  } else {
    delete env;
  }
}

// Lets go of a table lock held for reading or writing.
void unlockTableLock(BDBEnvLock* lock) {
  TABLE_LOCK_RELEASING(lock);
  lock->rw.unlock();
  deleteRetiredIfLast(lock, false);
}
}  // namespace

// ---- BDBTableLock ----

BDBTableLock::BDBTableLock(BDBTableLock&& other) noexcept
    : lock_(std::move(other.lock_)),
      env_(other.env_),
      key_(std::move(other.key_)),
      removals_(other.removals_),
      write_(other.write_) {
  other.env_ = nullptr;
}

BDBTableLock& BDBTableLock::operator=(BDBTableLock&& other) noexcept {
  if (this != &other) {
    release();
    lock_ = std::move(other.lock_);
    env_ = other.env_;
    key_ = std::move(other.key_);
    removals_ = other.removals_;
    write_ = other.write_;
    other.env_ = nullptr;
  }
  return *this;
}

void BDBTableLock::release() {
  if (!lock_) return;
  unlockTableLock(lock_.get());
  lock_.reset();
  env_ = nullptr;
}

// ---- any table ----

BDBObjTable::BDBObjTable(uint32_t slotCount) : slots_(slotCount, nullptr) {}

BDBObjTable::~BDBObjTable() { releaseObjects(); }

void BDBObjTable::releaseObjects() {
  std::lock_guard<std::mutex> lock(mutex_);
  // A connection table mostly holds nothing: one look before three passes by kind.
  if (names.isEmpty() && std::all_of(slots_.begin(), slots_.end(), [](BDBObject* slot) { return slot == nullptr; })) {
    return;
  }
  // Cursors before the transactions they run in, transactions (which abort) before the
  // databases they touch.
  for (int type : {BDBObject::kCursor, BDBObject::kTxn, BDBObject::kIndex}) {
    for (BDBObject*& slot : slots_) {
      if (slot != nullptr && slot->objType() == type) {
        delete slot;
        slot = nullptr;
      }
    }
  }
  for (auto it = names.begin(); it != names.end();) {
    int desc = it.value() & ~kEnvDescBit;
    bool gone = (it.value() & kEnvDescBit) != 0 || desc <= 0 || desc >= static_cast<int>(slots_.size()) ||
                slots_[static_cast<size_t>(desc)] == nullptr;
    it = gone ? names.erase(it) : std::next(it);
  }
}

int BDBObjTable::addDesc(BDBObject* obj) {
  std::lock_guard<std::mutex> lock(mutex_);
  return addDescLocked(obj);
}

int BDBObjTable::addDescLocked(BDBObject* obj) {
  for (size_t d = 1; d < slots_.size(); ++d) {
    if (slots_[d] == nullptr) {
      slots_[d] = obj;
      return static_cast<int>(d);
    }
  }
  for (BDBObject* slot : slots_) {
    if (slot == nullptr || slot->objType() != BDBObject::kIndex) continue;
    const char* file = nullptr;
    const char* database = nullptr;
    static_cast<BDBIndex*>(slot)->get_dbname(&file, &database);
    LOG_ERROR << " addDesc objType " << slot->objType() << " fname " << (file ? file : "") << " dbname "
              << (database ? database : "");
  }
  return -1;
}

BDBObject* BDBObjTable::getObject(int desc, int type) {
  if ((desc & kEnvDescBit) != 0 && bot_env != nullptr) return bot_env->getObject(desc & ~kEnvDescBit, type);
  std::lock_guard<std::mutex> lock(mutex_);
  return getObjectLocked(desc, type);
}

BDBObject* BDBObjTable::getObjectLocked(int desc, int type) {
  BDBObject* obj = nullptr;
  if (desc >= 0 && desc < static_cast<int>(slots_.size())) obj = slots_[static_cast<size_t>(desc)];
  if (obj != nullptr && obj->objType() != type) {
    LOG_ERROR << "Object type mismatch (" << type << " " << obj->objType() << ") for descriptor " << desc;
    return nullptr;
  }
  if (obj == nullptr && desc != 0) LOG_ERROR << "Failed to get object for descriptor " << desc;
  return obj;
}

// ---- an environment's table ----

int BDBObjTable::addNamed(BDBObject* obj, const QString& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  return addNamedLocked(obj, key);
}

int BDBObjTable::addNamedLocked(BDBObject* obj, const QString& key) {
  int desc = addDescLocked(obj);
  if (desc < 1) return -1;
  names.insert(key, desc | kEnvDescBit);
  return desc | kEnvDescBit;
}

bool BDBObjTable::findNamedLocked(const QString& key, int type, BDBObject** out) {
  auto found = names.constFind(key);
  if (found == names.constEnd()) return false;
  *out = getObjectLocked(found.value() & ~kEnvDescBit, type);
  return true;
}

// ---- connection table ----

void BDBObjTable::clearConnection() {
  releaseObjects();
  bot_env = nullptr;
}

int BDBObjTable::addDescToEnv(BDBObject* obj, const QString& key) {
  return bot_env != nullptr ? bot_env->addNamed(obj, key) : -1;
}

int BDBObjTable::openDb(const QByteArray& file, const QByteArray& database, BDBIndex** out) {
  *out = nullptr;
  if (bot_env == nullptr) {
    LOG_CRIT << "bot_env is null";
    return -1;
  }
  return bot_env->openDatabase(file, database, out);
}

// ---- registry ----

EnvHome BDBObjTable::envHome(const QByteArray& tableName, DirectoryStamp* stamp) {
  // Each byte of a table name is one character; the file system gets its own spelling.
  const QString path =
      CanonicalDirectories::instance().canonical(QString::fromLatin1(envDirectory(tableName)), stamp);
  return {path, envKeyOfHome(path)};
}

QString BDBObjTable::canonicalDirectory(const QString& dir) {
  if (dir.isEmpty()) return QString();
  QByteArray path = QFile::encodeName(dir);
  if (!path.startsWith('/')) path = QFile::encodeName(QDir::currentPath()) + '/' + path;
  // The longest leading part that exists is resolved by the file system, links and ".."
  // as it follows them (a lexical clean would take "link/.." for the link's own folder);
  // the rest, not made yet, is appended as making it would name it.
  QByteArray existing = path;
  QList<QByteArray> missing;
  for (;;) {
    char* resolved = realpath(existing.constData(), nullptr);
    if (resolved != nullptr) {
      QString canonical = QFile::decodeName(resolved);
      free(resolved);
      for (auto part = missing.crbegin(); part != missing.crend(); ++part) {
        canonical = QDir::cleanPath(canonical + '/' + QFile::decodeName(*part));
      }
      return canonical;
    }
    const qsizetype slash = existing.lastIndexOf('/');
    if (slash <= 0) return QDir::cleanPath(QFile::decodeName(path));
    missing.append(existing.mid(slash + 1));
    existing.truncate(slash);
  }
}

void BDBObjTable::setMaintenanceTimings(const BDBMaintenanceTimings& timings) {
  std::lock_guard<std::mutex> lock(mutex_);
  timings_ = timings;
}

BDBEnv* BDBObjTable::registeredEnvLocked(const QString& key) {
  auto found = names.constFind(key);
  if (found == names.constEnd()) return nullptr;
  int desc = found.value();
  if (desc <= 0 || desc >= static_cast<int>(slots_.size())) return nullptr;
  BDBObject* obj = slots_[static_cast<size_t>(desc)];
  return obj != nullptr && obj->objType() == BDBObject::kEnv ? static_cast<BDBEnv*>(obj) : nullptr;
}

int BDBObjTable::addEnvLocked(BDBEnv* env, const QString& key) {
  int desc = addDescLocked(env);
  if (desc < 1) return -1;
  names.insert(key, desc);
  locks.insert(key, std::make_shared<BDBEnvLock>());
  return desc;
}

int BDBObjTable::openEnv(const EnvHome& where, BDBEnv** out, uint32_t slotCount, bool create) {
  const QString& key = where.key;
  const QString& home = where.path;
  *out = nullptr;
  // Held for the whole open: two requests never open one directory twice.
  std::lock_guard<std::mutex> lock(mutex_);
  if (BDBEnv* env = registeredEnvLocked(key)) {
    *out = env;
    return 0;
  }
  if (!create) {
    LOG_CRIT << "Failed to load env with id: " << key;
    return 3;
  }
  // A __log__ folder is its target's: shipping may make it there at any moment.
  const QByteArray homePath = QFile::encodeName(home);
  const DirectoryStamp enclosing =
      QDir(home).dirName() == BackupTarget::kLogFolderName ? DirectoryStamp::of(homePath + "/..") : DirectoryStamp();
  if (backupClaimsLocked(DirectoryStamp::of(homePath), enclosing, nullptr)) {
    LOG_ERROR << "env path " << home << " refused: a hot backup writes there";
    return 2;
  }
  auto* env = new BDBEnv(slotCount, DB_CXX_NO_EXCEPTIONS, timings_);
  env->setRegistry(this);
  int rc = env->open(home);
  if (rc != 0) {
    delete env;
    LOG_CRIT << "Failed to open env path: " << home << " id " << key << " rc " << rc;
    return rc;
  }
  LOG_DEBUG << "Adding new env path " << home << " id " << key;
  if (addEnvLocked(env, key) < 1) {
    delete env;
    LOG_CRIT << "Failed to add env with id: " << key;
    return 2;
  }
  *out = env;
  return 0;
}

bool BDBObjTable::backupClaimsLocked(const DirectoryStamp& folder, const DirectoryStamp& enclosing,
                                     const BDBEnv* except) {
  for (BDBObject* obj : slots_) {
    if (obj == nullptr || obj->objType() != BDBObject::kEnv || obj == except) continue;
    BDBHotBackupThread* backup = static_cast<BDBEnv*>(obj)->hotBackupThread();
    if (backup != nullptr && (backup->claims(folder) || backup->claims(enclosing))) return true;
  }
  return false;
}

int BDBObjTable::claimForBackup(BDBEnv* env, const DirectoryStamp& folder, const DirectoryStamp& enclosing,
                                const QString& target, std::vector<DirectoryStamp>* claimed) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (BDBObject* obj : slots_) {
    // A backup's copies would replace the files of another environment of this server.
    if (obj != nullptr && obj->objType() == BDBObject::kEnv && static_cast<BDBEnv*>(obj)->homeStamp() == folder) {
      LOG_ERROR << "backup target refused: \"" << target << "\" holds an open environment";
      return 2;
    }
  }
  // Two runs writing into one folder would leave a copy of neither.
  if (backupClaimsLocked(folder, enclosing, env)) {
    LOG_ERROR << "backup target refused: \"" << target << "\" is where a running backup writes";
    return 2;
  }
  env->hotBackupThread()->claimFolders({folder});
  claimed->push_back(folder);
  return 0;
}

int BDBObjTable::startHotBackup(BDBEnv* env, const QString& target, int mode) {
  BDBHotBackupThread* backup = env->hotBackupThread();
  if (backup == nullptr || (mode != BDBHotBackupThread::kFullBackup && mode != BDBHotBackupThread::kShipLogs)) {
    return env->startHotBackup(BackupTarget(), mode);
  }
  // Opened once: the folders checked and claimed are those the run writes into. A full
  // backup makes its target when missing.
  BackupTarget where = BackupTarget::resolve(target, mode == BDBHotBackupThread::kFullBackup);
  std::vector<DirectoryStamp> claimed;
  int rc = 0;
  if (where.isOpen()) {
    // The folder before its __log__: once the folder is claimed, no environment opens in a
    // __log__ made there since (openEnv), so the look at __log__ misses none.
    rc = claimForBackup(env, where.stamp, where.enclosing, target, &claimed);
    if (rc == 0 && where.openLogFolder(false)) rc = claimForBackup(env, where.logStamp, where.stamp, target, &claimed);
  }
  if (rc == 0) rc = env->startHotBackup(where, mode);
  backup->releaseFolders(claimed);
  return rc;
}

int BDBObjTable::lockTable(const QString& key, bool write, BDBTableLock* held, BDBEnv* expected) {
  held->release();
  std::shared_ptr<BDBEnvLock> tableLock;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    tableLock = locks.value(key);
  }
  if (!tableLock) {
    LOG_ERROR << "Failed to find lock for dbid: " << key;
    return 0;
  }
  // The registry mutex is not held while a writer waits for its readers.
  if (write) {
    while (!tableLock->rw.tryLockForWrite(kWriterLookMs)) {
      // A panicked environment's readers may wait inside Berkeley DB for ever: it leaves
      // the registry without them, and its lock then counts for nothing.
      removeIfPanicked(key);
      if (!isRegisteredLock(key, tableLock)) return 0;
    }
  } else if (!tableLock->rw.tryLockForRead()) {
    return 0;
  }
  TABLE_LOCK_ACQUIRED(tableLock.get());

  // The environment may have been removed (and another opened) between the look-up and
  // the lock: the lock counts only for the environment that is registered now.
  BDBEnv* env = nullptr;
  bool current;
  uint64_t removals = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    current = locks.value(key) == tableLock;
    if (current) env = registeredEnvLocked(key);
    removals = envRemovals();
  }
  if (!current || env == nullptr || (expected != nullptr && env != expected)) {
    unlockTableLock(tableLock.get());
    return 0;
  }
  held->lock_ = std::move(tableLock);
  held->env_ = env;
  held->key_ = key;
  held->removals_ = removals;
  held->write_ = write;
  return 1;
}

bool BDBObjTable::isRegisteredLock(const QString& key, const std::shared_ptr<BDBEnvLock>& lock) {
  std::lock_guard<std::mutex> guard(mutex_);
  return locks.value(key) == lock;
}

BDBTableTicket BDBObjTable::ticketOf(const BDBTableLock& held) const {
  // The count when the lock was granted: an environment removed since then (a panicked one
  // leaves while its requests hold the lock) makes the ticket good for nothing.
  return BDBTableTicket{held.lock_, held.env_, held.key_, held.removals_};
}

int BDBObjTable::relockForRead(const BDBTableTicket& ticket, BDBTableLock* held) {
  held->release();
  if (!ticket.lock || !ticket.lock->rw.tryLockForRead()) return 0;
  TABLE_LOCK_ACQUIRED(ticket.lock.get());
  // A removal bumps the count before it lets go of its environment: taken out by
  // removeEnv under this lock held for writing, or by removeIfPanicked before the last
  // holder of this lock can delete it.
  if (envRemovals() != ticket.removals) {
    unlockTableLock(ticket.lock.get());
    return 0;
  }
  held->lock_ = ticket.lock;
  held->env_ = ticket.env;
  held->key_ = ticket.key;
  held->removals_ = ticket.removals;
  held->write_ = false;
  return 1;
}

int BDBObjTable::removeEnv(BDBTableLock* held) {
  if (!held->held() || !held->forWrite()) return 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (locks.value(held->key_) == held->lock_) {
      int desc = names.value(held->key_);
      BDBObject* obj = desc > 0 && desc < static_cast<int>(slots_.size()) ? slots_[static_cast<size_t>(desc)] : nullptr;
      if (obj != nullptr && obj == static_cast<BDBObject*>(held->env_)) {
        slots_[static_cast<size_t>(desc)] = nullptr;
        envRemovals_.fetch_add(1, std::memory_order_acq_rel);
        names.remove(held->key_);
        locks.remove(held->key_);
        // Its directory is resolved afresh when it is next opened.
        CanonicalDirectories::instance().forget(held->env_->homeDir());
        // Still under the mutex: the directory is not opened again before this closes.
        delete held->env_;
      }
    }
  }
  held->release();
  return 0;
}

bool BDBObjTable::removeIfPanicked(const QString& key) { return removePanickedEnv(key, nullptr, false); }

bool BDBObjTable::removePanicked(BDBEnv* env) {
  return removePanickedEnv(envKeyOfHome(env->homeDir()), env, true);
}

bool BDBObjTable::removePanickedEnv(const QString& key, BDBEnv* expected, bool onOwnThread) {
  std::shared_ptr<BDBEnvLock> tableLock;
  {
    std::unique_lock<std::mutex> lock(mutex_, std::defer_lock);
    // On env's own thread: the registry may be deleting env under its mutex (removeEnv, a
    // full registry), waiting for this very thread, which then has nothing to remove.
    while (!lock.try_lock()) {
      if (!onOwnThread) {
        lock.lock();
        break;
      }
      if (expected->stopping()) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    BDBEnv* env = registeredEnvLocked(key);
    tableLock = locks.value(key);
    if (env == nullptr || !env->panicked() || (expected != nullptr && env != expected) || !tableLock) return false;
    LOG_CRIT << "Environment " << env->homeDir()
             << " panicked (DB_RUNRECOVERY): closed, its next request opens it with recovery";
    // Out of the registry at once: requests inside it may never come back (Berkeley DB
    // wakes no thread waiting on one of its locks once it panicked), so nobody waits for
    // them. The next request on its tables opens it afresh.
    slots_[static_cast<size_t>(names.value(key))] = nullptr;
    envRemovals_.fetch_add(1, std::memory_order_acq_rel);
    names.remove(key);
    locks.remove(key);
    CanonicalDirectories::instance().forget(env->homeDir());
    env->requestStopThreads();
    tableLock->retired.store(env);
  }
  deleteRetiredIfLast(tableLock.get(), onOwnThread);
  return true;
}

void BDBObjTable::removeAllEnvs() {
  QList<QString> keys;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    keys = locks.keys();
  }
  for (const QString& key : keys) {
    BDBTableLock held;
    if (lockTable(key, true, &held)) removeEnv(&held);
  }
}

void BDBObjTable::abandonBackups() {
  // Held throughout: no environment is removed (and its thread joined) meanwhile.
  std::lock_guard<std::mutex> lock(mutex_);
  for (BDBObject* obj : slots_) {
    if (obj == nullptr || obj->objType() != BDBObject::kEnv) continue;
    if (BDBHotBackupThread* backup = static_cast<BDBEnv*>(obj)->hotBackupThread()) backup->abandon();
  }
}

void BDBObjTable::flushLogs() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (BDBObject* obj : slots_) {
    if (obj != nullptr && obj->objType() == BDBObject::kEnv) static_cast<BDBEnv*>(obj)->log_flush(nullptr);
  }
}
