// UpdateTable and the maintenance commands it carries.
#include "tabrix/bdbrequest.h"

#include "tabrix/log.h"
#include "tabrix/resultcodes.h"

namespace {
constexpr char kLogStem[] = "bdbrequest";
}

int BDBRequest::updateTable() {
  LOG_ERROR << "updateTable not implemented yet";
  return kResultNotDone;
}
