// Reads the few members of a reply that the load generator checks, without building the
// whole JSON document: a Scan reply can carry the whole table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace bench {

struct ReplySummary {
  int64_t rc = -1;           // "__rc"; -1 when absent
  std::string rcstr;         // "__rcstr"
  std::string type;          // "__type"
  std::string message;       // "message"
  int64_t count = -1;        // "Count"; -1 when absent
  bool hasLastKey = false;   // "LastEvaluatedKey" present
  std::string lastHash;      // its "HashKeyElement" (plain string)
  std::string lastRange;     // its "RangeKeyElement" (plain string)
};

// False when the text is not one well-formed JSON object.
bool scanReply(const char* data, size_t size, ReplySummary* out);

}  // namespace bench
