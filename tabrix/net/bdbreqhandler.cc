/*
 * Assembles, runs and answers one connection's requests. feed parses the header from the frame's
 * first receive and appends body bytes, setting complete_ once the declared body length has
 * arrived. process turns the body into the request map, dispatches it and composes the reply.
 * reset clears all of this for the next frame.
 */
#include "tabrix/net/bdbreqhandler.h"

#include <QtEndian>

#include "tabrix/bdbrequest.h"
#include "tabrix/json.h"
#include "tabrix/log.h"
#include "tabrix/net/reply.h"
#include "tabrix/store/bdbobjtable.h"

namespace {

constexpr char kLogStem[] = "bdbioworker";

// Length fields are big-endian: the bytes 00 00 00 05 read as 5.
uint32_t readLength(const char* bytes) { return qFromBigEndian<quint32>(bytes); }

}  // namespace

BDBReqHandler::BDBReqHandler(int32_t envSlots, int32_t tableSlots, BDBObjTable* registry, int32_t sd)
    : sd_(sd),
      connTable_(std::make_unique<BDBObjTable>(static_cast<uint32_t>(tableSlots))),
      request_(std::make_unique<BDBRequest>(registry, connTable_.get(), envSlots)) {}

BDBReqHandler::~BDBReqHandler() = default;

int BDBReqHandler::parseHeader(const char* bytes, uint32_t count, uint32_t* consumed) {
  if (count < 4) return -1;
  uint32_t nameLength = readLength(bytes);
  // The name bound is checked before the sum, so nameLength + 8 stays small. With N = 3 the first
  // receive must hold at least 11 bytes.
  if (nameLength > kMaxOpNameBytes || count < nameLength + 8) return -1;
  uint32_t bodyLength = readLength(bytes + 4 + nameLength);
  if (bodyLength > kMaxBodyBytes) {
    LOG_WARN << "body length " << bodyLength << " above " << kMaxBodyBytes << ", closing sd " << sd_;
    return -1;
  }
  request_->opName.append(bytes + 4, nameLength);
  bodyLength_ = bodyLength;
  *consumed = nameLength + 8;
  return 0;
}

int BDBReqHandler::feed(const char* bytes, uint32_t count) {
  if (bodyLength_ == 0) {
    uint32_t consumed = 0;
    if (parseHeader(bytes, count, &consumed) != 0) return -1;
    request_->body.append(bytes + consumed, count - consumed);
    bodyReceived_ += count - consumed;
  } else {
    request_->body.append(bytes, count);
    bodyReceived_ += count;
  }
  // With B = 10 and 6 body bytes in the first receive, bodyReceived_ is 6; a second receive of 4
  // makes it 10 and completes the frame.
  if (bodyReceived_ >= bodyLength_) complete_ = true;
  return 0;
}

int BDBReqHandler::process() {
  if (!complete_) {
    LOG_ERROR << "handler running while read wasnt completed";
    return -1;
  }
  QVariant parsed;
  if (!parseJson(request_->body, &parsed)) {
    LOG_ERROR << "parser error";
    return -1;
  }
  // A body that parses to anything other than a JSON object leaves requestMap as it was.
  if (parsed.typeId() == QMetaType::QVariantMap) request_->requestMap = parsed.toMap();
  request_->dispatch();
  composeReply();
  return 0;
}

void BDBReqHandler::composeReply() { reply_ = ::composeReply(request_->rc, &request_->responseMap); }

void BDBReqHandler::setReply(const QByteArray& bytes) { reply_ = bytes; }

bool BDBReqHandler::isComplete() const { return complete_; }

int32_t BDBReqHandler::socket() const { return sd_; }

void BDBReqHandler::sendBuffer() {}

void BDBReqHandler::reset() {
  request_->clear();
  connTable_->clearConnection();
  complete_ = false;
  bodyLength_ = 0;
  bodyReceived_ = 0;
  reply_.clear();
}
