// PutItem, GetItem and DeleteItem.
#include "tabrix/bdbrequest.h"

#include "tabrix/log.h"
#include "tabrix/resultcodes.h"

namespace {
constexpr char kLogStem[] = "bdbrequest";
}

int BDBRequest::putItem() {
  LOG_ERROR << "putItem not implemented yet";
  return kResultNotDone;
}

int BDBRequest::getItem() {
  LOG_ERROR << "getItem not implemented yet";
  return kResultNotDone;
}

int BDBRequest::deleteItem() {
  LOG_ERROR << "deleteItem not implemented yet";
  return kResultNotDone;
}
