#include "tabrix/store/bdbbackup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "platform/descriptor.h"
#include "tabrix/log.h"
#include "tabrix/store/bdbenv.h"
#include "tabrix/store/bdbmaintenance.h"
#include "tabrix/store/bdbobjtable.h"

namespace {

constexpr char kLogStem[] = "bdb";
constexpr char kMarkerName[] = "BackupInProgress.tmp";
constexpr char kLogFolderName[] = "__log__";

constexpr uint32_t kBackupFlags = DB_CREATE | DB_BACKUP_SINGLE_DIR;
static_assert(kBackupFlags == 0x21, "hot backup flags");

using platform::Descriptor;

bool writeAll(int fd, const char* data, ssize_t size) {
  while (size > 0) {
    ssize_t written = ::write(fd, data, static_cast<size_t>(size));
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    size -= written;
  }
  return true;
}

// Copies source into a new file at destination and flushes it to disk.
bool copyToDisk(const QByteArray& source, const QByteArray& destination) {
  Descriptor in(::open(source.constData(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return false;
  struct stat info;
  if (fstat(in.get(), &info) != 0) return false;
  Descriptor out(::open(destination.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, info.st_mode & 0777));
  if (out.get() < 0) return false;
  char buffer[64 * 1024];
  for (;;) {
    ssize_t got = ::read(in.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (got == 0) break;
    if (!writeAll(out.get(), buffer, got)) return false;
  }
  return fsync(out.get()) == 0 && out.close();
}

// Flushes a directory's entries (renames, creations, removals) to disk.
bool syncDirectory(const QString& dir) {
  Descriptor fd(::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return fd.get() >= 0 && fsync(fd.get()) == 0;
}

// Berkeley DB's full backup writes each file through these callbacks, so that a backup
// abandoned on the way out of the process stops at its next block, and every file is on
// disk when the backup returns. The handle is the file's descriptor.
constexpr mode_t kBackupFileMode = 0600;  // as Berkeley DB's own copies
constexpr uint64_t kGigabyte = 1ull << 30;

int openBackupFile(DbEnv*, const char* dbname, const char* target, void** handle) {
  const QString path = QDir(QFile::decodeName(target)).filePath(QFile::decodeName(dbname));
  int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kBackupFileMode);
  if (fd < 0) return errno;
  *handle = reinterpret_cast<void*>(static_cast<intptr_t>(fd));
  return 0;
}

int writeBackupFile(DbEnv* dbenv, uint32_t offsetGigabytes, uint32_t offsetBytes, uint32_t size, uint8_t* buffer,
                    void* handle) {
  BDBHotBackupThread* thread = static_cast<BDBEnv*>(dbenv)->hotBackupThread();
  if (thread != nullptr && thread->abandoned()) return EINTR;
  const int fd = static_cast<int>(reinterpret_cast<intptr_t>(handle));
  off_t offset = static_cast<off_t>(offsetGigabytes * kGigabyte + offsetBytes);
  const char* data = reinterpret_cast<const char*>(buffer);
  while (size > 0) {
    ssize_t written = ::pwrite(fd, data, size, offset);
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data += written;
    offset += written;
    size -= static_cast<uint32_t>(written);
  }
  return 0;
}

int closeBackupFile(DbEnv*, const char*, void* handle) {
  const int fd = static_cast<int>(reinterpret_cast<intptr_t>(handle));
  int rc = fsync(fd) == 0 ? 0 : errno;
  if (::close(fd) != 0 && rc == 0) rc = errno;
  return rc;
}

}  // namespace

BDBHotBackupThread::BDBHotBackupThread(BDBEnv* env, std::chrono::milliseconds shipPeriod,
                                       std::chrono::milliseconds controlPoll)
    : BDBEnvThread(env, controlPoll), shipPeriod_(shipPeriod) {
  env->set_backup_callbacks(openBackupFile, writeBackupFile, closeBackupFile);
}

BDBHotBackupThread::~BDBHotBackupThread() { stop(); }

BackupTarget BackupTarget::resolve(const QString& target) {
  BackupTarget resolved;
  resolved.commanded = target;
  if (target.isEmpty()) return resolved;
  resolved.path = BDBObjTable::canonicalDirectory(target);
  // A __log__ that is a link leads the logs elsewhere: that is the folder they go to.
  resolved.logPath = BDBObjTable::canonicalDirectory(QDir(resolved.path).filePath(kLogFolderName));
  return resolved;
}

int BDBHotBackupThread::control(const BackupTarget& where, int mode) {
  const QString& target = where.commanded;
  std::lock_guard<std::mutex> lock(controlMutex_);
  if (mode != kFullBackup && mode != kShipLogs) {
    // The run, if any, ends at its next look; log removal resumes at once.
    requestStop();
    mode_ = mode;
    disable();
    return 0;
  }
  if (abandoned_) {
    LOG_WARN << "backup into " << target << " refused: the server is ending";
    return 1;
  }

  // Backing up into nowhere, or over the environment itself, would lose data.
  const QString home = BDBObjTable::canonicalDirectory(env()->homeDir());
  if (where.path.isEmpty() || where.path == home) {
    LOG_ERROR << "backup target refused for " << home << ": \"" << target << "\"";
    return 2;
  }
  // So would copying over the files of an environment that some process has open there.
  for (const QString& dir : where.folders()) {
    if (!QDir(dir).entryList({"__db.*"}, QDir::Files | QDir::System | QDir::Hidden).isEmpty()) {
      LOG_ERROR << "backup target refused for " << home << ": \"" << target
                << "\" holds the region files of an environment";
      return 2;
    }
  }

  if (isRunning()) {
    if (mode == kShipLogs) {
      LOG_WARN << "thread is already running for target " << target;
      return 1;
    }
    if (mode_.load() != kShipLogs) {
      LOG_WARN << "DB Backup is already running for " << target_;
      return 1;
    }
    // A full backup replaces log shipping.
    requestStop();
    waitStopped();
  }

  target_ = target;
  where_ = where;
  claimFolders(where_.folders());
  mode_ = mode;
  // Set before the run starts, so that a stop that follows at once is never undone.
  logRemovalAllowed = false;
  env()->setBackupActive(true);
  start();
  return 0;
}

void BDBHotBackupThread::claimFolders(const QStringList& folders) {
  std::lock_guard<std::mutex> lock(claimsMutex_);
  for (const QString& folder : folders) ++claimed_[folder];
}

void BDBHotBackupThread::releaseFolders(const QStringList& folders) {
  std::lock_guard<std::mutex> lock(claimsMutex_);
  for (const QString& folder : folders) {
    auto found = claimed_.find(folder);
    if (found != claimed_.end() && --found.value() <= 0) claimed_.erase(found);
  }
}

bool BDBHotBackupThread::claims(const QString& folder) const {
  std::lock_guard<std::mutex> lock(claimsMutex_);
  return claimed_.contains(folder);
}

void BDBHotBackupThread::abandon() {
  std::lock_guard<std::mutex> lock(controlMutex_);
  abandoned_ = true;
  stop();
}

void BDBHotBackupThread::disable() {
  LOG_INFO << "Disabling Database Backup";
  logRemovalAllowed = true;
}

void BDBHotBackupThread::run() {
  int result = 0;
  if (!stopRequested() && mode_.load() == kFullBackup) {
    result = fullBackup();
    int full = kFullBackup;
    if (result == 0 && !stopRequested()) mode_.compare_exchange_strong(full, kShipLogs);
  }
  if (result == 0 && mode_.load() == kShipLogs) {
    while (!stopRequested()) {
      result = shipCycle();
      if (result != 0) break;
      waitPeriod(shipPeriod_);
    }
  }
  // Log files of this environment may go again; a failure allows it everywhere. A stop
  // leaves that to the command that stopped the run, and an abandoned run to the next
  // start of the server.
  env()->setBackupActive(false);
  if (result != 0 && !abandoned_) disable();
  releaseFolders(where_.folders());
}

int BDBHotBackupThread::fullBackup() {
  if (beforeBackup_) beforeBackup_();
  LOG_INFO << "Starting BDBHotBackupThread.backup";
  // Berkeley DB's backup finds the log files to copy from the last checkpoint: in an
  // environment that has none yet (just opened, its checkpointer not yet run) it fails.
  int rc = env()->txn_checkpoint(0, 0, 0);
  if (rc != 0) {
    LOG_ERROR << "txn_checkpoint before backup failed rc " << rc;
    return rc;
  }
  rc = env()->backup(QFile::encodeName(where_.path).constData(), kBackupFlags);
  if (rc != 0 && abandoned_) {
    LOG_WARN << "Backup into " << target_ << " abandoned, the server is ending; its marker stays";
    return rc;
  }
  if (rc != 0) {
    LOG_ERROR << "Dbenv backup failed rc " << rc;
    return rc;
  }
  LOG_INFO << "Done BDBHotBackupThread.backup";
  // The marker goes only once the copy is on disk (each file was flushed as it was
  // closed): its disappearance says the backup is whole.
  if (!syncDirectory(where_.path)) {
    LOG_ERROR << "Failed to flush backup files in " << target_;
    return 2;
  }
  if (!QFile::remove(QDir(where_.path).filePath(kMarkerName))) {
    LOG_ERROR << "Failed to del temp file from " << target_;
    return 2;
  }
  syncDirectory(where_.path);
  return 0;
}

int BDBHotBackupThread::shipCycle() {
  LOG_INFO << "Starting BDBHotBackupThread.log_archive";
  char** list = nullptr;
  int rc = env()->log_archive(&list, DB_ARCH_ABS);
  if (rc != 0) {
    LOG_ERROR << "log_archive listing failed for " << target_ << " rc " << rc;
    return rc;
  }
  LOG_INFO << "Done BDBHotBackupThread.log_archive";
  // Berkeley DB allocates the list with malloc (BDBEnv::open).
  std::unique_ptr<char*, decltype(&free)> owned(list, &free);
  QStringList paths;
  for (char** entry = list; entry != nullptr && *entry != nullptr; ++entry) paths << QFile::decodeName(*entry);
  if (paths.isEmpty()) return 0;

  LOG_INFO << "Starting BDBHotBackupThread.backupLog " << paths.size();
  rc = shipLogs(paths);
  if (rc != 0) {
    LOG_ERROR << "log backup failed for " << target_;
    return rc;
  }
  LOG_INFO << "Done BDBHotBackupThread.backupLog";
  return 0;
}

int BDBHotBackupThread::shipLogs(const QStringList& paths) {
  const QString& logDir = where_.logPath;
  // Shipped only into the folder claimed: not through a link put there since.
  if ((!QFileInfo(logDir).isDir() && !QDir().mkdir(logDir)) || BDBObjTable::canonicalDirectory(logDir) != logDir) {
    // Tried again next cycle; the environment keeps the files meanwhile.
    LOG_ERROR << "Error in creating dir " << logDir;
    return 0;
  }
  for (const QString& path : paths) {
    if (abandoned_) return 0;  // the rest stay in the environment for the next run
    int rc = moveLogFile(path, logDir + "/" + QFileInfo(path).fileName());
    if (rc != 0) {
      LOG_ERROR << "Error in moving log file " << path;
      return rc;
    }
  }
  return 0;
}

int BDBHotBackupThread::moveLogFile(const QString& source, const QString& destination) {
  const QByteArray from = QFile::encodeName(source);
  const QByteArray to = QFile::encodeName(destination);
  const QByteArray temporary = to + ".tmp";
  // The copy replaces an earlier one only once it is whole and on disk, and the source
  // goes only after that: no crash leaves the backup without some whole copy.
  if (!copyToDisk(from, temporary) || ::rename(temporary.constData(), to.constData()) != 0 ||
      !syncDirectory(QFileInfo(destination).absolutePath())) {
    ::unlink(temporary.constData());
    return 2;
  }
  ::unlink(from.constData());
  return 0;
}
