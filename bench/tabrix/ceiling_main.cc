// ceiling: the storage work of the benchmark's operations done in-process on Berkeley DB
// by T threads, with the server's environment settings and record layout: the rate the
// server could reach if it cost nothing itself.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/tabrix/ceiling_env.h"
#include "bench/tabrix/ceiling_ops.h"
#include "bench/tabrix/options.h"
#include "bench/tabrix/report.h"
#include "bench/tabrix/run_control.h"
#include "tabrix/store/tablelayout.h"

namespace {

constexpr char kUsage[] =
    "usage: ceiling --table 'DIR|stem' [--threads T] [--commit sync|nosync] [--mix get] [--duration S | --ops N] ...\n"
    "       ceiling --table 'DIR|stem' --load ...   writes the schema record and every item once";

// Options beyond the shared workload ones; the defaults match the help texts given to the parser.
struct CeilingOptions {
  uint64_t threads = 1;
  std::string commit = "sync";
  bool schemaReads = false;
};

// What every thread shares; read-only while they run (RunControl guards itself).
struct Shared {
  const bench::WorkloadOptions* workload;
  const CeilingOptions* options;
  DbEnv* env;
  bench::BucketTable* table;
  u_int32_t commitFlags;
  const bench::KeyChooser* itemKeys;
  const bench::KeyChooser* hashKeys;
  bench::RunControl* control;
};

// One thread's share of the run.
struct Worker {
  // Indexed by the Op value cast to int.
  std::array<bench::OpStats, bench::kOpCount> stats;
  bench::FailureKinds failures;

  void run(const Shared& shared, uint64_t seed) {
    const bench::WorkloadOptions& workload = *shared.workload;
    const bench::KeySpace& keys = workload.keySpace;
    bench::CeilingOps ops(shared.env, shared.table, shared.commitFlags, seed);
    bench::Rng rng(seed);
    bool measured = false;
    uint64_t sequence = 0;
    // beginOp decides when this thread's loop ends and whether the coming op is measured; sequence
    // is the key a load writes.
    while (shared.control->beginOp(&measured, &sequence)) {
      // A load only puts, keyed by sequence; a run draws the op from the mix, with Query drawing
      // from the hash-key chooser because it reads a whole hash key.
      const bench::Op op = workload.load ? bench::Op::kPut : workload.mix.pick(rng.next());
      const uint64_t key = workload.load ? sequence : op == bench::Op::kQuery ? shared.hashKeys->next(rng)
                                                                              : shared.itemKeys->next(rng);
      // deadlockRetries is cumulative for this CeilingOps, so the difference gives this op's
      // retries.
      const uint64_t retriesBefore = ops.deadlockRetries();
      uint64_t items = 0;
      int rc = 0;
      // When --schema-reads is set, the timed span includes the schema read.
      const uint64_t start = bench::RunControl::nowNs();
      switch (op) {
        case bench::Op::kPut:
          // A failed schema read skips the put and counts as the op's failure.
          if (shared.options->schemaReads) rc = ops.readSchema();
          if (rc == 0) {
            rc = ops.put(keys.hashKeyOf(key), keys.rangeKeyOf(key), bench::itemValue(key, workload.itemSize));
          }
          break;
        case bench::Op::kGet:
          rc = ops.get(keys.hashKeyOf(key), keys.rangeKeyOf(key));
          break;
        case bench::Op::kQuery:
          if (shared.options->schemaReads) rc = ops.readSchema();
          if (rc == 0) rc = ops.query(bench::KeySpace::hashKey(key), workload.queryLimit, &items);
          break;
        case bench::Op::kUpdate:
          rc = ops.updateAdd(keys.hashKeyOf(key), keys.rangeKeyOf(key));
          break;
        case bench::Op::kScan:
          if (shared.options->schemaReads) rc = ops.readSchema();
          if (rc == 0) rc = ops.scan(&items);
          break;
      }
      const uint64_t end = bench::RunControl::nowNs();
      // Unmeasured (warm-up) ops leave no statistics and do not call endMeasuredOp.
      if (!measured) continue;
      bench::OpStats& opStats = stats[static_cast<int>(op)];
      // Retries are counted for failed ops too.
      opStats.retries += ops.deadlockRetries() - retriesBefore;
      if (rc == 0) {
        opStats.latency.record(end - start);
        opStats.items += items;
      } else {
        ++opStats.failures;
        bench::addFailureKind(&failures, std::string(bench::opName(op)) + ": " + db_strerror(rc));
      }
      shared.control->endMeasuredOp(end);
    }
    shared.control->workerExited();
  }
};

}  // namespace

