// loadgen: drives tabrixd over C connections, each with one request in flight, and
// reports throughput and latency percentiles per operation.
#include <arpa/inet.h>
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/tabrix/loadgen_worker.h"
#include "bench/tabrix/options.h"
#include "bench/tabrix/reply_scan.h"

namespace {

// Printed by parseCommandLine for --help, followed by one line per registered option.
constexpr char kUsage[] =
    "usage: loadgen [--port P] [--connections C] [--mix get] [--duration S | --ops N] ...\n"
    "       loadgen --create --load --table 'DIR|stem' ...   creates the table and puts every item once";

// threads 0 means main picks a count from the cores; timeout, in seconds, bounds CreateTable's
// round trip and every request of the run.
struct LoadgenOptions {
  std::string host = "127.0.0.1";
  uint64_t port = 4567;
  uint64_t connections = 1;
  uint64_t threads = 0;
  double timeout = 30.0;
  bool create = false;
};

// Sends one frame and reads its reply on a blocking socket, waiting at most `timeout`.
bool roundTrip(int fd, const std::string& frame, double timeout, std::string* reply, std::string* error) {
  // A send that queues fewer bytes than the frame counts as failure; MSG_NOSIGNAL turns a closed
  // peer into an error return.
  if (::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(frame.size())) {
    *error = std::string("send failed: ") + strerror(errno);
    return false;
  }
  reply->clear();
  uint64_t whole = 0;
  // One deadline for the whole reply, so a trickle of small reads cannot stretch the wait past the
  // time-out.
  const uint64_t deadline = bench::RunControl::nowNs() + static_cast<uint64_t>(timeout * 1e9);
  // whole stays 0 until the four-byte length prefix has arrived, then holds prefix plus payload
  // length.
  while (whole == 0 || reply->size() < whole) {
    const uint64_t now = bench::RunControl::nowNs();
    pollfd waiting{fd, POLLIN, 0};
    // The wait is the remaining milliseconds plus one, so it never rounds down to a zero wait
    // before the deadline; a poll error counts as no reply too.
    if (now >= deadline || poll(&waiting, 1, static_cast<int>((deadline - now) / 1000000 + 1)) <= 0) {
      *error = "no reply";
      return false;
    }
    char buffer[65536];
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) {
      *error = n == 0 ? "connection closed by the server" : std::string("receive failed: ") + strerror(errno);
      return false;
    }
    reply->append(buffer, static_cast<size_t>(n));
    if (whole == 0 && reply->size() >= 4) {
      const auto* b = reinterpret_cast<const unsigned char*>(reply->data());
      // Big-endian length: prefix bytes 00 00 01 00 give 256, so whole becomes 260.
      whole = 4 + ((uint64_t{b[0]} << 24) | (uint64_t{b[1]} << 16) | (uint64_t{b[2]} << 8) | uint64_t{b[3]});
    }
  }
  reply->erase(0, 4);
  return true;
}

