// BDBRequest: one request of a connection, from its parsed body to its result code and
// response map. The request handler keeps one per connection: it fills opName, body and
// requestMap, calls dispatch on a database-pool thread, composes the reply from rc and
// responseMap and, once the reply is sent, clears it for the connection's next request. One
// thread at a time uses it.
//
// The table operations are members (tabrix/ops/, one file per family), as are the shared
// routines they build on: table names and keys (bdbschema.cc) and the record layer
// (bdbrecords.cc). Every routine returns a result code (resultcodes.h) or a Berkeley DB
// code, and logs as "bdbrequest".
#pragma once

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>
#include <cstdint>
#include <functional>
#include <vector>

#include "tabrix/store/bdbobjtable.h"
#include "tabrix/tablememo.h"

class BDBCursor;
class BDBEnv;
class BDBIndex;
class BDBRequest;
class BDBTxn;

// One operation of the dispatch table: its full name as the frame carries it, and what runs it.
struct Operation {
  QByteArray name;
  std::function<int(BDBRequest&)> run;
};
using OperationTable = std::vector<Operation>;

// The server's operations, in the order dispatch compares their names.
const OperationTable& operationTable();

// One put or delete of a BatchWriteItem, checked and with its database open, ready to be
// written inside the batch's transaction.
struct BatchWrite {
  BDBIndex* db = nullptr;
  QByteArray key;     // the record key
  bool put = false;   // else a delete
  QVariantMap item;   // a put's item without its key attributes
};
using BatchWrites = std::vector<BatchWrite>;

// The item a GetItem, DeleteItem or UpdateItem names (BDBRequest::openKeyedItem): its table,
// opened for reading while the lock is held, its keys, its record key and its item database.
struct KeyedItem {
  QByteArray tableName;
  BDBTableLock lock;
  QByteArray hashKey;
  QByteArray rangeKey;
  QByteArray recordKey;
  BDBIndex* db = nullptr;
};

class BDBRequest {
 public:
  // registry: the server's environment registry; connTable: the connection's table that
  // carries this request's environment. Neither is owned.
  BDBRequest(BDBObjTable* registry, BDBObjTable* connTable, int32_t envSlots);
  BDBRequest(const BDBRequest&) = delete;
  BDBRequest& operator=(const BDBRequest&) = delete;

  // GetItem, PutItem, DeleteItem or UpdateItem: one item, one short transaction.
  static bool isPointOperation(const QByteArray& opName);

  // Forgets the request just answered, leaving the state of a new request (below): nothing
  // of it reaches the next one.
  void clear();

  // Runs the operation whose name equals opName exactly and stores its result in rc; no
  // such operation: ERROR "Unknown request opcode is " + opName and rc 2.
  void dispatch();
  // The same over another table (tests).
  void dispatch(const OperationTable& operations);

  // The operations; each reads requestMap, writes responseMap and returns its result.
  int queryTable();
  int getItem();
  int putItem();
  int updateItem();
  int describeTable();
  int updateTable();
  int deleteItem();
  int batchWriteItem();
  int createTable();
  int deleteTable();
  int scanTable();

  // --- Table names and keys (bdbschema.cc) ---

  // A table name "as bytes": text in Latin-1 (an absent name is empty). 2, with an ERROR
  // line, for text with characters above U+00FF, which would name another table.
  int readTableName(const QVariant& value, QByteArray* name) const;
  // A key value "as bytes". 2, with an ERROR line, when it is not text, has characters
  // above U+00FF, or is a hash key longer than kMaxHashKeyBytes: such keys would collide
  // with other items.
  int keyBytes(const QVariant& value, bool hashKey, QByteArray* bytes) const;
  // The "Key" of GetItem, DeleteItem, UpdateItem and a batch delete: "HashKeyElement" and
  // "RangeKeyElement", each {"S": text}. 0, or 2 with ERROR "hash key missing",
  // "wrong hash-key", "range key missing", "wrong range-key" or a keyBytes line.
  int readRequestKey(const QVariantMap& key, QByteArray* hashKey, QByteArray* rangeKey) const;

