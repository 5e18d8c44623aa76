// BatchWriteItem.
#include "tabrix/bdbrequest.h"

#include "tabrix/log.h"
#include "tabrix/resultcodes.h"

namespace {
constexpr char kLogStem[] = "bdbrequest";
}

int BDBRequest::batchWriteItem() {
  LOG_ERROR << "batchWriteItem not implemented yet";
  return kResultNotDone;
}
