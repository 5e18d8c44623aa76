// Table names, key values, the schema record and the environment and databases a request
// works in.
#include "tabrix/bdbrequest.h"

#include <db_cxx.h>

#include "tabrix/backoff.h"
#include "tabrix/json.h"
#include "tabrix/log.h"
#include "tabrix/resultcodes.h"
#include "tabrix/store/bdbenv.h"
#include "tabrix/store/bdbindex.h"
#include "tabrix/store/bdbobjtable.h"
#include "tabrix/store/tablelayout.h"

namespace {

constexpr char kLogStem[] = "bdbrequest";

// A stored key element that names its attribute and declares it text.
bool isStringKeyElement(const QVariantMap& element) {
  // Only the presence of "AttributeName" is checked; "AttributeType" must equal "S" exactly.
  return element.contains("AttributeName") && element.contains("AttributeType") &&
         element.value("AttributeType").toString() == "S";
}

// The attribute name of one key element of a "KeySchema", which must be there, name its
// attribute and type, and declare it "S"; 2 with the ERROR line of the first check that fails.
int keyElementName(const QVariantMap& keySchema, const char* element, const char* missingLine, const char* wrongLine,
                   QString* name) {
  if (!keySchema.contains(element)) {
    LOG_ERROR << missingLine;
    return kResultNotDone;
  }
  const QVariantMap value = keySchema.value(element).toMap();
  // A missing name or type shares one ERROR line for both elements.
  if (!value.contains("AttributeType") || !value.contains("AttributeName")) {
    LOG_ERROR << "schema attr missing";
    return kResultNotDone;
  }
  if (value.value("AttributeType").toString() != "S") {
    LOG_ERROR << wrongLine;
    return kResultNotDone;
  }
  *name = value.value("AttributeName").toString();
  return kResultOk;
}

}  // namespace

int BDBRequest::readTableName(const QVariant& value, QByteArray* name) const {
  // Only text is checked; a name of another type goes to latin1Bytes unchecked.
  if (value.typeId() == QMetaType::QString && !isLatin1Text(value)) {
    LOG_ERROR << "table name has characters above U+00FF: " << value.toString();
    return kResultNotDone;
  }
  *name = latin1Bytes(value);
  return kResultOk;
}

int BDBRequest::keyBytes(const QVariant& value, bool hashKey, QByteArray* bytes) const {
  // The type must be text exactly: a number is refused rather than converted.
  if (value.typeId() != QMetaType::QString) {
    LOG_ERROR << "key value is not a string";
    return kResultNotDone;
  }
  if (!isLatin1Text(value)) {
    LOG_ERROR << "key value has characters above U+00FF: " << value.toString();
    return kResultNotDone;
  }
  QByteArray converted = latin1Bytes(value);
  // Latin-1 stores one byte per character, so this limit counts characters too; range keys have no
  // limit.
  if (hashKey && converted.size() > kMaxHashKeyBytes) {
    LOG_ERROR << "hash key of " << converted.size() << " bytes, at most " << kMaxHashKeyBytes << " fit";
    return kResultNotDone;
  }
  *bytes = converted;
  return kResultOk;
}

int BDBRequest::readRequestKey(const QVariantMap& key, QByteArray* hashKey, QByteArray* rangeKey) const {
  auto element = [&](const char* name, const char* missingLine, const char* wrongLine, bool isHashKey,
                     QByteArray* bytes) {
    if (!key.contains(name)) {
      LOG_ERROR << missingLine;
      return kResultNotDone;
    }
    const QVariantMap value = key.value(name).toMap();
    if (!value.contains("S")) {
      LOG_ERROR << wrongLine;
      return kResultNotDone;
    }
    // Any failure of keyBytes becomes kResultNotDone; keyBytes has already logged it.
    return keyBytes(value.value("S"), isHashKey, bytes) == kResultOk ? kResultOk : kResultNotDone;
  };
  int rc = element("HashKeyElement", "hash key missing", "wrong hash-key", true, hashKey);
  if (rc != kResultOk) return rc;
  // A request key needs a range element, unlike parseItemKey, where a missing range attribute
  // gives an empty key.
  return element("RangeKeyElement", "range key missing", "wrong range-key", false, rangeKey);
}

