/*
 * Runs one load-generator thread. Its connections are made non-blocking and registered in a
 * level-triggered epoll set, and each carries at most one request. startNext draws an operation
 * and builds its frame; send and flush write it, arming EPOLLOUT only while the socket is full;
 * receive collects the length-prefixed reply until complete parses it. complete either sends the
 * next Scan page or hands over to finishOp, which records measured results and starts the
 * connection's next request at once. Transport errors and time-outs go through failAndReconnect,
 * and run's loop ends when nothing is in flight or the run is stopped.
 */
#include "bench/tabrix/loadgen_worker.h"

#include <errno.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <utility>

#include "bench/tabrix/reply_scan.h"

namespace bench {

namespace {

// Bounds each epoll wait so that time-outs and the stop phase are looked at about every 20 ms,
// even when no socket is active.
constexpr int kEpollWaitMs = 20;
constexpr size_t kReadChunk = 64 * 1024;

uint32_t readBigEndian32(const std::string& bytes) {
  const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
  return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | uint32_t{b[3]};
}

// The failure kind carries the code, code text, type and message, so different server errors are
// tallied apart.
std::string failureOfReply(const ReplySummary& reply) {
  return "__rc " + std::to_string(reply.rc) + " " + reply.rcstr + " " + reply.type + ": " + reply.message;
}

}  // namespace

// errno from connect is saved across close, so the caller's strerror reports the connect failure.
int connectTo(const sockaddr_in& address) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    int saved = errno;
    close(fd);
    errno = saved;
    return -1;
  }
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

// conns_ is sized once here; epoll keeps raw pointers to its elements, so it must not grow or
// shrink after watch runs.
LoadWorker::LoadWorker(const LoadShared& shared, std::vector<int> sockets, uint64_t seed)
    : shared_(shared), rng_(seed), conns_(sockets.size()) {
  for (size_t i = 0; i < sockets.size(); ++i) conns_[i].fd = sockets[i];
}

LoadWorker::~LoadWorker() {
  for (Connection& conn : conns_) {
    if (conn.fd >= 0) close(conn.fd);
  }
  if (epoll_ >= 0) close(epoll_);
}

void LoadWorker::run() {
  epoll_ = epoll_create1(EPOLL_CLOEXEC);
  if (epoll_ < 0) {
    addFailureKind(&failureKinds_, std::string("epoll_create1: ") + strerror(errno));
    shared_.control->workerExited();
    return;
  }
  for (Connection& conn : conns_) {
    // A connection whose watch fails is closed and never started; if none start, inFlight_ stays 0
    // and the loop below never runs.
    if (watch(&conn)) startNext(&conn);
  }
  epoll_event events[128];
  uint64_t lastCheck = RunControl::nowNs();
  while (inFlight_ > 0 && shared_.control->phase() != RunControl::kStop) {
    int n = epoll_wait(epoll_, events, 128, kEpollWaitMs);
    for (int i = 0; i < n; ++i) {
      auto* conn = static_cast<Connection*>(events[i].data.ptr);
      if ((events[i].events & EPOLLOUT) && conn->busy) flush(conn);
      if (events[i].events & (EPOLLIN | EPOLLERR | EPOLLHUP)) receive(conn);
    }
    const uint64_t now = RunControl::nowNs();
    // Time-outs are scanned by elapsed clock time, not per wake-up, so a busy set of sockets does
    // not rescan on every pass.
    if (now - lastCheck >= kEpollWaitMs * 1000000ULL) {
      checkTimeouts(now);
      lastCheck = now;
    }
  }
  shared_.control->workerExited();
}

bool LoadWorker::watch(Connection* conn) {
  int flags = fcntl(conn->fd, F_GETFL);
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.ptr = conn;
  if (flags < 0 || fcntl(conn->fd, F_SETFL, flags | O_NONBLOCK) != 0 ||
      epoll_ctl(epoll_, EPOLL_CTL_ADD, conn->fd, &event) != 0) {
    addFailureKind(&failureKinds_, std::string("cannot watch a connection: ") + strerror(errno));
    close(conn->fd);
    conn->fd = -1;
    return false;
  }
  conn->wantWrite = false;
  return true;
}

void LoadWorker::startNext(Connection* conn) {
  bool measured = false;
  uint64_t sequence = 0;
  // When RunControl refuses another operation the connection stays idle and inFlight_ is not
  // raised, which is how run's loop finally drains.
  if (!shared_.control->beginOp(&measured, &sequence)) return;
  const RequestBuilder& requests = *shared_.requests;
  std::string frame;
  if (shared_.load) {
    conn->op = Op::kPut;
    frame = requests.putItem(sequence);
  } else {
    conn->op = shared_.mix->pick(rng_.next());
    switch (conn->op) {
      case Op::kPut: frame = requests.putItem(shared_.itemKeys->next(rng_)); break;
      case Op::kGet: frame = requests.getItem(shared_.itemKeys->next(rng_)); break;
      case Op::kQuery: frame = requests.query(shared_.hashKeys->next(rng_)); break;
      case Op::kUpdate: frame = requests.updateAdd(shared_.itemKeys->next(rng_)); break;
      case Op::kScan: frame = requests.scan(false, std::string(), std::string()); break;
    }
  }
  conn->measured = measured;
  conn->busy = true;
  conn->items = 0;
  conn->pages = 0;
  conn->lastHash.clear();
  conn->lastRange.clear();
  ++inFlight_;
  // startNs marks the first page, so a Scan's recorded latency covers all of its pages.
  conn->startNs = RunControl::nowNs();
  send(conn, std::move(frame));
}

