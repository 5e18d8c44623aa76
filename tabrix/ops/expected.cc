// "Expected" conditions of PutItem, DeleteItem and UpdateItem.
#include "tabrix/bdbrequest.h"

#include "tabrix/log.h"
#include "tabrix/resultcodes.h"

namespace {
constexpr char kLogStem[] = "bdbrequest";
}

int BDBRequest::checkExpected(const QVariantMap&, const QVariantMap&) const {
  // Refuses until conditions are evaluated: a write must never pass an unchecked condition.
  LOG_ERROR << "checkExpected not implemented yet";
  return kResultNotDone;
}
