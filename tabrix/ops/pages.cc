#include "tabrix/ops/pages.h"

#include "tabrix/json.h"

namespace {
constexpr int64_t kDefaultPageLimit = 128;

QVariantMap stringValue(const QByteArray& bytes) { return QVariantMap{{"S", latin1Text(bytes)}}; }
}  // namespace

bool itemFromRecord(const QByteArray& value, const QString& hashKeyName, const QByteArray& hashKey,
                    const QString& rangeKeyName, const QByteArray& rangeKey, QVariantMap* item) {
  QVariant parsed;
  if (!parseJson(value, &parsed)) return false;
  *item = parsed.toMap();
  item->insert(hashKeyName, stringValue(hashKey));
  item->insert(rangeKeyName, stringValue(rangeKey));
  return true;
}

QVariantMap lastEvaluatedKey(const QVariantMap& request, const QByteArray& hashKey, const QByteArray& rangeKey) {
  QVariantMap key = request.value("ExclusiveStartKey").toMap();
  key.insert("HashKeyElement", latin1Text(hashKey));
  key.insert("RangeKeyElement", latin1Text(rangeKey));
  return key;
}

int64_t pageLimit(const QVariantMap& request) {
  if (!request.contains("Limit")) return kDefaultPageLimit;
  return request.value("Limit").toLongLong();
}
