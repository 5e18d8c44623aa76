#include "tabrix/store/bdbbackup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// Copies source into `name`, made anew in the open folder, and flushes it to disk; a
// failed copy leaves nothing at the name.
bool copyToDisk(const QByteArray& source, int folder, const QByteArray& name) {
  Descriptor in(::open(source.constData(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return false;
  struct stat info;
  if (fstat(in.get(), &info) != 0) return false;
  Descriptor out(makeFileAnew(folder, name.constData(), info.st_mode & 0777));
  if (out.get() < 0) return false;
  char buffer[64 * 1024];
  for (;;) {
    ssize_t got = ::read(in.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got == 0) break;
    if (got < 0 || !writeAll(out.get(), buffer, got)) {
      ::unlinkat(folder, name.constData(), 0);
      return false;
    }
  }
  if (fsync(out.get()) != 0 || !out.close()) {
    ::unlinkat(folder, name.constData(), 0);
    return false;
  }
  return true;
}

// Berkeley DB's full backup writes each file through these callbacks, so that a backup
// abandoned on the way out of the process stops at its next block, every file is on disk
// when the backup returns, and every file is made in the folder the command opened, never
// through a link. The handle is the file's descriptor + 1: Berkeley DB closes, and for a
// log file writes to, a file whose open failed with a null handle, which names none.
constexpr mode_t kBackupFileMode = 0600;  // as Berkeley DB's own copies
constexpr uint64_t kGigabyte = 1ull << 30;

int descriptorOf(void* handle) { return static_cast<int>(reinterpret_cast<intptr_t>(handle)) - 1; }

int openBackupFile(DbEnv* dbenv, const char* dbname, const char*, void** handle) {
  *handle = nullptr;
  BDBHotBackupThread* thread = static_cast<BDBEnv*>(dbenv)->hotBackupThread();
  if (thread == nullptr) return EBADF;
  thread->beforeFile();
  int fd = makeFileAnew(thread->targetFolder(), dbname, kBackupFileMode);
  if (fd < 0) {
    // Berkeley DB takes ENOENT and EINVAL from a database's copy for a file that is no
    // database, and skips it: a copy that can't be made must fail the backup.
    const int rc = errno == ENOENT || errno == EINVAL ? EIO : errno;
    LOG_ERROR << "Failed to make backup file " << dbname << " rc " << rc;
    return rc;
  }
  *handle = reinterpret_cast<void*>(static_cast<intptr_t>(fd) + 1);
  return 0;
}

int writeBackupFile(DbEnv* dbenv, uint32_t offsetGigabytes, uint32_t offsetBytes, uint32_t size, uint8_t* buffer,
                    void* handle) {
  BDBHotBackupThread* thread = static_cast<BDBEnv*>(dbenv)->hotBackupThread();
  if (thread != nullptr && thread->abandoned()) return EINTR;
  const int fd = descriptorOf(handle);
  if (fd < 0) return EBADF;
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
  const int fd = descriptorOf(handle);
  if (fd < 0) return 0;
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
  if (where.path.isEmpty() || (where.isOpen() && where.stamp == env()->homeStamp())) {
    LOG_ERROR << "backup target refused for " << home << ": \"" << target << "\"";
    return 2;
  }
  // So would copying over the files of an environment that some process has open there.
  if (holdsRegionFiles(where.folderFd()) || (where.logFolder && holdsRegionFiles(where.logFolderFd()))) {
    LOG_ERROR << "backup target refused for " << home << ": \"" << target
              << "\" holds the region files of an environment";
    return 2;
  }
  // Logs are shipped only into a folder of that name, never through a link there.
  if (where.logIsLink) {
    LOG_ERROR << "backup target refused for " << home << ": \"" << target << "\" has a link at __log__";
    return 2;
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

void BDBHotBackupThread::claimFolders(const std::vector<DirectoryStamp>& folders) {
  std::lock_guard<std::mutex> lock(claimsMutex_);
  for (const DirectoryStamp& folder : folders) {
    if (folder.known) ++claimed_[{folder.device, folder.inode}];
  }
}

void BDBHotBackupThread::releaseFolders(const std::vector<DirectoryStamp>& folders) {
  std::lock_guard<std::mutex> lock(claimsMutex_);
  for (const DirectoryStamp& folder : folders) {
    auto found = claimed_.find({folder.device, folder.inode});
    if (folder.known && found != claimed_.end() && --found->second <= 0) claimed_.erase(found);
  }
}

bool BDBHotBackupThread::claims(const DirectoryStamp& folder) const {
  std::lock_guard<std::mutex> lock(claimsMutex_);
  return folder.known && claimed_.count({folder.device, folder.inode}) != 0;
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
  // The folders are let go with the run: the target's disk may be unmounted once it ended.
  where_ = BackupTarget();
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
  // A target that could not be opened gets nothing, by no other way in.
  rc = where_.isOpen() ? env()->backup(QFile::encodeName(where_.path).constData(), kBackupFlags) : where_.openError;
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
  if (fsync(where_.folderFd()) != 0) {
    LOG_ERROR << "Failed to flush backup files in " << target_;
    return 2;
  }
  if (::unlinkat(where_.folderFd(), kMarkerName, 0) != 0) {
    LOG_ERROR << "Failed to del temp file from " << target_;
    return 2;
  }
  fsync(where_.folderFd());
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
  if (!where_.logFolder) {
    if (!where_.openLogFolder(true)) {
      // Tried again next cycle; the environment keeps the files meanwhile.
      LOG_ERROR << "Error in creating dir " << where_.path << "/" << BackupTarget::kLogFolderName;
      return 0;
    }
    // Released with the rest as the run ends.
    claimFolders({where_.logStamp});
  }
  for (const QString& path : paths) {
    if (abandoned_) return 0;  // the rest stay in the environment for the next run
    int rc = moveLogFile(path, where_.logFolderFd(), QFileInfo(path).fileName());
    if (rc != 0) {
      LOG_ERROR << "Error in moving log file " << path;
      return rc;
    }
  }
  return 0;
}

int BDBHotBackupThread::moveLogFile(const QString& source, int folder, const QString& name) {
  const QByteArray to = QFile::encodeName(name);
  const QByteArray temporary = to + ".tmp";
  // A link at the name is left alone, and the move fails.
  struct stat info;
  if (::fstatat(folder, to.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode)) return 2;
  // The copy replaces an earlier one only once it is whole and on disk, and the source
  // goes only after that: no crash leaves the backup without some whole copy.
  if (!copyToDisk(QFile::encodeName(source), folder, temporary)) return 2;
  if (::renameat(folder, temporary.constData(), folder, to.constData()) != 0) {
    ::unlinkat(folder, temporary.constData(), 0);
    return 2;
  }
  if (fsync(folder) != 0) return 2;
  ::unlink(QFile::encodeName(source).constData());
  return 0;
}
