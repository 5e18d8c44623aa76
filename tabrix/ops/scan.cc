// Scan.
#include "tabrix/bdbrequest.h"

#include "tabrix/log.h"
#include "tabrix/resultcodes.h"

namespace {
constexpr char kLogStem[] = "bdbrequest";
}

int BDBRequest::scanTable() {
  LOG_ERROR << "scanTable not implemented yet";
  return kResultNotDone;
}
