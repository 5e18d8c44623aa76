/*
 * Runs the completion-port I/O workers and the DBHandler pool task. Every worker thread loops on
 * the one shared port, and each completion's key is the connection's handler, so any worker can
 * carry any connection on. carryOn drives a connection from receive to request to send and back.
 * It runs a request in place when runHere allows, and otherwise hands it to the master, whose
 * DBHandler runs it with runRequest and keeps the slot for queued requests. An operation that
 * finishes at once is handled inline by carryOn, or posted to the port by postRecv/postSend so
 * that it still arrives as a completion.
 */
#include "tabrix/net/bdbioworker.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QByteArray>
#include <QMutex>
#include <QThreadPool>
#include <atomic>
#include <new>

#include "platform/completion_port.h"
#include "platform/last_error.h"
#include "tabrix/bdbrequest.h"
#include "tabrix/log.h"
#include "tabrix/net/bdbiomaster.h"
#include "tabrix/net/bdbreqhandler_win.h"
#include "tabrix/net/qt_handoffs.h"

namespace {

constexpr char kLogStem[] = "bdbioworker";

// The process's one completion port, created by the first worker that starts and kept
// until the process ends. Read without the mutex once it is set.
std::atomic<platform::CompletionPort*> ioPort{nullptr};
// Guards only the creation of ioPort. The second check in startWorker keeps two workers starting
// together from creating two ports.
QMutex ioPortMutex;

// A completion with this key is no connection's: it ends the loop of the worker that
// takes it. Handlers are never at address 0.
constexpr uintptr_t kStopKey = 0;

// Once the port has stopped polling, every connection fails and no new one is served: the
// log says so, once.
void logPortFailure(uint32_t error) { LOG_ERROR << "IOCP port stopped polling error " << error; }

}  // namespace

BDBIOWorker::BDBIOWorker(int32_t envSlots, int32_t tableSlots, BDBObjTable* registry, BDBIOMaster* master)
    : master_(master), registry_(registry), envSlots_(envSlots), tableSlots_(tableSlots) {}

