/*
 * Turns per-operation statistics into two report forms, a fixed-width text table and a one-line
 * JSON object, both printed from the same OpStats figures. Run-wide totals come from merging every
 * operation's stats. Failure reasons go into a bounded map, so many distinct error texts cannot
 * grow it without limit. writeJson picks the destination and then calls printJson.
 */
#include "bench/tabrix/report.h"

#include <cerrno>
#include <cstring>

namespace bench {

namespace {

// Once this many kinds are recorded, a new kind goes to the shared "(other kinds)" entry, so the
// map holds at most 33 keys.
constexpr size_t kMaxFailureKinds = 32;

// Converts nanoseconds to microseconds for the report; 1500 ns prints as 1.5.
double micros(uint64_t ns) { return static_cast<double>(ns) / 1000.0; }

// A zero interval, as when measuring never started, gives 0 ops/s instead of dividing by zero.
double rate(uint64_t count, double seconds) { return seconds > 0 ? static_cast<double>(count) / seconds : 0.0; }

// One table row; its format widths match the header printed in printText, so the two must change
// together.
void printTextRow(FILE* out, const char* name, const OpStats& stats, double seconds) {
  const LatencyHistogram& lat = stats.latency;
  fprintf(out, "%-8s %10llu %12.1f %10.1f %10.1f %10.1f %10.1f %10.1f %8llu %10llu\n", name,
          static_cast<unsigned long long>(lat.count()), rate(lat.count(), seconds),
          micros(static_cast<uint64_t>(lat.meanNs())), micros(lat.percentileNs(0.50)),
          micros(lat.percentileNs(0.99)), micros(lat.percentileNs(0.999)), micros(lat.maxNs()),
          static_cast<unsigned long long>(stats.failures), static_cast<unsigned long long>(stats.items));
}

void printJsonStats(FILE* out, const OpStats& stats, double seconds) {
  const LatencyHistogram& lat = stats.latency;
  fprintf(out,
          "{\"ops\":%llu,\"ops_per_s\":%.3f,\"failures\":%llu,\"items\":%llu,\"retries\":%llu,"
          "\"mean_us\":%.3f,\"p50_us\":%.3f,\"p99_us\":%.3f,\"p999_us\":%.3f,\"max_us\":%.3f}",
          static_cast<unsigned long long>(lat.count()), rate(lat.count(), seconds),
          static_cast<unsigned long long>(stats.failures), static_cast<unsigned long long>(stats.items),
          static_cast<unsigned long long>(stats.retries), micros(static_cast<uint64_t>(lat.meanNs())),
          micros(lat.percentileNs(0.50)), micros(lat.percentileNs(0.99)), micros(lat.percentileNs(0.999)),
          micros(lat.maxNs()));
}

}  // namespace

void OpStats::merge(const OpStats& other) {
  latency.merge(other.latency);
  failures += other.failures;
  items += other.items;
  retries += other.retries;
}

// A kind already recorded keeps counting after the cap is reached; only a kind not yet seen goes
// to the shared entry once 32 kinds exist.
void addFailureKind(FailureKinds* kinds, const std::string& kind, uint64_t count) {
  auto found = kinds->find(kind);
  if (found != kinds->end()) {
    found->second += count;
  } else if (kinds->size() < kMaxFailureKinds) {
    (*kinds)[kind] = count;
  } else {
    (*kinds)["(other kinds)"] += count;
  }
}

std::string jsonQuote(const std::string& text) {
  std::string quoted = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': quoted += "\\\""; break;
      case '\\': quoted += "\\\\"; break;
      case '\n': quoted += "\\n"; break;
      case '\r': quoted += "\\r"; break;
      case '\t': quoted += "\\t"; break;
      default:
        if (c < 0x20) {
          char escape[8];
          snprintf(escape, sizeof escape, "\\u%04x", c);
          quoted += escape;
        } else {
          quoted += static_cast<char>(c);
        }
    }
  }
  return quoted + "\"";
}

