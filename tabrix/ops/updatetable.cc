// UpdateTable and the maintenance commands it carries in "ProvisionedThroughput": "FlushDB",
// then the first of "DbBackup", "UpdateDbBackup" and "StopDbBackup". Throughput figures
// are neither stored nor applied.
#include <db_cxx.h>

#include "tabrix/bdbrequest.h"
#include "tabrix/log.h"
#include "tabrix/resultcodes.h"
#include "tabrix/store/bdbbackup.h"
#include "tabrix/store/bdbenv.h"
#include "tabrix/store/bdbobjtable.h"

namespace {
constexpr char kLogStem[] = "bdbrequest";
}

int BDBRequest::updateTable() {
  QByteArray tableName;
  int rc = readTableName(requestMap.value("TableName"), &tableName);
  if (rc != kResultOk) return rc;
  const QVariantMap commands = requestMap.value("ProvisionedThroughput").toMap();

  BDBEnv* env = nullptr;
  BDBTableLock lock;
  rc = openTableForRead(tableName, &lock, &env);
  if (rc != 0) return rc;

  int result = kResultOk;
  // The flush runs first; its code is the answer unless a backup command follows.
  if (commands.contains("FlushDB")) {
    result = flushEnv(env);
    if (result == 0) {
      LOG_DEBUG << "flushEnv success dbpath " << tableName;
    } else {
      LOG_ERROR << "flushEnv failed dbpath " << tableName;
    }
  }

  // A backup command's result stands over the flush's.
  static const struct {
    const char* key;
    int mode;
  } kBackupCommands[] = {{"DbBackup", BDBHotBackupThread::kFullBackup},
                         {"UpdateDbBackup", BDBHotBackupThread::kShipLogs},
                         {"StopDbBackup", BDBHotBackupThread::kStopBackup}};
  // Only the first backup command present in this order is carried out, because the loop breaks
  // after it.
  for (const auto& command : kBackupCommands) {
    if (!commands.contains(command.key)) continue;
    QByteArray target;
    // StopDbBackup takes no destination, so its target stays empty.
    if (command.mode != BDBHotBackupThread::kStopBackup) {
      result = readTableName(commands.value(command.key), &target);
      // An unreadable destination name replaces the flush's result and skips the backup.
      if (result != kResultOk) break;
    }
    result = hotBackup(env, QString::fromLatin1(target), command.mode);
    break;
  }

  // Released before the reply is built; the description says ACTIVE whatever result holds.
  lock.release();
  responseMap.insert("TableDescription", QVariantMap{{"TableStatus", "ACTIVE"}});
  return result;
}

// Hands the environment, destination and mode to the registry, and returns its code unchanged.
int BDBRequest::hotBackup(BDBEnv* env, const QString& target, int mode) {
  return registry->startHotBackup(env, target, mode);
}
