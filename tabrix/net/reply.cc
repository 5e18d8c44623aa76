/*
 * Turns a result code into the status members of the response map, then serializes the whole map
 * as JSON behind a big-endian length prefix.
 */
#include "tabrix/net/reply.h"

#include <QtEndian>

#include "tabrix/json.h"
#include "tabrix/log.h"
#include "tabrix/resultcodes.h"

namespace {

constexpr char kLogStem[] = "bdbioworker";

struct Status {
  qlonglong httpCode;
  const char* text;
  const char* type;  // null: no "__type" nor "message"
  const char* message;
};

Status statusOf(int32_t rc) {
  switch (rc) {
    case kResultOk:
      return {200, "OK", nullptr, nullptr};
    case kResultConditionFailed:
      return {400, "Bad Request", "ConditionalCheckFailedException", "The conditional request failed."};
    case kResultNotFound:
      return {400, "Not Found", "ResourceNotFoundException", "Specified item does not exist."};
    case kResultNoTables:
      return {400, "Bad Request", "ValidationException", "A parameter is missing"};
    // Every other code, including unknown ones, becomes an internal error with HTTP 400.
    default:
      return {400, "Bad Request", "InternalServerError", "The server encountered an internal error."};
  }
}

}  // namespace

QByteArray composeReply(int32_t rc, QVariantMap* responseMap) {
  // Only the four codes with their own status are silent; any other is logged, yet still answered.
  if (rc != kResultOk && rc != kResultConditionFailed && rc != kResultNotFound && rc != kResultNoTables) {
    LOG_ERROR << "composeReply Error " << rc;
  }
  Status status = statusOf(rc);
  responseMap->insert("__rc", status.httpCode);
  responseMap->insert("__rcstr", QString::fromLatin1(status.text));
  if (status.type != nullptr) {
    responseMap->insert("__type", QString::fromLatin1(status.type));
    responseMap->insert("message", QString::fromLatin1(status.message));
  }

  // The JSON text is written after room for its length, which is filled in once known.
  QByteArray frame;
  frame.reserve(512);
  // Four placeholder bytes for the length; the reserve spares early reallocations for small
  // replies.
  frame.resize(4);
  appendJson(*responseMap, &frame);
  // The length excludes its own four bytes: JSON of 17 bytes makes a 21-byte frame whose prefix is
  // 17.
  qToBigEndian<quint32>(static_cast<quint32>(frame.size() - 4), frame.data());
  return frame;
}
