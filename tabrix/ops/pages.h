// What Query and Scan share in building a page: the returned item of a stored record and the
// resume key of a page that ended at its limit. Plain functions; any thread may call them.
// (The walk itself, one cursor in one transaction, is BDBRequest::walkInTransaction.)
#pragma once

#include <QByteArray>
#include <QString>
#include <QVariantMap>
#include <cstdint>

// The item of a stored record: its JSON value with the hash-key and range-key attributes
// set to {"S": ...} from the record key, replacing stored values of those names. False
// when the value is not JSON.
bool itemFromRecord(const QByteArray& value, const QString& hashKeyName, const QByteArray& hashKey,
                    const QString& rangeKeyName, const QByteArray& rangeKey, QVariantMap* item);

// "LastEvaluatedKey": the request's "ExclusiveStartKey" (or a new object) with
// "HashKeyElement" and "RangeKeyElement" set to the keys as plain strings.
QVariantMap lastEvaluatedKey(const QVariantMap& request, const QByteArray& hashKey, const QByteArray& rangeKey);

// The page limit of a request: "Limit" as a whole number, 128 when absent.
int64_t pageLimit(const QVariantMap& request);
