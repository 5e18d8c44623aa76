// BDBReqHandler_win: a connection's request handler with what the completion port needs:
// the one Overlapped record that every receive and send of the connection uses, the
// buffer descriptor of the current operation and the inline receive buffer.
//
// Created and deleted by the I/O workers (bdbioworker). Like its base, it is used by one
// thread at a time, and the workers write ioState and wsaBuf directly.
#pragma once

#include <cstdint>

#include "platform/completion_port.h"
#include "tabrix/net/bdbreqhandler.h"

class BDBReqHandler_win : public BDBReqHandler {
 public:
  static constexpr uint32_t kRecvBufferSize = 4096;
  enum IoState : int32_t { kReceiving = 0, kSending = 1 };

  BDBReqHandler_win(int32_t envSlots, int32_t tableSlots, BDBObjTable* registry, int32_t sd);

  // wsaBuf := the reply.
  void sendBuffer() override;
  // The base's reset, then wsaBuf := the receive buffer.
  void reset() override;

  platform::Overlapped overlapped;
  platform::IoBuffer wsaBuf;
  char recvBuffer[kRecvBufferSize];
  int32_t ioState = kReceiving;

 private:
  void pointAtRecvBuffer();
};
