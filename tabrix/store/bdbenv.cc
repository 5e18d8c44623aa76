#include "tabrix/store/bdbenv.h"

#include <sys/stat.h>

#include <QFile>
#include <cerrno>
#include <cstdlib>

#include "tabrix/log.h"
#include "tabrix/store/bdbbackup.h"
#include "tabrix/store/bdbcallbacks.h"
#include "tabrix/store/bdbindex.h"
#include "tabrix/store/bdbmaintenance.h"
#include "tabrix/store/tablelayout.h"

namespace {
constexpr char kLogStem[] = "bdb";
// Created, recovered at every open, free-threaded, fully transactional, regions in
// process memory (one process per directory).
constexpr uint32_t kEnvOpenFlags = DB_CREATE | DB_RECOVER | DB_THREAD | DB_INIT_LOCK | DB_INIT_LOG |
                                   DB_INIT_MPOOL | DB_INIT_TXN | DB_LOCKDOWN | DB_PRIVATE;
static_assert(kEnvOpenFlags == 0x16723, "environment open flags");
// Room for the bookkeeping of every database an environment's table can hold, with margin.
constexpr uint32_t kEnvCacheBytes = 8u << 20;
constexpr uint32_t kPageSize = 2048;
constexpr uint32_t kDbOpenFlags = DB_CREATE | DB_THREAD | DB_AUTO_COMMIT;
static_assert(kDbOpenFlags == 289, "database open flags");
}  // namespace

#if defined(__SANITIZE_THREAD__)
// Berkeley DB hands its pthread mutexes from thread to thread for lock waits, which
// ThreadSanitizer's lock-order check reads as inversions inside the library. Its cache
// pages also pass between a writer and the checkpointer's page writes under latches of
// its own, which the uninstrumented library's accesses through pwrite and memcpy don't show.
// Qt is not built for ThreadSanitizer: a finished QThread or pool thread is waited for
// through Qt's own futex-based mutex, so destroying its wait condition looks like a race
// inside Qt.
extern "C" const char* __tsan_default_suppressions() {
  return "deadlock:libdb_cxx-5.3.so\n"
         "race:libdb_cxx-5.3.so\n"
         "race:QWaitCondition::~QWaitCondition\n";
}
#endif

BDBEnv::BDBEnv(uint32_t slotCount, uint32_t flags, const BDBMaintenanceTimings& timings)
    : DbEnv(flags), BDBObjTable(slotCount), timings_(timings) {
  set_msgcall(onBdbMessage);
  set_errcall(onBdbError);
  set_feedback(onBdbFeedback);
  set_event_notify(onBdbEvent);
}

BDBEnv::~BDBEnv() {
  stopThreads();
  // Databases close before their environment.
  releaseObjects();
  // A panicked environment gives back only its file handles here; its memory stays lost.
  DbEnv::close(0);
}

void BDBEnv::onBdbEvent(DbEnv* dbenv, uint32_t event, void*) {
  if (event == DB_EVENT_PANIC) static_cast<BDBEnv*>(dbenv)->panicked_ = true;
}