  // The environment home and registry key of a table name (BDBObjTable::envHome), worked
  // out once for the name the request used last: the file system is asked once.
  const EnvHome& envHome(const QByteArray& tableName);
  // Opens (create) or finds the environment of the table's directory and makes it this
  // request's current one. 0, 2 (a refused name, a full registry), 3 (not open and not
  // create) or a Berkeley DB code.
  int resolveEnv(const QByteArray& tableName, bool create, BDBEnv** env);
  // Takes the table's lock (its envHome's) for reading without waiting, for the environment
  // resolveEnv made current: 0 with *lock held until released or destroyed; 3 when
  // DeleteTable holds or waits for it, or the environment is no longer the registered one.
  int lockTableForRead(const QByteArray& tableName, BDBTableLock* lock);
  // resolveEnv (creating the environment) followed by lockTableForRead: how an operation
  // on a table starts. 0 (with *env the environment, when asked for), 3, or a code of
  // resolveEnv.
  int openTableForRead(const QByteArray& tableName, BDBTableLock* lock, BDBEnv** env = nullptr);
  // Opens or finds a database of the current environment: name is the table name (schema)
  // or an itemFileName (items), its stem being the file. 0, -1 (no current environment),
  // 2 (a refused stem) or 12.
  int resolveDb(const QByteArray& name, const QByteArray& database, BDBIndex** db);
  // Reads the table's schema record into *schema. With parse, also checks both key elements
  // (type "S") and installs them in hashKeyElement and rangeKeyElement. 0; 3 (no schema
  // record, or keys that fail the checks); 2 (not JSON); or a code of the resolves.
  int loadSchema(const QByteArray& tableName, QVariantMap* schema, bool parse);
  // The two key attribute names of a schema map. 0, or 2 with an ERROR line.
  int parseKeyElements(const QVariantMap& schema, QString* hashKeyName, QString* rangeKeyName) const;
  // Takes the key values out of an item by the installed key elements, removing both key
  // attributes. 0, or 2 with an ERROR line (a missing range key attribute gives an empty
  // range key).
  int parseItemKey(QVariantMap* item, QByteArray* hashKey, QByteArray* rangeKey) const;

  // --- Record layer (bdbrecords.cc) ---

  // What a failed commit means to inTransaction's caller.
  enum class CommitFailure {
    kReturned,  // the result (writes, and reads whose data is handed on only when whole)
    kLogged,    // logged by BDBTxn, the result stays work's (the pages of Query and Scan)
  };
  // One attempt: begins a transaction in the request's current environment, runs work in
  // it and commits it with commitFlags when work returned 0, else aborts it. The begin's,
  // work's or (kReturned) the commit's failure; -1 with CRIT "bot_env is null" when the
  // request has no environment.
  int inTransaction(const std::function<int(BDBTxn* txn)>& work,
                    CommitFailure commitFailure = CommitFailure::kReturned);

