// CompletionPort: overlapped socket I/O whose completions any thread may dequeue, as the
// server's I/O workers use it.
//
// A socket is associated once with a key of the caller's choosing. A receive or a send is
// then started with a buffer and an Overlapped record; the call returns kErrorIoPending
// when the operation was started, and every started operation later yields exactly one
// Completion through the queue, never inline, even when its data was already waiting.
// A socket associated with kSkipQueueOnSuccess (as a Windows socket whose completion
// notification skips the port on success) has an operation that completes at once answer
// kErrorSuccess with its byte count instead, and nothing is queued; one that fails at once
// answers its error, and nothing is queued either.
// Completions report what one receive or send call moved:
//   - a receive: the bytes received; 0 bytes with kErrorSuccess when the peer closed;
//   - a send: the bytes the system took, which may be fewer than asked for (the caller
//     sends the rest);
//   - a failure (a reset, a closed socket): 0 bytes and the error code.
// A socket has at most one receive and one send in flight at a time. post() queues a
// completion of the caller's own, to wake a dequeuing thread.
//
// Should the poller fail (its epoll instance lost to a stray close elsewhere, say), the
// port stops polling rather than spin: every operation in flight completes with the
// failure's code, nothing new is associated or started (they answer that code), failure()
// tells it, and the port's failure hook, if it was given one, is called once with it. Completions already queued, and posted ones, are still dequeued.
//
// Inside: one epoll instance that the dequeuing threads wait on themselves, each taking
// one ready socket and doing its receive or send, and a queue for posted completions (and
// for those that finish elsewhere: at once, on close, on failure), which wakes one waiting
// thread per completion. Thread-safe: any thread may call anything. Failures leave their
// code in platform::lastError() too.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace platform {

class EpollPoller;

// The record of one operation in flight. The caller owns it and keeps it alive until the
// operation's completion has been dequeued; its address comes back with that completion,
// so it may sit inside an object of the caller's.
struct Overlapped {};

// A buffer to receive into or send from; it too stays the caller's until the completion.
struct IoBuffer {
  uint32_t length;
  char* data;
};

struct Completion {
  uintptr_t key = 0;                 // the socket's key, or what post() was given
  Overlapped* overlapped = nullptr;  // the operation's record, or what post() was given
  uint32_t bytes = 0;
  uint32_t error = 0;                // kErrorSuccess, or why the operation failed
};

class CompletionPort {
 public:
  static constexpr uint32_t kInfinite = 0xFFFFFFFFu;

  enum Notification { kQueueEveryCompletion, kSkipQueueOnSuccess };

  // Called once, on the thread that finds the poller failed, with the failure's code.
  using FailureHook = std::function<void(uint32_t error)>;

  // Null on failure.
  static std::unique_ptr<CompletionPort> create(FailureHook onFailure = nullptr);
  // No thread may be in dequeue(). Operations still in flight never complete; sockets stay
  // open.
  ~CompletionPort();
  CompletionPort(const CompletionPort&) = delete;
  CompletionPort& operator=(const CompletionPort&) = delete;

  // Adds a socket; its completions carry key. False for a socket already associated
  // (kErrorInvalidParameter) or one epoll refuses.
  bool associate(int socket, uintptr_t key, Notification notification = kQueueEveryCompletion);

  // Start an operation: kErrorIoPending when started; kErrorSuccess with *bytes set when a
  // kSkipQueueOnSuccess socket's operation completed at once; otherwise nothing was started
  // and nothing will be queued: kErrorInvalidHandle for a socket not associated,
  // kErrorInvalidParameter for an empty buffer, no record, a second operation of the same
  // direction, or no bytes for a kSkipQueueOnSuccess socket; a kSkipQueueOnSuccess
  // socket's error.
  uint32_t receive(int socket, IoBuffer buffer, Overlapped* overlapped, uint32_t* bytes = nullptr);
  uint32_t send(int socket, IoBuffer buffer, Overlapped* overlapped, uint32_t* bytes = nullptr);

  // Queues a completion as given and wakes one waiting thread.
  void post(const Completion& completion);

