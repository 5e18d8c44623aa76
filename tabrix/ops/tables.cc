// CreateTable, DeleteTable and DescribeTable.
#include "tabrix/bdbrequest.h"

#include <db_cxx.h>

#include <QDirIterator>
#include <QFileInfo>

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
// A fixed figure reported as CreationDateTime for every table.
constexpr int kCreationDateTime = 123456;

// The total size of the entries under a directory (below its subdirectories too when
// recursive); 0 when path names no directory.
qint64 dirSize(const QString& path, bool recursive) {
  if (!QFileInfo(path).isDir()) return 0;
  qint64 total = 0;
  QDirIterator entries(path, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                       recursive ? QDirIterator::Subdirectories : QDirIterator::NoIteratorFlags);
  while (entries.hasNext()) total += entries.nextFileInfo().size();
  return total;
}

}  // namespace

// Berkeley DB's log_flush with a null LSN writes every log record of the environment to disk.
int BDBRequest::flushEnv(BDBEnv* env) { return env->log_flush(nullptr); }

int BDBRequest::createTable() {
  const QVariantMap keySchema = requestMap.value("KeySchema").toMap();
  const QVariantMap throughput = requestMap.value("ProvisionedThroughput").toMap();
  QByteArray tableName;
  if (readTableName(requestMap.value("TableName"), &tableName) != kResultOk) return kResultNotDone;

  BDBEnv* env = nullptr;
  BDBTableLock lock;
  // The lock is held until createTable returns, across both the write and the flush.
  int rc = openTableForRead(tableName, &lock, &env);
  if (rc != 0) return rc;
  BDBIndex* meta = nullptr;
  rc = resolveDb(tableName, kMetaDatabase, &meta);
  if (rc != 0) return rc;

  const QVariantMap schema{
      {"CreationDateTime", kCreationDateTime},
      {"KeySchema", keySchema},
      {"ProvisionedThroughput", throughput},
      {"TableName", latin1Text(tableName)},
      {"TableStatus", QString("ACTIVE")},
  };
  const QByteArray key = schemaRecordKey();
  rc = retryOnDeadlock(
      [&] {
        // Each attempt gets its own copy, because putDbTxn takes a non-const pointer while schema
        // stays const.
        QVariantMap record = schema;
        return putDbTxn(meta, key, &record, nullptr, false);
      },
      [](int32_t window) { LOG_WARN << "createTable Got deadlock retry" << window; });
  if (rc != 0) return rc;

  // The flush comes after the commit; its code becomes the answer, but the description is inserted
  // either way.
  rc = flushEnv(env);
  responseMap.insert("TableDescription", schema);
  return rc;
}

int BDBRequest::deleteTable() {
  QByteArray tableName;
  // DeleteTable answers kResultOk even when the name cannot be read or no environment is
  // registered for it.
  if (readTableName(requestMap.value("TableName"), &tableName) != kResultOk) return kResultOk;
  BDBEnv* env = nullptr;
  if (resolveEnv(tableName, false, &env) != 0) return kResultOk;

  // Waits for every request of the environment; removes it only if it is still the one
  // registered under the lock.
  BDBTableLock lock;
  registry->lockTable(envHome(tableName).key, true, &lock);
  connTable->setBotEnv(nullptr);
  registry->removeEnv(&lock);
  return kResultOk;
}

int BDBRequest::describeTable() {
  QByteArray tableName;
  if (readTableName(requestMap.value("TableName"), &tableName) != kResultOk) return kResultNotDone;
  const QByteArray directory = envDirectory(tableName);
  // A missing directory answers kResultNotFound before any environment is opened.
  if (!QFileInfo(latin1Text(directory)).isDir()) {
    LOG_ERROR << "path " << directory << " does not exist ";
    return kResultNotFound;
  }

  // The lock keeps DeleteTable from closing the environment under the schema read.
  BDBTableLock lock;
  int rc = openTableForRead(tableName, &lock);
  if (rc != 0) return rc;

  QVariantMap schema;
  const int schemaResult = loadSchema(tableName, &schema, true);
  const qint64 size = dirSize(latin1Text(tableName), true);
  // The extra fields go in only when a schema was read, but schemaResult is returned even when
  // "Table" was filled.
  if (!schema.isEmpty()) {
    schema.insert("ItemCount", 1);
    schema.insert("TableName", latin1Text(tableName));
    schema.insert("TableSizeBytes", size);
    responseMap.insert("Table", schema);
  }
  return schemaResult;
}
