// TableMemo: what a connection keeps of the table its requests used last, so that the next
// request on the same table finds it without the registry's look-ups: its environment's
// home, its table lock (as a ticket) and the item databases opened so far. Only a cache:
// a request it can't serve takes the registry's road, which gives the same answers.
//
// The memo holds while the registry has removed no environment since it was made (an
// environment and its databases live until removeEnv) and the table's directory spelling
// still names the directory it named then: one stat(), the check CanonicalDirectories makes,
// so a re-linked directory is resolved afresh. It is confirmed once per request (holds)
// and forgotten when it no longer holds.
//
// Owned by the connection's BDBRequest; its requests use it one at a time.
#pragma once

#include <QByteArray>
#include <array>
#include <cstdint>

#include "tabrix/store/bdbobjtable.h"
#include "tabrix/store/canonicaldirs.h"
#include "tabrix/store/tablelayout.h"

class BDBEnv;
class BDBIndex;

class TableMemo {
 public:
  // Whether the memo is of tableName and still holds, given the registry's envRemovals();
  // asks the file system once. A memo that no longer holds is forgotten.
  bool holds(const QByteArray& tableName, uint64_t removals);
  // Whether holds() confirmed tableName in this request and no environment was removed
  // since: the memo's environment and databases may be used without asking again.
  bool confirmed(const QByteArray& tableName, uint64_t removals) const {
    return confirmed_ && removals == ticket_.removals && tableName == tableName_;
  }
  // Ends the request: the next one confirms the memo again.
  void endRequest() { confirmed_ = false; }

  // Remembers tableName, whose directory spelling named `stamp` when it resolved to home,
  // and the table lock ticket of its environment (a new table, a new environment: its item
  // databases are forgotten). Nothing is remembered with an unknown stamp.
  void remember(const QByteArray& tableName, const EnvHome& home, const DirectoryStamp& stamp,
                const BDBTableTicket& ticket);
  void forget();

  const EnvHome& home() const { return home_; }
  const DirectoryStamp& stamp() const { return stamp_; }
  BDBEnv* env() const { return ticket_.env; }
  const BDBTableTicket& ticket() const { return ticket_; }
  // The item database of bucket opened for the memo's table, or null when not yet.
  BDBIndex*& itemDb(uint32_t bucket) { return itemDbs_[bucket % kBucketCount]; }

 private:
  QByteArray tableName_;
  QByteArray directoryPath_;  // the spelling of the table's directory, in file system bytes
  DirectoryStamp stamp_;
  EnvHome home_;
  BDBTableTicket ticket_;
  std::array<BDBIndex*, kBucketCount> itemDbs_{};
  bool confirmed_ = false;
};
