// Table names, key values, the schema record and the environment and databases a request
// works in.
#include "tabrix/bdbrequest.h"

#include <db_cxx.h>

#include "tabrix/backoff.h"
#include "tabrix/bdbenv.h"
#include "tabrix/bdbindex.h"
#include "tabrix/bdbobjtable.h"
#include "tabrix/json.h"
#include "tabrix/log.h"
#include "tabrix/resultcodes.h"
#include "tabrix/tablelayout.h"

namespace {

constexpr char kLogStem[] = "bdbrequest";

// A stored key element that names its attribute and declares it text.
bool isStringKeyElement(const QVariantMap& element) {
  return element.contains("AttributeName") && element.contains("AttributeType") &&
         element.value("AttributeType").toString() == "S";
}

}  // namespace

int BDBRequest::readTableName(const QVariant& value, QByteArray* name) const {
  if (value.typeId() == QMetaType::QString && !isLatin1Text(value)) {
    LOG_ERROR << "table name has characters above U+00FF: " << value.toString();
    return kResultNotDone;
  }
  *name = latin1Bytes(value);
  return kResultOk;
}

int BDBRequest::keyBytes(const QVariant& value, bool hashKey, QByteArray* bytes) const {
  if (value.typeId() != QMetaType::QString) {
    LOG_ERROR << "key value is not a string";
    return kResultNotDone;
  }
  if (!isLatin1Text(value)) {
    LOG_ERROR << "key value has characters above U+00FF: " << value.toString();
    return kResultNotDone;
  }
  QByteArray converted = latin1Bytes(value);
  if (hashKey && converted.size() > kMaxHashKeyBytes) {
    LOG_ERROR << "hash key of " << converted.size() << " bytes, at most " << kMaxHashKeyBytes << " fit";
    return kResultNotDone;
  }
  *bytes = converted;
  return kResultOk;
}

int BDBRequest::readRequestKey(const QVariantMap& key, QByteArray* hashKey, QByteArray* rangeKey) const {
  if (!key.contains("HashKeyElement")) {
    LOG_ERROR << "hash key missing";
    return kResultNotDone;
  }
  QVariantMap hashElement = key.value("HashKeyElement").toMap();
  if (!hashElement.contains("S")) {
    LOG_ERROR << "wrong hash-key";
    return kResultNotDone;
  }
  if (keyBytes(hashElement.value("S"), true, hashKey) != kResultOk) return kResultNotDone;

  if (!key.contains("RangeKeyElement")) {
    LOG_ERROR << "range key missing";
    return kResultNotDone;
  }
  QVariantMap rangeElement = key.value("RangeKeyElement").toMap();
  if (!rangeElement.contains("S")) {
    LOG_ERROR << "wrong range-key";
    return kResultNotDone;
  }
  return keyBytes(rangeElement.value("S"), false, rangeKey);
}

int BDBRequest::parseKeyElements(const QVariantMap& schema, QString* hashKeyName, QString* rangeKeyName) const {
  if (!schema.contains("KeySchema")) {
    LOG_ERROR << "key schema missing";
    return kResultNotDone;
  }
  QVariantMap keySchema = schema.value("KeySchema").toMap();
  if (!keySchema.contains("HashKeyElement")) {
    LOG_ERROR << "hash key missing";
    return kResultNotDone;
  }
  QVariantMap hashElement = keySchema.value("HashKeyElement").toMap();
  if (!hashElement.contains("AttributeType") || !hashElement.contains("AttributeName")) {
    LOG_ERROR << "schema attr missing";
    return kResultNotDone;
  }
  if (hashElement.value("AttributeType").toString() != "S") {
    LOG_ERROR << "wrong hash-key";
    return kResultNotDone;
  }
  *hashKeyName = hashElement.value("AttributeName").toString();

  if (!keySchema.contains("RangeKeyElement")) {
    LOG_ERROR << "range key missing";
    return kResultNotDone;
  }
  QVariantMap rangeElement = keySchema.value("RangeKeyElement").toMap();
  if (!rangeElement.contains("AttributeType") || !rangeElement.contains("AttributeName")) {
    LOG_ERROR << "schema attr missing";
    return kResultNotDone;
  }
  if (rangeElement.value("AttributeType").toString() != "S") {
    LOG_ERROR << "wrong range-key";
    return kResultNotDone;
  }
  *rangeKeyName = rangeElement.value("AttributeName").toString();
  return kResultOk;
}