int main(int argc, char** argv) {
  bench::WorkloadOptions workload;
  CeilingOptions options;
  bench::ArgParser parser;
  parser.addUnsigned("threads", &options.threads, "threads, each doing one operation at a time (1)");
  parser.addString("commit", &options.commit, "commit flags: sync (the server's default) or nosync (its -n) (sync)");
  parser.addFlag("schema-reads", &options.schemaReads,
                 "also read the schema record in a transaction of its own before each put, query and scan");
  workload.addTo(&parser);

  // A nonnegative result is main's exit code; a negative one means go on.
  const int parsed = bench::parseCommandLine(&parser, &workload, argc, argv, "ceiling", kUsage);
  if (parsed >= 0) return parsed;
  if (options.threads == 0 || options.threads > 4096 || (options.commit != "sync" && options.commit != "nosync")) {
    fprintf(stderr, "ceiling: --threads must lie in 1..4096 and --commit be sync or nosync\n");
    return 2;
  }
  const QByteArray tableName = QByteArray::fromStdString(workload.table);
  // The environment directory named by the table must already exist; it is checked, never created.
  const std::string home = envDirectory(tableName).toStdString();
  struct stat info;
  if (stat(home.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    fprintf(stderr, "ceiling: the environment directory %s does not exist\n", home.c_str());
    return 2;
  }

  // env is declared before table, so the table's databases close before the environment does.
  bench::CeilingEnv env;
  int rc = env.open(home);
  if (rc != 0) {
    fprintf(stderr, "ceiling: cannot open the environment in %s: %s\n", home.c_str(), db_strerror(rc));
    return 3;
  }
  bench::BucketTable table;
  // openDb has already printed the failure.
  if (table.open(env.env(), tableName) != 0) return 3;
  const u_int32_t commitFlags = options.commit == "sync" ? DB_TXN_SYNC : DB_TXN_NOSYNC;
  if (workload.load) {
    // The schema record is written once, before any thread starts, by its own CeilingOps whose
    // retries are not reported.
    bench::CeilingOps schemaWriter(env.env(), &table, commitFlags, workload.seed);
    rc = schemaWriter.writeSchema(workload.table);
    if (rc != 0) {
      fprintf(stderr, "ceiling: cannot write the schema record: %s\n", db_strerror(rc));
      return 3;
    }
  }

  // Both choosers share the distribution and theta; item keys range over all keys, hash keys over
  // the key space's hash count.
  const bench::KeyChooser itemKeys(workload.keySpace.keys, workload.dist, workload.theta);
  const bench::KeyChooser hashKeys(workload.keySpace.hashCount(), workload.dist, workload.theta);
  const int threads = static_cast<int>(options.threads);
  // The op budget is the key count for a load and --ops for a run.
  bench::RunControl control(workload.load ? workload.keys : workload.ops, threads);
  const Shared shared{&workload, &options, env.env(), &table, commitFlags, &itemKeys, &hashKeys, &control};

  // Sized before any thread starts, so workers[i] never moves while threads use it.
  std::vector<Worker> workers(threads);
  // A load measures from its first op; a run measures only after the warm-up.
  if (workload.load) control.startMeasuring();
  std::vector<std::thread> running;
  for (int i = 0; i < threads; ++i) {
    // Seeds differ by thread index, so threads draw different sequences from one base seed.
    running.emplace_back([&, i] { workers[i].run(shared, workload.seed * 1000003 + static_cast<uint64_t>(i)); });
  }
  if (!workload.load) {
    control.sleepFor(workload.warmup);
    control.startMeasuring();
    // With no op limit the run lasts --duration after the warm-up; otherwise the threads end by
    // RunControl's own limit.
    if (control.opsLimit() == 0) {
      control.sleepFor(workload.duration);
      control.stop();
    }
  }
  for (auto& thread : running) thread.join();
  // stop runs on every path before measuredSeconds is read, including after the duration's own
  // stop.
  control.stop();
  if (workload.load) {
    // After a load, possibly committed with nosync, the log is flushed and checkpointed so the
    // loaded items are durable.
    rc = env.flush();
    if (rc != 0) fprintf(stderr, "ceiling: log flush or checkpoint failed: %s\n", db_strerror(rc));
  }

  bench::RunReport report;
  report.tool = "ceiling";
  report.target = workload.table;
  report.mode = workload.load ? "load" : "run";
  report.commit = options.commit;
  report.mix = workload.load ? "put" : workload.mix.describe();
  report.distribution = workload.load ? "sequential" : bench::distributionName(workload.dist);
  report.concurrency = threads;
  report.keys = workload.keys;
  report.itemSize = workload.itemSize;
  report.seconds = control.measuredSeconds();
  for (const Worker& worker : workers) {
    for (int i = 0; i < bench::kOpCount; ++i) report.ops[i].merge(worker.stats[i]);
    for (const auto& [kind, count] : worker.failures) bench::addFailureKind(&report.failureKinds, kind, count);
  }
  report.printText(stdout);
  // The text report is already printed; exit 3 means only the JSON file could not be written.
  return report.writeJson(workload.jsonPath) ? 0 : 3;
}
