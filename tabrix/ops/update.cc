// UpdateItem and its attribute updates: a read-modify-write of one record.
#include "tabrix/bdbrequest.h"

#include <db_cxx.h>

#include "tabrix/backoff.h"
#include "tabrix/json.h"
#include "tabrix/log.h"
#include "tabrix/resultcodes.h"
#include "tabrix/store/bdbindex.h"
#include "tabrix/store/tablelayout.h"

namespace {

constexpr char kLogStem[] = "bdbrequest";

}  // namespace

// Applies one ADD to a stored attribute value: numbers are summed, text is appended. If added has
// "N" but current does not, or if neither side has "S", the result is kResultNotFound.
int BDBRequest::addAttributeValue(QVariantMap* current, const QVariantMap& added) const {
  if (added.contains("N")) {
    if (!current->contains("N")) {
      LOG_ERROR << "attr missing";
      return kResultNotFound;
    }
    const qlonglong base = current->value("N").toLongLong();
    const qlonglong addend = added.value("N").toLongLong();
    qlonglong sum = 0;
    // For example, "5" plus "-7" stores "-2", while 9223372036854775807 plus 1 fails here and
    // leaves current unchanged.
    if (__builtin_add_overflow(base, addend, &sum)) {
      LOG_ERROR << "ADD of " << addend << " to " << base << " leaves the signed 64-bit range";
      return kResultNotDone;
    }
    // The sum is stored back as decimal text, in the same "N" form in which it was read.
    current->insert("N", QString::number(sum));
    return kResultOk;
  }
  if (!added.contains("S") || !current->contains("S")) {
    LOG_ERROR << "attr missing";
    return kResultNotFound;
  }
  // Appends the text itself: characters above U+00FF stay what they are.
  current->insert("S", current->value("S").toString() + added.value("S").toString());
  return kResultOk;
}

// Reads the record under the transaction, checks the conditions, applies the updates, and writes
// the result back. output is filled only for a committed write with ReturnValues present; because
// retryOnDeadlock calls this function anew, result and written start empty on each attempt.
int BDBRequest::updateDb(BDBIndex* db, const QByteArray& key, const QVariantMap& updates,
                         const QVariantMap* expected, const QString* returnValues, QVariantMap* output) {
  QVariantMap result;
  bool written = false;
  int rc = inTransaction([&](BDBTxn* txn) -> int {
    QVariantMap stored;
    bool found = false;
    int rc = readForWrite(db, key, txn, "updateDb", &stored, &found);
    // A failed read or a failed "Expected" check ends the transaction before anything is changed.
    if (rc != kResultOk) return rc;
    if (expected != nullptr) {
      rc = checkExpected(stored, *expected);
      if (rc != kResultOk) return rc;
    }

    const QString mode = returnValues != nullptr ? *returnValues : QString();
    const bool updatedOld = mode == "UPDATED_OLD";
    const bool updatedNew = mode == "UPDATED_NEW";
    // ALL_OLD takes a snapshot before the loop changes stored; ALL_NEW, below, takes one after it.
    if (mode == "ALL_OLD") result = stored;

    // The updates are a QVariantMap, so attributes are applied in ascending name order.
    for (auto entry = updates.constBegin(); entry != updates.constEnd(); ++entry) {
      const QString& name = entry.key();
      const QVariantMap update = entry.value().toMap();
      const QString action = update.value("Action").toString();
      const bool present = stored.contains(name);
      if (action == "PUT") {
        // UPDATED_OLD reports only attributes that existed; a PUT to a new name adds nothing to
        // it.
        if (updatedOld && present) result.insert(name, stored.value(name));
        stored.insert(name, update.value("Value"));
        if (updatedNew) result.insert(name, stored.value(name));
      } else if (action == "DELETE") {
        if (present) {
          if (updatedOld) result.insert(name, stored.value(name));
          stored.remove(name);
        }
      } else if (action == "ADD") {
        if (present) {
          if (updatedOld) result.insert(name, stored.value(name));
          QVariantMap value = stored.value(name).toMap();
          rc = addAttributeValue(&value, update.value("Value").toMap());
          // A failed ADD aborts the whole update, including the attributes that were already
          // applied in this pass.
          if (rc != kResultOk) return rc;
          stored.insert(name, value);
        } else {
          // An ADD to an absent attribute simply stores the given value, with no arithmetic.
          stored.insert(name, update.value("Value"));
        }
        if (updatedNew) result.insert(name, stored.value(name));
      }
    }
    // Any action other than PUT, DELETE or ADD leaves its attribute unchanged.
    if (mode == "ALL_NEW") result = stored;

    // Nothing stored and nothing to store: the item is not created.
    written = found || !stored.isEmpty();
    if (!written) return kResultOk;

    // Deleting every attribute of an existing item still writes an empty record; it is not
    // removed.
    rc = db->putBytes(txn, key, toJson(stored), 0);
    if (rc != 0 && rc != DB_LOCK_DEADLOCK) LOG_ERROR << " rc " << rc << " " << "db put failed for " << key;
    return rc;
  });
  // Nothing is copied on failure or when no item was created, so a caller's output stays empty.
  if (rc == kResultOk && written && returnValues != nullptr) *output = result;
  return rc;
}

int BDBRequest::updateItem() {
  KeyedItem target;
  int rc = openKeyedItem(&target);
  if (rc != 0) return rc;

  const QVariantMap updates = requestMap.value("AttributeUpdates").toMap();
  QVariantMap expected;
  // The presence of the keys decides, not their content, just as ExclusiveStartKey does in Scan.
  const bool hasExpected = requestMap.contains("Expected");
  if (hasExpected) expected = requestMap.value("Expected").toMap();
  QString returnValues;
  const bool hasReturnValues = requestMap.contains("ReturnValues");
  if (hasReturnValues) returnValues = requestMap.value("ReturnValues").toString();

  QVariantMap output;
  rc = retryOnDeadlock(
      [&] {
        return updateDb(target.db, target.recordKey, updates, hasExpected ? &expected : nullptr,
                        hasReturnValues ? &returnValues : nullptr, &output);
      },
      [&](int32_t window) { warnItemDeadlock("updateItem", window, target.hashKey, target.rangeKey); });

  // An empty output, which is also the result of a failed update, adds no "Attributes".
  if (hasReturnValues && !output.isEmpty()) {
    if (returnValues == "ALL_NEW" || returnValues == "ALL_OLD") {
      // Only the ALL modes carry the whole item, so only they get the key attributes added back.
      addKeyAttributes(target.tableName, target.hashKey, target.rangeKey, &output);
    }
    responseMap.insert("Attributes", output);
  }
  return rc;
}

// Adds the hash and range key attributes under the names from the table's schema, as text; if the
// schema cannot be read, item is left as it was.
void BDBRequest::addKeyAttributes(const QByteArray& tableName, const QByteArray& hashKey, const QByteArray& rangeKey,
                                  QVariantMap* item) {
  // The update is committed by now: a schema that can't be read costs the key entries,
  // not the answer.
  QVariantMap schema;
  QString hashName, rangeName;
  int rc = loadSchema(tableName, &schema, false);
  if (rc == kResultOk) rc = parseKeyElements(schema, &hashName, &rangeName);
  if (rc != kResultOk) {
    LOG_WARN << "updateItem committed, but the schema read gave " << rc << ": key attributes left out";
    return;
  }
  item->insert(hashName, latin1Text(hashKey));
  item->insert(rangeName, latin1Text(rangeKey));
}
