/*
 * Turns a table name into where it lies on disk and back: envDirectory and tableStem split the
 * name at its last "|", the isUsable tests vet stems and directories before they become file
 * names, and itemFileName, hashBucket and recordKey place an item. recordKey and splitRecordKey
 * are inverses for hash keys up to kMaxHashKeyBytes long.
 */
#include "tabrix/store/tablelayout.h"

#include <QCryptographicHash>
#include <cctype>
#include <cstdio>

QByteArray envDirectory(const QByteArray& tableName) {
  int bar = tableName.lastIndexOf('|');
  return bar < 0 ? tableName : tableName.left(bar);
}

QByteArray tableStem(const QByteArray& name) {
  int bar = name.lastIndexOf('|');
  if (bar >= 0) return name.mid(bar + 1);
  // With neither separator both searches give -1, so mid(0) keeps the whole name.
  int separator = qMax(name.lastIndexOf('/'), name.lastIndexOf('\\'));
  return name.mid(separator + 1);
}

bool isUsableStem(const QByteArray& stem) {
  if (stem.isEmpty() || stem == "." || stem == "..") return false;
  if (stem.contains('/') || stem.contains('\\') || stem.contains('\0')) return false;
  if (stem == "DB_CONFIG" || stem.startsWith("log.") || stem.startsWith("__db")) return false;
  return true;
}

bool isItemFileName(const QByteArray& stem) {
  static const QByteArray kSuffix = ".db";
  // The index of the first hex digit: for "orders_0a.db" (12 bytes) it is 12 - 3 - 2 = 7, so
  // stem[6] must be '_' and stem[7..8] hex. Requiring at least 1 keeps stem[digits - 1] in range,
  // so "_hh.db" alone still matches.
  const qsizetype digits = stem.size() - kSuffix.size() - 2;
  return digits >= 1 && stem[digits - 1] == '_' && isxdigit(static_cast<unsigned char>(stem[digits])) &&
         isxdigit(static_cast<unsigned char>(stem[digits + 1])) &&
         stem.right(kSuffix.size()).compare(kSuffix, Qt::CaseInsensitive) == 0;
}

bool isUsableTableStem(const QByteArray& stem) {
  if (!isUsableStem(stem) || isItemFileName(stem)) return false;
  for (char c : stem) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
  }
  return true;
}

bool isUsableDirectory(const QByteArray& directory) { return !directory.contains('\0'); }

QByteArray dbRegistryKey(const QByteArray& file, const QByteArray& database) { return "db::" + file + ":" + database; }

QByteArray itemFileName(const QByteArray& tableName, uint32_t bucket) {
  char suffix[16];
  snprintf(suffix, sizeof suffix, "_%02x.db", bucket);
  return tableName + suffix;
}

uint32_t hashBucket(const QByteArray& hashKey, uint32_t count) {
  QByteArray digest = QCryptographicHash::hash(hashKey, QCryptographicHash::Md5);
  // With the default count of 256 the mask keeps the whole byte, giving buckets 0..255.
  return static_cast<uint8_t>(digest[3]) & (count - 1);
}

QByteArray recordKey(const QByteArray& hashKey, const QByteArray& rangeKey) {
  // Built in one buffer: every item request makes one.
  const qsizetype length = hashKey.size();
  QByteArray key;
  key.reserve(4 + length + rangeKey.size());
  // A hash key of 11 bytes gets the prefix "0011".
  if (length <= kMaxHashKeyBytes) {
    const char digits[4] = {static_cast<char>('0' + length / 1000), static_cast<char>('0' + length / 100 % 10),
                            static_cast<char>('0' + length / 10 % 10), static_cast<char>('0' + length % 10)};
    key.append(digits, 4);
  } else {
    key.append(QByteArray::number(length));
  }
  key.append(hashKey);
  key.append(rangeKey);
  return key;
}

QByteArray schemaRecordKey() { return recordKey(kSchemaRecordName, QByteArray()); }

bool splitRecordKey(const QByteArray& key, QByteArray* hashKey, QByteArray* rangeKey) {
  // A key shorter than its four-digit prefix can't be split.
  if (key.size() < 4) return false;
  int length = 0;
  for (int i = 0; i < 4; ++i) {
    char digit = key[i];
    if (digit < '0' || digit > '9') return false;
    length = length * 10 + (digit - '0');
  }
  // The length may use every remaining byte, leaving an empty range key.
  if (length > key.size() - 4) return false;
  *hashKey = key.mid(4, length);
  *rangeKey = key.mid(4 + length);
  return true;
}
