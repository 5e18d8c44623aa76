#include "platform/completion_port.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <vector>

#include "platform/epoll_poller.h"
#include "platform/last_error.h"

namespace platform {

std::unique_ptr<CompletionPort> CompletionPort::create() {
  std::unique_ptr<EpollPoller> poller = EpollPoller::create();
  if (!poller) return nullptr;
  return std::unique_ptr<CompletionPort>(new CompletionPort(std::move(poller)));
}

CompletionPort::CompletionPort(std::unique_ptr<EpollPoller> poller)
    : poller_(std::move(poller)), pollerThread_([this] { pollLoop(); }) {}

CompletionPort::~CompletionPort() {
  {
    std::lock_guard<std::mutex> lock(socketsMutex_);
    stopping_ = true;
  }
  poller_->wake();
  pollerThread_.join();
}

bool CompletionPort::associate(int socket, uintptr_t key) {
  std::lock_guard<std::mutex> lock(socketsMutex_);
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
  if (!poller_->add(socket)) return false;
  sockets_[socket] = std::move(entry);
  return true;
}

std::shared_ptr<CompletionPort::Socket> CompletionPort::find(int fd) {
  std::lock_guard<std::mutex> lock(socketsMutex_);
  auto found = sockets_.find(fd);
  return found == sockets_.end() ? nullptr : found->second;
}

uint32_t CompletionPort::receive(int socket, IoBuffer buffer, Overlapped* overlapped) {
  return start(kReceive, socket, buffer, overlapped);
}

uint32_t CompletionPort::send(int socket, IoBuffer buffer, Overlapped* overlapped) {
  return start(kSend, socket, buffer, overlapped);
}

uint32_t CompletionPort::start(Direction direction, int fd, IoBuffer buffer, Overlapped* overlapped) {
  if (buffer.length == 0 || buffer.data == nullptr || overlapped == nullptr) {
    return setLastError(kErrorInvalidParameter);
  }
  std::shared_ptr<Socket> socket = find(fd);
  if (!socket) return setLastError(kErrorInvalidHandle);
  std::lock_guard<std::mutex> lock(socket->mutex);
  if (socket->closed) return setLastError(kErrorInvalidHandle);
  uint32_t failure = failure_.load();
  if (failure != kErrorSuccess) return setLastError(failure);
  Operation& operation = socket->operations[direction];
  if (operation.overlapped != nullptr) return setLastError(kErrorInvalidParameter);
  operation.overlapped = overlapped;
  operation.buffer = buffer;
  // Data already waiting is taken now; its completion still goes through the queue.
  if (!attempt(direction, fd, socket.get())) rearm(fd, socket.get());
  return setLastError(kErrorIoPending);
}

bool CompletionPort::attempt(Direction direction, int fd, Socket* socket) {
  const IoBuffer& buffer = socket->operations[direction].buffer;
  ssize_t moved;
  do {
    moved = direction == kReceive ? ::recv(fd, buffer.data, buffer.length, MSG_DONTWAIT)
                                  : ::send(fd, buffer.data, buffer.length, MSG_DONTWAIT | MSG_NOSIGNAL);
  } while (moved < 0 && errno == EINTR);
  if (moved < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
  if (moved < 0) {
    complete(socket, direction, 0, errorFromErrno(errno));
  } else {
    complete(socket, direction, static_cast<uint32_t>(moved), kErrorSuccess);
  }
  return true;
}

void CompletionPort::rearm(int fd, Socket* socket) {
  bool receiving = socket->operations[kReceive].overlapped != nullptr;
  bool sending = socket->operations[kSend].overlapped != nullptr;
  if (!receiving && !sending) return;
  if (poller_->arm(fd, receiving, sending)) return;
  // Nothing would ever wake these operations: fail them rather than leave them hanging.
  uint32_t error = lastError();
  if (receiving) complete(socket, kReceive, 0, error);
  if (sending) complete(socket, kSend, 0, error);
}

void CompletionPort::complete(Socket* socket, Direction direction, uint32_t bytes, uint32_t error) {
  Operation& operation = socket->operations[direction];
  Completion completion;
  completion.key = socket->key;
  completion.overlapped = operation.overlapped;
  completion.bytes = bytes;
  completion.error = error;
  operation = Operation();
  post(completion);
}

void CompletionPort::post(const Completion& completion) {
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    queue_.push_back(completion);
  }
  queueReady_.notify_one();
}

bool CompletionPort::dequeue(Completion* completion, uint32_t timeoutMs) {
  std::unique_lock<std::mutex> lock(queueMutex_);
  auto ready = [this] { return !queue_.empty(); };
  if (timeoutMs == kInfinite) {
    queueReady_.wait(lock, ready);
  } else if (!queueReady_.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready)) {
    setLastError(kErrorWaitTimeout);
    return false;
  }
  *completion = queue_.front();
  queue_.pop_front();
  return true;
}

bool CompletionPort::closeSocket(int fd) {
  std::shared_ptr<Socket> socket;
  {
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
        complete(socket.get(), direction, 0, kErrorOperationAborted);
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

void CompletionPort::pollLoop() {
  std::vector<EpollPoller::Event> events;
  for (;;) {
    bool woken = false;
    if (!poller_->wait(&events, &woken)) {
      failAll(lastError());
      return;
    }
    if (woken) {
      std::lock_guard<std::mutex> lock(socketsMutex_);
      if (stopping_) return;
    }
    for (const EpollPoller::Event& event : events) {
      std::shared_ptr<Socket> socket = find(event.fd);
      if (!socket) continue;
      std::lock_guard<std::mutex> lock(socket->mutex);
      if (socket->closed) continue;
      if (socket->operations[kReceive].overlapped != nullptr && (event.readable || event.failed)) {
        attempt(kReceive, event.fd, socket.get());
      }
      if (socket->operations[kSend].overlapped != nullptr && (event.writable || event.failed)) {
        attempt(kSend, event.fd, socket.get());
      }
      rearm(event.fd, socket.get());
    }
  }
}

void CompletionPort::failAll(uint32_t error) {
  std::vector<std::shared_ptr<Socket>> sockets;
  {
    std::lock_guard<std::mutex> lock(socketsMutex_);
    failure_.store(error);
    for (const auto& entry : sockets_) sockets.push_back(entry.second);
  }
  for (const std::shared_ptr<Socket>& socket : sockets) {
    std::lock_guard<std::mutex> lock(socket->mutex);
    if (socket->closed) continue;
    for (Direction direction : {kReceive, kSend}) {
      if (socket->operations[direction].overlapped != nullptr) complete(socket.get(), direction, 0, error);
    }
  }
}

}  // namespace platform
