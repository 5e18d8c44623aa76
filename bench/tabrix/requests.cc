/*
 * Builds each request the load generator sends as JSON text and wraps it in a binary frame with
 * two big-endian lengths. RequestBuilder fixes the table name, key layout and limits at
 * construction. Each method then only assembles strings from them, so one builder can serve every
 * thread.
 */
#include "bench/tabrix/requests.h"

#include <cstring>
#include <utility>

#include "bench/tabrix/report.h"

namespace bench {

namespace {

// Writes the most significant byte first: 300 becomes the bytes 00 00 01 2C.
void appendBigEndian32(std::string* out, uint32_t value) {
  out->push_back(static_cast<char>(value >> 24));
  out->push_back(static_cast<char>(value >> 16));
  out->push_back(static_cast<char>(value >> 8));
  out->push_back(static_cast<char>(value));
}

// A string attribute value; quoting through jsonQuote keeps keys that contain quotes or
// backslashes valid JSON.
std::string stringValue(const std::string& text) { return "{\"S\":" + jsonQuote(text) + "}"; }

}  // namespace

std::string frameRequest(const char* opName, const std::string& body) {
  const size_t nameLength = strlen(opName);
  std::string frame;
  // Eight bytes cover the two 32-bit lengths, so the frame is built without reallocating. Name
  // "Op" with body "{}" gives a 12-byte frame.
  frame.reserve(8 + nameLength + body.size());
  appendBigEndian32(&frame, static_cast<uint32_t>(nameLength));
  frame.append(opName, nameLength);
  appendBigEndian32(&frame, static_cast<uint32_t>(body.size()));
  frame.append(body);
  return frame;
}

RequestBuilder::RequestBuilder(std::string tableName, KeySpace keySpace, uint64_t itemSize, uint64_t queryLimit,
                               uint64_t scanLimit)
    : tableMember_("\"TableName\":" + jsonQuote(tableName)),
      keySpace_(keySpace),
      itemSize_(itemSize),
      queryLimit_(queryLimit),
      scanLimit_(scanLimit) {}

std::string RequestBuilder::createTable() const {
  std::string body = "{" + tableMember_ +
                     ",\"KeySchema\":{\"HashKeyElement\":{\"AttributeName\":\"" + kHashAttr +
                     "\",\"AttributeType\":\"S\"},\"RangeKeyElement\":{\"AttributeName\":\"" + kRangeAttr +
                     "\",\"AttributeType\":\"S\"}},"
                     "\"ProvisionedThroughput\":{\"ReadCapacityUnits\":10,\"WriteCapacityUnits\":10}}";
  return frameRequest("DynamoDB_20111205.CreateTable", body);
}

std::string RequestBuilder::putItem(uint64_t key) const {
  // The payload comes from itemPayload and the counter starts at "0", so the attributes are the
  // ones itemValue describes and UpdateItem ADD counts up from zero.
  std::string body = "{" + tableMember_ + ",\"Item\":{\"" + kHashAttr + "\":" + stringValue(keySpace_.hashKeyOf(key)) +
                     ",\"" + kCounterAttr + "\":{\"N\":\"0\"},\"" + kPayloadAttr +
                     "\":" + stringValue(itemPayload(key, itemSize_)) + ",\"" + kRangeAttr +
                     "\":" + stringValue(keySpace_.rangeKeyOf(key)) + "}}";
  return frameRequest(opWireName(Op::kPut), body);
}

std::string RequestBuilder::keyMember(uint64_t key) const {
  return "\"Key\":{\"HashKeyElement\":" + stringValue(keySpace_.hashKeyOf(key)) +
         ",\"RangeKeyElement\":" + stringValue(keySpace_.rangeKeyOf(key)) + "}";
}

std::string RequestBuilder::getItem(uint64_t key) const {
  return frameRequest(opWireName(Op::kGet), "{" + tableMember_ + "," + keyMember(key) + "}");
}

std::string RequestBuilder::query(uint64_t hashIndex) const {
  // Takes a hash-key index, not a key index: hashIndex 4 with 10 ranges queries the hash key
  // shared by keys 40 to 49.
  std::string body = "{" + tableMember_ + ",\"HashKeyValue\":" + stringValue(KeySpace::hashKey(hashIndex)) +
                     ",\"Limit\":" + std::to_string(queryLimit_) + "}";
  return frameRequest(opWireName(Op::kQuery), body);
}

std::string RequestBuilder::updateAdd(uint64_t key) const {
  std::string body = "{" + tableMember_ + "," + keyMember(key) + ",\"AttributeUpdates\":{\"" + kCounterAttr +
                     "\":{\"Action\":\"ADD\",\"Value\":{\"N\":\"1\"}}}}";
  return frameRequest(opWireName(Op::kUpdate), body);
}

std::string RequestBuilder::scan(bool resume, const std::string& lastHash, const std::string& lastRange) const {
  std::string body = "{" + tableMember_ + ",\"Limit\":" + std::to_string(scanLimit_);
  // With resume set, the page starts after the given hash and range keys; without it, the scan
  // starts from the table's beginning.
  if (resume) {
    body += ",\"ExclusiveStartKey\":{\"HashKeyElement\":" + stringValue(lastHash) +
            ",\"RangeKeyElement\":" + stringValue(lastRange) + "}";
  }
  body += "}";
  return frameRequest(opWireName(Op::kScan), body);
}

}  // namespace bench