int BDBRequest::parseKeyElements(const QVariantMap& schema, QString* hashKeyName, QString* rangeKeyName) const {
  if (!schema.contains("KeySchema")) {
    LOG_ERROR << "key schema missing";
    return kResultNotDone;
  }
  const QVariantMap keySchema = schema.value("KeySchema").toMap();
  int rc = keyElementName(keySchema, "HashKeyElement", "hash key missing", "wrong hash-key", hashKeyName);
  if (rc != kResultOk) return rc;
  return keyElementName(keySchema, "RangeKeyElement", "range key missing", "wrong range-key", rangeKeyName);
}

int BDBRequest::parseItemKey(QVariantMap* item, QByteArray* hashKey, QByteArray* rangeKey) const {
  const QString hashName = hashKeyElement.value("AttributeName").toString();
  const QString hashTag = hashKeyElement.value("AttributeType").toString();
  // hashKeyElement and rangeKeyElement come from loadSchema, which must have installed them for
  // this table.
  if (!item->contains(hashName)) {
    LOG_ERROR << "attr missing";
    return kResultNotDone;
  }
  QVariantMap hashValue = item->value(hashName).toMap();
  if (!hashValue.contains(hashTag)) {
    LOG_ERROR << "attr missing";
    return kResultNotDone;
  }
  if (keyBytes(hashValue.value(hashTag), true, hashKey) != kResultOk) return kResultNotDone;
  // The hash attribute is removed only after its bytes converted; a later range-key failure
  // returns with it already gone.
  item->remove(hashName);

  const QString rangeName = rangeKeyElement.value("AttributeName").toString();
  if (!item->contains(rangeName)) {
    // No range attribute is no failure: the key is empty and the item is left as it is.
    rangeKey->clear();
    return kResultOk;
  }
  const QString rangeTag = rangeKeyElement.value("AttributeType").toString();
  QVariantMap rangeValue = item->value(rangeName).toMap();
  if (!rangeValue.contains(rangeTag)) {
    LOG_ERROR << "attr missing";
    return kResultNotDone;
  }
  if (keyBytes(rangeValue.value(rangeTag), false, rangeKey) != kResultOk) return kResultNotDone;
  item->remove(rangeName);
  return kResultOk;
}

const EnvHome& BDBRequest::envHome(const QByteArray& tableName) {
  // Asking for "a" twice in one request looks "a" up once; asking for "b" then replaces the cached
  // answer and stamp.
  if (homeTableName.isNull() || tableName != homeTableName) {
    home = BDBObjTable::envHome(tableName, &homeStamp);
    homeTableName = tableName;
  }
  return home;
}

int BDBRequest::resolveEnv(const QByteArray& tableName, bool create, BDBEnv** env) {
  *env = nullptr;
  // When the memo holds this name under the registry's current envRemovals(), its home, stamp and
  // environment are reused without a file-system lookup or a registry open.
  if (tableMemo.holds(tableName, registry->envRemovals())) {
    // The connection's table again: its environment is still the registered one.
    homeTableName = tableName;
    home = tableMemo.home();
    homeStamp = tableMemo.stamp();
    *env = tableMemo.env();
    // inTransaction reads the environment from connTable, so it must be stored there before any
    // record call.
    connTable->setBotEnv(*env);
    return kResultOk;
  }
  // The directory and the stem are checked before anything is opened or created.
  if (!isUsableDirectory(envDirectory(tableName)) || !isUsableTableStem(tableStem(tableName))) {
    LOG_ERROR << "table name refused: " << tableName;
    return kResultNotDone;
  }
  int rc = registry->openEnv(envHome(tableName), env, static_cast<uint32_t>(envSlots), create);
  // On failure connTable keeps the environment it had, while *env stays null.
  if (rc == 0) connTable->setBotEnv(*env);
  return rc;
}

