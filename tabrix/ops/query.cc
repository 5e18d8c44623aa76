// Query.
#include "tabrix/bdbrequest.h"

#include "tabrix/log.h"
#include "tabrix/resultcodes.h"

namespace {
constexpr char kLogStem[] = "bdbrequest";
}

int BDBRequest::queryTable() {
  LOG_ERROR << "queryTable not implemented yet";
  return kResultNotDone;
}
