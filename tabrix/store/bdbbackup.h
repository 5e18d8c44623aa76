// BDBHotBackupThread: the hot backup of one environment. The environment creates it when it
// opens and owns it; UpdateTable commands it through BDBEnv::startHotBackup (control), the
// environment's destructor stops it, and the server's ending abandons it (abandon). On
// command it copies the whole environment into a
// target directory (Berkeley DB's hot backup) and then, every ship period, moves the
// environment's finished log files into target/__log__; or it ships logs only; or it stops.
//
// Target layout (read by other processes of the product):
//   target/                      database and log files of the full backup, no subfolders
//   target/BackupInProgress.tmp  put there by the requester; removed once the full backup is whole
//   target/__log__/log.NNNNNNNNNN  the shipped log files under their own names
//
// While a backup of the environment runs, its checkpointer keeps every log file (shipping
// removes each one only after its copy is on disk); stopping or failing sets
// logRemovalAllowed for every environment.
//
// A run writes only through the folders its command opened (BackupTarget). Those folders
// are claimed, by device and inode, from the command that starts the run until it ends,
// with those a start command is about to use (claimFolders): the registry opens no
// environment there (BDBObjTable::openEnv), whose recovery would rewrite the copies and
// whose files the next shipping would replace, and starts no other backup there
// (BDBObjTable::startHotBackup).
#pragma once

#include <QString>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "tabrix/store/backuptarget.h"
#include "tabrix/store/bdbenvthread.h"

class BDBHotBackupThread final : public BDBEnvThread {
 public:
  enum Mode { kStopBackup = 0, kFullBackup = 1, kShipLogs = 2 };

  // shipPeriod: time between shipping cycles; controlPoll: how often a full-backup command
  // that ends a shipping run looks whether it has ended.
  explicit BDBHotBackupThread(BDBEnv* env, std::chrono::milliseconds shipPeriod = std::chrono::minutes(5),
                              std::chrono::milliseconds controlPoll = std::chrono::seconds(20));
  ~BDBHotBackupThread() override;

  // Starts (mode 1 full backup then shipping, mode 2 shipping) into the opened target,
  // or stops and disables backup (any other mode; the target is not used). 0 accepted; 1
  // refused, a run is active (a full backup ends a shipping run first and is accepted); 2 a
  // target that is empty or could not be opened, the environment's own directory, one
  // whose __log__ is no folder, or one whose files (or __log__) hold the region files
  // (__db.*) of an environment some process opened there. Any thread; calls are serialised.
  int control(const BackupTarget& target, int mode);

  // Claims folders for a start command about to run control, until it releases them; an
  // accepted command's run claims its own until it ends. Claims count: each claim is
  // released once. Any thread.
  void claimFolders(const std::vector<DirectoryStamp>& folders);
  void releaseFolders(const std::vector<DirectoryStamp>& folders);
  // Whether the folder is claimed: a run writes into it, or may start to.
  bool claims(const DirectoryStamp& folder) const;

  // Moves each listed log file into target/__log__ (made when missing, and opened once per
  // run; when it can't be, nothing moves and 0 is returned). 0, or the first failing
  // move's result.
  int shipLogs(const QStringList& paths);
  // Copies source to `name` in the open folder through name + ".tmp", flushed to disk and
  // renamed over any earlier copy, then removes source. 0 moved; 2 failed (source and any
  // earlier copy untouched; a link at either name stays as it was, never followed).
  static int moveLogFile(const QString& source, int folder, const QString& name);
  // Allows log removal again in every environment.
  static void disable();
  // On the way out of the process: ends the run and joins the thread. A full backup stops
  // at its next block written, its marker left in place (the backup is not whole);
  // shipping stops before its next file. Later commands to start are refused with 1.
  void abandon();
  bool abandoned() const { return abandoned_.load(); }

  int mode() const { return mode_.load(); }
  // Runs just before each full backup (tests hold a run in mode 1 with it). Set it while
  // no run is active.
  void setBeforeBackupHook(std::function<void()> hook) { beforeBackup_ = std::move(hook); }
  // Runs as a full backup begins each file, before it is made (tests act in the middle of
  // a copy with it). Set it while no run is active.
  void setBeforeFileHook(std::function<void()> hook) { beforeFile_ = std::move(hook); }
  void beforeFile() const {
    if (beforeFile_) beforeFile_();
  }
  // The folder a full backup's files are made in (Berkeley DB's file callbacks, on the
  // run's thread); -1 when none.
  int targetFolder() const { return where_.folderFd(); }

 private:
  void run() override;
  // The full backup and the marker removal; 0 or the failure's result.
  int fullBackup();
  // One listing and shipping of finished log files; 0 or the failure's result.
  int shipCycle();

  const std::chrono::milliseconds shipPeriod_;
  std::mutex controlMutex_;  // serialises control
  // The current or last run's target as commanded, and where the current run writes (the
  // folders it claimed, released and closed by the run as it ends). Written by control
  // (REQUIRES: controlMutex_ held) only while no run is active; the run opens __log__ in
  // where_.
  QString target_;
  BackupTarget where_;
  mutable std::mutex claimsMutex_;  // guards claimed_; taken last, under any other lock
  std::map<std::pair<dev_t, ino_t>, int> claimed_;  // folder -> claims held
  std::atomic<int> mode_{kStopBackup};
  std::atomic<bool> abandoned_{false};
  std::function<void()> beforeBackup_;
  std::function<void()> beforeFile_;
};