  // Takes a queued completion, or else waits on the sockets for the next operation to
  // complete, at most timeoutMs (kInfinite: no limit). False with kErrorWaitTimeout when
  // none came; true otherwise, whether the operation succeeded or not (see
  // completion->error).
  bool dequeue(Completion* completion, uint32_t timeoutMs);

  // Removes the socket from the port and closes it. Operations still in flight complete
  // with kErrorOperationAborted. False with the error when close fails.
  bool closeSocket(int socket);

  // kErrorSuccess while the port polls; once its poller has failed, the code it failed with.
  uint32_t failure() const { return failure_.load(); }

 private:
  enum Direction { kReceive = 0, kSend = 1 };

  struct Operation {
    Overlapped* overlapped = nullptr;  // null when none is in flight
    IoBuffer buffer{0, nullptr};
  };

  // One associated socket. Its mutex is held through its recv and send calls and its
  // arming, so connections move their bytes in parallel while each sees one state.
  struct Socket {
    std::mutex mutex;
    uintptr_t key = 0;
    bool skipQueueOnSuccess = false;
    Operation operations[2];  // REQUIRES: mutex held
    bool closed = false;      // REQUIRES: mutex held; set by closeSocket, nothing more is done
  };

  CompletionPort(std::unique_ptr<EpollPoller> poller, FailureHook onFailure);

  // The socket associated under fd, or null.
  std::shared_ptr<Socket> find(int fd);
  uint32_t start(Direction direction, int socket, IoBuffer buffer, Overlapped* overlapped, uint32_t* bytes);
  // The operations of one socket that ended under its mutex, by direction, to be handed
  // out once it is released.
  struct Finished {
    Completion completion[2];
    bool any[2] = {false, false};
  };

  // One non-blocking attempt; true when the operation completed, into *finished.
  // REQUIRES: socket->mutex held.
  bool attempt(Direction direction, int fd, Socket* socket, Finished* finished);
  // Arms the socket for the directions still in flight; when that fails, completes them
  // with the error into *finished. REQUIRES: socket->mutex held.
  void rearm(int fd, Socket* socket, Finished* finished);
  // Ends the operation in flight. REQUIRES: socket->mutex held.
  Completion finish(Socket* socket, Direction direction, uint32_t bytes, uint32_t error);
  // Does what a ready socket allows; true when it completed an operation, *completion
  // being that one (a second is queued).
  bool serve(int fd, const bool ready[2], bool failed, Completion* completion);
  // Takes the oldest queued completion. holdsWake: this thread took the wake-up, which it
  // arms again.
  bool takeQueued(Completion* completion, bool holdsWake);
  // After the poller failed: waits on the queue alone until the deadline (null: none).
  bool waitQueued(Completion* completion, const std::chrono::steady_clock::time_point* deadline);
  // Records the poller's failure and completes every operation in flight with it.
  void failAll(uint32_t error);

  const std::unique_ptr<EpollPoller> poller_;
  const FailureHook onFailure_;

  // Guards the table of sockets only (never held during a system call on a connection);
  // taken before a socket's mutex, which is taken before queueMutex_.
  std::mutex socketsMutex_;
  std::unordered_map<int, std::shared_ptr<Socket>> sockets_;
  bool stopping_ = false;  // REQUIRES: socketsMutex_ held
  // Set once, under socketsMutex_; starts read it under their socket's mutex, so an
  // operation is either refused or still in flight when failAll reaches its socket.
  std::atomic<uint32_t> failure_{0};

  std::mutex queueMutex_;
  std::deque<Completion> queue_;      // REQUIRES: queueMutex_ held
  std::atomic<size_t> queued_{0};     // queue_'s size, for a look without the mutex
  bool wakeSignalled_ = false;        // REQUIRES: queueMutex_ held; the wake-up is ready
  // Threads waiting on the queue alone (after the poller failed), and their signal.
  int queueWaiters_ = 0;  // REQUIRES: queueMutex_ held
  std::condition_variable queueReady_;
};

}  // namespace platform
