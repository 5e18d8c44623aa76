// CreateTable, DeleteTable and DescribeTable.
#include "tabrix/bdbrequest.h"

#include "tabrix/log.h"
#include "tabrix/resultcodes.h"

namespace {
constexpr char kLogStem[] = "bdbrequest";
}

int BDBRequest::createTable() {
  LOG_ERROR << "createTable not implemented yet";
  return kResultNotDone;
}

int BDBRequest::deleteTable() {
  LOG_ERROR << "deleteTable not implemented yet";
  return kResultNotDone;
}

int BDBRequest::describeTable() {
  LOG_ERROR << "describeTable not implemented yet";
  return kResultNotDone;
}
