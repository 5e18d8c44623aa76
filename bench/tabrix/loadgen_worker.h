// LoadWorker: one load-generator thread driving its share of the connections through one
// epoll set. Each connection has at most one request in flight; when its reply is in, the
// next request goes out at once.
#pragma once

#include <netinet/in.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "bench/tabrix/report.h"
#include "bench/tabrix/requests.h"
#include "bench/tabrix/run_control.h"
#include "bench/tabrix/workload.h"

namespace bench {

// What every worker reads and nobody changes while they run (RunControl excepted, which
// guards itself).
struct LoadShared {
  sockaddr_in address{};
  const RequestBuilder* requests = nullptr;
  const OpMix* mix = nullptr;
  const KeyChooser* itemKeys = nullptr;  // over key indexes
  const KeyChooser* hashKeys = nullptr;  // over hash-key indexes, for Query
  RunControl* control = nullptr;
  bool load = false;                     // put key `sequence` instead of drawing from the mix
  uint64_t timeoutNs = 0;
};

// Connects a blocking TCP socket to the address with TCP_NODELAY; -1 with errno on failure.
int connectTo(const sockaddr_in& address);

class LoadWorker {
 public:
  LoadWorker(const LoadShared& shared, std::vector<int> sockets, uint64_t seed);
  ~LoadWorker();
  LoadWorker(const LoadWorker&) = delete;
  LoadWorker& operator=(const LoadWorker&) = delete;

  // The thread's body; returns when the run stops or no operation may start any more.
  void run();

  const std::array<OpStats, kOpCount>& stats() const { return stats_; }
  const FailureKinds& failureKinds() const { return failureKinds_; }

 private:
  struct Connection {
    int fd = -1;
    bool busy = false;       // a request is in flight
    bool wantWrite = false;  // EPOLLOUT armed
    std::string out;         // frame being sent
    size_t outSent = 0;
    std::string in;          // reply bytes so far
    Op op = Op::kGet;
    bool measured = false;
    uint64_t startNs = 0;    // first send of the operation
    uint64_t pageNs = 0;     // last send (Scan pages), for the time-out
    uint64_t items = 0;
    uint64_t pages = 0;
    std::string lastHash, lastRange;
  };

  bool watch(Connection* conn);
  void startNext(Connection* conn);
  void send(Connection* conn, std::string frame);
  void flush(Connection* conn);
  void receive(Connection* conn);
  void complete(Connection* conn);
  void finishOp(Connection* conn, const char* failure);
  void failAndReconnect(Connection* conn, const std::string& failure);
  void checkTimeouts(uint64_t nowNs);

  const LoadShared& shared_;
  Rng rng_;
  int epoll_ = -1;
  std::vector<Connection> conns_;
  int inFlight_ = 0;
  std::array<OpStats, kOpCount> stats_;
  FailureKinds failureKinds_;
};

}  // namespace bench
