/*
 * Creates and owns the I/O workers and the database pool, deals accepted sockets to the started
 * workers in turn, and admits requests through one mutex-guarded count of free slots. A request
 * takes a slot either on an I/O worker (startRunOnWorker, also bounded by runsOnWorkersLimit_) or
 * on the pool (runOnPool), and queues in waiting_ when none is free. A slot given back goes
 * through nextWaiting: the oldest queued pair takes it, and the count rises only when the queue is
 * empty. init must run before any socket or request arrives.
 */
#include "tabrix/net/bdbiomaster.h"

#include <unistd.h>

#include <new>
#include <tuple>

#include "tabrix/log.h"
#include "tabrix/net/bdbioworker.h"
#include "tabrix/net/qt_handoffs.h"

namespace {
constexpr char kLogStem[] = "bdbiomaster";
}

BDBIOMaster::BDBIOMaster(int32_t envSlots, int32_t tableSlots, BDBObjTable* registry)
    : registry_(registry), envSlots_(envSlots), tableSlots_(tableSlots) {}

BDBIOMaster::~BDBIOMaster() {
  // A request still running would post its reply through a worker.
  dbPool_.waitForDone();
  TAKEN_OVER(&dbPool_);
  // Every worker in the list runs until it takes a stop, and any of them may take any
  // stop: one each, then wait for all.
  for (int i = 0; i < workers_.size(); ++i) BDBIOWorker_win::postStop();
  for (BDBIOWorker_win* worker : workers_) {
    worker->wait();
    TAKEN_OVER(worker);
    delete worker;
  }
}

void BDBIOMaster::init(int32_t workerCount, int32_t poolMax) {
  workerCount_ = workerCount;
  poolMax_ = poolMax;
  dbPool_.setMaxThreadCount(poolMax_);
  dbPool_.setExpiryTimeout(kPoolExpiryMs);
  // Every running request, on a worker or on a pool thread, holds one of these slots: poolMax 8
  // lets at most 8 requests run at once.
  freeSlots_ = poolMax_;
  LOG_INFO << "Workers count " << workerCount_ << " db-pool max-thread-count " << poolMax_;

  for (int32_t id = 0; id < workerCount_; ++id) {
    BDBIOWorker_win* worker = createWorker();
    if (worker == nullptr) {
      LOG_CRIT << "Worker creation failed, insufficient memory id " << id;
      continue;
    }
    if (worker->startWorker() != 0) {
      LOG_ERROR << "IOWorker init failed id " << id;
      delete worker;
      continue;
    }
    workers_.append(worker);
  }
  // Counts only the workers that started. With 5 requested and 1 failing, 4 remain and at most 2
  // run requests themselves. With one started worker the limit is 0, so every request goes to the
  // pool.
  runsOnWorkersLimit_ = static_cast<int32_t>(workers_.size()) / 2;
}

BDBIOWorker_win* BDBIOMaster::createWorker() {
  return new (std::nothrow) BDBIOWorker_win(envSlots_, tableSlots_, registry_, this);
}

bool BDBIOMaster::startRunOnWorker() {
  std::lock_guard<std::mutex> lock(admissionMutex_);
  // Both limits must hold: a free worker place is not enough when every slot is taken.
  if (runsOnWorkers_ >= runsOnWorkersLimit_ || freeSlots_ == 0) return false;
  ++runsOnWorkers_;
  --freeSlots_;
  return true;
}

void BDBIOMaster::endRunOnWorker() {
  {
    std::lock_guard<std::mutex> lock(admissionMutex_);
    --runsOnWorkers_;
  }
  // The slot is not simply freed: giveSlot offers it to the oldest waiting request first.
  giveSlot();
}

void BDBIOMaster::runOnPool(BDBIOWorker_win* worker, BDBReqHandler_win* handler) {
  {
    std::lock_guard<std::mutex> lock(admissionMutex_);
    if (freeSlots_ == 0) {
      waiting_.emplace_back(worker, handler);
      return;
    }
    --freeSlots_;
  }
  startTask(worker, handler);
}

bool BDBIOMaster::nextWaiting(BDBIOWorker_win** worker, BDBReqHandler_win** handler) {
  std::lock_guard<std::mutex> lock(admissionMutex_);
  if (waiting_.empty()) {
    // The slot returns to the count only here, under the same lock as the queue check. A runOnPool
    // that sees freeSlots_ == 0 and queues is therefore picked up by the next slot given back.
    ++freeSlots_;
    return false;
  }
  std::tie(*worker, *handler) = waiting_.front();
  waiting_.pop_front();
  return true;
}

int32_t BDBIOMaster::waitingRequests() {
  std::lock_guard<std::mutex> lock(admissionMutex_);
  return static_cast<int32_t>(waiting_.size());
}

void BDBIOMaster::giveSlot() {
  BDBIOWorker_win* worker = nullptr;
  BDBReqHandler_win* handler = nullptr;
  // The popped request now owns the slot; startTask runs outside the mutex.
  if (nextWaiting(&worker, &handler)) startTask(worker, handler);
}

void BDBIOMaster::startTask(BDBIOWorker_win* worker, BDBReqHandler_win* handler) {
  auto* task = new DBHandler(worker, handler);
  HANDED_OVER(task);
  POOL_STARTS_IN_ORDER();
  dbPool_.start(task, 0);
}

int32_t BDBIOMaster::nextWorker() {
  // Wraps before use: with 3 workers the indexes go 0, 1, 2, 0, ...
  if (nextIndex_ == workers_.size()) nextIndex_ = 0;
  return nextIndex_++;
}

void BDBIOMaster::assignSocket(int32_t sd) {
  if (workers_.isEmpty()) {
    // No worker started: nobody could ever serve the connection.
    LOG_ERROR << "No IOWorker to take sd " << sd;
    // The -1 from a failed accept is not a socket and is not closed.
    if (sd > 0) close(sd);
    return;
  }
  workers_[nextWorker()]->addSocket(sd);
}