int BDBRequest::parseItemKey(QVariantMap* item, QByteArray* hashKey, QByteArray* rangeKey) const {
  const QString hashName = hashKeyElement.value("AttributeName").toString();
  const QString hashTag = hashKeyElement.value("AttributeType").toString();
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
  item->remove(hashName);

  const QString rangeName = rangeKeyElement.value("AttributeName").toString();
  if (!item->contains(rangeName)) {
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

int BDBRequest::resolveEnv(const QByteArray& tableName, bool create, BDBEnv** env) {
  *env = nullptr;
  if (!isUsableDirectory(envDirectory(tableName)) || !isUsableTableStem(tableStem(tableName))) {
    LOG_ERROR << "table name refused: " << tableName;
    return kResultNotDone;
  }
  if (resolvedHome.isNull() || tableName != resolvedTableName) {
    resolvedHome = BDBObjTable::canonicalDirectory(BDBObjTable::envDirectory(QString::fromLatin1(tableName)));
    resolvedTableName = tableName;
  }
  int rc = registry->openEnv(BDBObjTable::envKeyOfHome(resolvedHome), env, static_cast<uint32_t>(envSlots), create,
                             resolvedHome);
  if (rc == 0) connTable->setBotEnv(*env);
  return rc;
}

int BDBRequest::lockTableForRead(const QByteArray& tableName, BDBTableLock* lock) {
  const QString key = !resolvedHome.isNull() && tableName == resolvedTableName
                          ? BDBObjTable::envKeyOfHome(resolvedHome)
                          : BDBObjTable::envKey(QString::fromLatin1(tableName));
  if (registry->lockEnvKey(key, false, lock, connTable->botEnv()) != 1) return kResultNotFound;
  return kResultOk;
}

int BDBRequest::openTableForRead(const QByteArray& tableName, BDBTableLock* lock, BDBEnv** env) {
  BDBEnv* resolved = nullptr;
  int rc = resolveEnv(tableName, true, &resolved);
  if (rc != 0) return rc;
  if (env != nullptr) *env = resolved;
  return lockTableForRead(tableName, lock);
}

int BDBRequest::resolveDb(const QByteArray& name, const QByteArray& database, BDBIndex** db) {
  *db = nullptr;
  const QByteArray file = tableStem(name);
  if (!isUsableStem(file)) {
    LOG_ERROR << "database file refused: " << name;
    return kResultNotDone;
  }
  return connTable->openDb(QString::fromLatin1(dbRegistryKey(name, database)), QString::fromLatin1(file),
                           QString::fromLatin1(database), db);
}

int BDBRequest::loadSchema(const QByteArray& tableName, QVariantMap* schema, bool parse) {
  BDBEnv* env = nullptr;
  int rc = resolveEnv(tableName, true, &env);
  if (rc != 0) return rc;
  BDBIndex* db = nullptr;
  rc = resolveDb(tableName, kMetaDatabase, &db);
  if (rc != 0) return rc;

  const QByteArray key = schemaRecordKey();
  rc = retryOnDeadlock([&] { return getDb(db, key, schema); },
                       [](int32_t) { LOG_WARN << "loadSchema Got deadlock"; });
  if (rc != 0) {
    if (rc == DB_NOTFOUND) rc = kResultNotFound;
    LOG_ERROR << "schema load failed rc " << rc;
    return rc;
  }
  if (!parse) return kResultOk;

  int hashResult = kResultNotDone;
  int rangeResult = kResultNotDone;
  if (schema->contains("KeySchema")) {
    QVariantMap keySchema = schema->value("KeySchema").toMap();
    if (keySchema.contains("HashKeyElement")) {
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
    return kResultNotFound;
  }
  schemaLoaded = true;
  return kResultOk;
}
