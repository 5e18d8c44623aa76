// BDBIOMaster: owns the I/O workers and the database thread pool, and hands accepted
// connections to the started workers in turn (0, 1, ..., n - 1, 0, ...).
//
// It also admits the requests: the pool size (-m) bounds every running request, on a pool
// thread or on an I/O worker; a request that finds every slot taken waits in line, and a
// slot given back passes to the oldest waiting one. At most half the workers run requests
// themselves, so the others keep serving the connections whatever those requests wait for.
//
// Built inside BDBServer; init() runs once on the main thread before the accept thread
// exists; assignSocket() and nextWorker() are called by the accept thread alone, so the
// hand-off position needs no lock. One master runs in a process (the workers share the
// process's one completion port).
#pragma once

#include <QThreadPool>
#include <QVector>
#include <cstdint>
#include <deque>
#include <mutex>

class BDBIOWorker_win;
class BDBObjTable;
class BDBReqHandler_win;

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

  // An I/O worker's place to run a request itself, with a slot; false when either is
  // taken. endRunOnWorker gives both back.
  bool startRunOnWorker();
  void endRunOnWorker();
  // Runs the handler's complete request on the pool (a DBHandler task) once it has a slot.
  void runOnPool(BDBIOWorker_win* worker, BDBReqHandler_win* handler);
  // For a pool task whose request is done: the oldest waiting request, whose worker and
  // handler it then runs with the same slot; false when none waits (the slot is given
  // back).
  bool nextWaiting(BDBIOWorker_win** worker, BDBReqHandler_win** handler);
  // How many requests wait for a slot.
  int32_t waitingRequests();
  int32_t startedWorkers() const { return static_cast<int32_t>(workers_.size()); }

  static constexpr int kPoolExpiryMs = 120000;

 protected:
  // A new worker, or null when it can't be allocated. Tests give their own.
  virtual BDBIOWorker_win* createWorker();

 private:
  QVector<BDBIOWorker_win*> workers_;
  // A slot given back passes to the oldest waiting request, or is freed.
  void giveSlot();
  void startTask(BDBIOWorker_win* worker, BDBReqHandler_win* handler);

  QThreadPool dbPool_;
  std::mutex admissionMutex_;
  int32_t freeSlots_ = 0;        // REQUIRES: admissionMutex_ held
  int32_t runsOnWorkers_ = 0;    // REQUIRES: admissionMutex_ held
  int32_t runsOnWorkersLimit_ = 0;  // half the started workers; set by init
  std::deque<std::pair<BDBIOWorker_win*, BDBReqHandler_win*>> waiting_;  // REQUIRES: admissionMutex_ held
  BDBObjTable* registry_;
  int32_t workerCount_ = 0;
  int32_t nextIndex_ = 0;
  int32_t envSlots_;
  int32_t tableSlots_;
  int32_t poolMax_ = 0;
};