int BDBEnv::open(const QString& home) {
  if (openTried_) return EINVAL;
  // Berkeley DB would fail too, but only after recovery had set up (and then leaked) its
  // private regions: a client naming a missing directory again and again must cost nothing.
  QByteArray path = QFile::encodeName(home);
  struct stat info;
  if (home.isEmpty() || stat(path.constData(), &info) != 0 || !S_ISDIR(info.st_mode)) return ENOENT;
  // No intermediate-directory mode: with one, Berkeley DB would make a vanished home again
  // for the next database it opens, and the environment would live on in two folders.
  set_alloc(malloc, realloc, free);  // lists Berkeley DB hands back are released with free
  set_flags(DB_AUTO_COMMIT, 1);
  log_set_config(DB_LOG_DSYNC, 1);
  // Every open database file takes its bookkeeping from the cache region: with Berkeley
  // DB's default cache, the 738th open file panics the whole environment, far below the
  // 1024 databases an environment may hold (four fully scanned tables).
  set_cachesize(0, kEnvCacheBytes, 1);
  openTried_ = true;
  int rc = DbEnv::open(path.constData(), kEnvOpenFlags, 0);
  if (rc != 0) return rc;
  home_ = home;
  homeStamp_ = DirectoryStamp::of(path);
  opened_ = true;

  lockDetect_ = std::make_unique<BDBLockDetectThread>(this, timings_.lockDetectPeriod, timings_.stopPollInterval);
  checkpoint_ = std::make_unique<BDBCheckpointThread>(this, timings_.checkpointPeriod, timings_.stopPollInterval,
                                                      timings_.firstCheckpointDelay);
  statPrint_ = std::make_unique<BDBStatPrintThread>(this, timings_.statPrintPeriod, timings_.stopPollInterval);
  cacheFlush_ = std::make_unique<BDBCacheFlushThread>(this, timings_.tricklePeriod, timings_.stopPollInterval);
  // Started only on command.
  hotBackup_ = std::make_unique<BDBHotBackupThread>(this, timings_.backupShipPeriod, timings_.backupControlPoll);
  return 0;
}

int BDBEnv::openDatabase(const QByteArray& file, const QByteArray& database, BDBIndex** out) {
  *out = nullptr;
  const QString key = QString::fromLatin1(dbRegistryKey(file, database));
  std::unique_lock<std::mutex> table = holdTable();
  BDBObject* found = nullptr;
  if (findNamedLocked(key, BDBObject::kIndex, &found)) {
    *out = static_cast<BDBIndex*>(found);
    return *out != nullptr ? 0 : kBdbNoHandle;
  }

  const QString fileName = QString::fromLatin1(file);
  const QString databaseName = QString::fromLatin1(database);
  auto* index = new BDBIndex(this, DB_CXX_NO_EXCEPTIONS);
  int rc = kBdbNoHandle;  // no handle made: the environment panicked
  if (index->made()) {
    index->set_pagesize(kPageSize);
    rc = index->open(fileName, databaseName, DB_BTREE, kDbOpenFlags);
  }
  if (rc != 0) {
    delete index;
    LOG_CRIT << "Failed to open DB dbpath: " << fileName << " dbname " << databaseName << " rc " << rc << " flags "
             << kDbOpenFlags;
    return kBdbNoHandle;
  }
  if (addNamedLocked(index, key) < 1) {
    delete index;
    LOG_CRIT << "Failed to open DB with id: " << key;
    return kBdbNoHandle;
  }
  *out = index;
  return 0;
}

int BDBEnv::startHotBackup(const BackupTarget& target, int mode) {
  if (!hotBackup_) return 3;
  return hotBackup_->control(target, mode);
}

void BDBEnv::setBackupActive(bool active) {
  std::lock_guard<std::mutex> lock(logRemovalMutex_);
  backupActive_ = active;
}

void BDBEnv::requestStopThreads() {
  stopping_ = true;
  if (checkpoint_) checkpoint_->requestStop();
  if (lockDetect_) lockDetect_->requestStop();
  if (statPrint_) statPrint_->requestStop();
  if (cacheFlush_) cacheFlush_->requestStop();
  if (hotBackup_) hotBackup_->requestStop();
}

void BDBEnv::stopThreads() {
  // Ask all first, so that they wind down together.
  requestStopThreads();
  for (BDBEnvThread* thread : {static_cast<BDBEnvThread*>(checkpoint_.get()),
                               static_cast<BDBEnvThread*>(lockDetect_.get()),
                               static_cast<BDBEnvThread*>(statPrint_.get()),
                               static_cast<BDBEnvThread*>(cacheFlush_.get())}) {
    if (thread) thread->waitStopped();
  }
  checkpoint_.reset();
  lockDetect_.reset();
  statPrint_.reset();
  cacheFlush_.reset();
  // A full backup in progress is not interrupted; shipping stops at once.
  if (hotBackup_) hotBackup_->waitStopped();
  hotBackup_.reset();
}
