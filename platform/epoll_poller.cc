#include "platform/epoll_poller.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/last_error.h"

namespace platform {

namespace {

constexpr int kMaxEventsPerWait = 256;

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
  if (wakeFd < 0 || !control(epollFd, EPOLL_CTL_ADD, wakeFd, EPOLLIN)) {
    if (wakeFd < 0) setLastErrorFromErrno();
    if (wakeFd >= 0) close(wakeFd);
    close(epollFd);
    return nullptr;
  }
  return std::unique_ptr<EpollPoller>(new EpollPoller(epollFd, wakeFd));
}

EpollPoller::EpollPoller(int epollFd, int wakeFd) : epollFd_(epollFd), wakeFd_(wakeFd) {}

EpollPoller::~EpollPoller() {
  close(wakeFd_);
  close(epollFd_);
}

bool EpollPoller::add(int fd) { return control(epollFd_, EPOLL_CTL_ADD, fd, EPOLLONESHOT); }

bool EpollPoller::arm(int fd, bool readable, bool writable) {
  uint32_t events = EPOLLONESHOT;
  if (readable) events |= EPOLLIN | EPOLLRDHUP;
  if (writable) events |= EPOLLOUT;
  return control(epollFd_, EPOLL_CTL_MOD, fd, events);
}

void EpollPoller::remove(int fd) { epoll_ctl(epollFd_, EPOLL_CTL_DEL, fd, nullptr); }

bool EpollPoller::wait(std::vector<Event>* events, bool* woken) {
  events->clear();
  *woken = false;
  epoll_event ready[kMaxEventsPerWait];
  int count = epoll_wait(epollFd_, ready, kMaxEventsPerWait, -1);
  if (count < 0) {
    if (errno == EINTR) return true;  // a signal: nothing is ready yet
    setLastErrorFromErrno();
    return false;
  }
  for (int i = 0; i < count; ++i) {
    int fd = ready[i].data.fd;
    uint32_t what = ready[i].events;
    if (fd == wakeFd_) {
      uint64_t ignored;
      while (read(wakeFd_, &ignored, sizeof ignored) > 0) {
      }
      *woken = true;
      continue;
    }
    events->push_back(Event{fd, (what & (EPOLLIN | EPOLLRDHUP)) != 0, (what & EPOLLOUT) != 0,
                            (what & (EPOLLERR | EPOLLHUP)) != 0});
  }
  return true;
}

void EpollPoller::wake() {
  uint64_t one = 1;
  while (write(wakeFd_, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

}  // namespace platform
