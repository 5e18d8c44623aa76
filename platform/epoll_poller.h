// EpollPoller: the epoll backend of the completion port. One epoll instance; a socket is
// added disarmed and armed one-shot for reading and/or writing, so each arming reports at
// most one event, to one waiting thread, and a socket nobody waits on wakes nobody.
//
// Beside the sockets sits one wake-up (an eventfd), armed one-shot too: signal() makes it
// ready, and the one thread it wakes clears it (clearWake) and arms it again (armWake)
// when it is done with it, so each arming wakes one thread, not every waiter.
//
// halt() wakes every waiter, now and from then on, for good: the port calls it when the
// instance is lost (a stray close or dup2 replaced its number), since threads already
// waiting on the old instance would otherwise never wake.
//
// Any number of threads may wait() at once; add, arm, remove, signal, clearWake and
// armWake may be called from any thread meanwhile. Failures leave their code in
// platform::lastError().
#pragma once

#include <memory>

namespace platform {

class EpollPoller {
 public:
  struct Event {
    int fd = -1;
    bool readable = false;
    bool writable = false;
    bool failed = false;  // an error or hang-up: both directions should look
    bool wake = false;    // the wake-up, not a socket
    bool halted = false;  // halt() was called
  };

  static std::unique_ptr<EpollPoller> create();
  ~EpollPoller();
  EpollPoller(const EpollPoller&) = delete;
  EpollPoller& operator=(const EpollPoller&) = delete;

  bool add(int fd);
  bool arm(int fd, bool readable, bool writable);
  void remove(int fd);

  // Waits up to timeoutMs (-1: no limit) for one armed socket, the wake-up or the halt to become
  // ready. True with *ready set when one did; true with *ready false on a timeout or a
  // signal; false when epoll itself fails (its instance is gone, say): no wait will ever
  // succeed again.
  bool wait(Event* event, bool* ready, int timeoutMs);

  void signal();
  void clearWake();
  bool armWake();
  void halt();

 private:
  EpollPoller(int epollFd, int wakeFd, int haltFd);

  const int epollFd_;
  const int wakeFd_;
  const int haltFd_;  // an eventfd, level-triggered: once written, it wakes every wait
};

}  // namespace platform
