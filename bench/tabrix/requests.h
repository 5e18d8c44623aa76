// The request frames the load generator sends: the operation name and JSON body framed
// as the server reads them (big-endian lengths), one whole frame per send.
#pragma once

#include <cstdint>
#include <string>

#include "bench/tabrix/workload.h"

namespace bench {

// RequestBuilder: bodies for one table and key space. Immutable; shared by all threads.
class RequestBuilder {
 public:
  RequestBuilder(std::string tableName, KeySpace keySpace, uint64_t itemSize, uint64_t queryLimit,
                 uint64_t scanLimit);

  // Frames of each operation; `key` is a key index (a hash-key index for Query).
  std::string createTable() const;
  std::string putItem(uint64_t key) const;
  std::string getItem(uint64_t key) const;
  std::string query(uint64_t hashIndex) const;
  std::string updateAdd(uint64_t key) const;
  // A Scan page; resuming after the given keys when `resume` is set.
  std::string scan(bool resume, const std::string& lastHash, const std::string& lastRange) const;

  const KeySpace& keySpace() const { return keySpace_; }

 private:
  std::string keyMember(uint64_t key) const;

  std::string tableMember_;  // "TableName":"..."
  KeySpace keySpace_;
  uint64_t itemSize_;
  uint64_t queryLimit_;
  uint64_t scanLimit_;
};

// A request frame: name length, name, body length, body.
std::string frameRequest(const char* opName, const std::string& body);

}  // namespace bench
