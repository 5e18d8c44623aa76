// BDBIOMaster: owns the I/O workers and the database thread pool, and hands accepted
// connections to the started workers in turn (0, 1, ..., n - 1, 0, ...). It also keeps
// the bounds on where requests run: the pool size (-m) counts every running request, on a
// pool thread or on an I/O worker, and at most half the workers run requests themselves,
// so the others keep serving the connections whatever those requests wait for.
//
// Built inside BDBServer; init() runs once on the main thread before the accept thread
// exists; assignSocket() and nextWorker() are called by the accept thread alone, so the
// hand-off position needs no lock. One master runs in a process (the workers share the
// process's one completion port).
#pragma once

#include <QThreadPool>
#include <QVector>
#include <atomic>
#include <cstdint>

#include "tabrix/net/runslots.h"

class BDBIOWorker_win;
class BDBObjTable;

class BDBIOMaster {
 public:
  BDBIOMaster(int32_t envSlots, int32_t tableSlots, BDBObjTable* registry);
  // Waits for the running requests, then stops and deletes the workers. Connections still
  // open are left as they are.
  virtual ~BDBIOMaster();
  BDBIOMaster(const BDBIOMaster&) = delete;
  BDBIOMaster& operator=(const BDBIOMaster&) = delete;

  // Sets up the pool (poolMax threads, idle ones ending after two minutes) and creates and
  // starts workerCount workers; a worker that can't be created or started is left out.
  void init(int32_t workerCount, int32_t poolMax);

  // Hands an accepted socket (or -1 after a failed accept) to the next worker.
  void assignSocket(int32_t sd);
  // The index of the worker that gets the next socket.
  int32_t nextWorker();

  QThreadPool* dbPool() { return &dbPool_; }
  RunSlots* runSlots() { return &runSlots_; }
  // An I/O worker's place to run a request itself, with a run slot; false when either is
  // taken. Give it back with endRunOnWorker.
  bool startRunOnWorker();
  void endRunOnWorker();
  int32_t startedWorkers() const { return static_cast<int32_t>(workers_.size()); }

  static constexpr int kPoolExpiryMs = 120000;

 protected:
  // A new worker, or null when it can't be allocated. Tests give their own.
  virtual BDBIOWorker_win* createWorker();

 private:
  QVector<BDBIOWorker_win*> workers_;
  QThreadPool dbPool_;
  RunSlots runSlots_;
  std::atomic<int32_t> runsOnWorkers_{0};
  std::atomic<int32_t> runsOnWorkersLimit_{0};  // half the started workers
  BDBObjTable* registry_;
  int32_t workerCount_ = 0;
  int32_t nextIndex_ = 0;
  int32_t envSlots_;
  int32_t tableSlots_;
  int32_t poolMax_ = 0;
};
