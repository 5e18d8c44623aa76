/*
 * Emulates a completion port over epoll. start() records an operation under its socket's mutex and
 * tries it once without blocking; when it would block, the socket is armed for every direction in
 * flight. Dequeuing threads first drain the posted queue and then wait on the poller themselves. A
 * ready socket is served by the thread that woke for it, which keeps the first completion and
 * queues any second. Posting signals a wake event that stays ready while anything is queued. After
 * a poller failure, failAll completes every operation in flight, and dequeue waits on a condition
 * variable instead.
 */
#include "platform/completion_port.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "platform/epoll_poller.h"
#include "platform/last_error.h"

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

// A poller that cannot be created leaves no port.
std::unique_ptr<CompletionPort> CompletionPort::create(FailureHook onFailure) {
  std::unique_ptr<EpollPoller> poller = EpollPoller::create();
  if (!poller) return nullptr;
  return std::unique_ptr<CompletionPort>(new CompletionPort(std::move(poller), std::move(onFailure)));
}

CompletionPort::CompletionPort(std::unique_ptr<EpollPoller> poller, FailureHook onFailure)
    : poller_(std::move(poller)), onFailure_(std::move(onFailure)) {}

CompletionPort::~CompletionPort() = default;

bool CompletionPort::associate(int socket, uintptr_t key, Notification notification) {
  std::lock_guard<std::mutex> lock(socketsMutex_);
  // Checked under socketsMutex_, where failAll sets the failure, so a socket is either refused
  // here or included in failAll's snapshot.
  uint32_t failure = failure_.load();
  if (failure != kErrorSuccess) {
    setLastError(failure);
    return false;
  }
  if (sockets_.count(socket) != 0) {
    setLastError(kErrorInvalidParameter);
    return false;
  }
  auto entry = std::make_shared<Socket>();
  entry->key = key;
  entry->skipQueueOnSuccess = notification == kSkipQueueOnSuccess;
  // The socket joins epoll before the table, so a refused add leaves the table unchanged.
  if (!poller_->add(socket)) return false;
  sockets_[socket] = std::move(entry);
  return true;
}

std::shared_ptr<CompletionPort::Socket> CompletionPort::find(int fd) {
  std::lock_guard<std::mutex> lock(socketsMutex_);
  auto found = sockets_.find(fd);
  return found == sockets_.end() ? nullptr : found->second;
}

uint32_t CompletionPort::receive(int socket, IoBuffer buffer, Overlapped* overlapped, uint32_t* bytes) {
  return start(kReceive, socket, buffer, overlapped, bytes);
}

uint32_t CompletionPort::send(int socket, IoBuffer buffer, Overlapped* overlapped, uint32_t* bytes) {
  return start(kSend, socket, buffer, overlapped, bytes);
}

uint32_t CompletionPort::start(Direction direction, int fd, IoBuffer buffer, Overlapped* overlapped,
                               uint32_t* bytes) {
  if (buffer.length == 0 || buffer.data == nullptr || overlapped == nullptr) {
    return setLastError(kErrorInvalidParameter);
  }
  // The shared_ptr keeps the entry alive if closeSocket removes it meanwhile, and the closed flag,
  // read under the socket's mutex, then refuses the call.
  std::shared_ptr<Socket> socket = find(fd);
  if (!socket) return setLastError(kErrorInvalidHandle);
  std::lock_guard<std::mutex> lock(socket->mutex);
  if (socket->closed) return setLastError(kErrorInvalidHandle);
  if (socket->skipQueueOnSuccess && bytes == nullptr) return setLastError(kErrorInvalidParameter);
  uint32_t failure = failure_.load();
  if (failure != kErrorSuccess) return setLastError(failure);
  Operation& operation = socket->operations[direction];
  if (operation.overlapped != nullptr) return setLastError(kErrorInvalidParameter);
  operation.overlapped = overlapped;
  operation.buffer = buffer;

  Finished finished;
  // When the first attempt would block, rearm arms epoll; if arming fails, rearm fails every
  // direction in flight, so the other direction may end here too.
  if (!attempt(direction, fd, socket.get(), &finished)) rearm(fd, socket.get(), &finished);
  const Direction other = direction == kReceive ? kSend : kReceive;
  // A completion for the other direction is never this caller's to return, so it goes through the
  // queue.
  if (finished.any[other]) post(finished.completion[other]);
  if (!finished.any[direction]) return setLastError(kErrorIoPending);
  const Completion& mine = finished.completion[direction];
  // Sockets that queue every completion get even an immediate result queued, and the caller still
  // sees kErrorIoPending.
  if (!socket->skipQueueOnSuccess) {
    post(mine);
    return setLastError(kErrorIoPending);
  }
  if (mine.error != kErrorSuccess) return setLastError(mine.error);
  *bytes = mine.bytes;
  return setLastError(kErrorSuccess);
}