  // Reads one record in a transaction of its own. 0 with *item the stored map; 2 (stored
  // text not JSON); DB_NOTFOUND; another Berkeley DB code.
  int getDb(BDBIndex* db, const QByteArray& key, QVariantMap* item);
  // Writes the item's JSON text under the key inside txn. With expected or returnOld the
  // stored record is read first under DB_RMW; expected is checked against it (1 or 2 end
  // without writing); with returnOld, on 0 *item becomes the stored item ({} when none).
  int putDb(BDBIndex* db, const QByteArray& key, QVariantMap* item, const QVariantMap* expected, bool returnOld,
            BDBTxn* txn);
  // putDb in a transaction of its own, committed with commitFlags or aborted.
  int putDbTxn(BDBIndex* db, const QByteArray& key, QVariantMap* item, const QVariantMap* expected, bool returnOld);
  // Deletes the record under the key inside txn (a missing record is no failure). With
  // expected or oldItem the stored record is read first under DB_RMW; expected is checked
  // against it (1 or 2 end without deleting); on 0 *oldItem is the stored item ({} when none).
  int deleteDb(BDBIndex* db, const QByteArray& key, const QVariantMap* expected, QVariantMap* oldItem, BDBTxn* txn);
  // deleteDb in a transaction of its own, committed with commitFlags or aborted.
  int deleteDbTxn(BDBIndex* db, const QByteArray& key, const QVariantMap* expected, QVariantMap* oldItem);
  // Reads the record under the key inside txn with DB_RMW, taking its write lock: 0 with
  // *stored the item and *found set, or {} and not found; 2 (not JSON); a Berkeley DB code.
  // what names the caller in the ERROR line.
  int readForWrite(BDBIndex* db, const QByteArray& key, BDBTxn* txn, const char* what, QVariantMap* stored,
                   bool* found);
  // The "Expected" conditions against a stored item: 0 all hold, 1 one fails, 2 malformed.
  int checkExpected(const QVariantMap& stored, const QVariantMap& expected) const;

  // --- Tables (ops/tables.cc) ---

  // Writes every log record of the environment to disk; Berkeley DB's code.
  int flushEnv(BDBEnv* env);

  // --- Environment maintenance (ops/updatetable.cc) ---

  // Starts (mode 1 full backup, 2 log shipping) or stops (0) env's hot backup into target
  // (BDBObjTable::startHotBackup): 0; 1 a backup runs; 2 a refused target; 3 env has no
  // backup thread.
  int hotBackup(BDBEnv* env, const QString& target, int mode);

  // --- Items (ops/items.cc) ---

  // Opens or finds database "data" of the item file that holds the hash key's bucket.
  int openItemDb(const QByteArray& tableName, const QByteArray& hashKey, BDBIndex** db);
  // How GetItem, DeleteItem and UpdateItem start: the table name, the table opened for
  // reading, the request's "Key" and the item file that holds it. 0, or the first failure.
  int openKeyedItem(KeyedItem* item);
  // The WARN line of an item operation's deadlock retry:
  // "<operation> Got deadlock : retry <window> hkey <hash key> rkey <range key>".
  static void warnItemDeadlock(const char* operation, int32_t window, const QByteArray& hashKey,
                               const QByteArray& rangeKey);
  // Keeps only the item's attributes named in names (compared as text). 0 always.
  int projectItem(const QVariantList& names, QVariantMap* item) const;
  // projectItem on every item of a list, keeping the two key attributes too. 0 always.
  int projectItems(const QVariantList& names, QVariantList* items, const QString& hashKeyName,
                   const QString& rangeKeyName) const;

  // --- Updates (ops/update.cc) ---

  // One UpdateItem attempt in a transaction of its own: reads the record under DB_RMW,
  // checks expected, applies the "AttributeUpdates" map and writes the item back (an item
  // that neither existed nor gained attributes is not written). 0, 1, 2, 3 or a Berkeley
  // DB code; when written and returnValues was given, *output is what it selects.
  int updateDb(BDBIndex* db, const QByteArray& key, const QVariantMap& updates, const QVariantMap* expected,
               const QString* returnValues, QVariantMap* output);
  // "ADD" of added to a stored attribute value: numbers add as signed 64-bit integers (2
  // when the sum leaves that range), text appends. 3 when current lacks the added tag.
  int addAttributeValue(QVariantMap* current, const QVariantMap& added) const;
  // Adds the table's two key attributes, as plain text values, to an item an UpdateItem
  // answers; leaves them out, with a WARN line, when the schema can't be read.
  void addKeyAttributes(const QByteArray& tableName, const QByteArray& hashKey, const QByteArray& rangeKey,
                        QVariantMap* item);

  // --- Batches (ops/batch.cc) ---

