// BackupTarget: where a hot backup writes, resolved and opened once for the command that
// names it (BDBObjTable::startHotBackup), then kept by the run it starts
// (BDBHotBackupThread). The folder is opened where the file system puts the target (links
// and ".." followed on the way, no link as its last part), and its __log__ folder only
// through that handle, never through a link. Every file the run writes is made through
// these handles (makeFileAnew), so a target renamed, or replaced by a link, once opened
// never leads a write elsewhere. Their devices and inodes are the folders the run claims.
//
// Copies share the handles. Not thread-safe: the command's thread resolves it, then the
// run alone uses its own copy (openLogFolder).
#pragma once

#include <sys/types.h>

#include <QString>
#include <memory>
#include <vector>

#include "platform/descriptor.h"
#include "tabrix/store/canonicaldirs.h"

struct BackupTarget {
  static constexpr char kLogFolderName[] = "__log__";

  QString commanded;  // as the command spelled it, for the log
  QString path;       // the folder's canonical path, for the log and Berkeley DB
  std::shared_ptr<platform::Descriptor> folder;     // null: no folder could be opened there
  std::shared_ptr<platform::Descriptor> logFolder;  // null: no __log__ opened (yet)
  DirectoryStamp stamp;
  DirectoryStamp logStamp;
  // For a folder named __log__: the folder it lies in, whose backup would ship there.
  DirectoryStamp enclosing;
  int openError = 0;        // why no folder could be opened there
  bool logIsLink = false;   // "__log__" is a link, never to be followed

  // Opens the folder target names. create: a full backup's target, made when missing (owner
  // only, as Berkeley DB would); otherwise a missing folder stays unopened. An existing
  // __log__ is left to openLogFolder.
  static BackupTarget resolve(const QString& target, bool create);

  bool isOpen() const { return folder != nullptr; }
  int folderFd() const { return folder ? folder->get() : -1; }
  int logFolderFd() const { return logFolder ? logFolder->get() : -1; }
  // Opens __log__ through the folder, made first when missing and `create`: whether it is
  // open. A link or anything but a folder there is never opened (a link: logIsLink).
  bool openLogFolder(bool create);
  // The folders known to be written into: the folder, and __log__ once open.
  std::vector<DirectoryStamp> folders() const;
};

// Makes the file `name` anew in an open folder, never through a link: an earlier regular
// file of that name (an earlier backup's copy, a temporary name a crash left) is removed
// first; a link there, or anything but a regular file, fails it (ELOOP, EEXIST), and so
// does a name that is no plain name in the folder (EPERM). The new file's descriptor, or -1
// with errno set.
int makeFileAnew(int folder, const char* name, mode_t mode);

// Whether an open folder holds Berkeley DB region files ("__db.*"): some process has an
// environment open there.
bool holdsRegionFiles(int folder);
