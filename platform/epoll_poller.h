// EpollPoller: the epoll backend of the completion port. One epoll instance; a socket is
// added disarmed and armed one-shot for reading and/or writing, so each arming reports at
// most one event and a socket nobody waits on never wakes the poller. wake() interrupts a
// wait from any thread.
//
// Used by CompletionPort only: one thread calls wait(); add, arm, remove and wake may be
// called from any thread meanwhile. Failures leave their code in platform::lastError().
#pragma once

#include <memory>
#include <vector>

namespace platform {

class EpollPoller {
 public:
  struct Event {
    int fd;
    bool readable;
    bool writable;
    bool failed;  // an error or hang-up: both directions should look
  };

  static std::unique_ptr<EpollPoller> create();
  ~EpollPoller();
  EpollPoller(const EpollPoller&) = delete;
  EpollPoller& operator=(const EpollPoller&) = delete;

  bool add(int fd);
  bool arm(int fd, bool readable, bool writable);
  void remove(int fd);

  // Waits until some armed socket is ready or wake() is called; fills events (cleared
  // first) and tells whether a wake-up came. A signal may end the wait with neither. False
  // when epoll itself fails (its instance is gone, say): no wait will ever succeed again.
  bool wait(std::vector<Event>* events, bool* woken);
  void wake();

 private:
  EpollPoller(int epollFd, int wakeFd);

  const int epollFd_;
  const int wakeFd_;  // an eventfd, always armed for reading
};

}  // namespace platform