// Uses its own short-lived connection; the run's connections open only afterwards.
bool createTable(const sockaddr_in& address, const bench::RequestBuilder& requests, double timeout) {
  int fd = bench::connectTo(address);
  if (fd < 0) {
    fprintf(stderr, "loadgen: cannot connect: %s\n", strerror(errno));
    return false;
  }
  std::string reply, error;
  bool ok = roundTrip(fd, requests.createTable(), timeout, &reply, &error);
  close(fd);
  bench::ReplySummary summary;
  // Even a full round trip fails unless the reply parses as one JSON object with __rc 200; the raw
  // reply then becomes the error text.
  if (ok && (!bench::scanReply(reply.data(), reply.size(), &summary) || summary.rc != 200)) {
    ok = false;
    error = "reply " + reply;
  }
  if (!ok) fprintf(stderr, "loadgen: CreateTable failed: %s\n", error.c_str());
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  bench::WorkloadOptions workload;
  LoadgenOptions options;
  bench::ArgParser parser;
  parser.addString("host", &options.host, "server address, numeric IPv4 (127.0.0.1)");
  parser.addUnsigned("port", &options.port, "server port (4567)");
  parser.addUnsigned("connections", &options.connections, "concurrent connections, one request in flight each (1)");
  parser.addUnsigned("threads", &options.threads, "load-generator threads (default: fewer of C and cores/4, at least 1)");
  parser.addDouble("timeout", &options.timeout, "seconds to wait for a reply before counting a failure (30)");
  parser.addFlag("create", &options.create, "send CreateTable for the table first");
  workload.addTo(&parser);

  // -1 means go on; otherwise it is the exit code for --help (0) or a bad command line (2).
  const int parsed = bench::parseCommandLine(&parser, &workload, argc, argv, "loadgen", kUsage);
  if (parsed >= 0) return parsed;
  // Exit code 2 marks bad options, 3 failures with the server or the JSON report.
  if (options.connections == 0 || options.connections > 10000 || options.port > 65535) {
    fprintf(stderr, "loadgen: --connections must lie in 1..10000 and --port in 0..65535\n");
    return 2;
  }

  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(options.port));
  if (inet_pton(AF_INET, options.host.c_str(), &address.sin_addr) != 1) {
    fprintf(stderr, "loadgen: --host must be a numeric IPv4 address\n");
    return 2;
  }

  const bench::RequestBuilder requests(workload.table, workload.keySpace, workload.itemSize, workload.queryLimit,
                                       workload.scanLimit);
  if (options.create && !createTable(address, requests, options.timeout)) return 3;

  uint64_t threads = options.threads;
  if (threads == 0) {
    const uint64_t cores = std::thread::hardware_concurrency();
    // A quarter of the cores, at least 1: 16 cores give 4, 2 cores give 1.
    threads = cores / 4 > 1 ? cores / 4 : 1;
  }
  // Capped so that no thread is left without a connection.
  if (threads > options.connections) threads = options.connections;

  std::vector<std::vector<int>> sockets(threads);
  for (uint64_t i = 0; i < options.connections; ++i) {
    int fd = bench::connectTo(address);
    if (fd < 0) {
      fprintf(stderr, "loadgen: cannot connect to %s:%llu: %s\n", options.host.c_str(),
              static_cast<unsigned long long>(options.port), strerror(errno));
      return 3;
    }
    // Round robin: 10 connections over 4 threads give 3, 3, 2 and 2.
    sockets[i % threads].push_back(fd);
  }

  const bench::KeyChooser itemKeys(workload.keySpace.keys, workload.dist, workload.theta);
  const bench::KeyChooser hashKeys(workload.keySpace.hashCount(), workload.dist, workload.theta);
  // The operation limit is the key count when loading and --ops otherwise, where 0 leaves the run
  // bounded by time below.
  bench::RunControl control(workload.load ? workload.keys : workload.ops, static_cast<int>(threads));
  bench::LoadShared shared;
  shared.address = address;
  shared.requests = &requests;
  shared.mix = &workload.mix;
  shared.itemKeys = &itemKeys;
  shared.hashKeys = &hashKeys;
  shared.control = &control;
  shared.load = workload.load;
  shared.timeoutNs = static_cast<uint64_t>(options.timeout * 1e9);

  std::vector<std::unique_ptr<bench::LoadWorker>> workers;
  for (uint64_t i = 0; i < threads; ++i) {
    // Each thread gets its own seed from the workload seed and its index, so threads draw
    // different sequences.
    workers.push_back(std::make_unique<bench::LoadWorker>(shared, std::move(sockets[i]), workload.seed * 1000003 + i));
  }
  // Loading measures from the first request, with no warm-up.
  if (workload.load) control.startMeasuring();
  std::vector<std::thread> running;
  for (auto& worker : workers) running.emplace_back([&worker] { worker->run(); });
  if (!workload.load) {
    control.sleepFor(workload.warmup);
    control.startMeasuring();
    // With --ops set the main thread does not stop the run here; otherwise it stops it after
    // --duration seconds of measurement.
    if (control.opsLimit() == 0) {
      control.sleepFor(workload.duration);
      control.stop();
    }
  }
  for (auto& thread : running) thread.join();
  // Stopping after the join covers loading and --ops runs, where stop was not called above.
  control.stop();

  bench::RunReport report;
  report.tool = "loadgen";
  report.target = options.host + ":" + std::to_string(options.port) + " " + workload.table;
  report.mode = workload.load ? "load" : "run";
  report.mix = workload.load ? "put" : workload.mix.describe();
  report.distribution = workload.load ? "sequential" : bench::distributionName(workload.dist);
  report.concurrency = static_cast<int>(options.connections);
  report.keys = workload.keys;
  report.itemSize = workload.itemSize;
  report.seconds = control.measuredSeconds();
  for (const auto& worker : workers) {
    // Worker stats are read only after every thread has been joined.
    for (int i = 0; i < bench::kOpCount; ++i) report.ops[i].merge(worker->stats()[i]);
    for (const auto& [kind, count] : worker->failureKinds()) bench::addFailureKind(&report.failureKinds, kind, count);
  }
  report.printText(stdout);
  return report.writeJson(workload.jsonPath) ? 0 : 3;
}
