// CanonicalDirectories: the canonical path of each spelling of a directory (symbolic links,
// "." and ".." resolved: BDBObjTable::canonicalDirectory), remembered so that a request
// asks the file system once with stat() instead of resolving every component again.
//
// An answer is used only while the spelling still names the directory it named when it
// was resolved (same device and inode): a symbolic link on the way re-pointed, or the
// directory removed and made again, resolves afresh. BDBObjTable forgets the answers of an
// environment's directory when it closes that environment, so it is opened again by the
// path the file system gives then. A spelling that names no directory is never remembered.
// At most kMaxEntries spellings are kept (a full table starts over): clients choose them.
//
// One process-wide instance (instance()); any thread may call it: look-ups share a
// reader lock, and only a resolve takes it for writing.
#pragma once

#include <sys/types.h>

#include <QByteArray>
#include <QHash>
#include <QString>
#include <shared_mutex>

// Which directory a path named when it was looked at: its device and inode.
struct DirectoryStamp {
  dev_t device = 0;
  ino_t inode = 0;
  bool known = false;  // false: no directory was named, or the answer was not checked
  bool operator==(const DirectoryStamp& other) const {
    return known && other.known && device == other.device && inode == other.inode;
  }
  // The stamp of the directory path (file system bytes) names now; unknown when none.
  static DirectoryStamp of(const QByteArray& path);
  // The same for name relative to an open folder ("." the folder itself, ".." its parent).
  static DirectoryStamp at(int folder, const char* name);
};

class CanonicalDirectories {
 public:
  static constexpr int kMaxEntries = 1024;

  static CanonicalDirectories& instance();

  // BDBObjTable::canonicalDirectory of dir, from the table when still valid. With stamp:
  // the directory dir named when the answer was found to be its canonical path, or
  // unknown when the answer could not be checked so (it is not remembered then either).
  QString canonical(const QString& dir, DirectoryStamp* stamp = nullptr);
  // Drops every answer that is canonicalPath, so its spellings resolve afresh.
  void forget(const QString& canonicalPath);

 private:
  struct Entry {
    QString canonical;
    dev_t device;
    ino_t inode;
  };

  std::shared_mutex mutex_;
  QHash<QString, Entry> entries_;  // by spelling; guarded by mutex_
};
