/*
 * Checks and refreshes a connection's memo of its last table. holds compares the table name, the
 * registry's removal count and one directory stat against what remember stored, forgetting the
 * memo on any mismatch; remember and forget reset it.
 */
#include "tabrix/tablememo.h"

#include <QFile>
#include <QString>

bool TableMemo::holds(const QByteArray& tableName, uint64_t removals) {
  // Cleared first, so any failing check leaves the memo unconfirmed.
  confirmed_ = false;
  if (!stamp_.known || tableName != tableName_) return false;
  if (removals != ticket_.removals || !(DirectoryStamp::of(directoryPath_) == stamp_)) {
    forget();
    return false;
  }
  confirmed_ = true;
  return true;
}

void TableMemo::remember(const QByteArray& tableName, const EnvHome& home, const DirectoryStamp& stamp,
                         const BDBTableTicket& ticket) {
  if (!stamp.known || ticket.env == nullptr) {
    forget();
    return;
  }
  // Opened item databases survive only when the table, environment and removal count are all
  // unchanged.
  if (tableName != tableName_ || ticket.env != ticket_.env || ticket.removals != ticket_.removals) itemDbs_.fill(nullptr);
  tableName_ = tableName;
  // The spelling CanonicalDirectories stats: each byte of the name one character.
  directoryPath_ = QFile::encodeName(QString::fromLatin1(envDirectory(tableName)));
  stamp_ = stamp;
  home_ = home;
  ticket_ = ticket;
  confirmed_ = true;
}

void TableMemo::forget() {
  tableName_.clear();
  directoryPath_.clear();
  stamp_ = DirectoryStamp();
  home_ = EnvHome();
  ticket_ = BDBTableTicket();
  itemDbs_.fill(nullptr);
  confirmed_ = false;
}
