// "Expected" conditions of PutItem, DeleteItem and UpdateItem.
#include "tabrix/bdbrequest.h"

#include "tabrix/log.h"
#include "tabrix/resultcodes.h"

namespace {

constexpr char kLogStem[] = "bdbrequest";

// Whether a stored attribute value equals the expected one: "S" as Unicode text (two texts
// that differ only above U+00FF must not compare equal), "N" as signed 64-bit integers.
bool valueHolds(const QVariantMap& stored, const QVariantMap& expected) {
  if (stored.contains("S") && expected.contains("S")) {
    return stored.value("S").toString() == expected.value("S").toString();
  }
  if (stored.contains("N") && expected.contains("N")) {
    return stored.value("N").toLongLong() == expected.value("N").toLongLong();
  }
  return false;
}

}  // namespace

int BDBRequest::checkExpected(const QVariantMap& stored, const QVariantMap& expected) const {
  // The map's order decides which entry answers first.
  for (auto entry = expected.constBegin(); entry != expected.constEnd(); ++entry) {
    const QVariantMap condition = entry.value().toMap();
    if (condition.contains("Exists")) {
      if (!condition.value("Exists").toBool() && stored.contains(entry.key())) return kResultConditionFailed;
      continue;
    }
    if (!condition.contains("Value")) {
      LOG_ERROR << "attr missing";
      return kResultNotDone;
    }
    if (!stored.contains(entry.key())) return kResultConditionFailed;
    if (!valueHolds(stored.value(entry.key()).toMap(), condition.value("Value").toMap())) {
      return kResultConditionFailed;
    }
  }
  return kResultOk;
}
