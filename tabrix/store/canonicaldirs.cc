/*
 * Resolves directory spellings to canonical paths and caches each answer by spelling, together
 * with the device and inode the spelling named. A cached answer is used only while stat of the
 * spelling still gives that same pair. DirectoryStamp captures such a pair through fstatat.
 * Look-ups share mutex_, while inserts and forget take it exclusively.
 */
#include "tabrix/store/canonicaldirs.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <QFile>
#include <mutex>

#include "tabrix/store/bdbobjtable.h"

namespace {

// The directory path names, or false when it names none.
bool statDirectory(const QString& path, struct stat* st) {
  return stat(QFile::encodeName(path).constData(), st) == 0 && S_ISDIR(st->st_mode);
}

DirectoryStamp stampOf(const struct stat& st) {
  DirectoryStamp stamp;
  stamp.device = st.st_dev;
  stamp.inode = st.st_ino;
  stamp.known = true;
  return stamp;
}

}  // namespace

DirectoryStamp DirectoryStamp::of(const QByteArray& path) { return at(AT_FDCWD, path.constData()); }

DirectoryStamp DirectoryStamp::at(int folder, const char* name) {
  struct stat st;
  // Flags 0 follow symbolic links, so a link to a directory gets its target's stamp; a failed stat
  // or a non-directory gives an unknown stamp.
  if (fstatat(folder, name, &st, 0) != 0 || !S_ISDIR(st.st_mode)) return DirectoryStamp();
  return stampOf(st);
}

CanonicalDirectories& CanonicalDirectories::instance() {
  static CanonicalDirectories directories;
  return directories;
}

QString CanonicalDirectories::canonical(const QString& dir, DirectoryStamp* stamp) {
  if (stamp != nullptr) *stamp = DirectoryStamp();
  struct stat named;
  // An empty spelling, or one naming no directory, skips the cache and is never stored, so a path
  // not yet made resolves afresh each call.
  if (dir.isEmpty() || !statDirectory(dir, &named)) return BDBObjTable::canonicalDirectory(dir);
  {
    std::shared_lock<std::shared_mutex> lock(mutex_);
    auto found = entries_.constFind(dir);
    if (found != entries_.constEnd() && found->device == named.st_dev && found->inode == named.st_ino) {
      if (stamp != nullptr) *stamp = stampOf(named);
      return found->canonical;
    }
  }
  const QString canonical = BDBObjTable::canonicalDirectory(dir);
  // Remembered only when the resolved path is the directory the spelling named before it
  // was resolved: nothing was re-linked meanwhile.
  struct stat resolved;
  if (!statDirectory(canonical, &resolved) || resolved.st_dev != named.st_dev || resolved.st_ino != named.st_ino) {
    return canonical;
  }
  if (stamp != nullptr) *stamp = stampOf(named);
  std::unique_lock<std::shared_mutex> lock(mutex_);
  // When kMaxEntries distinct spellings are held, the whole table is dropped; overwriting a
  // spelling already present never clears it.
  if (entries_.size() >= kMaxEntries && !entries_.contains(dir)) entries_.clear();
  entries_.insert(dir, Entry{canonical, named.st_dev, named.st_ino});
  return canonical;
}

void CanonicalDirectories::forget(const QString& canonicalPath) {
  std::unique_lock<std::shared_mutex> lock(mutex_);
  entries_.removeIf([&](const QHash<QString, Entry>::iterator& it) { return it->canonical == canonicalPath; });
}
