// BDBReqHandler: one client connection's request handler. It assembles the request frame
// from received bytes (feed), runs the request once the frame is complete (process: parse
// the body, dispatch, compose the reply) and holds the reply frame while it is sent. Its
// BDBRequest and connection table serve every request of the connection; reset clears
// both for the next one.
//
// Created when a connection is accepted and deleted when it closes, by the I/O workers,
// which subclass it for their socket buffers (sendBuffer, reset). One thread at a time
// uses a handler: a worker while receiving, the pool thread in process, a worker again
// while sending. It takes no lock.
//
// Request frame: N (big-endian uint32, at most 64), the operation name (N bytes), B
// (big-endian uint32, at most 64 MiB), the JSON body (B bytes). The first 8 + N bytes must
// arrive in the frame's first receive. Reply frame: the JSON length (big-endian uint32),
// the JSON text.
#pragma once

#include <QByteArray>
#include <cstdint>
#include <memory>

class BDBObjTable;
class BDBRequest;

constexpr uint32_t kMaxOpNameBytes = 64;
// A longer body closes the connection: no client of the server sends one, and nothing is
// ever reserved from a length read off the wire.
constexpr uint32_t kMaxBodyBytes = 64u << 20;

class BDBReqHandler {
 public:
  // envSlots sizes the environments its requests open, tableSlots its connection table;
  // registry is the server's (not owned); sd the connection's socket.
  BDBReqHandler(int32_t envSlots, int32_t tableSlots, BDBObjTable* registry, int32_t sd);
  virtual ~BDBReqHandler();
  BDBReqHandler(const BDBReqHandler&) = delete;
  BDBReqHandler& operator=(const BDBReqHandler&) = delete;

  // Runs the complete request: parses the body, dispatches it and composes the reply.
  // 0, or -1 (ERROR line) when the frame is incomplete or the body is not JSON: the
  // connection is then closed without a reply.
  virtual int process();
  // Takes the bytes of one receive. 0, or -1 for a bad header (the connection is closed).
  // Bytes after the body's end that came in the same receive stay in the body.
  virtual int feed(const char* bytes, uint32_t count);
  // Replaces the reply bytes (the rest of a partly sent reply).
  virtual void setReply(const QByteArray& bytes);
  virtual bool isComplete() const;
  virtual int32_t socket() const;
  // Points the subclass's send buffer at the reply; no behaviour here.
  virtual void sendBuffer();
  // After the whole reply went out: the request and connection table cleared (as new), no
  // frame.
  virtual void reset();
  // reply := the frame of the request's result code and response map.
  virtual void composeReply();
  // Reads N, the name and B from the frame's first receive. 0 with *consumed = 8 + N; -1
  // when the header is short, N is above 64 or B above 64 MiB (WARN line).
  virtual int parseHeader(const char* bytes, uint32_t count, uint32_t* consumed);

  const QByteArray& reply() const { return reply_; }
  BDBRequest* request() const { return request_.get(); }
  BDBObjTable* connTable() const { return connTable_.get(); }

 protected:
  QByteArray reply_;
  int32_t sd_;
  uint32_t bodyLength_ = 0;    // B; 0 until the header has been read
  uint32_t bodyReceived_ = 0;  // body bytes received so far
  std::unique_ptr<BDBObjTable> connTable_;
  std::unique_ptr<BDBRequest> request_;
  bool complete_ = false;
};
