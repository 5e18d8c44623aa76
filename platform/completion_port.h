// CompletionPort: overlapped socket I/O whose completions any thread may dequeue, as the
// server's I/O workers use it.
//
// A socket is associated once with a key of the caller's choosing. A receive or a send is
// then started with a buffer and an Overlapped record; the call returns kErrorIoPending
// when the operation was started, and every started operation later yields exactly one
// Completion through the queue, never inline, even when its data was already waiting.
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
// failure's code, nothing new is associated or started (they answer that code), and
// failure() tells it. Completions already queued, and posted ones, are still dequeued.
//
// Inside: one epoll instance and one poller thread feeding a mutex/condition-variable
// queue. Thread-safe: any thread may call anything. Failures leave their code in
// platform::lastError() too.
#pragma once

#include <condition_variable>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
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

  // Null on failure.
  static std::unique_ptr<CompletionPort> create();
  // Stops the poller. Operations still in flight never complete; sockets stay open.
  ~CompletionPort();
  CompletionPort(const CompletionPort&) = delete;
  CompletionPort& operator=(const CompletionPort&) = delete;

  // Adds a socket; its completions carry key. False for a socket already associated
  // (kErrorInvalidParameter) or one epoll refuses.
  bool associate(int socket, uintptr_t key);

  // Start an operation: kErrorIoPending when started; otherwise nothing was started and
  // nothing will be queued: kErrorInvalidHandle for a socket not associated,
  // kErrorInvalidParameter for an empty buffer, no record, or a second operation of the
  // same direction.
  uint32_t receive(int socket, IoBuffer buffer, Overlapped* overlapped);
  uint32_t send(int socket, IoBuffer buffer, Overlapped* overlapped);

  // Queues a completion as given.
  void post(const Completion& completion);

  // Takes the oldest completion, waiting at most timeoutMs (kInfinite: no limit). False
  // with kErrorWaitTimeout when none came; true otherwise, whether the operation
  // succeeded or not (see completion->error).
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
    Operation operations[2];  // REQUIRES: mutex held
    bool closed = false;      // REQUIRES: mutex held; set by closeSocket, nothing more is done
  };

  explicit CompletionPort(std::unique_ptr<EpollPoller> poller);

  // The socket associated under fd, or null.
  std::shared_ptr<Socket> find(int fd);
  uint32_t start(Direction direction, int socket, IoBuffer buffer, Overlapped* overlapped);
  // One non-blocking attempt; true when the operation completed (and was queued).
  // REQUIRES: socket->mutex held.
  bool attempt(Direction direction, int fd, Socket* socket);
  // Arms the socket for the directions still in flight. REQUIRES: socket->mutex held.
  void rearm(int fd, Socket* socket);
  // REQUIRES: socket->mutex held.
  void complete(Socket* socket, Direction direction, uint32_t bytes, uint32_t error);
  void pollLoop();
  // Records the poller's failure and completes every operation in flight with it.
  void failAll(uint32_t error);

  const std::unique_ptr<EpollPoller> poller_;

  // Guards the table of sockets only (never held during a system call on a connection);
  // taken before a socket's mutex, which is taken before queueMutex_.
  std::mutex socketsMutex_;
  std::unordered_map<int, std::shared_ptr<Socket>> sockets_;
  bool stopping_ = false;  // REQUIRES: socketsMutex_ held
  // Set once, under socketsMutex_; starts read it under their socket's mutex, so an
  // operation is either refused or still in flight when failAll reaches its socket.
  std::atomic<uint32_t> failure_{0};

  std::mutex queueMutex_;
  std::condition_variable queueReady_;
  std::deque<Completion> queue_;  // REQUIRES: queueMutex_ held

  std::thread pollerThread_;
};

}  // namespace platform