void LoadWorker::send(Connection* conn, std::string frame) {
  conn->out = std::move(frame);
  conn->outSent = 0;
  conn->in.clear();
  // pageNs restarts on every page, giving each Scan page its own time-out window.
  conn->pageNs = RunControl::nowNs();
  flush(conn);
}

void LoadWorker::flush(Connection* conn) {
  while (conn->outSent < conn->out.size()) {
    ssize_t n = ::send(conn->fd, conn->out.data() + conn->outSent, conn->out.size() - conn->outSent, MSG_NOSIGNAL);
    if (n > 0) {
      conn->outSent += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!conn->wantWrite) {
        epoll_event event{};
        event.events = EPOLLIN | EPOLLOUT;
        event.data.ptr = conn;
        epoll_ctl(epoll_, EPOLL_CTL_MOD, conn->fd, &event);
        conn->wantWrite = true;
      }
      return;
    } else {
      failAndReconnect(conn, std::string("send failed: ") + strerror(errno));
      return;
    }
  }
  // Disarmed once the frame is out, because a level-triggered writable socket would otherwise wake
  // the loop constantly.
  if (conn->wantWrite) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.ptr = conn;
    epoll_ctl(epoll_, EPOLL_CTL_MOD, conn->fd, &event);
    conn->wantWrite = false;
  }
}

void LoadWorker::receive(Connection* conn) {
  char buffer[kReadChunk];
  while (conn->fd >= 0) {
    ssize_t n = read(conn->fd, buffer, sizeof buffer);
    if (n > 0) {
      if (!conn->busy) {
        failAndReconnect(conn, "bytes from the server without a request");
        return;
      }
      conn->in.append(buffer, static_cast<size_t>(n));
      if (conn->in.size() < 4) continue;
      // whole is prefix plus payload: a payload length of 300 gives 304 bytes to wait for.
      const uint64_t whole = 4 + uint64_t{readBigEndian32(conn->in)};
      if (conn->in.size() < whole) {
        if (conn->in.capacity() < whole) conn->in.reserve(whole);
        continue;
      }
      // With one request in flight nothing may follow the reply, so surplus bytes end the
      // connection.
      if (conn->in.size() > whole) {
        failAndReconnect(conn, "more bytes than the reply's length");
        return;
      }
      complete(conn);
      return;  // level-triggered: anything further is read on the next wake-up
    }
    if (n == 0) {
      failAndReconnect(conn, "connection closed by the server");
      return;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) failAndReconnect(conn, std::string("receive failed: ") + strerror(errno));
    return;
  }
}

void LoadWorker::complete(Connection* conn) {
  ReplySummary reply;
  if (!scanReply(conn->in.data() + 4, conn->in.size() - 4, &reply)) {
    finishOp(conn, "reply is not one JSON object");
    return;
  }
  if (reply.rc != 200) {
    finishOp(conn, failureOfReply(reply).c_str());
    return;
  }
  if (reply.count > 0) conn->items += static_cast<uint64_t>(reply.count);
  if (conn->op == Op::kScan && reply.hasLastKey) {
    // A page returning the same LastEvaluatedKey as the one before would repeat forever, so the
    // Scan fails instead.
    if (conn->pages > 0 && reply.lastHash == conn->lastHash && reply.lastRange == conn->lastRange) {
      finishOp(conn, "Scan page did not move past its LastEvaluatedKey");
      return;
    }
    ++conn->pages;
    conn->lastHash = reply.lastHash;
    conn->lastRange = reply.lastRange;
    send(conn, shared_.requests->scan(true, conn->lastHash, conn->lastRange));
    return;
  }
  finishOp(conn, nullptr);
}

void LoadWorker::finishOp(Connection* conn, const char* failure) {
  const uint64_t now = RunControl::nowNs();
  conn->busy = false;
  conn->in.clear();
  --inFlight_;
  // Failures add to their kind's tally; successes record latency from the first send, the items
  // counted over all pages, and the follow-up pages in retries.
  if (conn->measured) {
    OpStats& stats = stats_[static_cast<int>(conn->op)];
    if (failure) {
      ++stats.failures;
      addFailureKind(&failureKinds_, std::string(opName(conn->op)) + ": " + failure);
    } else {
      stats.latency.record(now - conn->startNs);
      stats.items += conn->items;
      stats.retries += conn->pages;
    }
    shared_.control->endMeasuredOp(now);
  }
  // After a failed reconnect fd is -1, so the connection stays idle for the rest of the run.
  if (conn->fd >= 0) startNext(conn);
}

void LoadWorker::failAndReconnect(Connection* conn, const std::string& failure) {
  epoll_ctl(epoll_, EPOLL_CTL_DEL, conn->fd, nullptr);
  close(conn->fd);
  conn->fd = -1;
  const bool wasBusy = conn->busy;
  // Only a busy connection is reopened and charged with a failure; an idle one just records the
  // kind and stays closed.
  if (wasBusy) {
    // Counted like any failed operation, then a fresh connection carries on.
    conn->fd = connectTo(shared_.address);
    if (conn->fd < 0) {
      addFailureKind(&failureKinds_, std::string("reconnect failed: ") + strerror(errno));
    } else if (!watch(conn)) {
      conn->fd = -1;
    }
    finishOp(conn, failure.c_str());
  } else {
    addFailureKind(&failureKinds_, failure + " (idle connection)");
  }
}

void LoadWorker::checkTimeouts(uint64_t nowNs) {
  for (Connection& conn : conns_) {
    // Measured from the last page sent, not the operation's start: with a 30 s time-out, a page
    // sent 31 s ago fails.
    if (conn.busy && conn.fd >= 0 && nowNs - conn.pageNs > shared_.timeoutNs) {
      failAndReconnect(&conn, "no reply within the time-out");
    }
  }
}

}  // namespace bench
