/*
 * Points the completion port's buffer descriptor wsaBuf at the reply before a send, and at the
 * inline receive buffer otherwise.
 */
#include "tabrix/net/bdbreqhandler_win.h"

BDBReqHandler_win::BDBReqHandler_win(int32_t envSlots, int32_t tableSlots, BDBObjTable* registry, int32_t sd)
    : BDBReqHandler(envSlots, tableSlots, registry, sd) {
  // Ready for a first receive.
  pointAtRecvBuffer();
}

void BDBReqHandler_win::sendBuffer() {
  wsaBuf.length = static_cast<uint32_t>(reply_.size());
  wsaBuf.data = reply_.data();
}

void BDBReqHandler_win::reset() {
  BDBReqHandler::reset();
  pointAtRecvBuffer();
}

void BDBReqHandler_win::pointAtRecvBuffer() {
  wsaBuf.length = kRecvBufferSize;
  wsaBuf.data = recvBuffer;
}
