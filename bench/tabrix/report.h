// What one run measured, per operation, and how it is printed: a text table for people
// and one JSON object for bench/run. Both tools report in this form.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>

#include "bench/tabrix/latency_histogram.h"
#include "bench/tabrix/workload.h"

namespace bench {

// OpStats: one thread's (or, merged, the run's) figures of one operation.
struct OpStats {
  LatencyHistogram latency;  // operations that succeeded
  uint64_t failures = 0;     // replies other than "__rc" 200, time-outs, lost connections
  uint64_t items = 0;        // items returned by Query and Scan
  uint64_t retries = 0;      // deadlock retries (ceiling) or extra pages (Scan)

  void merge(const OpStats& other);
};

// Failures by kind ("rc 400 Not Found: ...", "timeout", ...), with a count each.
using FailureKinds = std::map<std::string, uint64_t>;

struct RunReport {
  std::string tool;         // "loadgen" or "ceiling"
  std::string target;       // what was measured: host:port, or the environment directory
  std::string mode;         // "run" or "load"
  std::string commit;       // ceiling: "sync" or "nosync"; loadgen: empty
  std::string mix;
  std::string distribution;
  int concurrency = 0;      // connections or threads
  uint64_t keys = 0;
  uint64_t itemSize = 0;
  double seconds = 0;       // measured interval
  std::array<OpStats, kOpCount> ops;
  FailureKinds failureKinds;

  OpStats total() const;
  void printText(FILE* out) const;
  void printJson(FILE* out) const;
  // printJson to the file at `path` ("-": standard output; empty: nowhere); false with a
  // message on standard error when the file cannot be written.
  bool writeJson(const std::string& path) const;
};

// Adds `count` failures of `kind`, keeping at most a few dozen distinct kinds.
void addFailureKind(FailureKinds* kinds, const std::string& kind, uint64_t count = 1);

// Text as a JSON string literal, quotes included.
std::string jsonQuote(const std::string& text);

}  // namespace bench