int BDBRequest::lockTableForRead(const QByteArray& tableName, BDBTableLock* lock) {
  BDBEnv* env = connTable->botEnv();
  // Fast path: the memo's table in the same environment relocks through its saved ticket;
  // otherwise the registry's full lockTable runs.
  if (tableMemo.confirmed(tableName, registry->envRemovals()) && env == tableMemo.env() &&
      registry->relockForRead(tableMemo.ticket(), lock) == 1) {
    return kResultOk;
  }
  // Any answer but 1 becomes 3, whatever the registry's reason.
  if (registry->lockTable(envHome(tableName).key, false, lock, env) != 1) return kResultNotFound;
  return kResultOk;
}

int BDBRequest::openTableForRead(const QByteArray& tableName, BDBTableLock* lock, BDBEnv** env) {
  BDBEnv* resolved = nullptr;
  int rc = resolveEnv(tableName, true, &resolved);
  if (rc != 0) return rc;
  if (env != nullptr) *env = resolved;
  rc = lockTableForRead(tableName, lock);
  // The ticket of the lock just taken is remembered only once, so the next request on this table
  // can take the relock path.
  if (rc == kResultOk && !tableMemo.confirmed(tableName, registry->envRemovals())) {
    tableMemo.remember(tableName, envHome(tableName), homeStamp, registry->ticketOf(*lock));
  }
  return rc;
}

int BDBRequest::resolveDb(const QByteArray& name, const QByteArray& database, BDBIndex** db) {
  *db = nullptr;
  // The database file is the stem of the name, checked before the connection's table opens it.
  const QByteArray file = tableStem(name);
  if (!isUsableStem(file)) {
    LOG_ERROR << "database file refused: " << name;
    return kResultNotDone;
  }
  return connTable->openDb(file, database, db);
}

int BDBRequest::loadSchema(const QByteArray& tableName, QVariantMap* schema, bool parse) {
  BDBEnv* env = nullptr;
  int rc = resolveEnv(tableName, true, &env);
  if (rc != 0) return rc;
  BDBIndex* db = nullptr;
  rc = resolveDb(tableName, kMetaDatabase, &db);
  if (rc != 0) return rc;

  const QByteArray key = schemaRecordKey();
  // A schema read retries only deadlocks, and its WARN line names no window.
  rc = retryOnDeadlock([&] { return getDb(db, key, schema); },
                       [](int32_t) { LOG_WARN << "loadSchema Got deadlock"; });
  if (rc != 0) {
    // DB_NOTFOUND is turned into 3 before logging, so the ERROR line shows 3.
    if (rc == DB_NOTFOUND) rc = kResultNotFound;
    LOG_ERROR << "schema load failed rc " << rc;
    return rc;
  }
  // Without parse, the key elements and schemaLoaded stay as they were.
  if (!parse) return kResultOk;

  // Both start as failure; each turns 0 only when its element exists and declares "S" text.
  int hashResult = kResultNotDone;
  int rangeResult = kResultNotDone;
  if (schema->contains("KeySchema")) {
    QVariantMap keySchema = schema->value("KeySchema").toMap();
    if (keySchema.contains("HashKeyElement")) {
      // The element is installed before its check, so on failure hashKeyElement or rangeKeyElement
      // may hold the rejected map.
      hashKeyElement = keySchema.value("HashKeyElement").toMap();
      if (isStringKeyElement(hashKeyElement)) hashResult = kResultOk;
    }
    if (keySchema.contains("RangeKeyElement")) {
      rangeKeyElement = keySchema.value("RangeKeyElement").toMap();
      if (isStringKeyElement(rangeKeyElement)) rangeResult = kResultOk;
    }
  }
  if (hashResult != kResultOk || rangeResult != kResultOk) {
    LOG_ERROR << "wrond key rc1 " << hashResult << " rc2 " << rangeResult;
    // Keys that fail the checks give 3, the same code as a missing schema record.
    return kResultNotFound;
  }
  schemaLoaded = true;
  return kResultOk;
}