  // A batch opens every database it writes before its transaction begins: a database open
  // inside the thread's own transaction may wait for a lock that transaction holds (two
  // names for one file), a wait Berkeley DB's deadlock detector can't see.

  // 0 when the table lies in the environment of the batch's first table, else 1 with an
  // ERROR line.
  int checkSameEnv(const QByteArray& firstTable, const QByteArray& tableName) const;
  // Checks the puts and deletes of one table's list against its installed key elements,
  // opens their item databases and appends them to *prepared; elements with neither are
  // skipped. 0 or the first failure: 1 for "Expected", "ReturnValues" or a key given twice.
  int prepareBatch(const QByteArray& tableName, const QVariantList& writes, BatchWrites* prepared);
  int batchPut(const QByteArray& tableName, const QVariantMap& putRequest, QSet<QByteArray>* seenKeys,
               BatchWrites* prepared);
  int batchDelete(const QByteArray& tableName, const QVariantMap& deleteRequest, QSet<QByteArray>* seenKeys,
                  BatchWrites* prepared);
  // The writes of the tables in name order, up to the first table of another directory,
  // which goes into *unprocessed with every table after it. 0, or the first failure, with
  // every table in *unprocessed.
  int prepareTables(const QVariantMap& requestItems, const QByteArray& firstTable, BatchWrites* prepared,
                    QVariantMap* unprocessed);
  // Writes the prepared puts and deletes, in order, inside txn. 0 or the first failure.
  int writeBatch(const BatchWrites& prepared, BDBTxn* txn);

  // --- Pages of Query and Scan (ops/pages.cc) ---

  // One walk of db with a cursor of its own in a transaction of its own (inTransaction,
  // commit failures logged): Query's page, one bucket of a Scan. The cursor is closed before
  // the transaction ends. 0, walk's result or the cursor open's.
  int walkInTransaction(BDBIndex* db, const std::function<int(BDBCursor* cursor)>& walk);

  // --- Key conditions of Query and Scan (ops/conditions.cc) ---

  // Checks a condition ({"ComparisonOperator": op, "AttributeValueList": [{"S": v}, ...]})
  // and takes out its values: *first, *second (BETWEEN only) and, for the seven operators,
  // the walk direction *forward (false for "LE" and "LT"). No "ComparisonOperator": 0 with
  // nothing written. 2, with an ERROR line, for a missing list, a wrong value count or a
  // value that is not "S" text.
  int parseCondition(const QVariantMap& condition, QByteArray* first, QByteArray* second, bool* forward) const;
  // Tests a key value against a condition that parseCondition accepted, comparing bytes as
  // unsigned. Sets *match; sets *stop (never clears it) when no later key in ascending
  // order can match. An operator it does not know writes neither.
  void compareValue(const QByteArray& keyValue, const QVariantMap& condition, const QByteArray& first,
                    const QByteArray& second, bool* match, bool* stop) const;

  // --- State of the request (clear() resets every member here; a new one belongs there too) ---
  int32_t rc = 0;            // the operation's result, after dispatch
  QByteArray opName;         // from the frame header
  QByteArray body;           // the JSON body as received
  QVariantMap requestMap;    // the body parsed; empty when its top level is no object
  QVariantMap responseMap;   // the reply's members
  QVariantMap hashKeyElement;   // the schema's "HashKeyElement", installed by loadSchema
  QVariantMap rangeKeyElement;  // the schema's "RangeKeyElement", installed by loadSchema
  bool schemaLoaded = false;    // true once loadSchema installed the two above
  // The table name envHome was asked for last, and its answer, with the directory its
  // spelling named (CanonicalDirectories).
  QByteArray homeTableName;
  EnvHome home;
  DirectoryStamp homeStamp;
  // The connection's table from one request to the next (clear() only ends its request).
  TableMemo tableMemo;
  const int32_t envSlots;       // table size of an environment this request opens
  BDBObjTable* const registry;
  BDBObjTable* const connTable;
};