OpStats RunReport::total() const {
  OpStats sum;
  for (const OpStats& stats : ops) sum.merge(stats);
  return sum;
}

void RunReport::printText(FILE* out) const {
  fprintf(out, "%s %s: %s, %d %s, mix %s, %llu keys, item %llu bytes, %s keys%s%s, %.3f s measured\n",
          tool.c_str(), mode.c_str(), target.c_str(), concurrency,
          tool == "ceiling" ? "threads" : "connections", mix.c_str(), static_cast<unsigned long long>(keys),
          static_cast<unsigned long long>(itemSize), distribution.c_str(), commit.empty() ? "" : ", commit ",
          commit.c_str(), seconds);
  fprintf(out, "%-8s %10s %12s %10s %10s %10s %10s %10s %8s %10s\n", "op", "count", "ops/s", "mean us",
          "p50 us", "p99 us", "p99.9 us", "max us", "failed", "items");
  // Counts the operations that get a row. The "all" row would only repeat a single row, so it is
  // printed when zero or several operations were used.
  int used = 0;
  for (int i = 0; i < kOpCount; ++i) {
    // An operation with no successes and no failures gets no row, so the table shows only
    // operations that were issued.
    if (ops[i].latency.count() == 0 && ops[i].failures == 0) continue;
    printTextRow(out, opName(static_cast<Op>(i)), ops[i], seconds);
    ++used;
  }
  if (used != 1) printTextRow(out, "all", total(), seconds);
  for (const auto& [kind, count] : failureKinds) {
    fprintf(out, "  failed %llu x: %s\n", static_cast<unsigned long long>(count), kind.c_str());
  }
}

void RunReport::printJson(FILE* out) const {
  fprintf(out,
          "{\"tool\":%s,\"target\":%s,\"mode\":%s,\"commit\":%s,\"mix\":%s,\"distribution\":%s,"
          "\"concurrency\":%d,\"keys\":%llu,\"item_size\":%llu,\"seconds\":%.6f,\"total\":",
          jsonQuote(tool).c_str(), jsonQuote(target).c_str(), jsonQuote(mode).c_str(), jsonQuote(commit).c_str(),
          jsonQuote(mix).c_str(), jsonQuote(distribution).c_str(), concurrency,
          static_cast<unsigned long long>(keys), static_cast<unsigned long long>(itemSize), seconds);
  printJsonStats(out, total(), seconds);
  fprintf(out, ",\"ops\":{");
  bool first = true;
  for (int i = 0; i < kOpCount; ++i) {
    if (ops[i].latency.count() == 0 && ops[i].failures == 0) continue;
    // The first flag puts commas only between members, so the object stays valid JSON with any
    // number of entries.
    fprintf(out, "%s%s:", first ? "" : ",", jsonQuote(opName(static_cast<Op>(i))).c_str());
    printJsonStats(out, ops[i], seconds);
    first = false;
  }
  fprintf(out, "},\"failure_kinds\":{");
  first = true;
  for (const auto& [kind, count] : failureKinds) {
    fprintf(out, "%s%s:%llu", first ? "" : ",", jsonQuote(kind).c_str(), static_cast<unsigned long long>(count));
    first = false;
  }
  fprintf(out, "}}\n");
}

bool RunReport::writeJson(const std::string& path) const {
  if (path.empty()) return true;
  FILE* out = path == "-" ? stdout : fopen(path.c_str(), "w");
  if (!out) {
    fprintf(stderr, "%s: cannot write %s: %s\n", tool.c_str(), path.c_str(), strerror(errno));
    return false;
  }
  printJson(out);
  // Standard output is flushed but left open. A file is closed instead, and a failing fclose
  // reports buffered write errors as false.
  return out == stdout ? fflush(out) == 0 : fclose(out) == 0;
}

}  // namespace bench