bool CompletionPort::attempt(Direction direction, int fd, Socket* socket, Finished* finished) {
  const IoBuffer& buffer = socket->operations[direction].buffer;
  ssize_t moved;
  do {
    // MSG_NOSIGNAL keeps a send to a closed peer from raising SIGPIPE, and calls interrupted by a
    // signal are retried.
    moved = direction == kReceive ? ::recv(fd, buffer.data, buffer.length, MSG_DONTWAIT)
                                  : ::send(fd, buffer.data, buffer.length, MSG_DONTWAIT | MSG_NOSIGNAL);
  } while (moved < 0 && errno == EINTR);
  // Would-block leaves the operation in flight, and false tells the caller to arm the socket.
  if (moved < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
  // A recv returning 0 becomes success with 0 bytes, which is how a peer's close is reported.
  finished->completion[direction] = moved < 0 ? finish(socket, direction, 0, errorFromErrno(errno))
                                              : finish(socket, direction, static_cast<uint32_t>(moved), kErrorSuccess);
  finished->any[direction] = true;
  return true;
}

void CompletionPort::rearm(int fd, Socket* socket, Finished* finished) {
  bool receiving = socket->operations[kReceive].overlapped != nullptr;
  bool sending = socket->operations[kSend].overlapped != nullptr;
  if (!receiving && !sending) return;
  // Both directions still in flight are armed together, not just the one that was tried.
  if (poller_->arm(fd, receiving, sending)) return;
  // Nothing would ever wake these operations: fail them rather than leave them hanging.
  uint32_t error = lastError();
  for (Direction direction : {kReceive, kSend}) {
    if (socket->operations[direction].overlapped == nullptr) continue;
    finished->completion[direction] = finish(socket, direction, 0, error);
    finished->any[direction] = true;
  }
}

Completion CompletionPort::finish(Socket* socket, Direction direction, uint32_t bytes, uint32_t error) {
  Operation& operation = socket->operations[direction];
  Completion completion;
  completion.key = socket->key;
  completion.overlapped = operation.overlapped;
  completion.bytes = bytes;
  completion.error = error;
  // Clearing the slot lets a new operation of this direction start.
  operation = Operation();
  return completion;
}

void CompletionPort::post(const Completion& completion) {
  std::lock_guard<std::mutex> lock(queueMutex_);
  queue_.push_back(completion);
  queued_.store(queue_.size(), std::memory_order_relaxed);
  // The wake event is signalled once per stretch of non-empty queue, so later posts only append.
  if (!wakeSignalled_) {
    wakeSignalled_ = true;
    poller_->signal();
  }
  // The condition variable has waiters only after the poller failed.
  if (queueWaiters_ > 0) queueReady_.notify_one();
}

bool CompletionPort::takeQueued(Completion* completion, bool holdsWake) {
  // A quick look without the mutex; a stale zero is harmless, because a queued entry also leaves
  // the wake event ready.
  if (!holdsWake && queued_.load(std::memory_order_relaxed) == 0) return false;
  std::lock_guard<std::mutex> lock(queueMutex_);
  bool taken = !queue_.empty();
  if (taken) {
    *completion = queue_.front();
    queue_.pop_front();
    queued_.store(queue_.size(), std::memory_order_relaxed);
  }
  // The wake is cleared only once the queue is drained, so it stays ready while entries remain.
  if (queue_.empty() && wakeSignalled_) {
    poller_->clearWake();
    wakeSignalled_ = false;
  }
  // Still signalled (more is queued), the wake-up armed again wakes the next thread.
  if (holdsWake) poller_->armWake();
  return taken;
}

bool CompletionPort::waitQueued(Completion* completion, const Clock::time_point* deadline) {
  std::unique_lock<std::mutex> lock(queueMutex_);
  ++queueWaiters_;
  auto ready = [this] { return !queue_.empty(); };
  bool came = true;
  if (deadline == nullptr) {
    queueReady_.wait(lock, ready);
  } else {
    came = queueReady_.wait_until(lock, *deadline, ready);
  }
  --queueWaiters_;
  if (!came) return false;
  *completion = queue_.front();
  queue_.pop_front();
  queued_.store(queue_.size(), std::memory_order_relaxed);
  return true;
}

bool CompletionPort::dequeue(Completion* completion, uint32_t timeoutMs) {
  const bool forever = timeoutMs == kInfinite;
  // With no limit the deadline is computed but never used.
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(forever ? 0 : timeoutMs);
  for (;;) {
    if (takeQueued(completion, false)) return true;
    // Once failed, the poller is halted, so only the queue can still deliver.
    if (failure_.load() != kErrorSuccess) {
      if (waitQueued(completion, forever ? nullptr : &deadline)) return true;
      setLastError(kErrorWaitTimeout);
      return false;
    }
    int waitMs = -1;
    if (!forever) {
      // Rounding up turns 0.3 ms left into 1 ms rather than 0, which would poll without sleeping;
      // time already past is clamped to 0.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      waitMs = static_cast<int>(std::max<decltype(left)>(0, left));
    }
    EpollPoller::Event event;
    bool ready = false;
    if (!poller_->wait(&event, &ready, waitMs)) {
      // After failAll, the next turn of the loop takes a queued completion or waits on the queue.
      failAll(lastError());
      continue;
    }
    // Another thread may have emptied the queue first, in which case the loop goes on.
    if (ready && event.wake && takeQueued(completion, true)) return true;
    if (ready && !event.wake && !event.halted) {
      const bool directions[2] = {event.readable, event.writable};
      if (serve(event.fd, directions, event.failed, completion)) return true;
    }
    // An event that produced no completion is followed by a check of the deadline.
    if (!forever && Clock::now() >= deadline) {
      setLastError(kErrorWaitTimeout);
      return false;
    }
  }
}

bool CompletionPort::serve(int fd, const bool ready[2], bool failed, Completion* completion) {
  std::shared_ptr<Socket> socket = find(fd);
  // The socket may have been closed between the event and here.
  if (!socket) return false;
  Finished finished;
  {
    std::lock_guard<std::mutex> lock(socket->mutex);
    if (socket->closed) return false;
    for (Direction direction : {kReceive, kSend}) {
      // On an error event every direction in flight is attempted, so recv or send reports the
      // error itself.
      if (socket->operations[direction].overlapped != nullptr && (ready[direction] || failed)) {
        attempt(direction, fd, socket.get(), &finished);
      }
    }
    rearm(fd, socket.get(), &finished);
  }
  // The first completion is this thread's; a second one goes through the queue.
  bool taken = false;
  for (Direction direction : {kReceive, kSend}) {
    if (!finished.any[direction]) continue;
    if (taken) {
      post(finished.completion[direction]);
    } else {
      *completion = finished.completion[direction];
      taken = true;
    }
  }
  return taken;
}

bool CompletionPort::closeSocket(int fd) {
  std::shared_ptr<Socket> socket;
  {
    // Removing the entry first means later starts and served events find nothing for this number.
    std::lock_guard<std::mutex> lock(socketsMutex_);
    auto found = sockets_.find(fd);
    if (found != sockets_.end()) {
      socket = std::move(found->second);
      sockets_.erase(found);
    }
  }
  if (socket) {
    // Waits for a recv or send in progress: the caller frees the buffers after this.
    std::lock_guard<std::mutex> lock(socket->mutex);
    socket->closed = true;
    for (Direction direction : {kReceive, kSend}) {
      if (socket->operations[direction].overlapped != nullptr) {
        // Aborted operations always complete through the queue.
        post(finish(socket.get(), direction, 0, kErrorOperationAborted));
      }
    }
    poller_->remove(fd);
  }
  // Closed only once it is gone from the table and no call uses it, so a socket that
  // reuses the number starts afresh; a stale event for the number at worst makes one
  // attempt that waits.
  if (::close(fd) == 0) return true;
  setLastErrorFromErrno();
  return false;
}

void CompletionPort::failAll(uint32_t error) {
  std::vector<std::shared_ptr<Socket>> sockets;
  {
    std::lock_guard<std::mutex> lock(socketsMutex_);
    // Only the first failure is recorded, so the hook runs once.
    if (failure_.load() != kErrorSuccess) return;  // another waiter got there first
    failure_.store(error);
    // The sockets are copied so that the table lock is released before each socket's mutex is
    // taken and completions are posted.
    for (const auto& entry : sockets_) sockets.push_back(entry.second);
  }
  // Threads still waiting on the lost instance wake up and wait on the queue instead.
  poller_->halt();
  if (onFailure_) onFailure_(error);
  for (const std::shared_ptr<Socket>& socket : sockets) {
    std::lock_guard<std::mutex> lock(socket->mutex);
    // A closed socket has already had its operations aborted by closeSocket.
    if (socket->closed) continue;
    for (Direction direction : {kReceive, kSend}) {
      if (socket->operations[direction].overlapped != nullptr) post(finish(socket.get(), direction, 0, error));
    }
  }
}

}  // namespace platform
