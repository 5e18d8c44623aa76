// UpdateItem and its attribute updates.
#include "tabrix/bdbrequest.h"

#include "tabrix/log.h"
#include "tabrix/resultcodes.h"

namespace {
constexpr char kLogStem[] = "bdbrequest";
}

int BDBRequest::updateItem() {
  LOG_ERROR << "updateItem not implemented yet";
  return kResultNotDone;
}