int BDBIOWorker::prepareSocket(int32_t sd) {
  // Refuses the -1 of a failed accept, and 0 as well.
  if (sd <= 0) {
    LOG_WARN << "invalid sd " << sd;
    return -1;
  }
  int on = 1;
  // A failure here is only logged; the socket is still taken, with Nagle's delay left on.
  if (setsockopt(sd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) {
    platform::setLastErrorFromErrno();
    LOG_WARN << "setsockopt failed sd " << sd << " error " << lastError();
  }
  return 0;
}

int BDBIOWorker_win::startWorker() {
  if (isRunning()) {
    LOG_ERROR << "Worker is already running";
    return -1;
  }
  // The acquire load pairs with the release store below, so a worker that sees the port also sees
  // it built. The relaxed reload is ordered by the mutex.
  if (ioPort.load(std::memory_order_acquire) == nullptr) {
    QMutexLocker lock(&ioPortMutex);
    if (ioPort.load(std::memory_order_relaxed) == nullptr) {
      std::unique_ptr<platform::CompletionPort> port = platform::CompletionPort::create(logPortFailure);
      if (!port) {
        LOG_ERROR << "IOCP port creation failed " << lastError();
        return -1;
      }
      ioPort.store(port.release(), std::memory_order_release);
    }
  }
  // The port exists before the thread starts, so run() never loads null.
  start();
  return 0;
}

void BDBIOWorker_win::postStop() {
  platform::CompletionPort* port = ioPort.load(std::memory_order_acquire);
  if (port == nullptr) return;
  // Only the key matters: run() checks it before reading any other field.
  platform::Completion stop;
  stop.key = kStopKey;
  port->post(stop);
}

int BDBIOWorker_win::addSocket(int32_t sd) {
  BDBReqHandler_win* handler = nullptr;
  if (prepareSocket(sd) == 0 && (handler = createHandler(sd)) != nullptr && associate(handler) == 0 &&
      postRecv(handler) == 0) {
    return 0;
  }
  // An invalid value is no accepted socket: there is nothing to close.
  if (sd > 0) ioPort.load(std::memory_order_acquire)->closeSocket(sd);
  // handler is still null when prepareSocket or createHandler failed, and deleting null does
  // nothing.
  delete handler;
  return -1;
}

int BDBIOWorker_win::prepareSocket(int32_t sd) {
  if (BDBIOWorker::prepareSocket(sd) != 0) return -1;
  int flags = fcntl(sd, F_GETFL);
  // Keeps the flags read by F_GETFL and adds O_NONBLOCK; either call failing refuses the socket.
  if (flags == -1 || fcntl(sd, F_SETFL, flags | O_NONBLOCK) == -1) {
    platform::setLastErrorFromErrno();
    LOG_ERROR << "failed to set nonblocking state sd " << sd << " error " << lastError();
    return -1;
  }
  return 0;
}

BDBReqHandler_win* BDBIOWorker_win::createHandler(int32_t sd) {
  auto* handler = new (std::nothrow) BDBReqHandler_win(envSlots_, tableSlots_, registry_, sd);
  if (handler == nullptr) LOG_ERROR << "Object creation failed";
  return handler;
}

int BDBIOWorker_win::associate(BDBReqHandler_win* handler) {
  // The handler's address becomes the completion key that run() casts back. With
  // kSkipQueueOnSuccess, an operation that succeeds at once queues no completion, which is why
  // startRecv and startSend report kDone.
  if (!ioPort.load(std::memory_order_acquire)
           ->associate(handler->socket(), reinterpret_cast<uintptr_t>(handler),
                       platform::CompletionPort::kSkipQueueOnSuccess)) {
    LOG_ERROR << "Association to io port faild sd " << handler->socket() << " error " << lastError();
    return -1;
  }
  return 0;
}

void BDBIOWorker_win::closeHandler(BDBReqHandler_win* handler) {
  ioPort.load(std::memory_order_acquire)->closeSocket(handler->socket());
  delete handler;
}

BDBIOWorker_win::Started BDBIOWorker_win::startRecv(BDBReqHandler_win* handler, uint32_t* bytes) {
  // ioState is set before the receive starts, since another worker may take its completion before
  // receive returns.
  handler->ioState = BDBReqHandler_win::kReceiving;
  uint32_t rc =
      ioPort.load(std::memory_order_acquire)->receive(handler->socket(), handler->wsaBuf, &handler->overlapped, bytes);
  if (rc == platform::kErrorIoPending) return Started::kPending;
  return rc == platform::kErrorSuccess ? Started::kDone : Started::kFailed;
}

BDBIOWorker_win::Started BDBIOWorker_win::startSend(BDBReqHandler_win* handler, uint32_t* bytes) {
  // Points wsaBuf at reply_ before the send reads it.
  handler->sendBuffer();
  handler->ioState = BDBReqHandler_win::kSending;
  // Once started, the send may complete and the handler be gone before this returns.
  uint32_t rc =
      ioPort.load(std::memory_order_acquire)->send(handler->socket(), handler->wsaBuf, &handler->overlapped, bytes);
  if (rc == platform::kErrorIoPending) return Started::kPending;
  return rc == platform::kErrorSuccess ? Started::kDone : Started::kFailed;
}

int BDBIOWorker_win::postStarted(BDBReqHandler_win* handler, Started started, uint32_t bytes) {
  if (started == Started::kFailed) return -1;
  // Because the queue is skipped on success, posting by hand is the only way a done operation
  // reaches a worker. bytes carries the count, so run() handles it like any completion.
  if (started == Started::kDone) {
    platform::Completion completion;
    completion.key = reinterpret_cast<uintptr_t>(handler);
    completion.overlapped = &handler->overlapped;
    completion.bytes = bytes;
    ioPort.load(std::memory_order_acquire)->post(completion);
  }
  return 0;
}

int BDBIOWorker_win::postRecv(BDBReqHandler_win* handler) {
  uint32_t bytes = 0;
  Started started = startRecv(handler, &bytes);
  return postStarted(handler, started, bytes);
}

int BDBIOWorker_win::postSend(BDBReqHandler_win* handler) {
  uint32_t bytes = 0;
  Started started = startSend(handler, &bytes);
  return postStarted(handler, started, bytes);
}

uint32_t BDBIOWorker_win::lastError() { return platform::lastError(); }

void BDBIOWorker_win::run() {
  platform::CompletionPort* port = ioPort.load(std::memory_order_acquire);
  for (;;) {
    platform::Completion completion;
    // A false dequeue gives nothing to handle; the loop waits again.
    if (!port->dequeue(&completion, platform::CompletionPort::kInfinite)) continue;
    // kStopKey is 0 and no handler lives at address 0, so a stop is never taken for a connection.
    if (completion.key == kStopKey) {
      HANDED_OVER(this);  // to the master's wait()
      return;
    }
    auto* handler = reinterpret_cast<BDBReqHandler_win*>(completion.key);
    // A failed operation (a reset, say) or zero bytes (the peer closed) ends the connection.
    if (completion.error != platform::kErrorSuccess || completion.bytes == 0 ||
        onCompletion(handler, completion.bytes) != 0) {
      // closeHandler deletes the handler; the loop touches it no more.
      closeHandler(handler);
    }
  }
}

int BDBIOWorker_win::onCompletion(BDBReqHandler_win* handler, uint32_t bytes) {
  // An I/O worker holds no slot and has run no request on this connection yet: onPool false,
  // served 0.
  return carryOn(handler, bytes, false, 0);
}

int BDBIOWorker_win::runRequest(BDBReqHandler_win* handler) {
  // A failed process means no reply is sent, and the caller closes the connection.
  if (handler->process() != 0) return -1;
  uint32_t bytes = 0;
  switch (startSend(handler, &bytes)) {
    case Started::kPending:
      return 0;
    case Started::kFailed:
      return -1;
    case Started::kDone:
      break;
  }
  // A send that completed at once carries on with served 1, counting the request just run. Zero
  // bytes sent closes the connection.
  return bytes == 0 ? -1 : carryOn(handler, bytes, true, 1);
}

int BDBIOWorker_win::runHere(BDBReqHandler_win* handler, bool onPool, int* served) {
  // After 16 requests in a row the request goes back to the pool's queue (1), even on a pool
  // thread, so one busy connection cannot hold a thread indefinitely.
  if (*served >= kRequestsInARow) return 1;
  if (onPool) {
    ++*served;
    // A pool thread already holds its slot, so it runs any kind of request.
    return handler->process() == 0 ? 0 : -1;
  }
  // Only point operations, and only with a place granted by the master; otherwise 1 hands the
  // request to the pool.
  if (!BDBRequest::isPointOperation(handler->request()->opName) || !master_->startRunOnWorker()) return 1;
  ++*served;
  int rc = handler->process();
  // The place and slot are given back whether processing succeeded or not.
  master_->endRunOnWorker();
  return rc == 0 ? 0 : -1;
}

int BDBIOWorker_win::carryOn(BDBReqHandler_win* handler, uint32_t bytes, bool onPool, int served) {
  for (;;) {
    Started started;
    switch (handler->ioState) {
      case BDBReqHandler_win::kReceiving:
        if (handler->isComplete()) {
          LOG_ERROR << "Read is already completed sd " << handler->socket();
          return -1;
        }
        // The first receive of a frame must hold the whole header, or feed fails and the
        // connection closes.
        if (handler->feed(handler->wsaBuf.data, bytes) != 0) return -1;
        if (!handler->isComplete()) {
          started = startRecv(handler, &bytes);
          break;
        }
        // 0: ran here, send the reply. 1: handed to the master, with no I/O in flight meanwhile.
        // -1: close.
        switch (runHere(handler, onPool, &served)) {
          case 0:
            started = startSend(handler, &bytes);
            break;
          case 1:
            // The task sends the reply; until then the connection has nothing in flight.
            master_->runOnPool(this, handler);
            return 0;
          default:
            return -1;
        }
        break;
      case BDBReqHandler_win::kSending:
        // Whole reply sent: with length 100 and 100 bytes sent, the handler is reset and the next
        // receive starts.
        if (bytes >= handler->wsaBuf.length) {
          handler->reset();
          started = startRecv(handler, &bytes);
        } else {
          // Partial send: with length 100 and 60 bytes sent, the remaining 40 bytes become the
          // reply and are sent next.
          handler->setReply(
              QByteArray(handler->wsaBuf.data + bytes, static_cast<qsizetype>(handler->wsaBuf.length - bytes)));
          started = startSend(handler, &bytes);
        }
        break;
      default:
        LOG_ERROR << "INvalid case on sd " << handler->socket();
        return -1;
    }
    // Pending: the completion comes back through the port to whichever worker dequeues it.
    if (started == Started::kPending) return 0;
    // Zero bytes at once: the peer closed (a send always moves something).
    if (started == Started::kFailed || bytes == 0) return -1;
  }
}

DBHandler::DBHandler(BDBIOWorker_win* worker, BDBReqHandler_win* handler) : handler_(handler), worker_(worker) {}

void DBHandler::run() {
  IN_POOL_TASK();
  TAKEN_OVER(this);
  // Local copies, because nextWaiting overwrites them with the next request's pair.
  BDBIOWorker_win* worker = worker_;
  BDBReqHandler_win* handler = handler_;
  BDBIOMaster* master = worker->master();
  // The task holds a slot; while requests wait for one, it runs them in turn with it.
  do {
    // runRequest may carry on with further requests of this connection, up to kRequestsInARow.
    if (worker->runRequest(handler) != 0) worker->closeHandler(handler);
  } while (master->nextWaiting(&worker, &handler));
  HANDED_OVER(master->dbPool());  // to waitForDone
  BETWEEN_POOL_TASKS();
}
