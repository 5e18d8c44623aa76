// The result codes every table operation returns. Negative values are Berkeley DB codes
// that an operation passes on; the reply reports them, and any other value, as an
// internal error.
#pragma once

#include <cstdint>

enum ResultCode : int32_t {
  kResultOk = 0,
  kResultConditionFailed = 1,  // an "Expected" condition, a refused batch entry, a running backup
  kResultNotDone = 2,          // unknown operation, malformed key, internal failure
  kResultNotFound = 3,         // environment, directory, lock or schema missing; table being deleted
  kResultNoTables = 4,         // a BatchWriteItem without tables
};
