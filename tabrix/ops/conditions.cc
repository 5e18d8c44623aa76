// Key conditions of Query and Scan: a comparison operator and its values, tested against the
// hash-key or range-key bytes of stored records. Keys are compared as unsigned bytes, the
// order in which the records of one hash key lie in their bucket file.
#include <QVariantList>
#include <algorithm>
#include <cstring>

#include "tabrix/bdbrequest.h"
#include "tabrix/log.h"
#include "tabrix/resultcodes.h"

namespace {

constexpr char kLogStem[] = "bdbrequest";

// <0, 0 or >0 as a sorts before, with or after b, byte by byte as unsigned numbers, a
// prefix before the longer string.
int compareBytes(const QByteArray& a, const QByteArray& b) {
  const qsizetype common = std::min(a.size(), b.size());
  if (common > 0) {
    int order = memcmp(a.constData(), b.constData(), static_cast<size_t>(common));
    if (order != 0) return order;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

}  // namespace

int BDBRequest::parseCondition(const QVariantMap& condition, QByteArray* first, QByteArray* second,
                               bool* forward) const {
  if (!condition.contains("ComparisonOperator")) return kResultOk;
  const QString op = condition.value("ComparisonOperator").toString();
  if (!condition.contains("AttributeValueList")) {
    LOG_ERROR << "attr value list missing";
    return kResultNotDone;
  }
  // A value that is no array counts as an empty list (Qt would make one of a string).
  const QVariant list = condition.value("AttributeValueList");
  const QVariantList values = list.typeId() == QMetaType::QVariantList ? list.toList() : QVariantList();
  const qsizetype wanted = op == "BETWEEN" ? 2 : 1;
  if (values.size() != wanted) {
    LOG_ERROR << "incomplete value list count " << values.size();
    return kResultNotDone;
  }
  if (wanted == 2) {
    const QVariantMap element = values[1].toMap();
    if (!element.contains("S")) {
      LOG_ERROR << "wrong key";
      return kResultNotDone;
    }
    // Values with characters above U+00FF would turn into "?" and compare wrongly.
    if (keyBytes(element.value("S"), false, second) != kResultOk) return kResultNotDone;
  }
  const QVariantMap element = values[0].toMap();
  if (!element.contains("S")) {
    LOG_ERROR << "wrong key";
    return kResultNotDone;
  }
  if (keyBytes(element.value("S"), false, first) != kResultOk) return kResultNotDone;

  if (op == "LE" || op == "LT") {
    *forward = false;
  } else if (op == "EQ" || op == "GE" || op == "GT" || op == "BEGINS_WITH" || op == "BETWEEN") {
    *forward = true;
  }
  return kResultOk;
}

void BDBRequest::compareValue(const QByteArray& keyValue, const QVariantMap& condition, const QByteArray& first,
                              const QByteArray& second, bool* match, bool* stop) const {
  if (!condition.contains("ComparisonOperator")) {
    *match = true;
    return;
  }
  const QString op = condition.value("ComparisonOperator").toString();
  if (op == "EQ") {
    *match = compareBytes(keyValue, first) == 0;
    if (!*match) *stop = true;
  } else if (op == "LE") {
    *match = compareBytes(keyValue, first) <= 0;
  } else if (op == "GE") {
    *match = compareBytes(keyValue, first) >= 0;
  } else if (op == "LT") {
    *match = compareBytes(keyValue, first) < 0;
  } else if (op == "GT") {
    *match = compareBytes(keyValue, first) > 0;
  } else if (op == "BEGINS_WITH") {
    *match = keyValue.startsWith(first);
    if (!*match) *stop = true;
  } else if (op == "BETWEEN") {
    const bool aboveSecond = compareBytes(keyValue, second) > 0;
    *match = compareBytes(first, keyValue) <= 0 && !aboveSecond;
    if (aboveSecond) *stop = true;
  }
}
