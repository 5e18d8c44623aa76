/*
 * Wraps one epoll instance and two eventfds. The wake-up is registered one-shot, so each signal
 * reaches one waiter until it is re-armed. The halt is registered level-triggered, so once written
 * it keeps every later wait returning. create() builds all three or closes whatever it opened, and
 * wait() reports one event at a time, classified by the descriptor it came from.
 */
#include "platform/epoll_poller.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <initializer_list>

#include "platform/last_error.h"

namespace platform {

namespace {

// The descriptor is stored in the event data so that wait() can tell which one fired; errno
// becomes lastError on failure.
bool control(int epollFd, int op, int fd, uint32_t events) {
  epoll_event event{};
  event.events = events;
  event.data.fd = fd;
  if (epoll_ctl(epollFd, op, fd, &event) == 0) return true;
  setLastErrorFromErrno();
  return false;
}

}  // namespace

std::unique_ptr<EpollPoller> EpollPoller::create() {
  int epollFd = epoll_create1(EPOLL_CLOEXEC);
  if (epollFd < 0) {
    setLastErrorFromErrno();
    return nullptr;
  }
  int wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  int haltFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wakeFd < 0 || haltFd < 0) setLastErrorFromErrno();
  if (wakeFd < 0 || haltFd < 0 || !control(epollFd, EPOLL_CTL_ADD, wakeFd, EPOLLIN | EPOLLONESHOT) ||
      !control(epollFd, EPOLL_CTL_ADD, haltFd, EPOLLIN)) {
    for (int fd : {wakeFd, haltFd, epollFd}) {
      if (fd >= 0) close(fd);
    }
    return nullptr;
  }
  return std::unique_ptr<EpollPoller>(new EpollPoller(epollFd, wakeFd, haltFd));
}

EpollPoller::EpollPoller(int epollFd, int wakeFd, int haltFd) : epollFd_(epollFd), wakeFd_(wakeFd), haltFd_(haltFd) {}

EpollPoller::~EpollPoller() {
  close(haltFd_);
  close(wakeFd_);
  close(epollFd_);
}

// No read or write bits are set, so the socket reports nothing of interest until arm() sets them.
bool EpollPoller::add(int fd) { return control(epollFd_, EPOLL_CTL_ADD, fd, EPOLLONESHOT); }

bool EpollPoller::arm(int fd, bool readable, bool writable) {
  uint32_t events = EPOLLONESHOT;
  if (readable) events |= EPOLLIN | EPOLLRDHUP;
  if (writable) events |= EPOLLOUT;
  return control(epollFd_, EPOLL_CTL_MOD, fd, events);
}

void EpollPoller::remove(int fd) { epoll_ctl(epollFd_, EPOLL_CTL_DEL, fd, nullptr); }

bool EpollPoller::wait(Event* event, bool* ready, int timeoutMs) {
  *ready = false;
  epoll_event got;
  int count = epoll_wait(epollFd_, &got, 1, timeoutMs);
  if (count < 0) {
    // An interrupted wait counts as a timeout: true with *ready false.
    if (errno == EINTR) return true;
    setLastErrorFromErrno();
    return false;
  }
  if (count == 0) return true;
  *ready = true;
  *event = Event();
  event->fd = got.data.fd;
  if (got.data.fd == wakeFd_) {
    event->wake = true;
    return true;
  }
  if (got.data.fd == haltFd_) {
    event->halted = true;
    return true;
  }
  event->readable = (got.events & (EPOLLIN | EPOLLRDHUP)) != 0;
  event->writable = (got.events & EPOLLOUT) != 0;
  event->failed = (got.events & (EPOLLERR | EPOLLHUP)) != 0;
  return true;
}

void EpollPoller::signal() {
  uint64_t one = 1;
  // Retries only on EINTR; any other write failure is ignored.
  while (write(wakeFd_, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

void EpollPoller::clearWake() {
  uint64_t ignored;
  // Reads until the nonblocking eventfd fails with nothing left, so the wake-up is no longer
  // readable when re-armed.
  while (read(wakeFd_, &ignored, sizeof ignored) > 0) {
  }
}

void EpollPoller::halt() {
  uint64_t one = 1;
  while (write(haltFd_, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

// MOD re-enables the one-shot registration that fired; without it, later signal() calls wake no
// one.
bool EpollPoller::armWake() { return control(epollFd_, EPOLL_CTL_MOD, wakeFd_, EPOLLIN | EPOLLONESHOT); }

}  // namespace platform
